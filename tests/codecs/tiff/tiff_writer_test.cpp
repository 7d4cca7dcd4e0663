// The TIFF writer: round trips of every pixel format it takes and every
// compression at awkward sizes, read back by our reader, by Pillow and by
// libtiff's tiffinfo; pages inserted and replaced; the CLI keeping the
// transparency made in the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "codecs/bmp/bmp_test_util.h"
#include "codecs/tiff/tiff.h"
#include "io/image_io.h"
#include "support/run_command.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::RunCommand;

// The shell reports the exit status of its last command, so rc is zero only when tiffinfo is found
// on PATH. The output of `tiffinfo -h` is discarded and does not affect the result.
bool HaveTiffTools() {
  int rc = 0;
  RunCommand("tiffinfo -h >/dev/null 2>&1; command -v tiffinfo >/dev/null", rc);
  return rc == 0;
}

// The oracles must be there under CI; elsewhere their checks are skipped
// with a message.
bool OraclesOrSkip(bool& skip) {
  if (test_support::HavePillow() && HaveTiffTools()) return true;
  if (test_support::UnderCI()) {
    ADD_FAILURE() << "Pillow and libtiff-tools are required under CI";
    return false;
  }
  skip = true;
  return false;
}

// A test image of each format with a pattern in every channel.
TPxBitmap MakeImage(TPxPixelFormat format, int w, int h, bool alpha) {
  TPxBitmap b(w, h, format);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // At the 39 x 41 size the largest value is 38*3 + 40*2 = 194, so the uint8_t casts for gray
      // and palette never wrap. The CMYK channels multiply by up to 4 and do wrap modulo 256.
      const int v = x * 3 + y * 2;  // 0..199: smooth enough for JPEG
      switch (format) {
        // Each pixel is set unless x+y is a multiple of 3, which gives diagonal stripes that the
        // CCITT and PackBits coders must handle.
        case px1g: b.SetPixel1g(x, y, ((x + y) % 3) != 0); break;
        case px8g:
        case px8p: row[x] = uint8_t(v); break;
        case px16g: b.SetPixel16g(x, y, uint16_t(v * 329)); break;
        case px24RGB: b.SetPixel24(x, y, TRGB{uint8_t(v), uint8_t(v / 2 + 20), uint8_t(255 - v)}); break;
        case px48RGB: b.SetPixel48(x, y, {uint16_t(v * 300), uint16_t(v * 77), uint16_t(65535 - v * 100)}); break;
        case pxCMYK:
          for (int c = 0; c < 4; ++c) row[4 * x + c] = uint8_t(v * (c + 1));
          break;
        // Any other format keeps the pixels it was constructed with.
        default: break;
      }
    }
  }
  // All 256 entries are filled, so every index 0..194 written above maps to a defined colour. For
  // example, index 40 is (40, 215, 200), since 40*5 wraps from 200 only past 255.
  if (format == px8p)
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 5)});
  if (alpha) {
    // The alpha value is (x*40 + y*9) mod 256. For example, x = 7, y = 0 gives 280 mod 256 = 24,
    // so the plane holds varied values rather than only 0 and 255.
    TPxBitmap& a = b.AlphaChannel();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.ScanLine(y)[x] = uint8_t((x * 40 + y * 9) % 256);
  }
  return b;
}

struct TRoundTrip {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  TIOTIFFCompression compression;
  // This bound is checked per channel byte against the RGBA conversion of the source. Lossless
  // cases use 0.
  int tolerance;      // largest colour difference from the source (JPEG)
  // When false, the Pillow decode only has to succeed; it is not compared pixel by pixel.
  bool pillowExact;   // Pillow's decode equals ours
};

// Each test pairs one kCases entry with one (width, height) size.
class TiffRoundTrip : public ::testing::TestWithParam<std::tuple<TRoundTrip, std::pair<int, int>>> {};

