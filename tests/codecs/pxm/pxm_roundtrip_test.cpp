// netpbm writer: every form, plain and raw, 8 and 16 bits, with and
// without alpha, at 1x1 and 39x41, read back by netpbm's own tools, by
// Pillow and by our reader.
#include <gtest/gtest.h>

#include "codecs/bmp/bmp_test_util.h"
#include "codecs/pxm/pxm.h"
#include "support/file_bytes.h"
#include "support/netpbm_oracle.h"
#include "support/writer_failures.h"
#include "support/writer_test_images.h"
#include "support/oracle.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::ImageSamples;
using test_support::MakeWriterImage;
using test_support::NetpbmRead;

// One write: the source pixel format and alpha, the kind asked for, and what pamfile must report
// as tuple type and maxval.
struct TWriteCase {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  TPXMKind kind;
  // What the file must be.
  const char* tupleType;  // as pamfile names it
  unsigned maxval;
  // The pixel format the file is read back in (natively), and whether that
  // is a conversion of the source (then compared with the library's own
  // conversion of it).
  TPxPixelFormat fileFormat;
};

// pam_bilevel_alpha comes back as 8-bit GRAYSCALE_ALPHA, not BLACKANDWHITE; the auto cases pick
// PAM for alpha, PGM for gray and PPM for a palette, which reads back as px24RGB.
const TWriteCase kCases[] = {
    {"pbm", px1g, false, pxmPBM, "BLACKANDWHITE", 1, px1g},
    {"pgm8", px8g, false, pxmPGM, "GRAYSCALE", 255, px8g},
    {"pgm16", px16g, false, pxmPGM, "GRAYSCALE", 65535, px16g},
    {"ppm8", px24RGB, false, pxmPPM, "RGB", 255, px24RGB},
    {"ppm16", px48RGB, false, pxmPPM, "RGB", 65535, px48RGB},
    {"pam_bilevel", px1g, false, pxmPAM, "BLACKANDWHITE", 1, px1g},
    {"pam_rgb", px24RGB, false, pxmPAM, "RGB", 255, px24RGB},
    {"pam_gray_alpha", px8g, true, pxmPAM, "GRAYSCALE_ALPHA", 255, px8g},
    {"pam_gray16_alpha", px16g, true, pxmPAM, "GRAYSCALE_ALPHA", 65535, px16g},
    {"pam_rgb_alpha", px24RGB, true, pxmPAM, "RGB_ALPHA", 255, px24RGB},
    {"pam_rgb16_alpha", px48RGB, true, pxmPAM, "RGB_ALPHA", 65535, px48RGB},
    {"pam_bilevel_alpha", px1g, true, pxmPAM, "GRAYSCALE_ALPHA", 255, px8g},
    {"auto_alpha_is_pam", px24RGB, true, pxmAuto, "RGB_ALPHA", 255, px24RGB},
    {"auto_gray_is_pgm", px8g, false, pxmAuto, "GRAYSCALE", 255, px8g},
    {"auto_palette_is_ppm", px8p, false, pxmAuto, "RGB", 255, px24RGB},
    {"ppm_drops_alpha", px24RGB, true, pxmPPM, "RGB", 255, px24RGB},
    {"pgm_of_colour", px24RGB, false, pxmPGM, "GRAYSCALE", 255, px8g},
    {"pgm16_of_rgb48", px48RGB, false, pxmPGM, "GRAYSCALE", 65535, px16g},
    {"ppm16_of_gray16", px16g, false, pxmPPM, "RGB", 65535, px48RGB},
    {"pbm_of_gray", px8g, false, pxmPBM, "BLACKANDWHITE", 1, px1g},
};

// Writes into memory and then to disk, so the file exists even when the write aborted; the result
// is whether the progress abort flag stayed false.
bool WriteFile(const fs::path& file, const TPxBitmap& image, TPXMKind kind, bool plain,
               const TIOStringList& comments = {}) {
  TMemoryStream out;
  TIOParamsVals params;
  params.fPXM_Comments = comments;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  WritePXMStream(out, image, params, kind, plain, progress);
  test_support::WriteFileBytes(file, out.Data());
  return !aborting;
}

