// TPxMask: layout, bounds checks, bounding rectangle, Full and Resize.
#include <gtest/gtest.h>

#include "image/px_mask.h"

namespace glassmere {
namespace {

TEST(PxMask, LayoutIsBottomUpWithAlignedRows) {
  TPxMask m;
  // 33 bits need 5 bytes, and rows are padded to 8.
  ASSERT_TRUE(m.AllocateBits(33, 3, 1));
  EXPECT_EQ(m.Rowlen(), 8);
  // Rows are stored bottom-up, so row 0 of three begins at byte 2 * 8 = 16.
  EXPECT_EQ(m.ScanLine(0), m.Bits() + 2 * 8);  // the top row is stored last
  m.SetPixel(0, 0, 1);
  // Pixel 0 is the high bit of its byte.
  EXPECT_EQ(m.Bits()[16], 0x80);
  // 5 bytes per row at 8 bpp are also padded to 8; a fresh allocation is empty and not Full.
  ASSERT_TRUE(m.AllocateBits(5, 2, 8));
  EXPECT_EQ(m.Rowlen(), 8);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.Full);
}

TEST(PxMask, RefusesBadSizes) {
  TPxMask m;
  // Zero width, 4 bpp and sizes too large to allocate are all refused, and the width stays 0.
  EXPECT_FALSE(m.AllocateBits(0, 4, 8));
  EXPECT_FALSE(m.AllocateBits(4, 4, 4));
  EXPECT_FALSE(m.AllocateBits(2147483647, 2147483647, 8));
  EXPECT_EQ(m.Width(), 0);
  m.SetPixel(0, 0, 9);  // an empty mask ignores everything
  EXPECT_EQ(m.GetPixel(0, 0), 0);
}

TEST(PxMask, OutsideIgnoredAndRectangleGrows) {
  for (int bpp : {1, 8}) {
    TPxMask m;
    ASSERT_TRUE(m.AllocateBits(10, 6, bpp));
    m.SetPixel(-1, 0, 255);
    m.SetPixel(10, 0, 255);
    m.SetPixel(0, 6, 255);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.GetPixel(-1, 0), 0);
    m.SetPixel(7, 1, 3);
    m.SetPixel(2, 4, 200);
    // x1, y1, x2, y2 grow only for nonzero values.
    m.SetPixel(5, 5, 0);  // zero does not widen
    EXPECT_EQ(m.x1, 2);
    EXPECT_EQ(m.y1, 1);
    EXPECT_EQ(m.x2, 7);
    EXPECT_EQ(m.y2, 4);
    EXPECT_TRUE(m.IsPointInside(7, 1));
    EXPECT_FALSE(m.IsPointInside(6, 1));
    // At 1 bpp any nonzero value reads back as 255.
    EXPECT_EQ(m.GetPixel(7, 1), bpp == 1 ? 255 : 3);
    m.SetPixel(7, 1, 0);
    // Clearing a pixel does not shrink the rectangle; SyncRect recomputes it from the single
    // remaining pixel at (2, 4).
    m.SyncRect();
    EXPECT_EQ(m.x1, 2);
    EXPECT_EQ(m.x2, 2);
  }
}

TEST(PxMask, FillEmptyAndFull) {
  TPxMask m;
  ASSERT_TRUE(m.AllocateBits(9, 2, 1));
  m.Fill(1);
  EXPECT_TRUE(m.Full);
  EXPECT_EQ(m.x2, 8);
  // SetPixel clears Full when it writes a zero, but writing 1 again needs SyncFull to set it back.
  m.SetPixel(8, 1, 0);
  EXPECT_FALSE(m.Full);
  m.SetPixel(8, 1, 1);
  m.SyncFull();
  EXPECT_TRUE(m.Full);
  m.Empty();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.Full);
  ASSERT_TRUE(m.AllocateBits(3, 3, 8));
  // At 8 bpp only 255 counts as Full.
  m.Fill(254);
  EXPECT_FALSE(m.Full);
  EXPECT_FALSE(m.IsEmpty());
}

TEST(PxMask, ResizeKeepsBottomRows) {
  TPxMask m;
  ASSERT_TRUE(m.AllocateBits(4, 4, 8));
  for (int y = 0; y < 4; ++y) m.SetPixel(1, y, uint8_t(10 + y));
  m.Resize(3, 2);
  ASSERT_EQ(m.Height(), 2);
  EXPECT_EQ(m.GetPixel(1, 0), 12);  // old rows 2 and 3 remain, at the bottom
  EXPECT_EQ(m.GetPixel(1, 1), 13);
  // Growing adds cleared rows at the top, so y1 moves to 3.
  m.Resize(3, 5);
  EXPECT_EQ(m.GetPixel(1, 4), 13);
  EXPECT_EQ(m.GetPixel(1, 3), 12);
  EXPECT_EQ(m.GetPixel(1, 0), 0);
  EXPECT_EQ(m.y1, 3);

  TPxMask copy;
  copy.Assign(m);
  EXPECT_EQ(copy.GetPixel(1, 4), 13);
  EXPECT_EQ(copy.y2, 4);
}

}  // namespace
}  // namespace glassmere