TEST_P(TiffRoundTrip, ReadsBackAsWritten) {
  const auto& [c, size] = GetParam();
  const auto [w, h] = size;
  TPxBitmap source = MakeImage(c.format, w, h, c.alpha);
  const fs::path dir = TempDir("tiff_rt");
  // The file name carries the case name and the width. The two sizes differ in width, so their
  // files never share a name.
  const fs::path file = dir / (std::string(c.name) + "_" + std::to_string(w) + ".tif");
  {
    // Saving a copy leaves `source` as the untouched reference for the comparison below.
    TPxBitmap image(source);
    TImageIO io(&image);
    io.Params().fTIFF_Compression = c.compression;
    io.Params().fTIFF_ImageDescription = "round trip";
    // DPI values of 150 and 75 differ, so the check after ParamsFromFile would catch the two axes
    // being swapped.
    io.Params().SetDpi(150, 75);
    io.SaveToFileTIFF(file);
    // A fatal assertion returns from the test, so no read is attempted on a failed write.
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
  }
  TLoadResult r;
  {
    TImageIO io(&r.bitmap);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
  }
  ASSERT_EQ(r.bitmap.Width(), w);
  ASSERT_EQ(r.bitmap.Height(), h);
  const TRGBAImage ours = ToRGBA(r.bitmap);
  const TRGBAImage want = ToRGBA(source);
  int worst = 0;
  // The byte at i % 4 == 3 is alpha; for example, index 7 is the alpha of pixel 1. It is compared
  // only for cases written with an alpha channel.
  for (size_t i = 0; i < want.rgba.size(); ++i)
    if (i % 4 != 3 || c.alpha) worst = std::max(worst, std::abs(int(ours.rgba[i]) - int(want.rgba[i])));
  EXPECT_LE(worst, c.tolerance);
  EXPECT_EQ(r.bitmap.HasAlphaChannel(), c.alpha);

  TImageIO info(&r.bitmap);
  // ParamsFromFile fills this third component's record from the file, which lets the description
  // and resolution be checked apart from the pixel read.
  info.ParamsFromFile(file);
  EXPECT_EQ(info.Params().fTIFF_ImageDescription, "round trip");
  EXPECT_EQ(info.Params().fDpiX, 150);
  EXPECT_EQ(info.Params().fDpiY, 75);

  bool skip = false;
  if (OraclesOrSkip(skip)) {
    // PillowDecode takes a list of files; only the single decode for this file is used.
    const TRGBAImage pil = PillowDecode({file.string()})[0];
    ASSERT_FALSE(pil.rgba.empty()) << "Pillow cannot read " << file;
    if (c.pillowExact) {
      const TCompare cmp = Compare(ours, pil, true);
      EXPECT_TRUE(cmp.Equal()) << Describe(cmp);
    }
    // libtiff's raw dump of a YCbCr JPEG page smaller than one 2 x 2 block
    // complains about its own buffer (it does for its own tiffcp output
    // too), so JPEG pages are checked without the data dump.
    const bool jpeg = c.compression == ioTIFF_JPEG || c.compression == ioTIFF_OLDJPEG;
    int rc = 0;
    // The -D flag makes tiffinfo dump every page's data, which exercises the strips as well as the
    // tags. It is dropped for JPEG for the reason given above.
    const std::string out = RunCommand(std::string(jpeg ? "tiffinfo " : "tiffinfo -D ") + Quote(file.string()) + " 2>&1", rc);
    EXPECT_EQ(rc, 0) << out;
    // Searching for "rror" matches both "Error" and "error" in tiffinfo's messages.
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  }
  // Cleanup runs before GTEST_SKIP because GTEST_SKIP returns from the test body.
  fs::remove_all(dir);
  if (skip) GTEST_SKIP() << "Pillow or libtiff-tools missing: read back by our reader only";
}

