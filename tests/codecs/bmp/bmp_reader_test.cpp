// The bitmap reader's rules on small files built here: run-length coding,
// 16- and 32-bit pixels, palettes, row order, resolution and truncation.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_test_util.h"
#include "io/image_io.h"
#include "support/oracle.h"

namespace glassmere {
namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// A bitmap file: 14-byte header, info header of `headerSize` bytes (masks at
// 40-51 when given), `palette` 4-byte entries, then `pixels`.
struct TBuild {
  int width = 1, height = 1, bitCount = 24, headerSize = 40;
  uint32_t compression = 0, clrUsed = 0;
  int32_t ppm = 0;
  std::vector<TRGB> palette;
  std::vector<uint32_t> masks;
  std::vector<uint8_t> pixels;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> info;
    Put32(info, uint32_t(headerSize));
    Put32(info, uint32_t(width));
    Put32(info, uint32_t(height));
    Put16(info, 1);
    Put16(info, uint32_t(bitCount));
    Put32(info, compression);
    Put32(info, uint32_t(pixels.size()));
    Put32(info, uint32_t(ppm));
    Put32(info, uint32_t(ppm));
    Put32(info, clrUsed);
    Put32(info, 0);
    for (uint32_t m : masks) Put32(info, m);
    info.resize(size_t(headerSize) + (headerSize == 40 ? masks.size() * 4 : 0), 0);
    std::vector<uint8_t> pal;
    for (const TRGB& c : palette) {
      pal.insert(pal.end(), {c.b, c.g, c.r, 0});
    }
    std::vector<uint8_t> out = {'B', 'M'};
    const uint32_t offset = uint32_t(14 + info.size() + pal.size());
    Put32(out, uint32_t(offset + pixels.size()));
    Put32(out, 0);
    Put32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pal.begin(), pal.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }
};

struct TRead {
  TPxBitmap bitmap;
  TIOParamsVals params;
  std::unique_ptr<TPxMask> mask;
  bool aborted = false;
};

void Read(const std::vector<uint8_t>& bytes, TRead& r, bool skipAlpha = false, bool preview = false) {
  TMemoryStream s(bytes.data(), bytes.size());
  TProgressRec progress;
  progress.Aborting = &r.aborted;
  TBMPReadOptions options;
  options.Preview = preview;
  options.SkipAlpha = skipAlpha;
  ReadBMPStream(s, r.bitmap, 0, r.params, progress, options, r.mask);
}

std::vector<TRGB> Gray16() {
  std::vector<TRGB> p;
  for (int i = 0; i < 16; ++i) p.push_back(MakeTRGB(uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16)));
  return p;
}

TEST(BMPReader, RunLengthPairs) {
  struct TCase {
    const char* name;
    int bitCount;
    int width;
    std::vector<uint8_t> data;
    std::vector<int> bottomRow;  // expected palette index per column (-1: never written, black)
    std::vector<int> secondRow;
  };
  const std::vector<TCase> cases = {
      {"rle8 encoded run then end", 8, 5, {3, 5, 0, 0, 0, 1}, {5, 5, 5, -1, -1}, {-1, -1, -1, -1, -1}},
      {"rle8 absolute run with pad", 8, 5, {0, 3, 1, 2, 3, 0, 2, 4, 0, 1}, {1, 2, 3, 4, 4}, {-1, -1, -1, -1, -1}},
      {"rle4 encoded run alternates nibbles", 4, 6, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1, -1}, {-1, -1, -1, -1, -1, -1}},
      {"delta moves relative to the position", 8, 5, {1, 7, 0, 2, 3, 1, 1, 9, 0, 1}, {7, -1, -1, -1, -1},
       {-1, -1, -1, -1, 9}},
      // A padding run of another index past the row end leaves the last
      // column as it was, at both depths.
      {"rle8 overshoot is dropped", 8, 3, {3, 1, 2, 4, 0, 1}, {1, 1, 1}, {}},
      {"rle4 overshoot is dropped", 4, 3, {3, 0x11, 2, 0x44, 0, 1}, {1, 1, 1}, {}},
      {"rle8 absolute overshoot is dropped", 8, 3, {0, 4, 1, 2, 3, 4, 0, 1}, {1, 2, 3}, {}},
      {"no end of bitmap stops at the end", 8, 4, {2, 3, 0, 0, 1, 6}, {3, 3, -1, -1}, {6, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TBuild b;
    b.width = c.width;
    b.height = 2;
    b.bitCount = c.bitCount;
    b.compression = c.bitCount == 8 ? 1 : 2;
    b.palette = Gray16();
    b.palette[0] = MakeTRGB(200, 100, 50);  // index 0 is not black: skipped pixels must still be
    b.pixels = c.data;
    TRead r;
    Read(b.Bytes(), r);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap.PixelFormat(), px24RGB);
    EXPECT_EQ(r.params.fBMP_Compression, ioBMP_RLE);
    auto expectRow = [&](int y, const std::vector<int>& want) {
      for (int x = 0; x < int(want.size()) && x < c.width; ++x) {
        const TRGB expected = want[size_t(x)] < 0 ? TRGB{} : b.palette[size_t(want[size_t(x)])];
        EXPECT_EQ(r.bitmap.Pixel24(x, y), expected) << "x=" << x << " y=" << y;
      }
    };
    expectRow(1, c.bottomRow);
    expectRow(0, c.secondRow);
  }
}

