// TPxBitmap: storage layout, allocation limits, copying, size changes,
// palette, alpha channel, filling and the whole-image tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/checked_math.h"
#include "image/px_bitmap.h"

namespace glassmere {
namespace {

// Row length is width times bits per pixel, rounded up to a multiple of the alignment in bits,
// then given in bytes. For example, 33 px1g pixels at 32 give 64 bits, which is 8 bytes, and 3
// px24RGB pixels at 64 give 72 bits, rounded to 128, which is 16 bytes.
TEST(Storage, RowLengthsFollowFormatAndAlignment) {
  struct Case {
    int width;
    TPxPixelFormat format;
    int alignment;
    int rowLen;
  } cases[] = {
      {3, px24RGB, 32, 12}, {10, px1g, 32, 4},  {33, px1g, 32, 8},   {1, px48RGB, 32, 8},
      {5, px16g, 32, 12},   {7, pxCMYK, 32, 28}, {3, px24RGB, 8, 9},  {10, px1g, 8, 2},
      {3, px24RGB, 64, 16}, {2, pxCIELab, 16, 6}, {1, px8p, 32, 4},   {4, px32f, 32, 16},
  };
  for (const Case& c : cases) {
    TPxBitmap bmp;
    // The alignment is set before Allocate, because RowLen is read only after that allocation.
    bmp.SetBitAlignment(c.alignment);
    ASSERT_TRUE(bmp.Allocate(c.width, 2, c.format));
    EXPECT_EQ(bmp.RowLen(), c.rowLen) << c.width << " px " << PixelFormatName(c.format) << " align " << c.alignment;
    EXPECT_EQ(bmp.BitCount(), PixelFormatBitCount(c.format));
  }
}

TEST(Storage, RowZeroIsStoredLastInAnAlignedBlock) {
  TPxBitmap bmp(5, 4, px24RGB);
  ASSERT_EQ(bmp.Location(), pxMemory);
  const ptrdiff_t stride = bmp.RowLen();
  // Rows are stored bottom-up, so row 0 sits three strides above row 3 and each lower row number
  // has the higher address.
  EXPECT_EQ(bmp.ScanLine(0) - bmp.ScanLine(3), 3 * stride);
  EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(2), stride);
  // The last row is the start of the block, and the block starts on a 64-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bmp.ScanLine(3)) % 64, 0u);
  // Freshly allocated pixels read as 0.
  EXPECT_TRUE(bmp.IsAllBlack());
}

// After SetOrigin(pxboTOPLEFT) row 2 lies above row 0 in memory, yet Pixel8 still returns 10, 11,
// 12. The rows are therefore moved, not merely renumbered.
TEST(Storage, ChangingOriginKeepsThePicture) {
  TPxBitmap bmp(2, 3, px8g);
  for (int y = 0; y < 3; ++y) bmp.SetPixel8(0, y, uint8_t(10 + y));
  bmp.SetOrigin(pxboTOPLEFT);
  EXPECT_EQ(bmp.ScanLine(2) - bmp.ScanLine(0), 2 * bmp.RowLen());
  for (int y = 0; y < 3; ++y) EXPECT_EQ(bmp.Pixel8(0, y), 10 + y);
}

TEST(Storage, RefusedSizesLeaveAnEmptyImage) {
  struct Case {
    int w, h;
    TPxPixelFormat f;
  } cases[] = {
      {0, 5, px8g},
      {5, -1, px24RGB},
      {4, 4, pxnull},
      {2147483647, 2147483647, px48RGB},  // bytes overflow 64 bits
      {100000, 100000, px24RGB},          // beyond the pixel limit
      {int(kMaxImagePixels / 2), 3, px1g},
      {int(kMaxImagePixels), 1, px48RGB}, // a row longer than 2 GiB
  };
  // Each case starts from a 3x3 image that has an alpha channel. This shows that a refused
  // Allocate frees everything, alpha included, instead of leaving the previous image in place.
  for (const Case& c : cases) {
    TPxBitmap bmp(3, 3, px24RGB);
    bmp.AlphaChannel();
    EXPECT_FALSE(bmp.Allocate(c.w, c.h, c.f)) << c.w << "x" << c.h;
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(bmp.Width(), 0);
    EXPECT_EQ(bmp.Height(), 0);
    EXPECT_FALSE(bmp.HasAlphaChannel());
  }
}

// Allocate with the same size and format keeps the same block: ScanLine(0) is unchanged and the
// pixels and alpha survive.
TEST(Storage, SameSizeAndFormatKeepsPixelsAndAlpha) {
  TPxBitmap bmp(4, 4, px24RGB);
  bmp.SetPixel24(1, 2, MakeTRGB(1, 2, 3));
  bmp.SetAlpha(1, 2, 9);
  const uint8_t* before = bmp.ScanLine(0);
  ASSERT_TRUE(bmp.Allocate(4, 4, px24RGB));
  EXPECT_EQ(bmp.ScanLine(0), before);
  EXPECT_EQ(bmp.Pixel24(1, 2), MakeTRGB(1, 2, 3));
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_EQ(bmp.Alpha(1, 2), 9);
  // Another format reallocates and drops the alpha channel.
  ASSERT_TRUE(bmp.Allocate(4, 4, px8g));
  // A change of format, here to px8g, discards the alpha channel.
  EXPECT_FALSE(bmp.HasAlphaChannel());
  // Gray formats carry no palette, while px8p gets 256 entries as soon as it is allocated.
  EXPECT_EQ(bmp.PaletteLength(), 0);
  ASSERT_TRUE(bmp.Allocate(4, 4, px8p));
  EXPECT_EQ(bmp.PaletteLength(), 256);
}

// SwitchTo moves a's pixels, palette and alpha into b, and b's own 7x7 image is dropped. a is left
// empty with format pxnull.
TEST(Storage, SwitchToMovesEverything) {
  TPxBitmap a(3, 2, px8p), b(7, 7, px24RGB);
  a.SetPaletteColor(5, MakeTRGB(1, 2, 3));
  a.SetPixel8(2, 1, 5);
  a.SetAlpha(2, 1, 44);
  a.SwitchTo(b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), pxnull);
  EXPECT_FALSE(a.HasAlphaChannel());
  EXPECT_EQ(b.Width(), 3);
  // Pixel (2,1) holds index 5, and GetPixelRGB resolves it through the palette that moved along
  // with the pixels.
  EXPECT_EQ(b.GetPixelRGB(2, 1), MakeTRGB(1, 2, 3));
  EXPECT_EQ(b.Alpha(2, 1), 44);
}