// The table has 23 cases; with the two sizes that makes 46 parameterised tests.
const TRoundTrip kCases[] = {
    {"bilevel_none", px1g, false, ioTIFF_UNCOMPRESSED, 0, true},
    {"bilevel_mh", px1g, false, ioTIFF_CCITT1D, 0, true},
    {"bilevel_g3_1d", px1g, false, ioTIFF_G3FAX1D, 0, true},
    {"bilevel_g3_2d", px1g, false, ioTIFF_G3FAX2D, 0, true},
    {"bilevel_g4", px1g, false, ioTIFF_G4FAX, 0, true},
    {"bilevel_packbits", px1g, false, ioTIFF_PACKBITS, 0, true},
    {"gray8_lzw", px8g, false, ioTIFF_LZW, 0, true},
    {"gray8_jpeg", px8g, false, ioTIFF_JPEG, 8, true},
    // Pillow clips 16-bit gray at 255 where we show the high byte.
    {"gray16_deflate", px16g, false, ioTIFF_ZIP, 0, false},
    {"palette_packbits", px8p, false, ioTIFF_PACKBITS, 0, true},
    {"palette_lzw", px8p, false, ioTIFF_LZW, 0, true},
    {"rgb_none", px24RGB, false, ioTIFF_UNCOMPRESSED, 0, true},
    {"rgb_lzw", px24RGB, false, ioTIFF_LZW, 0, true},
    {"rgb_deflate", px24RGB, false, ioTIFF_DEFLATE, 0, true},
    {"rgb_packbits", px24RGB, false, ioTIFF_PACKBITS, 0, true},
    {"rgb_jpeg", px24RGB, false, ioTIFF_JPEG, 24, true},
    {"rgb_oldjpeg", px24RGB, false, ioTIFF_OLDJPEG, 24, true},
    {"rgba_none", px24RGB, true, ioTIFF_UNCOMPRESSED, 0, true},
    {"rgba_lzw", px24RGB, true, ioTIFF_LZW, 0, true},
    {"rgba_deflate", px24RGB, true, ioTIFF_ZIP, 0, true},
    {"rgba_packbits", px24RGB, true, ioTIFF_PACKBITS, 0, true},
    {"rgb48_lzw", px48RGB, false, ioTIFF_LZW, 0, true},
    // Pillow's CMYK to RGB ignores K's interplay the way our conversion has it.
    {"cmyk_none", pxCMYK, false, ioTIFF_UNCOMPRESSED, 0, false},
};

// This builds names such as "rgb_jpeg_39x41". Case names use only letters, digits and underscores,
// as gtest requires for test names.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<TRoundTrip, std::pair<int, int>>>& info) {
  const TRoundTrip& c = std::get<0>(info.param);
  const std::pair<int, int> size = std::get<1>(info.param);
  return std::string(c.name) + "_" + std::to_string(size.first) + "x" + std::to_string(size.second);
}

// The 1 x 1 size is smaller than one 2 x 2 YCbCr block. The 39 x 41 size has odd sides, and its
// width is not a multiple of 8, so bilevel rows end mid-byte (39 bits pack into 5 bytes).
INSTANTIATE_TEST_SUITE_P(Cases, TiffRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(std::pair{1, 1}, std::pair{39, 41})),
                         CaseName);

TEST(TiffWriter, BigEndianFilesReadBackAlike) {
  // Samples of 48-bit RGB are two bytes wide, so the byte order changes the encoding of every
  // sample.
  TPxBitmap source = MakeImage(px48RGB, 5, 3, false);
  std::vector<uint8_t> bytes[2];
  for (int i = 0; i < 2; ++i) {
    TPxBitmap image(source);
    TImageIO io(&image);
    io.Params().fTIFF_ByteOrder = i == 0 ? ioLittleEndian : ioBigEndian;
    io.Params().fTIFF_Compression = ioTIFF_LZW;
    TMemoryStream s;
    io.SaveToStreamTIFF(s);
    ASSERT_FALSE(io.fAborting);
    bytes[i] = s.Data();
  }
  // A TIFF header begins "MM" for big-endian and "II" for little-endian, so the first byte shows
  // which order was written.
  EXPECT_EQ(bytes[1][0], 'M');
  for (const auto& b : bytes) {
    TPxBitmap back;
    TImageIO io(&back);
    TMemoryStream s(b);
    io.LoadFromStreamTIFF(s);
    ASSERT_FALSE(io.fAborting);
    // Both byte orders must decode to exactly the source pixels.
    EXPECT_EQ(ToRGBA(back).rgba, ToRGBA(source).rgba);
  }
}