// Rows padded the way some encoders do, with a run of another colour that
// overshoots the row end: Pillow drops those pixels, and so do we.
TEST(BMPReader, RunLengthRowPaddingMatchesPillow) {
  GLASSMERE_REQUIRE_PILLOW();
  TBuild b;
  b.width = 7;
  b.height = 3;
  b.bitCount = 8;
  b.compression = 1;
  b.palette = Gray16();
  for (int y = 0; y < 3; ++y) {
    // 5 pixels of colour y + 1, 2 of colour 9, then a padding run of 4
    // (colour 15) that reaches 4 pixels past the row end.
    b.pixels.insert(b.pixels.end(), {5, uint8_t(y + 1), 2, 9, 4, 15, 0, 0});
  }
  b.pixels.insert(b.pixels.end(), {0, 1});
  const auto path = testing::TempDir("bmp_rle_pad") / "pad.bmp";
  const auto bytes = b.Bytes();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  testing::TLoadResult ours;
  testing::LoadInto(path, ours, [](TIOParamsVals&) {});
  ASSERT_FALSE(ours.aborted);
  const auto pillow = testing::PillowDecode({path.string()});
  const auto c = testing::Compare(testing::ToRGBA(ours.bitmap), pillow[0], false);
  EXPECT_TRUE(c.Equal()) << testing::Describe(c);
  EXPECT_EQ(ours.bitmap.Pixel24(6, 0), b.palette[9]);
}

TEST(BMPReader, SixteenBitMasks) {
  TBuild b;
  b.width = 2;
  b.bitCount = 16;
  b.pixels = {0xFF, 0x7F, 0x00, 0x00};
  TRead plain;
  Read(b.Bytes(), plain);
  EXPECT_EQ(plain.bitmap.Pixel24(0, 0), MakeTRGB(248, 248, 248));
  EXPECT_EQ(plain.params.fBitsPerSample, 5);
  b.compression = 3;
  b.masks = {0xF800, 0x07E0, 0x001F};
  b.pixels = {0xFF, 0xFF, 0x1F, 0x00};
  TRead masked;
  Read(b.Bytes(), masked);
  EXPECT_EQ(masked.bitmap.Pixel24(0, 0), MakeTRGB(248, 252, 248));
  EXPECT_EQ(masked.bitmap.Pixel24(1, 0), MakeTRGB(0, 0, 248));
}

