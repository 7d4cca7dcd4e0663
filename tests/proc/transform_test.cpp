// Quarter turns, flips and free rotation over every pixel format.
#include "proc/transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "proc_test_util.h"
#include "support/oracle.h"

namespace glassmere {
namespace {

using testing_proc::AllPixelFormats;
using testing_proc::MakeRandomImage;
using testing_proc::PixelBytes;
using testing_proc::SameImage;

// Width and height of one test image.
struct Size {
  int w, h;
};
// gtest uses this overload to print a Size parameter as "WxH" in failure messages instead of as
// raw bytes.
void PrintTo(const Size& size, std::ostream* os) { *os << size.w << "x" << size.h; }

// 1x1, odd sizes that force row padding, widths that leave px1g rows with a
// partial byte, and sizes that cross the tile edges of the quarter turns.
const Size kSizes[] = {{1, 1}, {1, 7}, {10, 3}, {39, 41}, {17, 9}, {130, 67}, {600, 2}, {70, 300}};

using Case = std::tuple<TPxPixelFormat, Size>;

// Each case pairs one pixel format with one size. Every test copies original_ before transforming
// it, so the untouched source stays available for the mapping and SameImage checks.
class TransformTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const auto [format, size] = GetParam();
    // The seed comes from the format and the size, so each case gets its own image and a rerun
    // rebuilds it exactly; a format value of 3 at 10x3 gives 3000 + 70 + 3 = 3073.
    MakeRandomImage(original_, size.w, size.h, format, /*withAlpha=*/true,
                    uint32_t(format * 1000 + size.w * 7 + size.h));
  }
  // Every pixel of `result` (and of its alpha channel) is the pixel of the
  // original that `source` names.
  template <typename SourceOf>
  void ExpectMapping(const TPxBitmap& result, int width, int height, SourceOf source) {
    // These ASSERTs return from ExpectMapping on a wrong geometry, so the pixel loop never indexes
    // rows or columns the result lacks.
    ASSERT_EQ(result.Width(), width);
    ASSERT_EQ(result.Height(), height);
    ASSERT_EQ(result.PixelFormat(), original_.PixelFormat());
    ASSERT_TRUE(result.HasAlphaChannel());
    const TPxBitmap& alpha = *result.AlphaChannelIfAny();
    ASSERT_EQ(alpha.Width(), width);
    ASSERT_EQ(alpha.Height(), height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // source maps a destination pixel back to the original coordinates it must come from. The
        // same mapping is applied to colour and alpha, so alpha moved differently from colour
        // fails here.
        const auto [sx, sy] = source(x, y);
        // PixelBytes reads single bits for px1g, so only visible pixels take part and row padding
        // is ignored here.
        ASSERT_EQ(PixelBytes(result, x, y), PixelBytes(original_, sx, sy))
            << "at (" << x << ", " << y << ") from (" << sx << ", " << sy << ")";
        ASSERT_EQ(PixelBytes(alpha, x, y), PixelBytes(*original_.AlphaChannelIfAny(), sx, sy))
            << "alpha at (" << x << ", " << y << ")";
      }
    }
    // For px8p the palette and the PaletteUsed of 77 set by MakeRandomImage must come through
    // untouched; all 256 entries are compared.
    if (original_.PixelFormat() == px8p) {
      EXPECT_EQ(result.PaletteUsed(), 77);
      for (int i = 0; i < 256; ++i) ASSERT_EQ(result.PaletteColor(i), original_.PaletteColor(i));
    }
  }
  // Bits past the width of a px1g row are 0 after an operation that builds
  // the row, so a writer that copies whole bytes writes no stray pixels.
  static void ExpectClearPadding(const TPxBitmap& image) {
    // Only px1g rows whose width is not a multiple of 8 have unused bits in their last byte.
    if (image.PixelFormat() != px1g || image.Width() % 8 == 0) return;
    const int last = (image.Width() - 1) / 8;
    // For width 10: 10 % 8 = 2, so the mask is 0xFF >> 2 = 0x3F, the six low bits of byte 1 that
    // hold no pixel.
    const uint8_t unused = uint8_t(0xFF >> (image.Width() % 8));
    for (int y = 0; y < image.Height(); ++y) {
      ASSERT_EQ(image.ScanLine(y)[last] & unused, 0) << "row " << y;
    }
  }

  // Random source image with an alpha channel, built once per case in SetUp.
  TPxBitmap original_;
};