// Three pages gain a fourth, then the second is replaced; tiffinfo lists
// the pages and each reads back as written.
TEST(TiffWriter, PagesAreInsertedAndReplaced) {
  const fs::path dir = TempDir("tiff_pages");
  const fs::path file = dir / "pages.tif";
  // Each page is a 4 x 3 gray image filled with one value, so a single pixel identifies the page.
  auto page = [](uint8_t g) {
    TPxBitmap b(4, 3, px8g);
    b.Fill(g);
    return b;
  };
  {
    TPxBitmap b = page(10);
    TImageIO io(&b);
    // The first save creates the file with the single page of value 10.
    io.SaveToFileTIFF(file);
    for (uint8_t g : {20, 30}) {
      b = page(g);
      // Two appends bring the file to pages 10, 20 and 30.
      io.Params().fTIFF_ImageIndex = 99;  // past the end: appended
      io.InsertToFileTIFF(file);
      ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    }
    b = page(40);
    // With pages 0..2 present, index 3 is one past the last page, so page 40 goes at the end,
    // giving 10, 20, 30, 40.
    io.Params().fTIFF_ImageIndex = 3;
    io.InsertToFileTIFF(file);
    ASSERT_FALSE(io.fAborting);
    b = page(99);
    // Page 1 (value 20) is replaced, leaving 10, 99, 30, 40.
    io.Params().fTIFF_ImageIndex = 1;
    io.ReplaceToFileTIFF(file);
    ASSERT_FALSE(io.fAborting);
    io.Params().fTIFF_ImageIndex = 7;
    io.ReplaceToFileTIFF(file);
    // The read-back loop below confirms the failed replace left the four pages intact.
    EXPECT_TRUE(io.fAborting);  // no page 7 to replace, and the file stays
  }
  const uint8_t expected[] = {10, 99, 30, 40};
  for (int i = 0; i < 4; ++i) {
    TPxBitmap back;
    TImageIO io(&back);
    io.Params().fTIFF_ImageIndex = i;
    // Every load of a single page also returns the file's page count, which is expected to be 4.
    EXPECT_EQ(io.LoadFromFileTIFF(file), 4);
    // On a uniform gray page the green component of any pixel carries the fill value.
    EXPECT_EQ(back.GetPixelRGB(2, 1).g, expected[i]) << "page " << i;
  }
  bool skip = false;
  if (OraclesOrSkip(skip)) {
    int rc = 0;
    const std::string out = RunCommand("tiffinfo " + Quote(file.string()) + " 2>&1", rc);
    EXPECT_EQ(rc, 0) << out;
    size_t dirs = 0;
    // Each match restarts its search one character later, so every "TIFF Directory" header is
    // counted exactly once.
    for (size_t at = out.find("TIFF Directory"); at != std::string::npos; at = out.find("TIFF Directory", at + 1)) ++dirs;
    EXPECT_EQ(dirs, 4u) << out;
  }
  fs::remove_all(dir);
  if (skip) GTEST_SKIP() << "libtiff-tools missing: pages read back by our reader only";
}