// The source as the file form holds it: the library's own conversion where
// the form asks for one.
TPxBitmap Expected(const TPxBitmap& source, const TWriteCase& c) {
  // Converts only when the formats differ, and drops alpha unless the tuple type ends in _ALPHA,
  // so ppm_drops_alpha expects plain px24RGB.
  TPxBitmap e(source);
  if (e.PixelFormat() != c.fileFormat) e.SetPixelFormat(c.fileFormat);
  if (!std::string(c.tupleType).ends_with("_ALPHA")) e.RemoveAlphaChannel(false);
  return e;
}

struct TWritten {
  std::string name;
  fs::path file;
  TPxBitmap expected;
  const TWriteCase* c;
  bool plain;
};

// 20 cases times two sizes times plain and raw gives 80 files, named like pgm8_39x41_plain.pnm;
// all end in .pnm, so the case's kind chooses the form.
std::vector<TWritten> WriteAll(const fs::path& dir) {
  std::vector<TWritten> all;
  for (const TWriteCase& c : kCases)
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{39, 41}})
      for (bool plain : {false, true}) {
        const std::string name = std::string(c.name) + "_" + std::to_string(w) + "x" + std::to_string(h) +
                                 (plain ? "_plain" : "_raw");
        const TPxBitmap image = MakeWriterImage(w, h, c.format, c.alpha);
        // A copy made before writing, so the check below catches a write that changes the caller's
        // image in place.
        const TPxBitmap before(image);
        const fs::path file = dir / (name + ".pnm");
        EXPECT_TRUE(WriteFile(file, image, c.kind, plain)) << name;
        EXPECT_EQ(ToRGBA(image).rgba, ToRGBA(before).rgba) << name << ": the caller's image is not changed";
        // c points into the static kCases array and stays valid after WriteAll returns.
        all.push_back({name, file, Expected(image, c), &c, plain});
      }
  return all;
}

// netpbm's samples must equal the expected image's, alpha included exactly when the tuple type
// carries it.
TEST(PXMWriter, NetpbmReadsEveryForm) {
  GLASSMERE_REQUIRE_TOOL("pamtable");
  const auto dir = TempDir("pxm_netpbm");
  for (const TWritten& t : WriteAll(dir)) {
    SCOPED_TRACE(t.name);
    const auto got = NetpbmRead(t.file);
    ASSERT_TRUE(got.has_value()) << "netpbm refuses the file";
    EXPECT_EQ(got->tupleType, t.c->tupleType);
    EXPECT_EQ(got->maxval, t.c->maxval);
    EXPECT_EQ(got->width, t.expected.Width());
    EXPECT_EQ(got->height, t.expected.Height());
    EXPECT_EQ(got->samples, ImageSamples(t.expected, t.expected.HasAlphaChannel()));
  }
  fs::remove_all(dir);
}

// Read natively, so the pixel format must be the case's fileFormat.
TEST(PXMWriter, OurReaderGetsThePixelsBack) {
  const auto dir = TempDir("pxm_ours");
  for (const TWritten& t : WriteAll(dir)) {
    SCOPED_TRACE(t.name);
    TPxBitmap back;
    TImageIO io(&back);
    io.Params().IsNativePixelFormat = true;
    TMemoryStream in(test_support::ReadFileBytes(t.file));
    io.LoadStreamAs(*FindFormatRecord(ftPXM), in);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    EXPECT_EQ(back.PixelFormat(), t.expected.PixelFormat());
    EXPECT_EQ(back.HasAlphaChannel(), t.expected.HasAlphaChannel());
    EXPECT_EQ(ImageSamples(back, back.HasAlphaChannel()), ImageSamples(t.expected, t.expected.HasAlphaChannel()));
  }
  fs::remove_all(dir);
}

