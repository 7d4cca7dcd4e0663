// JPEG 2000 writer: every pixel layout and option, JP2 and code stream, at
// 1x1 and 39x41, read back by our reader, opj_decompress (through netpbm
// and PNG files) and Pillow; lossy rates checked against the source.
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/bmp/bmp_test_util.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "support/file_bytes.h"
#include "support/netpbm_oracle.h"
#include "support/transparent_logo.h"
#include "support/writer_failures.h"
#include "support/writer_test_images.h"
#include "support/oracle.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::MakeWriterImage;
using test_support::Quote;

struct TJ2KCase {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  TIOJ2000ColorSpace space;
  double rate;
  TIOJ2000ScalableBy scalable;
  // The layout the file holds (the source converted where it must be).
  TPxPixelFormat fileFormat;
};

const TJ2KCase kCases[] = {
    {"rgb", px24RGB, false, ioJ2000_RGB, 1.0, ioJ2000_Rate, px24RGB},
    {"rgb_ycbcr", px24RGB, false, ioJ2000_YCbCr, 1.0, ioJ2000_Rate, px24RGB},
    {"rgb_by_resolution", px24RGB, false, ioJ2000_RGB, 1.0, ioJ2000_Resolution, px24RGB},
    {"rgba", px24RGB, true, ioJ2000_RGB, 1.0, ioJ2000_Rate, px24RGB},
    {"gray", px8g, false, ioJ2000_RGB, 1.0, ioJ2000_Rate, px8g},
    {"gray_alpha", px8g, true, ioJ2000_RGB, 1.0, ioJ2000_Rate, px8g},
    {"gray16", px16g, false, ioJ2000_RGB, 1.0, ioJ2000_Rate, px16g},
    {"rgb48", px48RGB, false, ioJ2000_RGB, 1.0, ioJ2000_Rate, px48RGB},
    {"bilevel", px1g, false, ioJ2000_RGB, 1.0, ioJ2000_Rate, px1g},
    {"bilevel_alpha_as_gray", px1g, true, ioJ2000_RGB, 1.0, ioJ2000_Rate, px8g},
    {"palette_as_rgb", px8p, false, ioJ2000_RGB, 1.0, ioJ2000_Rate, px24RGB},
    {"colour_as_graylev", px24RGB, false, ioJ2000_GRAYLEV, 1.0, ioJ2000_Rate, px8g},
    {"lossy_half", px24RGB, false, ioJ2000_YCbCr, 0.5, ioJ2000_Rate, px24RGB},
    {"lossy_tenth", px24RGB, false, ioJ2000_RGB, 0.1, ioJ2000_Resolution, px24RGB},
    {"lossy_tenth_alpha", px24RGB, true, ioJ2000_YCbCr, 0.1, ioJ2000_Rate, px24RGB},
};

struct TWrittenJ2K {
  std::string name;
  fs::path file;
  TPxBitmap expected;  // the source as the file holds it (alpha kept)
  const TJ2KCase* c;
  bool jp2;
  bool Lossless() const { return c->rate >= 1.0; }
};

// Lossy coding is judged on a smooth picture (a gradient and a disc), as a
// photograph would be; noise has no smaller form to keep.
TPxBitmap SmoothImage(int w, int h, bool alpha) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool disc = (x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2) < w * h / 8;
      b.SetPixel24(x, y, disc ? MakeTRGB(40, 180, 90) : MakeTRGB(uint8_t(x * 6), uint8_t(y * 5), uint8_t(128)));
      if (alpha) b.SetAlpha(x, y, uint8_t(disc ? 255 : x * 6));
    }
  return b;
}

std::vector<TWrittenJ2K> WriteAll(const fs::path& dir) {
  std::vector<TWrittenJ2K> all;
  for (const TJ2KCase& c : kCases)
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{39, 41}})
      for (bool jp2 : {true, false}) {
        const std::string name = std::string(c.name) + "_" + std::to_string(w) + "x" + std::to_string(h) +
                                 (jp2 ? ".jp2" : ".j2k");
        SCOPED_TRACE(name);
        TPxBitmap image = c.rate < 1 ? SmoothImage(w, h, c.alpha) : MakeWriterImage(w, h, c.format, c.alpha);
        const TRGBAImage before = ToRGBA(image);
        TImageIO io(&image);
        io.Params().fJ2000_ColorSpace = c.space;
        io.Params().fJ2000_Rate = c.rate;
        io.Params().fJ2000_ScalableBy = c.scalable;
        const fs::path file = dir / name;
        io.SaveToFile(file);
        EXPECT_FALSE(io.fAborting) << io.Failure().Message;
        EXPECT_EQ(io.Params().fFileType, jp2 ? ftJP2 : ftJ2K);
        EXPECT_EQ(ToRGBA(image).rgba, before.rgba) << "the caller's image is not changed";
        TPxBitmap expected(image);
        if (expected.PixelFormat() != c.fileFormat) expected.SetPixelFormat(c.fileFormat);
        all.push_back({name, file, std::move(expected), &c, jp2});
      }
  return all;
}