TEST_P(TransformTest, QuarterTurnsMoveEveryPixelWhereTheMappingSays) {
  const int w = original_.Width();
  const int h = original_.Height();
  TPxBitmap ccw(original_);
  ASSERT_TRUE(RotateQuarter(ccw, 1));
  // Counter-clockwise turn: the result is h wide and w tall, and result (x, y) takes original
  // (w-1-y, x); with w = 10 the result's top-left pixel is the original's top-right (9, 0).
  ExpectMapping(ccw, h, w, [&](int x, int y) { return std::pair(w - 1 - y, x); });
  ExpectClearPadding(ccw);

  TPxBitmap cw(original_);
  ASSERT_TRUE(RotateQuarter(cw, -1));
  // Clockwise turn: result (0, 0) takes original (0, h-1), the bottom-left pixel.
  ExpectMapping(cw, h, w, [&](int x, int y) { return std::pair(y, h - 1 - x); });
  ExpectClearPadding(cw);

  TPxBitmap half(original_);
  ASSERT_TRUE(RotateQuarter(half, 2));
  // A half turn keeps the size and takes each pixel from its point reflection through the centre.
  ExpectMapping(half, w, h, [&](int x, int y) { return std::pair(w - 1 - x, h - 1 - y); });
}

TEST_P(TransformTest, TurningBackRestoresTheImageExactly) {
  TPxBitmap image(original_);
  ASSERT_TRUE(RotateQuarter(image, 1));
  ASSERT_TRUE(RotateQuarter(image, -1));
  EXPECT_TRUE(SameImage(image, original_));

  ASSERT_TRUE(RotateQuarter(image, 3));  // same as -1
  ASSERT_TRUE(RotateQuarter(image, 7));  // same as 3
  ASSERT_TRUE(RotateQuarter(image, 2));
  EXPECT_TRUE(SameImage(image, original_));
}

TEST_P(TransformTest, FlipsMirrorEveryPixelAndTwiceRestore) {
  const int w = original_.Width();
  const int h = original_.Height();
  TPxBitmap mirrored(original_);
  ASSERT_TRUE(FlipImage(mirrored, fdHorizontal));
  // fdHorizontal mirrors left-right: column x takes column w-1-x of the same row.
  ExpectMapping(mirrored, w, h, [&](int x, int y) { return std::pair(w - 1 - x, y); });
  ExpectClearPadding(mirrored);
  // A second flip must restore every byte, the palette and the alpha channel, which SameImage
  // checks.
  ASSERT_TRUE(FlipImage(mirrored, fdHorizontal));
  EXPECT_TRUE(SameImage(mirrored, original_));

  TPxBitmap upsideDown(original_);
  ASSERT_TRUE(FlipImage(upsideDown, fdVertical));
  // fdVertical turns the image upside down: row y takes row h-1-y.
  ExpectMapping(upsideDown, w, h, [&](int x, int y) { return std::pair(x, h - 1 - y); });
  ASSERT_TRUE(FlipImage(upsideDown, fdVertical));
  EXPECT_TRUE(SameImage(upsideDown, original_));
}

// The free path at an angle a hair off a quarter turn lands every pixel
// centre where the exact path puts it: this pins its direction and centring.
TEST_P(TransformTest, FreeRotationNearQuarterTurnsAgreesWithTheExactPath) {
  // Each pair gives an angle and the quarter-turn count it must match; 1e-7 against 0 turns covers
  // the near-identity case.
  for (const auto& [angle, turns] : {std::pair(90 - 1e-7, 1), std::pair(-90 + 1e-7, -1),
                                     std::pair(180 - 1e-7, 2), std::pair(1e-7, 0)}) {
    TPxBitmap free(original_);
    // SameImage demands the same size and pixels as the exact path, so no background may show
    // anywhere in the result.
    ASSERT_TRUE(RotateImage(free, angle, 0));
    TPxBitmap exact(original_);
    ASSERT_TRUE(RotateQuarter(exact, turns));
    EXPECT_TRUE(SameImage(free, exact)) << "angle " << angle;
  }
}

// Test names join the format name and the size with underscores, e.g. a 10x3 case ends in "_10x3".
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto [format, size] = info.param;
  return std::string(PixelFormatName(format)) + "_" + std::to_string(size.w) + "x" +
         std::to_string(size.h);
}

