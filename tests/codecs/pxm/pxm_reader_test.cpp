// netpbm reader: files made by Pillow and netpbm's tools (plain and raw,
// 1, 8 and 16 bits, odd maxvals, comments) against netpbm's and Pillow's
// own readings; bad headers and short data with the reason they give.
#include <gtest/gtest.h>

#include "codecs/bmp/bmp_test_util.h"
#include "codecs/pxm/pxm.h"
#include "support/file_bytes.h"
#include "support/netpbm_oracle.h"
#include "support/run_command.h"
#include "support/writer_test_images.h"
#include "support/oracle.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::NetpbmRead;
using test_support::Quote;
using test_support::RunCommand;

// What one read through the PXM format record leaves behind: the image, the header comments, the
// samples per pixel the reader recorded, and whether and why it stopped.
struct TRead {
  TPxBitmap image;
  TIOStringList comments;
  int samplesPerPixel = 0;
  bool aborted = false;
  TIOFailure failure;
};

// Loads the bytes through the PXM format record, so no extension or magic sniffing picks the
// reader; native asks for the file's own pixel format instead of px24RGB or px1g. Failure,
// comments and samples per pixel are copied out after the load, so they describe this load even
// when it aborted.
TRead ReadBytes(const std::string& bytes, bool native = false) {
  TRead r;
  TImageIO io(&r.image);
  io.Params().IsNativePixelFormat = native;
  TMemoryStream in(bytes.data(), bytes.size());
  io.LoadStreamAs(*FindFormatRecord(ftPXM), in);
  r.aborted = io.fAborting;
  r.failure = io.Failure();
  r.comments = io.Params().fPXM_Comments;
  r.samplesPerPixel = io.Params().fSamplesPerPixel;
  return r;
}

// Makes the conformance files: three raw files from Pillow, and netpbm's
// plain forms and other maxvals of them.
std::vector<fs::path> MakeSampleFiles(const fs::path& dir) {
  // One 39x41 RGB image with red 7x, green 11y and blue x*y (each mod 256), saved as raw PPM and
  // converted by Pillow to an 8-bit gray PGM and a 1-bit PBM.
  const std::string script =
      "from PIL import Image\n"
      "import sys\n"
      "d = sys.argv[1]\n"
      "im = Image.new('RGB', (39, 41))\n"
      "im.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256) for y in range(41) for x in range(39)])\n"
      "im.save(d + '/rgb.ppm')\n"
      "im.convert('L').save(d + '/gray.pgm')\n"
      "im.convert('1').save(d + '/bits.pbm')\n";
  int code = 0;
  // The directory is passed as the script's sys.argv[1].
  RunCommand(std::string(GLASSMERE_PYTHON) + " -c " + Quote(script) + " " + Quote(dir.string()), code);
  EXPECT_EQ(code, 0);
  // Each command runs inside the sample directory with its output sent to out: pamdepth rescales
  // to a new maxval, pnmtoplainpnm gives the plain P1 to P3 form, and pamstack of the RGB and gray
  // files gives a four-channel PAM.
  const struct {
    const char* out;
    const char* command;
  } derived[] = {
      {"rgb_plain.ppm", "pnmtoplainpnm rgb.ppm"},       {"gray_plain.pgm", "pnmtoplainpnm gray.pgm"},
      {"bits_plain.pbm", "pnmtoplainpnm bits.pbm"},     {"rgb16.ppm", "pamdepth 65535 rgb.ppm"},
      {"gray16.pgm", "pamdepth 65535 gray.pgm"},        {"gray16_plain.pgm", "pamdepth 65535 gray.pgm | pnmtoplainpnm"},
      {"rgb_maxval15.ppm", "pamdepth 15 rgb.ppm"},      {"gray_maxval1000.pgm", "pamdepth 1000 gray.pgm"},
      {"rgb_maxval3_plain.ppm", "pamdepth 3 rgb.ppm | pnmtoplainpnm"},
      {"rgba.pam", "pamstack rgb.ppm gray.pgm | pamtopam"},
  };
  std::vector<fs::path> files = {dir / "rgb.ppm", dir / "gray.pgm", dir / "bits.pbm"};
  for (const auto& d : derived) {
    // A failing command is only an EXPECT, so its path is still listed and the later read of that
    // file fails instead.
    RunCommand("cd " + Quote(dir.string()) + " && " + d.command + " > " + d.out + " 2>/dev/null", code);
    EXPECT_EQ(code, 0) << d.command;
    files.push_back(dir / d.out);
  }
  return files;
}