// Mean absolute colour and alpha differences.
struct TError {
  double meanColour = 0;
  double meanAlpha = 0;
};

TError ErrorOf(const TRGBAImage& a, const TRGBAImage& b) {
  TError e;
  if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return {1e9, 1e9};
  double colour = 0, alpha = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) colour += std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c]));
    alpha += std::abs(int(a.rgba[i + 3]) - int(b.rgba[i + 3]));
  }
  const double pixels = double(a.rgba.size() / 4);
  e.meanColour = colour / (3 * pixels);
  e.meanAlpha = alpha / pixels;
  return e;
}

// Lossless files decode to the source exactly; lossy ones come near it:
// within a mean of 2 levels at half the size, 10 at a tenth (a 39x41 image
// then has about 480 bytes).
void ExpectFaithful(const TWrittenJ2K& t, const TRGBAImage& decoded, bool withAlpha) {
  TRGBAImage expected = ToRGBA(t.expected);
  if (!withAlpha)
    for (size_t i = 3; i < expected.rgba.size(); i += 4) expected.rgba[i] = 255;
  if (t.Lossless()) {
    const TCompare c = Compare(decoded, expected, false);
    EXPECT_TRUE(c.Equal() && ErrorOf(decoded, expected).meanAlpha == 0) << Describe(c);
    return;
  }
  const TError e = ErrorOf(decoded, expected);
  const double bound = t.c->rate >= 0.5 ? 2.0 : 10.0;
  EXPECT_LT(e.meanColour, bound);
  if (withAlpha) EXPECT_LT(e.meanAlpha, bound);
}

TEST(J2000Writer, OurReaderGetsTheImageBack) {
  const auto dir = TempDir("j2k_ours");
  for (const TWrittenJ2K& t : WriteAll(dir)) {
    SCOPED_TRACE(t.name);
    TLoadResult r;
    LoadInto(t.file, r, [](TIOParamsVals&) {});
    ASSERT_FALSE(r.aborted);
    // Our reader gives bilevel images as px1g and everything else as
    // px24RGB (the top 8 bits of 16-bit samples); it leaves alpha out.
    EXPECT_EQ(r.bitmap.PixelFormat(), t.expected.PixelFormat() == px1g ? px1g : px24RGB);
    ExpectFaithful(t, ToRGBA(r.bitmap), false);
    if (t.Lossless() || t.expected.Width() == 1) continue;
    const uint64_t raw = uint64_t(t.expected.Width()) * uint64_t(t.expected.Height()) *
                         uint64_t(t.expected.HasAlphaChannel() ? 4 : 3);
    EXPECT_LT(fs::file_size(t.file), uint64_t(double(raw) * t.c->rate) + 400) << "rate budget";
  }
  fs::remove_all(dir);
}

// opj_decompress writes what it decodes as PNG (read by Pillow: colour and
// alpha at 8 bits) and, for files without alpha, as netpbm files that
// pamtable reads at full precision.
TEST(J2000Writer, OpjDecompressReadsOurFiles) {
  GLASSMERE_REQUIRE_TOOL("opj_decompress");
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("j2k_opj");
  std::vector<TWrittenJ2K> written = WriteAll(dir);
  std::vector<std::string> pngs;
  for (const TWrittenJ2K& t : written) {
    SCOPED_TRACE(t.name);
    const fs::path png = t.file.string() + ".png";
    int code = 0;
    test_support::RunCommand("opj_decompress -i " + Quote(t.file.string()) + " -o " + Quote(png.string()) +
                                 " >/dev/null 2>&1",
                             code);
    EXPECT_EQ(code, 0);
    pngs.push_back(png.string());
    if (!t.Lossless() || t.expected.HasAlphaChannel()) continue;
    const bool gray = t.expected.PixelFormat() == px1g || t.expected.PixelFormat() == px8g ||
                      t.expected.PixelFormat() == px16g;
    const fs::path pnm = t.file.string() + (gray ? ".pgm" : ".ppm");
    test_support::RunCommand("opj_decompress -i " + Quote(t.file.string()) + " -o " + Quote(pnm.string()) +
                                 " >/dev/null 2>&1",
                             code);
    const auto netpbm = test_support::NetpbmRead(pnm);
    ASSERT_TRUE(netpbm.has_value());
    EXPECT_EQ(netpbm->samples, test_support::ImageSamples(t.expected, false));
  }
  // Pillow's RGBA of a 16-bit gray PNG clips instead of scaling; those
  // files were compared through pamtable above.
  const auto decoded = PillowDecode(pngs);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i].name);
    if (written[i].expected.PixelFormat() != px16g) ExpectFaithful(written[i], decoded[i], true);
  }
  fs::remove_all(dir);
}