TEST(Storage, FreeImageCanKeepAlpha) {
  TPxBitmap bmp(2, 2, px8g);
  bmp.AlphaChannel();
  // FreeImage(false) drops the pixels but keeps the alpha channel. FreeImage(true) drops both.
  bmp.FreeImage(false);
  EXPECT_TRUE(bmp.IsEmpty());
  EXPECT_TRUE(bmp.HasAlphaChannel());
  bmp.FreeImage(true);
  EXPECT_FALSE(bmp.HasAlphaChannel());
}

TEST(Alpha, CreatedOpaqueOnFirstRead) {
  TPxBitmap bmp(3, 2, px24RGB);
  EXPECT_FALSE(bmp.HasAlphaChannel());
  // The first call to AlphaChannel creates the channel as px8g, sized like the image and filled
  // with 255.
  TPxBitmap& alpha = bmp.AlphaChannel();
  EXPECT_TRUE(bmp.HasAlphaChannel());
  EXPECT_TRUE(alpha.IsAlpha());
  EXPECT_EQ(alpha.PixelFormat(), px8g);
  EXPECT_EQ(alpha.Width(), 3);
  EXPECT_EQ(alpha.Height(), 2);
  EXPECT_TRUE(alpha.Full());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(alpha.Pixel8(x, y), 255);
  bmp.SetAlpha(0, 0, 3);
  // Full tracks whether every alpha value is 255, so a single value of 3 clears it.
  EXPECT_FALSE(alpha.Full());
  EXPECT_FALSE(alpha.HasAlphaChannel());
}