TEST(BMPReader, ThirtyTwoBitAlpha) {
  TBuild b;
  b.width = 2;
  b.height = 2;
  b.bitCount = 32;
  for (const std::vector<uint8_t>& alphas : std::vector<std::vector<uint8_t>>{{0, 0, 0, 0}, {255, 255, 255, 255}}) {
    b.pixels.clear();
    for (uint8_t a : alphas) b.pixels.insert(b.pixels.end(), {1, 2, 3, a});
    TRead r;
    Read(b.Bytes(), r);
    EXPECT_FALSE(r.mask) << "uniform alpha " << int(alphas[0]) << " gives no mask";
  }
  // Mixed alpha: the mask holds each pixel's own byte, bottom-up and top-down.
  b.pixels = {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 1, 1, 1, 40};
  for (int sign : {1, -1}) {
    b.height = 2 * sign;
    TRead r;
    Read(b.Bytes(), r);
    ASSERT_TRUE(r.mask);
    const int bottom = sign > 0 ? 1 : 0;
    EXPECT_EQ(r.mask->GetPixel(0, bottom), 10);
    EXPECT_EQ(r.mask->GetPixel(1, bottom), 20);
    EXPECT_EQ(r.mask->GetPixel(0, 1 - bottom), 30);
    EXPECT_EQ(r.bitmap.Pixel24(1, bottom), MakeTRGB(6, 5, 4));
    TRead skipped;
    Read(b.Bytes(), skipped, true);
    EXPECT_FALSE(skipped.mask);
  }
}

TEST(BMPReader, RowOrderAndPalettes) {
  // Bottom-up and top-down storage of the same picture give the same buffer.
  TBuild up;
  up.width = 1;
  up.height = 2;
  up.pixels = {1, 2, 3, 0, 4, 5, 6, 0};  // bottom row first
  TBuild down = up;
  down.height = -2;
  down.pixels = {4, 5, 6, 0, 1, 2, 3, 0};
  TRead a, b;
  Read(up.Bytes(), a);
  Read(down.Bytes(), b);
  EXPECT_EQ(a.bitmap.Pixel24(0, 0), b.bitmap.Pixel24(0, 0));
  EXPECT_EQ(a.bitmap.Pixel24(0, 1), b.bitmap.Pixel24(0, 1));
  EXPECT_EQ(a.bitmap.Pixel24(0, 0), MakeTRGB(6, 5, 4));

  // 1 bit: (white, black) with inverted bits shows what (black, white) shows;
  // any other two colours show black and white.
  TBuild bw;
  bw.width = 8;
  bw.bitCount = 1;
  bw.palette = {TRGB{}, MakeTRGB(255, 255, 255)};
  bw.pixels = {0xA5, 0, 0, 0};
  TBuild wb = bw;
  wb.palette = {MakeTRGB(255, 255, 255), TRGB{}};
  wb.pixels = {0x5A, 0, 0, 0};
  TBuild rb = bw;
  rb.palette = {MakeTRGB(255, 0, 0), MakeTRGB(0, 0, 255)};
  TRead r1, r2, r3;
  Read(bw.Bytes(), r1);
  Read(wb.Bytes(), r2);
  Read(rb.Bytes(), r3);
  ASSERT_EQ(r1.bitmap.PixelFormat(), px1g);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(r1.bitmap.Pixel1g(x, 0), r2.bitmap.Pixel1g(x, 0)) << x;
    EXPECT_EQ(r1.bitmap.Pixel1g(x, 0), r3.bitmap.Pixel1g(x, 0)) << x;
  }
  EXPECT_TRUE(r1.bitmap.Pixel1g(0, 0));

  // Palette counts: biClrUsed above 256 reads 256; 0 on 4 bits reads 16.
  TBuild big;
  big.bitCount = 8;
  big.clrUsed = 300;
  big.palette.assign(256, MakeTRGB(1, 2, 3));
  big.pixels = {0, 0, 0, 0};
  TRead r4;
  Read(big.Bytes(), r4);
  EXPECT_EQ(r4.params.fColorMapCount, 256);
  TBuild four;
  four.bitCount = 4;
  four.palette = Gray16();
  four.pixels = {0xF0, 0, 0, 0};
  TRead r5;
  Read(four.Bytes(), r5);
  EXPECT_EQ(r5.params.fColorMapCount, 16);
  EXPECT_EQ(r5.bitmap.Pixel24(0, 0), MakeTRGB(240, 240, 240));

  // An index beyond the colour map shows black.
  TBuild shortPal;
  shortPal.bitCount = 8;
  shortPal.clrUsed = 2;
  shortPal.palette = {MakeTRGB(9, 9, 9), MakeTRGB(8, 8, 8)};
  shortPal.pixels = {200, 0, 0, 0};
  TRead r6;
  Read(shortPal.Bytes(), r6);
  EXPECT_FALSE(r6.aborted);
  EXPECT_EQ(r6.bitmap.Pixel24(0, 0), TRGB{});
}