// Combine yields every format with every size: 10 formats by 8 sizes gives 80 cases.
INSTANTIATE_TEST_SUITE_P(AllFormats, TransformTest,
                         ::testing::Combine(::testing::ValuesIn(AllPixelFormats()),
                                            ::testing::ValuesIn(kSizes)),
                         CaseName);

TEST(Transform, ExactAnglesTakeTheQuarterTurnPaths) {
  TPxBitmap original;
  MakeRandomImage(original, 13, 6, px24RGB, true, 5);
  // Each angle reduces to an exact quarter turn: -270 and 450 equal 90, -90 equals 270 (three
  // turns), -720 equals 0, and 1e6 * 360 + 90 checks that the reduction keeps 90 exact for a large
  // value.
  const std::pair<double, int> cases[] = {{90, 1},  {-270, 1}, {450, 1}, {270, 3},  {-90, 3},
                                          {180, 2}, {-180, 2}, {360, 0}, {-720, 0}, {1e6 * 360 + 90, 1}};
  for (const auto& [angle, turns] : cases) {
    TPxBitmap rotated(original);
    ASSERT_TRUE(RotateImage(rotated, angle, 0)) << angle;
    TPxBitmap expected(original);
    ASSERT_TRUE(RotateQuarter(expected, turns));
    EXPECT_TRUE(SameImage(rotated, expected)) << "angle " << angle;
  }
}

// None of the transforms may create an alpha channel where there was none, free rotation with its
// background corners included.
TEST(Transform, ImagesWithoutAlphaGetNone) {
  TPxBitmap image;
  MakeRandomImage(image, 9, 4, px8g, /*withAlpha=*/false, 1);
  ASSERT_TRUE(RotateQuarter(image, 1));
  ASSERT_TRUE(RotateQuarter(image, 2));
  ASSERT_TRUE(FlipImage(image, fdHorizontal));
  ASSERT_TRUE(FlipImage(image, fdVertical));
  ASSERT_TRUE(RotateImage(image, 33, 0));
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST(Transform, OneBitFlipOfTenPixelsStartsWithTheFormerLastPixel) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(10, 1, px1g));
  // Pixels 0..9 = 0000000001, padding bits set to catch a shift that lets
  // them into the row.
  image.ScanLine(0)[0] = 0x00;
  // In 0x7F the top bit is pixel 8 (0) and the next bit is pixel 9 (1); the six low bits lie past
  // the width.
  image.ScanLine(0)[1] = 0x7F;
  ASSERT_TRUE(FlipImage(image, fdHorizontal));
  // Pixel 0 must now hold the former pixel 9, and pixels 1 to 9 must stay 0, so none of the set
  // padding bits may enter the row.
  EXPECT_TRUE(image.Pixel1g(0, 0));
  for (int x = 1; x < 10; ++x) EXPECT_FALSE(image.Pixel1g(x, 0)) << x;
}

TEST(Transform, FreeRotationSizesTheImageAndFillsTheCornersWithBackground) {
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(40, 20, px24RGB));
  image.Fill(0x00FF00);  // green
  image.AlphaChannel();  // opaque
  ASSERT_TRUE(RotateImage(image, 45, 0x0000FF));  // red background
  // round(|40 cos 45| + |20 sin 45|) = round(42.43)
  ASSERT_EQ(image.Width(), 42);
  // The height is round(|40 sin 45| + |20 cos 45|), also 42 because sine and cosine are equal at
  // 45 degrees.
  ASSERT_EQ(image.Height(), 42);
  // Corner (0, 0) lies outside the turned 40x20 rectangle and takes the background; the centre
  // (21, 21) lies inside it and keeps the fill.
  EXPECT_EQ(image.Pixel24(0, 0), MakeTRGB(255, 0, 0));
  EXPECT_EQ(image.Pixel24(21, 21), MakeTRGB(0, 255, 0));
  ASSERT_TRUE(image.HasAlphaChannel());
  // Background pixels get alpha 0 while the covered area keeps 255, so the channel can no longer
  // be full.
  EXPECT_EQ(image.Alpha(0, 0), 0);
  EXPECT_EQ(image.Alpha(41, 41), 0);
  EXPECT_EQ(image.Alpha(21, 21), 255);
  EXPECT_FALSE(image.AlphaChannel().Full());

  TPxBitmap empty;
  // An unallocated image and a NaN angle both fail; the next check shows the failed call left the
  // image at its former size.
  EXPECT_FALSE(RotateImage(empty, 45, 0));
  EXPECT_FALSE(RotateImage(image, std::numeric_limits<double>::quiet_NaN(), 0));
  EXPECT_EQ(image.Width(), 42);
}