// The adopted channel is 2x2 but ends up 4 pixels wide to match the image. The value written at
// (1,1) still reads back there afterwards.
TEST(Alpha, AdoptedChannelFollowsTheImage) {
  TPxBitmap bmp(4, 4, px24RGB);
  auto alpha = std::make_unique<TPxBitmap>(2, 2, px8g);
  alpha->SetPixel8(1, 1, 77);
  bmp.SetAlphaChannel(std::move(alpha));
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_TRUE(bmp.AlphaChannelIfAny()->IsAlpha());
  EXPECT_EQ(bmp.AlphaChannelIfAny()->Width(), 4);
  EXPECT_EQ(bmp.Alpha(1, 1), 77);
}

// result = background + floor((pixel - background) * alpha / 256)
TEST(Alpha, RemoveWithMergeBlendsOverBackground) {
  // Worked case {10, 128, white}: 255 + floor((10 - 255) * 128 / 256) = 255 + floor(-122.5) = 132.
  // Case {50, 64, black}: floor(50 * 64 / 256) = floor(12.5) = 12.
  struct Case {
    uint8_t value, alpha;
    TColor background;
    uint8_t expected;
  } cases[] = {
      {0, 0, 0xFFFFFF, 255},     // transparent: the background
      {100, 255, 0xFFFFFF, 100},  // 255 + floor(-155 * 255 / 256) = 255 - 155
      {0, 255, 0xFFFFFF, 0},
      {200, 255, 0x000000, 199},  // differs from the pixel by one
      {10, 128, 0xFFFFFF, 132},   // floor(-122.5) = -123, not -122
      {50, 64, 0x000000, 12},
      {77, 1, 0x808080, 127},     // floor(-51 / 256) = -1
  };
  for (const Case& c : cases) {
    TPxBitmap bmp(2, 1, px24RGB);
    // Multiplying by 0x010101 puts the same value in all three channels. Only pixel 1 gets
    // c.alpha, so pixel 0 stays opaque.
    bmp.Fill(double(c.value) * 0x010101);
    bmp.SetAlpha(1, 0, c.alpha);
    bmp.RemoveAlphaChannel(true, c.background);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    const TRGB p = bmp.Pixel24(1, 0);
    EXPECT_EQ(p.r, c.expected) << int(c.value) << " alpha " << int(c.alpha);
    EXPECT_EQ(p.g, c.expected);
    EXPECT_EQ(p.b, c.expected);
  }
  // Without merge the pixels stay.
  TPxBitmap bmp(1, 1, px24RGB);
  bmp.SetPixel24(0, 0, MakeTRGB(5, 6, 7));
  bmp.SetAlpha(0, 0, 0);
  // RemoveAlphaChannel(false, …) only drops the channel, so even a pixel with alpha 0 keeps its
  // colour.
  bmp.RemoveAlphaChannel(false, 0xFFFFFF);
  EXPECT_EQ(bmp.Pixel24(0, 0), MakeTRGB(5, 6, 7));
}

// Assign copies the format, the palette with its used count, the default dither method and the
// alpha channel.
TEST(Copying, AssignCopiesOrRemovesAlpha) {
  TPxBitmap src(5, 3, px8p);
  src.SetPaletteColor(9, MakeTRGB(9, 8, 7));
  src.SetPaletteUsed(12);
  src.SetPixel8(4, 2, 9);
  src.SetAlpha(4, 2, 33);
  src.SetDefaultDitherMethod(pxOrdered);
  TPxBitmap dst(1, 1, px24RGB);
  dst.Assign(src);
  EXPECT_EQ(dst.PixelFormat(), px8p);
  EXPECT_EQ(dst.GetPixelRGB(4, 2), MakeTRGB(9, 8, 7));
  EXPECT_EQ(dst.PaletteUsed(), 12);
  EXPECT_EQ(dst.DefaultDitherMethod(), pxOrdered);
  EXPECT_EQ(dst.Alpha(4, 2), 33);
  src.SetAlpha(4, 2, 1);
  // The alpha channel is copied rather than shared, so a later change to the source's alpha leaves
  // the copy at 33.
  EXPECT_EQ(dst.Alpha(4, 2), 33);  // a copy, not shared

  TPxBitmap noAlpha(2, 2, px8g);
  // A source without alpha makes Assign remove the alpha the destination already had.
  dst.Assign(noAlpha);
  EXPECT_FALSE(dst.HasAlphaChannel());
}

