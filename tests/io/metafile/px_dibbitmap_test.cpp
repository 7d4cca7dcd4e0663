// TPxDibbitmap, the metafile import's drawing surface, and its copy
// functions.
#include <gtest/gtest.h>

#include "image/px_dibbitmap.h"

namespace glassmere {
namespace {

// Three 24-bit pixels take 9 bytes, padded to 12. Ten one-bit pixels take 2 bytes, padded to 4.
TEST(PxDibbitmap, LayoutIsBottomUpWithRowsOf32Bits) {
  TPxDibbitmap dib;
  ASSERT_TRUE(dib.Allocate(3, 2, 24));
  EXPECT_EQ(dib.RowLen(), 12);
  EXPECT_EQ(dib.PixelFormat(), px24RGB);
  EXPECT_EQ(dib.PaletteLength(), 0);
  // Row 0 (the top) is the last row in memory.
  EXPECT_EQ(dib.ScanLine(0), dib.Bits() + 12);
  EXPECT_EQ(dib.ScanLine(1), dib.Bits());
  ASSERT_TRUE(dib.Allocate(10, 1, px1g));
  EXPECT_EQ(dib.RowLen(), 4);
  EXPECT_EQ(dib.BitCount(), 1);
}

// A failed Allocate leaves the surface empty with the format pxnull. A depth of 8 and px8g are
// both refused, and so are a width of 0 and a size of 2^20 x 2^20.
TEST(PxDibbitmap, RefusesOtherDepthsAndSizes) {
  TPxDibbitmap dib;
  EXPECT_FALSE(dib.Allocate(4, 4, 8));
  EXPECT_FALSE(dib.Allocate(4, 4, px8g));
  EXPECT_FALSE(dib.Allocate(0, 4, 24));
  EXPECT_FALSE(dib.Allocate(1 << 20, 1 << 20, 24));
  EXPECT_TRUE(dib.IsEmpty());
  EXPECT_EQ(dib.PixelFormat(), pxnull);
}

TEST(PxDibbitmap, FillAndCopyIntoABitmap) {
  TPxDibbitmap dib(5, 3, 24);
  dib.Fill(TRGBToColor(MakeTRGB(10, 20, 30)));
  dib.ScanLine(0)[0] = 99;  // blue of the top-left pixel
  TPxBitmap bitmap;
  ASSERT_TRUE(CopyFromTDibBitmap(dib, bitmap));
  EXPECT_EQ(bitmap.PixelFormat(), px24RGB);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Pixel24(0, 0), MakeTRGB(10, 20, 99));
  EXPECT_EQ(bitmap.Pixel24(4, 2), MakeTRGB(10, 20, 30));

  // Nine one-bit pixels reach the first bit of a second byte per row. ScanLine(1) is the bottom
  // row, and 0x7F clears that first bit, so pixel 8 there is black while the top row stays white.
  TPxDibbitmap bilevel(9, 2, 1);
  bilevel.Fill(0xFFFFFF);
  bilevel.ScanLine(1)[1] = 0x7F;  // pixel 8 of the bottom row black
  ASSERT_TRUE(CopyFromTDibBitmap(bilevel, bitmap));
  EXPECT_EQ(bitmap.PixelFormat(), px1g);
  EXPECT_TRUE(bitmap.Pixel1g(0, 1));
  EXPECT_FALSE(bitmap.Pixel1g(8, 1));
  EXPECT_TRUE(bitmap.Pixel1g(8, 0));
}

TEST(PxDibbitmap, CopyARectangleOutAndMergeItBack) {
  TPxBitmap bitmap(6, 4, px24RGB);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) bitmap.SetPixel24(x, y, MakeTRGB(uint8_t(x), uint8_t(y), 7));
  }
  TPxDibbitmap dib;
  // The rectangle reaches one column past the right edge: that column stays black.
  ASSERT_TRUE(CopyToTDibBitmap(bitmap, dib, 3, 1, 4, 2));
  EXPECT_EQ(dib.Width(), 4);
  const TRGB* top = reinterpret_cast<const TRGB*>(dib.ScanLine(0));
  EXPECT_EQ(top[0], MakeTRGB(3, 1, 7));
  EXPECT_EQ(top[2], MakeTRGB(5, 1, 7));
  EXPECT_EQ(top[3], MakeTRGB(0, 0, 0));

  TPxBitmap target(6, 4, px24RGB);
  target.Fill(0);
  // Placed at x -1, the rectangle loses its first column, and its second (source x 4) lands at 0.
  // Its rows land at y 2 and 3, and target (3,2) keeps the fill.
  ASSERT_TRUE(MergeFromTDibBitmap(dib, target, -1, 2));  // clipped on the left and the bottom
  EXPECT_EQ(target.Pixel24(0, 2), MakeTRGB(4, 1, 7));
  EXPECT_EQ(target.Pixel24(1, 3), MakeTRGB(5, 2, 7));
  EXPECT_EQ(target.Pixel24(3, 2), MakeTRGB(0, 0, 0));

  // 8-bit grey bitmaps are refused in both directions.
  TPxBitmap gray(2, 2, px8g);
  EXPECT_FALSE(CopyToTDibBitmap(gray, dib, 0, 0, 2, 2));
  EXPECT_FALSE(MergeFromTDibBitmap(dib, gray, 0, 0));
}

TEST(PxDibbitmap, BilevelRectanglesKeepTheirBits) {
  TPxBitmap bitmap(12, 1, px1g);
  bitmap.Fill(0);
  bitmap.SetPixel1g(5, 0, true);
  bitmap.SetPixel1g(9, 0, true);
  TPxDibbitmap dib;
  // Set pixels 5 and 9 become pixels 0 and 4 of the five-pixel rectangle, 0x80 | 0x08. Merged at x
  // 3, they land on pixels 3 and 7.
  ASSERT_TRUE(CopyToTDibBitmap(bitmap, dib, 5, 0, 5, 1));
  EXPECT_EQ(dib.ScanLine(0)[0], 0x88);  // pixels 0 and 4 of the rectangle
  TPxBitmap back(12, 1, px1g);
  back.Fill(0);
  ASSERT_TRUE(MergeFromTDibBitmap(dib, back, 3, 0));
  EXPECT_TRUE(back.Pixel1g(3, 0));
  EXPECT_TRUE(back.Pixel1g(7, 0));
  EXPECT_FALSE(back.Pixel1g(5, 0));
}

}  // namespace
}  // namespace glassmere