TEST(Transform, ReverseRowHandlesEveryOneBitWidth) {
  for (int width = 1; width <= 40; ++width) {
    uint8_t src[5];
    // Each width and byte gets different bits, including set bits past the width; only the first
    // width bits of dst are checked.
    for (int i = 0; i < 5; ++i) src[i] = uint8_t(0xA7 * (i + 1) + width);
    uint8_t dst[5] = {};
    // Widths 1 to 40 cover every remainder modulo 8 and rows of up to five bytes.
    ReverseRow(dst, src, width, px1g);
    for (int x = 0; x < width; ++x) {
      const int from = width - 1 - x;
      ASSERT_EQ((dst[x / 8] >> (7 - x % 8)) & 1, (src[from / 8] >> (7 - from % 8)) & 1)
          << "width " << width << " pixel " << x;
    }
  }
}

// ImageMagick as an independent judge of the directions: -rotate turns
// clockwise, -flop mirrors left-right, -flip turns upside down.
TEST(Transform, DirectionsAgreeWithImageMagick) {
  const std::string convert = GLASSMERE_CONVERT;
  GLASSMERE_REQUIRE_CONVERT();
  TPxBitmap original;
  MakeRandomImage(original, 7, 4, px24RGB, false, 11);
  const auto dir = std::filesystem::path(::testing::TempDir()) / "glassmere_proc_oracle";
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.ppm";
  {
    std::ofstream out(in, std::ios::binary);
    // Binary PPM: a header of width, height and maxval 255, then RGB triples row by row with no
    // padding.
    out << "P6\n" << original.Width() << " " << original.Height() << "\n255\n";
    for (int y = 0; y < original.Height(); ++y) {
      for (int x = 0; x < original.Width(); ++x) {
        const TRGB c = original.Pixel24(x, y);
        out.put(char(c.r)).put(char(c.g)).put(char(c.b));
      }
    }
  }
  struct Oracle {
    const char* args;
    void (*ours)(TPxBitmap&);
  };
  // ImageMagick turns clockwise, so its -90 is RotateQuarter's count 1 and its 90 is count -1.
  const Oracle oracles[] = {
      {"-rotate -90", [](TPxBitmap& b) { RotateQuarter(b, 1); }},
      {"-rotate 90", [](TPxBitmap& b) { RotateQuarter(b, -1); }},
      {"-rotate 180", [](TPxBitmap& b) { RotateQuarter(b, 2); }},
      {"-flop", [](TPxBitmap& b) { FlipImage(b, fdHorizontal); }},
      {"-flip", [](TPxBitmap& b) { FlipImage(b, fdVertical); }},
  };
  for (const Oracle& oracle : oracles) {
    const auto outPath = dir / "out.ppm";
    // Paths are single-quoted for the shell; -depth 8 forces one byte per sample, so the raster
    // below is indexed at 3 bytes a pixel.
    const std::string command = convert + " '" + in.string() + "' " + oracle.args + " -depth 8 'ppm:" +
                                outPath.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(outPath, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    file >> magic >> w >> h >> maxval;
    // Consumes the single whitespace byte after maxval, so the raster read starts at its first
    // byte.
    file.get();
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    TPxBitmap ours(original);
    oracle.ours(ours);
    ASSERT_EQ(w, ours.Width()) << oracle.args;
    ASSERT_EQ(h, ours.Height()) << oracle.args;
    // With maxval at most 255 the raster is exactly w * h * 3 bytes.
    ASSERT_EQ(bytes.size(), size_t(w) * h * 3) << oracle.args;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const size_t i = (size_t(y) * w + x) * 3;
        ASSERT_EQ(ours.Pixel24(x, y), MakeTRGB(uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])))
            << oracle.args << " at (" << x << ", " << y << ")";
      }
    }
  }
}

}  // namespace
}  // namespace glassmere