TEST(Copying, AssignImageLeavesOwnAlpha) {
  TPxBitmap src(3, 3, px24RGB);
  src.SetPixel24(0, 0, MakeTRGB(1, 1, 1));
  src.SetAlpha(0, 0, 0);
  TPxBitmap dst(3, 3, px24RGB);
  dst.SetAlpha(0, 0, 200);
  // AssignImage copies the pixels only. The destination keeps its own alpha of 200, and the
  // source's alpha of 0 is ignored.
  dst.AssignImage(src);
  EXPECT_EQ(dst.Pixel24(0, 0), MakeTRGB(1, 1, 1));
  EXPECT_EQ(dst.Alpha(0, 0), 200);
  TPxBitmap empty;
  // An empty source leaves the destination unchanged, still 3 pixels wide.
  dst.AssignImage(empty);
  EXPECT_EQ(dst.Width(), 3);
  TPxBitmap plain(3, 3, px8g);
  plain.AssignImage(src);
  // A destination without alpha gains none from AssignImage.
  EXPECT_FALSE(plain.HasAlphaChannel());
}

// The arguments are source x and y, destination x and y, then width and height. A negative
// destination start is clipped by moving the source start the same distance.
TEST(Copying, CopyRectClipsBothSides) {
  TPxBitmap src(4, 4, px24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.SetPixel24(x, y, MakeTRGB(uint8_t(x), uint8_t(y), 9));
  TPxBitmap dst(3, 3, px24RGB);
  dst.Fill(0xFFFFFF);
  // Destination (-1, -2): the source start moves to (1, 2).
  src.CopyRectTo(dst, 0, 0, -1, -2, 4, 4);
  // dst(0,0) comes from src(1,2). Only source rows 2 and 3 fit, so only destination rows 0 and 1
  // change.
  EXPECT_EQ(dst.Pixel24(0, 0), MakeTRGB(1, 2, 9));
  EXPECT_EQ(dst.Pixel24(2, 1), MakeTRGB(3, 3, 9));
  EXPECT_EQ(dst.Pixel24(0, 2), MakeTRGB(255, 255, 255));  // below the copied band
  // Completely outside: nothing happens, nothing crashes.
  src.CopyRectTo(dst, 0, 0, 5, 5, 100, 100);
  // The huge width and height are clipped to one pixel, so src(3,3) lands at dst(2,2) and the
  // sizes do not overflow.
  src.CopyRectTo(dst, 3, 3, 2, 2, 2147483647, 2147483647);
  EXPECT_EQ(dst.Pixel24(2, 2), MakeTRGB(3, 3, 9));
  // Mismatched formats copy nothing.
  TPxBitmap gray(3, 3, px8g);
  // A px24RGB source and a px8g destination differ in format, so the gray image stays black.
  src.CopyRectTo(gray, 0, 0, 0, 0, 3, 3);
  EXPECT_TRUE(gray.IsAllBlack());
}

TEST(Copying, CopyRectBilevelBitwiseAndExpanded) {
  TPxBitmap src(20, 1, px1g);
  for (int x = 0; x < 20; x += 3) src.SetPixel1g(x, 0, true);
  TPxBitmap dst(20, 1, px1g);
  // Destination x receives source x - 2. Source bits are set at multiples of 3, so destination
  // bits are set where (x - 2) % 3 == 0, for x in 5..17.
  src.CopyRectTo(dst, 3, 0, 5, 0, 13, 1);  // unaligned on both sides
  for (int x = 0; x < 20; ++x) {
    const bool expected = x >= 5 && x < 18 && (x - 2) % 3 == 0;
    EXPECT_EQ(dst.Pixel1g(x, 0), expected) << x;
  }
  TPxBitmap rgb(4, 1, px24RGB);
  // Copying px1g into px24RGB expands each bit: source x 2 is clear and gives black, source x 3 is
  // set and gives white.
  src.CopyRectTo(rgb, 2, 0, 0, 0, 4, 1);
  EXPECT_EQ(rgb.Pixel24(0, 0), MakeTRGB(0, 0, 0));
  EXPECT_EQ(rgb.Pixel24(1, 0), MakeTRGB(255, 255, 255));
}

TEST(Size, SetWidthAndHeightKeepWhatFits) {
  TPxBitmap bmp(4, 3, px8g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) bmp.SetPixel8(x, y, uint8_t(10 * y + x));
  bmp.SetAlpha(1, 1, 5);
  bmp.SetFull(true);
  // The size setters keep the overlapping top-left content and resize the alpha channel with the
  // image. The Full flag is cleared even though it was set.
  bmp.SetWidth(2);
  bmp.SetHeight(5);
  EXPECT_FALSE(bmp.Full());
  ASSERT_EQ(bmp.Width(), 2);
  ASSERT_EQ(bmp.Height(), 5);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(bmp.Pixel8(x, y), 10 * y + x);
  EXPECT_EQ(bmp.AlphaChannelIfAny()->Width(), 2);
  EXPECT_EQ(bmp.AlphaChannelIfAny()->Height(), 5);
  EXPECT_EQ(bmp.Alpha(1, 1), 5);
}

// Worked case {8, 6, centre}: the offsets are ((8 - 4) / 2, (6 - 4) / 2) = (2, 1). For {2, 1,
// centre} the source start is (1, 3 / 2 = 1). For {7, 2, centre, bottom}, dstX = 3 / 2 = 1 and
// srcY = 4 - 2 = 2.
TEST(Size, ResizePlacesContentByAlignment) {
  // A 4x4 ramp resized; each case gives where old pixel (0,0)/(3,3) content lands.
  struct Case {
    int w, h;
    TPxHAlign ha;
    TPxVAlign va;
    int srcX, srcY, dstX, dstY;  // the kept band's start on each side
  } cases[] = {
      {8, 6, pxhLeft, pxvTop, 0, 0, 0, 0},       {8, 6, pxhCenter, pxvCenter, 0, 0, 2, 1},
      {8, 6, pxhRight, pxvBottom, 0, 0, 4, 2},   {2, 1, pxhLeft, pxvTop, 0, 0, 0, 0},
      {2, 1, pxhCenter, pxvCenter, 1, 1, 0, 0},  {2, 1, pxhRight, pxvBottom, 2, 3, 0, 0},
      {7, 2, pxhCenter, pxvBottom, 0, 2, 1, 0},
  };
  for (const Case& c : cases) {
    TPxBitmap bmp(4, 4, px8g);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) bmp.SetPixel8(x, y, uint8_t(1 + x + 4 * y));
    bmp.AlphaChannel();
    // New area is filled with value 200 and alpha 7. The kept area keeps the opaque 255 that
    // AlphaChannel created.
    bmp.Resize(c.w, c.h, 200, 7, c.ha, c.va);
    ASSERT_EQ(bmp.Width(), c.w);
    ASSERT_EQ(bmp.Height(), c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Maps each destination pixel back into the old 4x4 grid by shifting it by the difference
        // between the two band starts.
        const int ox = x - c.dstX + c.srcX, oy = y - c.dstY + c.srcY;
        const bool inside = x >= c.dstX && y >= c.dstY && ox < 4 && oy < 4;
        EXPECT_EQ(bmp.Pixel8(x, y), inside ? 1 + ox + 4 * oy : 200) << c.w << "x" << c.h << " at " << x << "," << y;
        EXPECT_EQ(bmp.Alpha(x, y), inside ? 255 : 7);
      }
  }
}