TEST(BMPReader, HeaderFields) {
  TBuild b;
  b.ppm = 2835;
  b.pixels = {1, 2, 3, 0};
  TRead r;
  Read(b.Bytes(), r);
  EXPECT_EQ(r.params.fDpiX, 72);
  EXPECT_EQ(r.params.fBMP_Version, ioBMP_BM3);
  b.ppm = 0;
  TRead r0;
  Read(b.Bytes(), r0);
  EXPECT_EQ(r0.params.fDpiY, 300);

  // A 108-byte header: ioBMP_BM, the palette right after it.
  TBuild v4;
  v4.headerSize = 108;
  v4.bitCount = 8;
  v4.clrUsed = 2;
  v4.palette = {MakeTRGB(10, 20, 30), MakeTRGB(40, 50, 60)};
  v4.pixels = {1, 0, 0, 0};
  TRead r1;
  Read(v4.Bytes(), r1);
  EXPECT_EQ(r1.params.fBMP_Version, ioBMP_BM);
  EXPECT_EQ(r1.bitmap.Pixel24(0, 0), MakeTRGB(40, 50, 60));

  // Width 0: parameters only, the buffer untouched, no failure.
  TBuild empty;
  empty.width = 0;
  TRead r2;
  r2.bitmap.Allocate(3, 3, px8g);
  Read(empty.Bytes(), r2);
  EXPECT_FALSE(r2.aborted);
  EXPECT_EQ(r2.bitmap.Width(), 3);
  EXPECT_EQ(r2.params.fWidth, 0);

  // Not "BM": failure, nothing read.
  std::vector<uint8_t> bad = b.Bytes();
  bad[0] = 'X';
  TRead r3;
  Read(bad, r3);
  EXPECT_TRUE(r3.aborted);
}

TEST(BMPReader, TruncatedDataFailsAndLeavesUnreachedPixelsBlack) {
  // Rows of 4 pixels: 4, 12 and 16 bytes, already multiples of four.
  for (const auto& [bitCount, stride] : {std::pair{8, size_t(4)}, std::pair{24, size_t(12)}, std::pair{32, size_t(16)}}) {
    SCOPED_TRACE(bitCount);
    TBuild b;
    b.width = 4;
    b.height = 3;
    b.bitCount = bitCount;
    if (bitCount == 8) b.palette.assign(256, MakeTRGB(255, 255, 255));
    b.pixels.assign(stride * 3, 0xFF);
    for (size_t i = 3; i < b.pixels.size(); i += 4)
      if (bitCount == 32) b.pixels[i] = uint8_t(i);  // mixed alpha keeps the mask
    std::vector<uint8_t> bytes = b.Bytes();
    bytes.resize(bytes.size() - stride - stride / 2);  // one and a half rows missing
    TRead r;
    Read(bytes, r);
    EXPECT_TRUE(r.aborted);
    ASSERT_EQ(r.bitmap.Height(), 3);
    EXPECT_EQ(r.bitmap.Pixel24(0, 2), MakeTRGB(255, 255, 255));  // bottom row arrived
    EXPECT_EQ(r.bitmap.Pixel24(3, 1), TRGB{});                   // second half of the cut row
    EXPECT_EQ(r.bitmap.Pixel24(0, 0), TRGB{});                   // top row never came
    if (bitCount == 32) {
      ASSERT_TRUE(r.mask);
      EXPECT_EQ(r.mask->GetPixel(0, 0), 0);
    }
  }
}

}  // namespace
}  // namespace glassmere