// netpbm's samples of a file as our reader gives them: scaled to 16 bits
// (native) or to the top byte of that (px24RGB / px1g), gray spread over
// red, green and blue, alpha last.
std::vector<unsigned> Scaled(const test_support::TNetpbmImage& n, bool native) {
  std::vector<unsigned> out;
  // BLACKANDWHITE samples are 0 or 1 as netpbm gives them and are kept unscaled.
  const bool bilevel = n.tupleType.starts_with("BLACKANDWHITE");
  // Depth 2 and 4 carry alpha as their last sample, so they have one colour channel fewer; depth 1
  // and 3 have no alpha.
  const int colour = n.depth == 2 || n.depth == 4 ? n.depth - 1 : n.depth;
  for (size_t p = 0; p < n.samples.size(); p += size_t(n.depth)) {
    std::vector<unsigned> px;
    for (int c = 0; c < n.depth; ++c) {
      // Rounds sample * 65535 / maxval to the nearest; for maxval 15 and sample 7, (458745 + 7) /
      // 15 = 30583, whose top byte is 119.
      const unsigned v16 = unsigned((uint64_t(n.samples[p + size_t(c)]) * 65535 + n.maxval / 2) / n.maxval);
      // Only a native read of a file with maxval above 255 keeps 16 bits; every other case takes
      // the top byte, so at maxval 255 a sample of 200 gives 51400 and back 200.
      px.push_back(bilevel && c == 0 ? n.samples[p] : native && n.maxval > 255 ? v16 : v16 >> 8);
    }
    // A non-native read shows gray as gray, gray, gray (then any alpha), as a px24RGB image does;
    // native gray and bilevel pixels stay one channel.
    if (!native && !bilevel && colour == 1) px.insert(px.begin() + 1, {px[0], px[0]});
    out.insert(out.end(), px.begin(), px.end());
  }
  return out;
}

// Every sample file is read both native and as px24RGB, and samples per pixel, alpha and each
// sample are checked against netpbm's reading passed through Scaled.
TEST(PXMReader, MatchesNetpbmOnGeneratedFiles) {
  GLASSMERE_REQUIRE_PILLOW();
  GLASSMERE_REQUIRE_TOOL("pamdepth");
  const auto dir = TempDir("pxm_conformance");
  for (const fs::path& file : MakeSampleFiles(dir)) {
    SCOPED_TRACE(file.filename().string());
    const auto oracle = NetpbmRead(file);
    ASSERT_TRUE(oracle.has_value());
    const auto bytes = test_support::ReadFileBytes(file);
    for (bool native : {false, true}) {
      SCOPED_TRACE(native ? "native" : "px24RGB");
      const TRead r = ReadBytes(std::string(bytes.begin(), bytes.end()), native);
      ASSERT_FALSE(r.aborted) << r.failure.Message;
      // The recorded samples per pixel is the file's channel count even when the pixels come back
      // as px24RGB.
      EXPECT_EQ(r.samplesPerPixel, oracle->depth);
      EXPECT_EQ(r.image.HasAlphaChannel(), oracle->depth == 2 || oracle->depth == 4);
      EXPECT_EQ(test_support::ImageSamples(r.image, r.image.HasAlphaChannel()), Scaled(*oracle, native));
    }
  }
  fs::remove_all(dir);
}