// Full becomes true only for the maximum value of a format: 1, 255, 65535, 1.0 or white. CIELab
// white counts as Full even though its stored bytes are 250, 0, 0.
TEST(Fill, EveryFormatAndFull) {
  struct Case {
    TPxPixelFormat f;
    double value;
    bool full;
  } cases[] = {
      {px1g, 1, true},         {px1g, 0, false},         {px8g, 255, true},    {px8p, 12, false},
      {px16g, 65535, true},    {px16g, 1000, false},     {px24RGB, 0xFFFFFF, true}, {px24RGB, 0x0000FF, false},
      {px32f, 1.0, true},      {px32f, 0.5, false},      {pxCMYK, 0xFFFFFF, true},  {px48RGB, 0x102030, false},
      {pxCIELab, 0xFFFFFF, true}, {pxCIELab, 0x0000FF, false}, {px32RGB, 0x00FF00, false},
  };
  for (const Case& c : cases) {
    TPxBitmap bmp(11, 3, c.f);
    bmp.Fill(c.value);
    EXPECT_EQ(bmp.Full(), c.full) << PixelFormatName(c.f);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) {
        switch (c.f) {
          case px1g: EXPECT_EQ(bmp.Pixel1g(x, y), c.value != 0); break;
          case px8g: case px8p: EXPECT_EQ(bmp.Pixel8(x, y), uint8_t(c.value)); break;
          case px16g: EXPECT_EQ(bmp.Pixel16g(x, y), uint16_t(c.value)); break;
          case px32f: EXPECT_EQ(bmp.Pixel32f(x, y), float(c.value)); break;
          case px24RGB: case px32RGB:
            EXPECT_EQ(bmp.GetPixelRGB(x, y), ColorToTRGB(TColor(c.value))); break;
          case px48RGB: {
            const TRGB rgb = ColorToTRGB(TColor(c.value));
            const auto p = bmp.Pixel48(x, y);
            // Each 8-bit channel is widened by multiplying by 257, so 255 becomes 65535.
            EXPECT_EQ(p.r, rgb.r * 257);
            EXPECT_EQ(p.g, rgb.g * 257);
            EXPECT_EQ(p.b, rgb.b * 257);
            break;
          }
          // Filling pxCMYK with white gives all four bytes 0xFF.
          case pxCMYK: EXPECT_EQ(bmp.Pixel32(x, y), 0xFFFFFFFFu); break;
          case pxCIELab: {
            // Worked by hand from the sRGB/D65 formulas (linearise, XYZ with
            // Xn 0.95047 and Zn 1.088883, f(t) = cube root; bytes trunc(2.5 L),
            // trunc(a), trunc(b)):
            //   white: X 0.999985, Y 1, Z 0.999882; L 100, a -0.0025, b 0.0079
            //          -> 250, 0, 0
            //   red (TColor 0x0000FF): X 0.433947, Y 0.212671, Z 0.017756;
            //          f 0.757086, 0.596902, 0.260884; L 53.2406 (x 2.5 = 133.10),
            //          a 80.09, b 67.20 -> 133, 80, 67
            const bool white = c.value == 0xFFFFFF;
            const TRGB p = bmp.Pixel24(x, y);
            EXPECT_EQ(p.b, white ? 250 : 133);
            // In CIELab, L is kept in the b byte, and the signed a and b values are kept in g and
            // r.
            EXPECT_EQ(int8_t(p.g), white ? 0 : 80);
            EXPECT_EQ(int8_t(p.r), white ? 0 : 67);
            break;
          }
          default: break;
        }
      }
  }
}