TEST(TiffWriter, CliKeepsTheTransparencyMadeInTheProgram) {
  bool skip = false;
  // A false result under CI has already recorded a failure, so the test only returns. Elsewhere,
  // skip is set and the test is skipped.
  if (!OraclesOrSkip(skip)) {
    if (skip) GTEST_SKIP() << "Pillow missing";
    return;
  }
  const fs::path dir = TempDir("tiff_cli_alpha");
  const fs::path png = dir / "logo.png", tif = dir / "logo.tif";
  int rc = 0;
  // The script writes a 39 x 41 green PNG with magenta wherever x*y is a multiple of 5. That
  // includes all of row 0 and column 0, and every row and column whose index is a multiple of 5.
  std::string out = RunCommand(std::string(GLASSMERE_PYTHON) + " -c " +
                                   Quote("from PIL import Image\n"
                                         "im = Image.new('RGB', (39, 41), (10, 200, 30))\n"
                                         "for x in range(39):\n"
                                         "    for y in range(41):\n"
                                         "        if (x * y) % 5 == 0: im.putpixel((x, y), (255, 0, 255))\n"
                                         "im.save('" + png.string() + "')\n") +
                                   " 2>&1",
                               rc);
  ASSERT_EQ(rc, 0) << out;
  // The CLI converts the PNG to TIFF and is asked to make the magenta colour transparent.
  out = RunCommand(std::string(GLASSMERE_CLI) + " convert " + Quote(png.string()) + " " + Quote(tif.string()) +
                       " --transparent 255,0,255 2>&1",
                   rc);
  ASSERT_EQ(rc, 0) << out;
  // The script prints the TIFF's mode, then counts pixels where "alpha is 0" disagrees with
  // "source pixel is magenta".
  out = RunCommand(std::string(GLASSMERE_PYTHON) + " -c " +
                       Quote("from PIL import Image\n"
                             "src = Image.open('" + png.string() + "').convert('RGB')\n"
                             "im = Image.open('" + tif.string() + "')\n"
                             "print(im.mode)\n"
                             "im = im.convert('RGBA')\n"
                             "bad = sum(1 for x in range(39) for y in range(41)\n"
                             "          if (im.getpixel((x, y))[3] == 0) != (src.getpixel((x, y)) == (255, 0, 255)))\n"
                             "print(bad)\n") +
                       " 2>&1",
                   rc);
  ASSERT_EQ(rc, 0) << out;
  // "RGBA" shows the TIFF carries an alpha channel, and "0" shows the transparency matches the
  // magenta pixels exactly.
  EXPECT_EQ(out, "RGBA\n0\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing

namespace glassmere::testing {
namespace {

// A colour image read from a palette file (one sample of 8 bits in the
// record) goes back as a palette page, a gray one as a gray page, both
// exact while the colours fit.
TEST(TiffWriter, OneSampleRecordGivesPaletteOrGrayPages) {
  // SCOPED_TRACE labels any failure with the variant being run.
  for (const bool gray : {false, true}) {
    SCOPED_TRACE(gray ? "gray" : "palette");
    TPxBitmap image(9, 7, px24RGB);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) {
        // The values (x+y) % 4 * 60 give only 0, 60, 120 and 180. The palette variant therefore
        // has four colours and the gray variant four levels, all of which fit one 8-bit sample.
        const uint8_t v = uint8_t((x + y) % 4 * 60);
        image.SetPixel24(x, y, gray ? TRGB{v, v, v} : TRGB{v, uint8_t(255 - v), 30});
      }
    // The copy is taken before the save, which works on `image`.
    const TPxBitmap source(image);
    TImageIO io(&image);
    // Asking for one 8-bit sample on a 24-bit RGB image is what leads the writer to choose a
    // palette or gray page.
    io.Params().fSamplesPerPixel = 1;
    io.Params().fBitsPerSample = 8;
    io.Params().fTIFF_Compression = ioTIFF_LZW;
    TMemoryStream s;
    io.SaveToStreamTIFF(s);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    TPxBitmap back;
    TImageIO reader(&back);
    TMemoryStream in(s.Data());
    reader.LoadFromStreamTIFF(in);
    ASSERT_FALSE(reader.fAborting);
    EXPECT_EQ(reader.Params().fSamplesPerPixel, 1);
    // A gray image must come back as BlackIsZero, and a coloured one as an RGB palette.
    EXPECT_EQ(reader.Params().fTIFF_PhotometInterpret, gray ? ioTIFF_BLACKISZERO : ioTIFF_RGBPALETTE);
    EXPECT_EQ(ToRGBA(back).rgba, ToRGBA(source).rgba);
  }
}

}  // namespace
}  // namespace glassmere::testing