// Pillow reads P1 to P6 with maxval 255 the way we do.
TEST(PXMReader, MatchesPillowOnGeneratedFiles) {
  GLASSMERE_REQUIRE_PILLOW();
  GLASSMERE_REQUIRE_TOOL("pamdepth");
  const auto dir = TempDir("pxm_pillow_read");
  std::vector<fs::path> files;
  // Drops the PAM, the 16-bit and the other-maxval files, leaving three raw and three plain files,
  // which the count check below relies on.
  for (const fs::path& f : MakeSampleFiles(dir))
    if (f.extension() != ".pam" && f.filename().string().find("16") == std::string::npos &&
        f.filename().string().find("maxval") == std::string::npos)
      files.push_back(f);
  std::vector<std::string> items;
  for (const auto& f : files) items.push_back(f.string());
  // The decoded images are used by index, so pillow[i] is compared with files[i].
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    const auto bytes = test_support::ReadFileBytes(files[i]);
    const TRead r = ReadBytes(std::string(bytes.begin(), bytes.end()));
    ASSERT_FALSE(r.aborted);
    const TCompare c = Compare(ToRGBA(r.image), pillow[i], false);
    EXPECT_TRUE(c.Equal()) << Describe(c);
  }
  EXPECT_EQ(files.size(), 6u);
  fs::remove_all(dir);
}