TEST(Fill, FillRectIsClippedAndInclusive) {
  TPxBitmap bmp(10, 10, px1g);
  // Both corners are inclusive and the rectangle is clipped: x -5..3 becomes 0..3 and y 8..20
  // becomes 8..9, giving 4 x 2 = 8 set bits.
  bmp.FillRect(-5, 8, 3, 20, 1);
  int set = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) set += bmp.Pixel1g(x, y);
  EXPECT_EQ(set, 4 * 2);
  EXPECT_TRUE(bmp.Pixel1g(3, 9));
  EXPECT_FALSE(bmp.Pixel1g(4, 9));
  bmp.FillRect(20, 20, 30, 30, 1);  // outside: nothing
  TPxBitmap rgb(5, 1, px24RGB);
  // TColor 0x0000FF is red, and pixels 1 to 3 inclusive are filled.
  rgb.FillRect(1, 0, 3, 0, 0x0000FF);
  EXPECT_EQ(rgb.Pixel24(0, 0), MakeTRGB(0, 0, 0));
  EXPECT_EQ(rgb.Pixel24(3, 0), MakeTRGB(255, 0, 0));
  EXPECT_EQ(rgb.Pixel24(4, 0), MakeTRGB(0, 0, 0));
}

TEST(Palette, OutOfRangeAndCopy) {
  TPxBitmap bmp(2, 2, px8p);
  EXPECT_EQ(bmp.PaletteLength(), 256);
  EXPECT_EQ(bmp.PaletteUsed(), 256);
  // Indices outside 0..255 are ignored when written and read back as black.
  bmp.SetPaletteColor(-1, MakeTRGB(1, 1, 1));
  bmp.SetPaletteColor(256, MakeTRGB(1, 1, 1));
  EXPECT_EQ(bmp.PaletteColor(256), MakeTRGB(0, 0, 0));
  EXPECT_EQ(bmp.PaletteColor(-7), MakeTRGB(0, 0, 0));
  bmp.SetPaletteColor(255, MakeTRGB(4, 5, 6));
  bmp.SetPaletteUsed(40);
  TPxBitmap other(1, 1, px24RGB);
  bmp.CopyPaletteTo(other);
  EXPECT_EQ(other.PaletteLength(), 256);
  EXPECT_EQ(other.PaletteColor(255), MakeTRGB(4, 5, 6));
  EXPECT_EQ(other.PaletteUsed(), 40);
  TPxBitmap none(1, 1, px24RGB);
  // Copying from an image with no palette leaves the target with length 0 and a used count of 256.
  none.CopyPaletteTo(other);
  EXPECT_EQ(other.PaletteLength(), 0);
  EXPECT_EQ(other.PaletteUsed(), 256);
}