// Pillow decodes with OpenJPEG too, but maps the samples itself: a 1-bit
// sample becomes 0 or 128 (the bit moved to the top of the byte), 16-bit
// colour is rounded to 8 bits (where our buffer keeps the high byte), and
// 16-bit gray comes as a mode its RGBA conversion clips; those files are
// left to the tests above.
TEST(J2000Writer, PillowReadsOurFiles) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("j2k_pillow");
  std::vector<TWrittenJ2K> chosen;
  for (TWrittenJ2K& t : WriteAll(dir))
    if (t.expected.PixelFormat() != px1g && t.expected.PixelFormat() != px16g &&
        t.expected.PixelFormat() != px48RGB)
      chosen.push_back(std::move(t));
  std::vector<std::string> items;
  for (const auto& t : chosen) items.push_back(t.file.string());
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < chosen.size(); ++i) {
    SCOPED_TRACE(chosen[i].name);
    ExpectFaithful(chosen[i], pillow[i], true);
  }
  fs::remove_all(dir);
}

TEST(J2000Writer, AlphaIsAChannelDefinition) {
  TPxBitmap image = MakeWriterImage(5, 4, px24RGB, true);
  TImageIO io(&image);
  TMemoryStream jp2, j2k;
  io.SaveStreamAs(*FindFormatRecord(ftJP2), jp2);
  ASSERT_FALSE(io.fAborting);
  io.SaveStreamAs(*FindFormatRecord(ftJ2K), j2k);
  ASSERT_FALSE(io.fAborting);
  const std::string file(jp2.Data().begin(), jp2.Data().end());
  const size_t cdef = file.find("cdef");
  ASSERT_NE(cdef, std::string::npos);
  // Four channels; channel 3 is opacity (type 1) of the whole image (0).
  const auto u16 = [&](size_t at) { return (uint8_t(file[at]) << 8) | uint8_t(file[at + 1]); };
  EXPECT_EQ(u16(cdef + 4), 4);
  EXPECT_EQ(u16(cdef + 6 + 3 * 6), 3);
  EXPECT_EQ(u16(cdef + 6 + 3 * 6 + 2), 1);
  EXPECT_EQ(u16(cdef + 6 + 3 * 6 + 4), 0);
  // The code stream carries alpha as its fourth component (Csiz).
  j2k.SetPosition(0);
  ASSERT_TRUE(TestJ2KStream(j2k));
  EXPECT_EQ((j2k.Data()[40] << 8) | j2k.Data()[41], 4);
}

TEST(J2000Writer, PNGToJP2WithTransparentColour) {
  if (!HaveCli()) GTEST_SKIP() << "glassmere-cli not built";
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("j2k_cli");
  const fs::path png = dir / "logo.png", jp2 = dir / "logo.jp2";
  ASSERT_TRUE(MakeMagentaLogo(png));
  int code = 0;
  test_support::RunCommand(std::string(kCli) + " convert " + Quote(png.string()) + " " + Quote(jp2.string()) +
                               " --transparent 255,0,255 2>&1",
                           code);
  ASSERT_EQ(code, 0);
  const auto decoded = PillowDecode({png.string(), jp2.string()});
  int transparent = 0;
  const TRGBAImage expected = WithMagentaTransparent(decoded[0], transparent);
  EXPECT_GT(transparent, 100);
  const TCompare c = Compare(decoded[1], expected, true);
  EXPECT_TRUE(c.Equal()) << Describe(c);
  fs::remove_all(dir);
}

TEST(J2000Writer, FailedSavesLeaveTheFileAlone) {
  const auto dir = TempDir("j2k_fail");
  TPxBitmap big = MakeWriterImage(300, 300, px24RGB, false);
  for (const char* name : {"big.jp2", "big.j2k"}) test_support::ExpectFailedSaveKeepsFile(dir, name, big, iosIOError, 2000);
  TPxBitmap empty;
  test_support::ExpectFailedSaveKeepsFile(dir, "empty.jp2", empty, iosNoWriter);
  // A rate of 0 keeps nothing of the image: no file can be made of it.
  TPxBitmap small = MakeWriterImage(3, 3, px24RGB, false);
  fs::create_directories(dir);
  test_support::WriteFileBytes(dir / "zero.j2k", {'k'});
  TImageIO io(&small);
  io.Params().fJ2000_Rate = 0;
  io.SaveToFile(dir / "zero.j2k");
  EXPECT_TRUE(io.fAborting);
  EXPECT_EQ(io.Failure().Status, iosNoWriter);
  EXPECT_NE(io.Failure().Message.find("rate 0"), std::string::npos) << io.Failure().Message;
  EXPECT_EQ(test_support::ReadFileBytes(dir / "zero.j2k"), std::vector<uint8_t>{'k'});
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