TEST(PXMReader, CommentsAnywhereInTheHeaderAreKept) {
  // A 3x1 plain PGM with comments after the magic, before and after the width, before a maxval
  // line ending in CR LF, and inside the raster; the raster comment is not in the expected list,
  // and the sample 3 after it is still read.
  const TRead r = ReadBytes("P2\n# one\n#two\n3 # inline\n1\n# three\r\n255\n1 2 # in the raster\n 3\n");
  ASSERT_FALSE(r.aborted) << r.failure.Message;
  EXPECT_EQ(r.comments, (TIOStringList{"one", "two", "inline", "three"}));
  EXPECT_EQ(test_support::ImageSamples(r.image, false), (std::vector<unsigned>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  // A 1x1 two-channel PAM: gray 0x10 and alpha 0x80 read as px24RGB with alpha give 16, 16, 16,
  // 128, and the indented comment line is kept too.
  const TRead pam = ReadBytes("P7\n# made by hand\nWIDTH 1\nHEIGHT 1\n  # indented\nDEPTH 2\nMAXVAL 255\nENDHDR\n\x10\x80");
  ASSERT_FALSE(pam.aborted) << pam.failure.Message;
  EXPECT_EQ(pam.comments, (TIOStringList{"made by hand", "indented"}));
  EXPECT_EQ(test_support::ImageSamples(pam.image, true), (std::vector<unsigned>{16, 16, 16, 128}));
}

TEST(PXMReader, PlainBitmapsNeedNoSpaceBetweenPixels) {
  // "10110" with no spaces is a whole five-pixel row; the expected samples are the inverse of the
  // digits, so a 1 in the file reads as 0.
  const TRead r = ReadBytes("P1\n5 2\n10110\n0 1 0 0 1\n");
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.image.PixelFormat(), px1g);
  EXPECT_EQ(test_support::ImageSamples(r.image, false), (std::vector<unsigned>{0, 1, 0, 0, 1, 1, 0, 1, 1, 0}));
}

// message is searched for as a substring of the failure message, not matched whole.
struct TBadCase {
  const char* name;
  std::string bytes;
  TIOStatus status;
  const char* message;  // a part of the reason
};

// Rows are counted from 0 in the messages: short_raster is 4 pixels wide with 6 bytes, so row 0 is
// whole and row 1 is where the data ends; the bomb declares 30000 x 30000 pixels with only 100
// bytes following and must fail as too large.
const TBadCase kBadFiles[] = {
    {"empty", "", iosTruncated, "not a netpbm file"},
    {"magic", "P9\n1 1\n255\n", iosCorrupt, "starts with \"P9\""},
    {"zero_width", "P6\n0 5\n255\n", iosCorrupt, "PPM size 0 x 5"},
    {"word_for_height", "P6\n4 x\n255\n", iosCorrupt, "expected a number for the height, found \"x\""},
    {"no_maxval", "P5\n4 4\n", iosCorrupt, "expected a number for the maxval, found \"the end of the file\""},
    {"maxval_too_big", "P5\n2 2\n70000\n", iosCorrupt, "PGM maxval 70000 is outside 1 to 65535"},
    {"maxval_zero", "P5\n2 2\n0\n", iosCorrupt, "maxval 0"},
    {"maxval_huge", "P5\n2 2\n123456789012345\n", iosCorrupt, "maxval more than 1099511627775"},
    {"huge_side", "P4\n99999999999999 1\n", iosTooLarge, "PBM size more than 1099511627775 x 1"},
    {"bomb", "P6\n30000 30000\n255\n" + std::string(100, 'x'), iosTooLarge, "declares 30000 x 30000 pixels"},
    {"pam_depth", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n", iosUnsupported, "PAM depth 5"},
    {"pam_tuple_depth", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", iosCorrupt,
     "TUPLTYPE RGB does not have 1 channels"},
    {"pam_no_endhdr", "P7\nWIDTH 2\nHEIGHT 2\n", iosTruncated, "ENDHDR"},
    {"pam_word", "P7\nWIDTH two\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n", iosCorrupt, "WIDTH \"two\" is not a number"},
    {"pam_keyword", "P7\nWIDE 2\nENDHDR\n", iosCorrupt, "unknown keyword \"WIDE\""},
    {"pam_bilevel_maxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01",
     iosCorrupt, "maxval 255 is not 1"},
    {"short_raster", "P5\n4 4\n255\n" + std::string(6, '\x7f'), iosTruncated, "PGM data ends in row 1 of 4"},
    {"short_plain", "P2\n2 2\n255\n1 2 3", iosTruncated, "data ends in row 1 of 2"},
    {"stray_in_plain", "P3\n1 2\n255\n1 2 3 x 5 6", iosCorrupt, "PPM data: \"x\" is not a sample in row 1 of 2"},
};

// Every case must abort with its status and a message containing its piece; the full message is
// printed when either check fails.
TEST(PXMReader, BadFilesFailWithTheirReason) {
  for (const TBadCase& c : kBadFiles) {
    SCOPED_TRACE(c.name);
    const TRead r = ReadBytes(c.bytes);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.failure.Status, c.status) << r.failure.Message;
    EXPECT_NE(r.failure.Message.find(c.message), std::string::npos) << r.failure.Message;
  }
}

// 4x3 gray with 6 bytes: row 0 is whole and row 1 gets its first two bytes, so the expected
// samples keep all six read bytes and leave the remaining six at 0; the native read keeps gray at
// one sample per pixel.
TEST(PXMReader, ShortDataKeepsTheRowsReadAndZeroesTheRest) {
  const TRead r = ReadBytes("P5\n4 3\n255\n" + std::string(6, '\x7f'), true);
  ASSERT_TRUE(r.aborted);
  EXPECT_EQ(test_support::ImageSamples(r.image, false),
            (std::vector<unsigned>{127, 127, 127, 127, 127, 127, 0, 0, 0, 0, 0, 0}));
}

// No prefix of a file of any form crashes the reader; a cut raw file fails
// (a cut plain file may still end in whole numbers).
TEST(PXMReader, PrefixesNeverCrash) {
  // A 5x4 RGB source with alpha, written in every kind, plain and raw, with one header comment.
  const TPxBitmap rgba = test_support::MakeWriterImage(5, 4, px24RGB, true);
  for (TPXMKind kind : {pxmPBM, pxmPGM, pxmPPM, pxmPAM})
    for (bool plain : {false, true}) {
      TMemoryStream out;
      TIOParamsVals params;
      params.fPXM_Comments = {"c"};
      bool aborting = false;
      TProgressRec progress;
      progress.Aborting = &aborting;
      WritePXMStream(out, rgba, params, kind, plain, progress);
      ASSERT_FALSE(aborting);
      const std::string bytes(out.Data().begin(), out.Data().end());
      // PAM is counted as raw whatever plain says, so every cut PAM must fail.
      const bool raw = !plain || kind == pxmPAM;
      // Every prefix from empty up to one byte short is read; only the whole file must succeed.
      for (size_t n = 0; n < bytes.size(); ++n) {
        const TRead r = ReadBytes(bytes.substr(0, n));
        if (raw) EXPECT_TRUE(r.aborted) << "kind " << int(kind) << " cut at " << n;
      }
      EXPECT_FALSE(ReadBytes(bytes).aborted);
    }
}

}  // namespace
}  // namespace glassmere::testing