TEST(Queries, GrayScaleBlackAndFull) {
  TPxBitmap rgb(3, 2, px24RGB);
  rgb.Fill(0x404040);
  EXPECT_TRUE(rgb.IsGrayScale());
  rgb.SetPixel24(2, 1, MakeTRGB(64, 64, 65));
  EXPECT_FALSE(rgb.IsGrayScale());
  TPxBitmap wide(2, 1, px48RGB);
  wide.SetPixel48(1, 0, {256, 257, 256});  // same high bytes, different words
  // px48RGB compares whole 16-bit words, so 256 and 257 differ even though their high bytes match.
  EXPECT_FALSE(wide.IsGrayScale());
  TPxBitmap pal(2, 1, px8p);
  EXPECT_TRUE(pal.IsGrayScale());
  // Entry 200 is not used by any pixel, yet it still makes the image non-gray, because the palette
  // entries themselves are what is checked.
  pal.SetPaletteColor(200, MakeTRGB(1, 0, 0));
  EXPECT_FALSE(pal.IsGrayScale());
  TPxBitmap cmyk(2, 1, pxCMYK);
  cmyk.Fill(0x0000FF);
  EXPECT_TRUE(cmyk.IsGrayScale());  // only palette and RGB formats are examined

  TPxBitmap black(9, 2, px1g);
  EXPECT_TRUE(black.IsAllBlack());
  // The last bit of the last row, (8,1), is enough to make IsAllBlack false.
  black.SetPixel1g(8, 1, true);
  EXPECT_FALSE(black.IsAllBlack());

  TPxBitmap bits(10, 2, px1g);
  bits.FillRect(0, 0, 9, 1, 1);
  bits.SyncFull();
  // Width 10 leaves padding bits in each aligned row, and SyncFull ignores them when it recomputes
  // Full.
  EXPECT_TRUE(bits.Full());  // the padding bits do not count
  bits.SetPixel1g(9, 1, false);
  bits.SyncFull();
  EXPECT_FALSE(bits.Full());
}

