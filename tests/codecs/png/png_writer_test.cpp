/*
 * Saves bitmaps through the PNG writer, either through TImageIO or WritePNGStream directly, and
 * checks the files. Most tests run Pillow as an independent reader and compare every pixel as
 * RGBA; the others load the file with the library's own reader. A generator fills the source
 * bitmap, AddAlpha may add a transparency pattern, and TExpect says how Pillow's pixels must
 * relate to the source. The parameterised round trip runs each case at 1x1 and 39x41. Further
 * tests cover multi-band images, depth rules, text chunks, metadata, interlaced progress and a
 * stream that runs out of room.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "io/image_io.h"
#include "png_test_util.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;

// The background colour stored in each saved file; exMasked expects it under every pixel whose
// alpha was below 255.
const TRGB kBackground = MakeTRGB(12, 34, 56);

// Writes `image` through the I/O component's PNG save with the given
// samples per pixel and bits per sample.
void SaveWith(TPxBitmap& image, const fs::path& file, int samples, int bits, bool interlaced = false) {
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = samples;
  io.Params().fBitsPerSample = bits;
  io.Params().fPNG_Interlaced = interlaced;
  io.Params().fPNG_Background = kBackground;
  io.SaveToFile(file);
  // An ASSERT in a helper returns only from the helper, and the calling test goes on.
  ASSERT_FALSE(io.fAborting);
}

// --- source images --------------------------------------------------------------

// A few distinct colours (fits a palette exactly), deterministic.
void FewColours(TPxBitmap& image, int width, int height) {
  // Five colours picked by (x * 7 + y * 3 + x * y) % 5, so a palette holds them exactly.
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  const TRGB colours[] = {MakeTRGB(255, 0, 255), MakeTRGB(10, 200, 30), MakeTRGB(0, 0, 0), MakeTRGB(250, 250, 5),
                          MakeTRGB(90, 60, 30)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel24(x, y, colours[(x * 7 + y * 3 + x * y) % 5]);
}

void ManyColours(TPxBitmap& image, int width, int height) {
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  // A fixed seed makes the random colours, far too many for an exact palette, repeat on every run.
  std::mt19937 rng(3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel24(x, y, MakeTRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
}

void Grays(TPxBitmap& image, int width, int height) {
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Red, green and blue are equal, so the image is gray. The value wraps: at x 38 and y 40 it
      // is 428 mod 256 = 172.
      const uint8_t v = uint8_t(x * 6 + y * 5);
      image.SetPixel24(x, y, MakeTRGB(v, v, v));
    }
}

void TwoColours(TPxBitmap& image, int width, int height) {
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  // Red where x + y is a multiple of 3, dark blue elsewhere.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.SetPixel24(x, y, (x + y) % 3 == 0 ? MakeTRGB(200, 10, 10) : MakeTRGB(10, 10, 120));
}

void Bilevel(TPxBitmap& image, int width, int height) {
  // A one-bit checkerboard: the value is 1 where x and y differ in parity.
  ASSERT_TRUE(image.Allocate(width, height, px1g));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel1g(x, y, (x ^ y) & 1);
}

void Palette(TPxBitmap& image, int width, int height, bool gray) {
  ASSERT_TRUE(image.Allocate(width, height, px8p));
  // All 256 entries are set, but the pixels use only indexes 0 to 199.
  for (int i = 0; i < 256; ++i)
    image.SetPaletteColor(i, gray ? MakeTRGB(uint8_t(i), uint8_t(i), uint8_t(i)) : MakeTRGB(uint8_t(i), uint8_t(i * 3), 77));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel8(x, y, uint8_t((x * 5 + y * 11) % 200));  // fits 255 entries
}

void Gray8(TPxBitmap& image, int width, int height) {
  ASSERT_TRUE(image.Allocate(width, height, px8g));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel8(x, y, uint8_t(x * 3 + y));
}

// Alpha: a pattern of opaque, fully and partly transparent pixels.
void AddAlpha(TPxBitmap& image) {
  // Alpha is 0 where (x + 2y) % 4 is 0, otherwise 128 where x % 5 is 1, otherwise 255. So (0,0) is
  // clear, (1,0) half and (2,0) opaque.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) image.SetAlpha(x, y, (x + 2 * y) % 4 == 0 ? 0 : (x % 5 == 1 ? 128 : 255));
  image.AlphaChannel().SetFull(false);
}

// --- what Pillow must read back ---------------------------------------------------

enum TExpect : uint8_t {
  exSame,         // the source's colours and alpha
  exMasked,       // alpha below 255: background colour, alpha 0; else the colour, 255
  exTwoColours,   // the lighter colour white, the darker black
  exApproximate,  // a quantized palette: near the colours
};

// A round-trip case: the generator, whether AddAlpha runs, the samples and bits passed to
// SaveWith, interlacing, Pillow's expected mode and the pixel rule.
struct TRoundTrip {
  const char* name;
  std::function<void(TPxBitmap&, int, int)> make;
  bool alpha;
  int samples, bits;
  bool interlaced;
  const char* mode;  // Pillow's mode of the file
  TExpect expect;
};

class PngWriterRoundTrip : public ::testing::TestWithParam<std::tuple<TRoundTrip, std::pair<int, int>>> {};

TEST_P(PngWriterRoundTrip, PillowReadsWhatWasWritten) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto& [c, size] = GetParam();
  TPxBitmap image;
  c.make(image, size.first, size.second);
  if (c.alpha) AddAlpha(image);
  // Format and pixels are captured first, to show afterwards that saving left the caller's bitmap
  // as it was.
  const TPxPixelFormat formatBefore = image.PixelFormat();
  const std::vector<uint8_t> before = png_test::ToRGBA(image);

  png_test::TScratch scratch;
  const fs::path file = scratch / "out.png";
  SaveWith(image, file, c.samples, c.bits, c.interlaced);
  EXPECT_EQ(image.PixelFormat(), formatBefore) << "the caller's image is not changed";
  EXPECT_EQ(png_test::ToRGBA(image), before);

  const png_test::TPillowImage read = png_test::ReadWithPillow(file);
  ASSERT_TRUE(read.ok) << c.name;
  EXPECT_EQ(read.mode, c.mode) << c.name;
  EXPECT_EQ(read.width, size.first);
  EXPECT_EQ(read.height, size.second);
  EXPECT_EQ(read.interlaced, c.interlaced);
  // A palette file must carry all 256 entries, even when fewer colours are used.
  if (std::string(c.mode) == "P") {
    EXPECT_EQ(read.paletteEntries, 256);
  }

  std::vector<uint8_t> expected = before;
  int tolerance = 0;
  switch (c.expect) {
    case exSame: break;
    case exMasked:
      // Both the clear and the half-transparent pixels are expected as background with alpha 0;
      // only alpha 255 keeps its colour.
      for (size_t i = 0; i < expected.size(); i += 4) {
        if (expected[i + 3] < 255) {
          expected[i] = kBackground.r;
          expected[i + 1] = kBackground.g;
          expected[i + 2] = kBackground.b;
          expected[i + 3] = 0;
        }
      }
      break;
    case exTwoColours:
      for (size_t i = 0; i < expected.size(); i += 4) {
        // The red channel tells the two source colours apart: only (200, 10, 10) has 200.
        const uint8_t v = expected[i] == 200 ? 255 : 0;  // (200,10,10) is the lighter
        expected[i] = expected[i + 1] = expected[i + 2] = v;
      }
      break;
    // A quantized palette may miss a channel by up to 120, and the mean error per byte must also
    // stay below 20.
    case exApproximate: tolerance = 120; break;
  }
  int64_t totalError = 0;
  // Every byte is compared, alpha included. Exact cases stop at the first mismatch and name its
  // pixel and channel.
  for (size_t i = 0; i < expected.size(); ++i) {
    const int diff = std::abs(int(read.rgba[i]) - int(expected[i]));
    totalError += diff;
    if (tolerance == 0) {
      ASSERT_EQ(int(read.rgba[i]), int(expected[i])) << c.name << " pixel " << i / 4 << " channel " << i % 4;
    } else {
      ASSERT_LE(diff, tolerance) << c.name << " pixel " << i / 4;
    }
  }
  if (c.expect == exApproximate) {
    EXPECT_LT(double(totalError) / double(expected.size()), 20.0);
  }
}

// Seventeen cases, each run at two sizes, make 34 tests. With one sample, gray sources are
// expected as L and coloured sources as P.
const TRoundTrip kRoundTrips[] = {
    {"rgb", FewColours, false, 3, 8, false, "RGB", exSame},
    {"rgba", FewColours, true, 3, 8, false, "RGBA", exSame},
    {"rgba_interlaced", ManyColours, true, 3, 8, true, "RGBA", exSame},
    {"rgb_from_gray8", Gray8, false, 3, 8, false, "RGB", exSame},
    {"rgb_from_palette", [](TPxBitmap& i, int w, int h) { Palette(i, w, h, false); }, false, 3, 8, false, "RGB", exSame},
    {"palette_masked", FewColours, true, 1, 8, false, "P", exMasked},
    {"palette_masked_interlaced", FewColours, true, 1, 8, true, "P", exMasked},
    {"palette_masked_from_palette", [](TPxBitmap& i, int w, int h) { Palette(i, w, h, false); }, true, 1, 8, false, "P", exMasked},
    {"palette_exact", FewColours, false, 1, 8, false, "P", exSame},
    {"palette_quantized", ManyColours, false, 1, 8, false, "P", exApproximate},
    {"palette_own_indexes", [](TPxBitmap& i, int w, int h) { Palette(i, w, h, false); }, false, 1, 8, false, "P", exSame},
    {"gray8", Grays, false, 1, 8, false, "L", exSame},
    {"gray8_from_gray_palette", [](TPxBitmap& i, int w, int h) { Palette(i, w, h, true); }, false, 1, 8, false, "L", exSame},
    {"gray8_from_px8g", Gray8, false, 1, 8, false, "L", exSame},
    {"gray16", Grays, false, 1, 16, false, "I", exSame},  // Pillow reads 16-bit gray as "I"
    {"bilevel_from_px1g", Bilevel, false, 1, 1, false, "1", exSame},
    {"bilevel_interlaced", Bilevel, false, 1, 1, true, "1", exSame},
};

// Builds names such as rgb_39x41, made only of letters, digits and underscores, as gtest needs.
std::string RoundTripName(const ::testing::TestParamInfo<PngWriterRoundTrip::ParamType>& info) {
  const auto& [c, size] = info.param;
  return std::string(c.name) + "_" + std::to_string(size.first) + "x" + std::to_string(size.second);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngWriterRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kRoundTrips),
                                            ::testing::Values(std::make_pair(1, 1), std::make_pair(39, 41))),
                         RoundTripName);

// Images larger than one deflate band, with every filter at a few levels:
// the joined stream must decode to the same pixels.
struct TBandCase {
  TIOPNGFilter filter;
  // The compression level passed to the writer; the cases use 0, 1, 5, 6 and 9.
  int level;
  bool alpha;
};

class PngWriterBands : public ::testing::TestWithParam<TBandCase> {};

TEST_P(PngWriterBands, PillowReadsTheJoinedStream) {
  GLASSMERE_REQUIRE_PILLOW();
  const TBandCase c = GetParam();
  TPxBitmap image;
  ASSERT_TRUE(image.Allocate(1201, 1000, px24RGB));  // 4.8 MB as RGBA, an odd width
  std::mt19937 rng(11);
  // Red climbs with x plus up to 7 of noise, green climbs with y, and blue keeps only the top four
  // bits of x ^ y.
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      image.SetPixel24(x, y, MakeTRGB(uint8_t(x / 5 + (rng() & 7)), uint8_t(y / 4), uint8_t((x ^ y) & 0xF0)));
  if (c.alpha) AddAlpha(image);
  const std::vector<uint8_t> expected = png_test::ToRGBA(image);
  png_test::TScratch scratch;
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = 3;
  io.Params().fBitsPerSample = 8;
  io.Params().fPNG_Filter = c.filter;
  io.Params().fPNG_Compression = c.level;
  io.SaveToFile(scratch / "bands.png");
  ASSERT_FALSE(io.fAborting);
  const png_test::TPillowImage read = png_test::ReadWithPillow(scratch / "bands.png");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.mode, c.alpha ? "RGBA" : "RGB");
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print two vectors of 4.8 million
  // bytes.
  EXPECT_TRUE(read.rgba == expected) << "filter " << int(c.filter) << " level " << c.level;
}

// Five cases: none, sub and Paeth with alpha; Paeth at level 0 and sub at level 6 without.
INSTANTIATE_TEST_SUITE_P(Filters, PngWriterBands,
                         ::testing::Values(TBandCase{ioPNG_FILTER_NONE, 5, true}, TBandCase{ioPNG_FILTER_SUB, 1, true},
                                           TBandCase{ioPNG_FILTER_PAETH, 9, true},
                                           TBandCase{ioPNG_FILTER_PAETH, 0, false},
                                           TBandCase{ioPNG_FILTER_SUB, 6, false}));

TEST(PngWriter, TwoColourImageKeepsItsColoursApart) {
  GLASSMERE_REQUIRE_PILLOW();
  TPxBitmap image;
  TwoColours(image, 39, 41);
  const std::vector<uint8_t> source = png_test::ToRGBA(image);
  png_test::TScratch scratch;
  // One sample of one bit forces the writer to reduce the two colours to black and white.
  SaveWith(image, scratch / "two.png", 1, 1);
  const png_test::TPillowImage read = png_test::ReadWithPillow(scratch / "two.png");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.mode, "1");
  // (200, 10, 10) has gray 50, (10, 10, 120) gray 19: the red one is white.
  for (size_t i = 0; i < source.size(); i += 4) ASSERT_EQ(read.rgba[i], source[i] == 200 ? 255 : 0) << i / 4;
}

TEST(PngWriter, FullAlphaWritesPlainColour) {
  GLASSMERE_REQUIRE_PILLOW();
  TPxBitmap image;
  FewColours(image, 39, 41);
  // The alpha channel exists but is 255 everywhere, and the file is expected without alpha, as
  // plain RGB.
  image.AlphaChannel().Fill(255);
  png_test::TScratch scratch;
  SaveWith(image, scratch / "full.png", 3, 8);
  EXPECT_EQ(png_test::ReadWithPillow(scratch / "full.png").mode, "RGB");
}

// Four bits of one sample are requested. The writer produces an 8-bit palette file and stores 8
// back in the parameters.
TEST(PngWriter, LowDepthBecomesEightInTheRecord) {
  TPxBitmap image;
  FewColours(image, 5, 5);
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = 1;
  io.Params().fBitsPerSample = 4;
  TMemoryStream out;
  io.SaveToStreamPNG(out);
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fBitsPerSample, 8);
  // Read back: an 8-bit palette file.
  TPxBitmap back;
  TImageIO reader(&back);
  out.SetPosition(0);
  reader.LoadFromStreamPNG(out);
  EXPECT_EQ(reader.Params().fBitsPerSample, 8);
  // The reader reports a 256-entry colour map, and the pixels match the five-colour source
  // exactly.
  EXPECT_EQ(reader.Params().fColorMapCount, 256);
  EXPECT_EQ(png_test::ToRGBA(back), png_test::ToRGBA(image));
}

// PNG allows palette indexes of at most 8 bits, so one sample at 16 bits has to fail.
TEST(PngWriter, SixteenBitPaletteIsALibraryError) {
  TPxBitmap image;
  ManyColours(image, 8, 8);
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = 1;
  io.Params().fBitsPerSample = 16;
  png_test::TScratch scratch;
  const fs::path file = scratch / "bad.png";
  try {
    io.SaveToFile(file);
    FAIL() << "no error raised";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
  EXPECT_FALSE(fs::exists(file)) << "a failed save leaves no file";
  // The same through the stream twin: the error reaches the caller.
  TMemoryStream out;
  EXPECT_THROW(io.SaveToStreamPNG(out), std::runtime_error);
}

TEST(PngWriter, TextChunksOnlyInPairs) {
  GLASSMERE_REQUIRE_PILLOW();
  TPxBitmap image;
  FewColours(image, 4, 4);
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = 3;
  io.Params().fBitsPerSample = 8;
  // Four keys meet three values. Only three pairs exist, the blank key among them is dropped, and
  // Orphan has no value, so two text chunks remain.
  io.Params().fPNG_TextKeys = {"Title", "Author", " ", "Orphan"};
  // The first value ends in a two-byte UTF-8 sequence, which must come back byte for byte.
  io.Params().fPNG_TextValues = {"Caf\xC3\xA9", "Me", "blank key"};
  png_test::TScratch scratch;
  io.SaveToFile(scratch / "text.png");
  ASSERT_FALSE(io.fAborting);
  EXPECT_EQ(png_test::ReadWithPillow(scratch / "text.png").text, "Title=Caf\xC3\xA9;Author=Me;");
  // Our reader gives the same pairs back as UTF-8.
  TPxBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(scratch / "text.png");
  EXPECT_EQ(reader.Params().fPNG_TextKeys, (std::vector<std::string>{"Title", "Author"}));
  EXPECT_EQ(reader.Params().fPNG_TextValues, (std::vector<std::string>{"Caf\xC3\xA9", "Me"}));
}

// A non-square resolution, background, interlacing, Paeth at level 9 and partial alpha all pass
// through the writer and come back through the library's own reader.
TEST(PngWriter, ResolutionBackgroundAndInterlaceSurviveOurReader) {
  TPxBitmap image;
  FewColours(image, 39, 41);
  AddAlpha(image);
  TImageIO io(&image);
  io.Params().fSamplesPerPixel = 3;
  io.Params().fBitsPerSample = 8;
  io.Params().SetDpi(150, 72);
  io.Params().fPNG_Background = kBackground;
  io.Params().fPNG_Interlaced = true;
  io.Params().fPNG_Filter = ioPNG_FILTER_PAETH;
  io.Params().fPNG_Compression = 9;
  TMemoryStream out;
  io.SaveToStreamPNG(out);
  ASSERT_FALSE(io.fAborting);
  TPxBitmap back;
  TImageIO reader(&back);
  out.SetPosition(0);
  reader.LoadFromStreamPNG(out);
  ASSERT_FALSE(reader.fAborting);
  EXPECT_EQ(reader.Params().fDpiX, 150);
  EXPECT_EQ(reader.Params().fDpiY, 72);
  EXPECT_EQ(reader.Params().fPNG_Background, kBackground);
  EXPECT_TRUE(reader.Params().fPNG_Interlaced);
  // The comparison includes alpha, so the half-transparent pixels keep their 128 on this path.
  EXPECT_EQ(png_test::ToRGBA(back), png_test::ToRGBA(image));
}

TEST(PngWriter, InterlacedProgressReaches100OnceAfterSevenPasses) {
  TPxBitmap image;
  FewColours(image, 10, 6);
  TIOParamsVals params;
  params.fSamplesPerPixel = 3;
  params.fBitsPerSample = 8;
  params.fPNG_Interlaced = true;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::vector<int> reports;
  progress.fOnProgress = [&](void*, int percent) { reports.push_back(percent); };
  TMemoryStream out;
  WritePNGStream(out, image, params, nullptr, progress);
  ASSERT_FALSE(aborting);
  // Six rows and seven passes must give 6 * 7 = 42 reports, with 100 appearing once and last.
  ASSERT_EQ(reports.size(), size_t(6 * 7));
  EXPECT_EQ(std::count(reports.begin(), reports.end(), 100), 1);
  EXPECT_EQ(reports.back(), 100);
}

// A stream that takes only its first `room` bytes.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int64_t room) : room_(room) {}
  // Takes at most room minus the current position and returns what it took. With room 100 at
  // position 96, a 10-byte write stores 4 and returns 4; once full, every write returns 0.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, room_ - Position()));
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }

 private:
  int64_t room_;
};

TEST(PngWriter, ShortWriteSetsAbortingWithoutError) {
  TPxBitmap image;
  ManyColours(image, 256, 256);
  TIOParamsVals params;
  params.fSamplesPerPixel = 3;
  params.fBitsPerSample = 8;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  int rows = 0;
  progress.fOnProgress = [&](void*, int) { ++rows; };
  // 100 bytes cannot hold a 256x256 image of random colours, so the writer runs out of room early.
  TShortStream out(100);
  // The short write must not throw. It shows only as aborting being set, after which fewer than
  // 256 rows may be reported.
  EXPECT_NO_THROW(WritePNGStream(out, image, params, nullptr, progress));
  EXPECT_TRUE(aborting);
  EXPECT_LT(rows, 256) << "the row loop stops";
}

}  // namespace
}  // namespace glassmere