// Pillow reads P1 to P6 (not PAM); its 16-bit modes are compared through
// netpbm above, so it sees the 8-bit files here.
TEST(PXMWriter, PillowReadsPlainAndRawFiles) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("pxm_pillow");
  std::vector<TWritten> chosen;
  for (TWritten& t : WriteAll(dir))
    if (t.c->kind != pxmPAM && t.c->maxval <= 255 && !t.expected.HasAlphaChannel()) chosen.push_back(std::move(t));
  std::vector<std::string> items;
  for (const TWritten& t : chosen) items.push_back(t.file.string());
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < chosen.size(); ++i) {
    SCOPED_TRACE(chosen[i].name);
    const TCompare c = Compare(pillow[i], ToRGBA(chosen[i].expected), false);
    EXPECT_TRUE(c.Equal()) << Describe(c);
  }
  EXPECT_GE(chosen.size(), 20u);
  fs::remove_all(dir);
}

// A comment holding a newline becomes two header lines, and an empty comment is written as "# "
// and read back as an empty string.
TEST(PXMWriter, CommentsGoIntoTheHeaderAndComeBack) {
  const auto dir = TempDir("pxm_comments");
  const TPxBitmap image = MakeWriterImage(3, 2, px24RGB, false);
  for (TPXMKind kind : {pxmPPM, pxmPAM}) {
    const fs::path file = dir / "c.pnm";
    ASSERT_TRUE(WriteFile(file, image, kind, false, {"made here", "two\nlines", ""}));
    const auto bytes = test_support::ReadFileBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\n# made here\n# two\n# lines\n# \n"), std::string::npos) << text.substr(0, 60);
    TPxBitmap back;
    TImageIO io(&back);
    TMemoryStream in(bytes);
    io.LoadStreamAs(*FindFormatRecord(ftPXM), in);
    ASSERT_FALSE(io.fAborting);
    EXPECT_EQ(io.Params().fPXM_Comments, (TIOStringList{"made here", "two", "lines", ""}));
    // netpbm's check of the samples is skipped only when pamtable is not installed.
    if (!test_support::HaveTool("pamtable")) continue;
    const auto got = NetpbmRead(file);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->samples, ImageSamples(image, false));
  }
  fs::remove_all(dir);
}

// The typed extension picks the form; ".pxm" and ".pam" take the alpha
// along, the forms without alpha leave it out.
TEST(PXMWriter, TheTypedExtensionChoosesTheForm) {
  // ".PPM" shows the extension is matched without regard to case; after each save the file type is
  // ftPXM.
  GLASSMERE_REQUIRE_TOOL("pamfile");
  const auto dir = TempDir("pxm_ext");
  const struct {
    const char* ext;
    const char* tuple;
  } expected[] = {{".pbm", "BLACKANDWHITE"}, {".pgm", "GRAYSCALE"}, {".ppm", "RGB"},
                  {".pam", "RGB_ALPHA"},     {".pxm", "RGB_ALPHA"}, {".PPM", "RGB"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.ext);
    TPxBitmap image = MakeWriterImage(39, 41, px24RGB, true);
    TImageIO io(&image);
    const fs::path file = dir / (std::string("out") + e.ext);
    io.SaveToFile(file);
    ASSERT_FALSE(io.fAborting) << io.Failure().Message;
    EXPECT_EQ(io.Params().fFileType, ftPXM);
    const auto got = NetpbmRead(file);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->tupleType, e.tuple);
  }
  fs::remove_all(dir);
}

// An empty image fails with iosNoWriter, and the 300x300 image fails with iosIOError for each of
// the three forms, and the file must be left as it was.
TEST(PXMWriter, FailedSavesLeaveTheFileAlone) {
  const auto dir = TempDir("pxm_fail");
  TPxBitmap empty;
  test_support::ExpectFailedSaveKeepsFile(dir, "empty.ppm", empty, iosNoWriter);
  TPxBitmap big = MakeWriterImage(300, 300, px24RGB, true);
  for (const char* name : {"big.ppm", "big.pam", "big.pbm"})
    test_support::ExpectFailedSaveKeepsFile(dir, name, big, iosIOError, 2000);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