TEST(Queries, SynchronizeRGBA) {
  TPxBitmap bmp(3, 1, px32RGB);
  bmp.SetPixel32(0, 0, 0x10203040);
  bmp.SetPixel32(1, 0, 0xFF000000);
  bmp.SetPixel32(2, 0, 0x80FFFFFF);
  // SynchronizeRGBA(true) copies the top byte of each 32-bit pixel into the alpha channel. false
  // writes alpha back into that byte, so 0x99 turns 0x10203040 into 0x99203040.
  bmp.SynchronizeRGBA(true);
  EXPECT_EQ(bmp.Alpha(0, 0), 0x10);
  EXPECT_EQ(bmp.Alpha(1, 0), 0xFF);
  EXPECT_EQ(bmp.Alpha(2, 0), 0x80);
  EXPECT_FALSE(bmp.AlphaChannel().Full());
  bmp.SetAlpha(0, 0, 0x99);
  bmp.SynchronizeRGBA(false);
  EXPECT_EQ(bmp.Pixel32(0, 0), 0x99203040u);
}

TEST(Mask, RoundTripThroughBitmap) {
  for (int bpp : {1, 8}) {
    TPxMask mask;
    ASSERT_TRUE(mask.AllocateBits(13, 5, bpp));
    mask.SetPixel(0, 0, 255);
    mask.SetPixel(12, 4, 100);
    mask.SetPixel(6, 2, 1);
    TPxBitmap bmp;
    bmp.CopyFromTPxMask(&mask);
    // The mask's bits per pixel selects the format: 1 gives px1g and 8 gives px8g. In 1-bit masks
    // the values 100 and 1 both read back as set bits.
    ASSERT_EQ(bmp.PixelFormat(), bpp == 1 ? px1g : px8g);
    ASSERT_EQ(bmp.Width(), 13);
    if (bpp == 8) {
      EXPECT_EQ(bmp.Pixel8(12, 4), 100);
      EXPECT_EQ(bmp.Pixel8(6, 2), 1);
      EXPECT_EQ(bmp.Pixel8(1, 0), 0);
    } else {
      EXPECT_TRUE(bmp.Pixel1g(12, 4));
      EXPECT_FALSE(bmp.Pixel1g(11, 4));
    }
    TPxMask back;
    bmp.CopyToTPxMask(back);
    ASSERT_EQ(back.BitsPerPixel(), bpp);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) EXPECT_EQ(back.GetPixel(x, y), mask.GetPixel(x, y)) << x << "," << y;
    // CopyToTPxMask sets the bounds to the whole image, inclusive: 0..12 by 0..4.
    EXPECT_EQ(back.x1, 0);
    EXPECT_EQ(back.y1, 0);
    EXPECT_EQ(back.x2, 12);
    EXPECT_EQ(back.y2, 4);
  }
}

TEST(Mask, NoMaskFillsOpaque) {
  TPxBitmap alpha(4, 2, px8g);
  // A null mask keeps the existing 4x2 size, fills it with 255 and sets Full.
  alpha.CopyFromTPxMask(nullptr);
  EXPECT_TRUE(alpha.Full());
  for (int x = 0; x < 4; ++x) EXPECT_EQ(alpha.Pixel8(x, 1), 255);
  TPxMask full;
  full.AllocateBits(4, 2, 8);
  full.Fill(255);
  TPxBitmap fromFull;
  fromFull.CopyFromTPxMask(&full);
  EXPECT_TRUE(fromFull.Full());
}

}  // namespace
}  // namespace glassmere
