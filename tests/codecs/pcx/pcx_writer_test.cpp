// PCX and DCX writers: every layout, run-length and plain, at 1x1 and
// 39x41, read back by our reader, Pillow, netpbm's pcxtoppm and
// ImageMagick; and failed saves that leave the user's file alone.
#include <gtest/gtest.h>

#include "codecs/bmp/bmp_test_util.h"
#include "codecs/pcx/pcx.h"
#include "support/file_bytes.h"
#include "support/netpbm_oracle.h"
#include "support/writer_failures.h"
#include "support/writer_test_images.h"
#include "support/oracle.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::MakeWriterImage;
using test_support::Quote;

// One format to write. The bits and planes fields are checked against header bytes 3 and 65:
// 48-bit RGB and 16-bit gray are both expected back as 8 bits in 3 planes.
struct TPCXCase {
  const char* name;
  TPxPixelFormat format;
  bool alpha;
  // What the header must say.
  int bits, planes;
};

// Each case is written at 1x1 and 39x41, run-length and plain, as PCX and as DCX, which makes 56
// files in all.
const TPCXCase kCases[] = {
    {"bilevel", px1g, false, 1, 1},
    {"palette", px8p, false, 8, 1},
    {"gray", px8g, false, 8, 1},
    {"rgb", px24RGB, false, 8, 3},
    {"rgb48_as_rgb", px48RGB, false, 8, 3},
    {"gray16_as_rgb", px16g, false, 8, 3},
    {"rgb_alpha_left_out", px24RGB, true, 8, 3},
};

// The c field points into the static kCases table, so it stays valid for as long as the returned
// vector is kept.
struct TWrittenPCX {
  std::string name;
  fs::path file;
  TRGBAImage expected;  // opaque: PCX has no alpha
  bool rle, dcx;
  const TPCXCase* c;
};

// Where an oracle reads our files differently, and why. A listed file must
// still differ, so that the list follows the oracles.
const char* PillowDifference(const TWrittenPCX& t) {
  // This applies only to DCX pages with one 8-bit plane, that is the palette and gray cases, whose
  // 256-colour palette sits at the end of the page.
  if (t.dcx && t.c->planes == 1 && t.c->bits == 8)
    return "Pillow seeks to byte 128 of the file after reading the 256-colour palette, which is inside the "
           "DCX page table, not at the page's image data";
  // This applies only to three-plane files 1 pixel wide, whatever the coding or container.
  if (t.c->planes == 3 && t.expected.width == 1)
    return "Pillow unpacks three-plane lines without their padding byte; it cannot read its own 1-pixel-wide "
           "24-bit PCX files either";
  return nullptr;
}

const char* MagickDifference(const TWrittenPCX& t) {
  if (t.c->bits == 1)
    return "ImageMagick 6 reads a set bit of a 1-bit PCX as black, against Pillow, netpbm and its own 16-colour "
           "table; it does so for Pillow's files too";
  return nullptr;
}

// A non-null difference turns the check around, so a listed file that starts to match fails the
// test until its entry is removed.
void ExpectMatch(const TCompare& c, const char* difference) {
  if (difference != nullptr)
    EXPECT_FALSE(c.Equal()) << "listed as differing but matches now: " << difference;
  else
    EXPECT_TRUE(c.Equal()) << Describe(c);
}

// Each file is also checked at write time: the save must not abort, the caller's bitmap must be
// unchanged, and three header bytes must hold the expected values.
std::vector<TWrittenPCX> WriteAll(const fs::path& dir) {
  std::vector<TWrittenPCX> all;
  for (const TPCXCase& c : kCases)
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{39, 41}})
      for (bool rle : {true, false})
        for (bool dcx : {false, true}) {
          // The file name doubles as the trace label, and its .pcx or .dcx extension is the only
          // thing that selects DCX; fFileType must match it after the save.
          const std::string name = std::string(c.name) + "_" + std::to_string(w) + "x" + std::to_string(h) +
                                   (rle ? "_rle" : "_plain") + (dcx ? ".dcx" : ".pcx");
          SCOPED_TRACE(name);
          TPxBitmap image = MakeWriterImage(w, h, c.format, c.alpha);
          const TRGBAImage before = ToRGBA(image);
          TImageIO io(&image);
          io.Params().fPCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
          io.Params().SetDpi(150, 75);
          const fs::path file = dir / name;
          io.SaveToFile(file);
          EXPECT_FALSE(io.fAborting) << io.Failure().Message;
          EXPECT_EQ(io.Params().fFileType, dcx ? ftDCX : ftPCX);
          EXPECT_EQ(ToRGBA(image).rgba, before.rgba) << "the caller's image is not changed";
          const auto bytes = test_support::ReadFileBytes(file);
          // In a DCX file the first page follows a 4100-byte header, so header byte offsets are
          // shifted by that amount; a PCX file starts at 0.
          const size_t page = dcx ? 4100 : 0;
          // Byte 2 of the PCX header is the encoding (1 for run-length, 0 for plain), byte 3 is
          // bits per pixel per plane, and byte 65 is the number of planes.
          EXPECT_EQ(bytes[page + 2], rle ? 1 : 0);
          EXPECT_EQ(bytes[page + 3], c.bits);
          EXPECT_EQ(bytes[page + 65], c.planes);
          // The expected pixels are those of a copy with alpha removed, so the rgb_alpha_left_out
          // case must come back fully opaque.
          TPxBitmap opaque(image);
          opaque.RemoveAlphaChannel(false);
          all.push_back({name, file, ToRGBA(opaque), rle, dcx, &c});
        }
  return all;
}

// All 56 files must load without aborting, without an alpha channel, and match the expected pixels
// exactly.
TEST(PCXWriter, OurReaderGetsEveryLayoutBack) {
  const auto dir = TempDir("pcx_ours");
  for (const TWrittenPCX& t : WriteAll(dir)) {
    SCOPED_TRACE(t.name);
    TLoadResult r;
    LoadInto(t.file, r, [](TIOParamsVals&) {});
    ASSERT_FALSE(r.aborted);
    EXPECT_FALSE(r.bitmap.HasAlphaChannel());
    const TCompare c = Compare(ToRGBA(r.bitmap), t.expected, false);
    EXPECT_TRUE(c.Equal()) << Describe(c);
  }
  fs::remove_all(dir);
}

// Pillow decodes every PCX as run-length data whatever the header says, so
// it sees the run-length files only.
TEST(PCXWriter, PillowReadsTheRunLengthFiles) {
  GLASSMERE_REQUIRE_PILLOW();
  const auto dir = TempDir("pcx_pillow");
  std::vector<TWrittenPCX> chosen;
  // Only the 28 run-length files are kept, moved out of the temporary vector.
  for (TWrittenPCX& t : WriteAll(dir))
    if (t.rle) chosen.push_back(std::move(t));
  std::vector<std::string> items;
  for (const auto& t : chosen) items.push_back(t.file.string());
  // A single Pillow run decodes every item, and its results come back in the same order as chosen,
  // so index i pairs each decode with its file.
  const auto pillow = PillowDecode(items);
  for (size_t i = 0; i < chosen.size(); ++i) {
    SCOPED_TRACE(chosen[i].name);
    ExpectMatch(Compare(pillow[i], chosen[i].expected, false), PillowDifference(chosen[i]));
  }
  fs::remove_all(dir);
}

// netpbm's reading of an RGB image as an opaque RGBA one.
TRGBAImage NetpbmRGBA(const test_support::TNetpbmImage& n) {
  // Samples are taken three at a time as RGB with alpha 255. The loop test drops a trailing
  // partial triple, and the uint8_t casts rely on the 8-bit depth asked of the tools.
  TRGBAImage out{n.width, n.height, {}};
  for (size_t i = 0; i + 2 < n.samples.size(); i += 3)
    out.rgba.insert(out.rgba.end(), {uint8_t(n.samples[i]), uint8_t(n.samples[i + 1]), uint8_t(n.samples[i + 2]), 255});
  return out;
}

// netpbm reads run-length PCX (a DCX page cut out of its file);
// ImageMagick reads both codings and DCX.
TEST(PCXWriter, NetpbmAndImageMagickReadOurFiles) {
  GLASSMERE_REQUIRE_TOOL("pcxtoppm");
  const bool magick = !test_support::OracleMissing(GLASSMERE_CONVERT);
  const auto dir = TempDir("pcx_netpbm");
  for (const TWrittenPCX& t : WriteAll(dir)) {
    SCOPED_TRACE(t.name);
    // For DCX, tail -c +4101 drops the first 4100 bytes and pipes the first page to pcxtoppm as a
    // plain PCX.
    const std::string page = t.dcx ? "tail -c +4101 " + Quote(t.file.string()) + " | pcxtoppm" : "pcxtoppm " + Quote(t.file.string());
    if (t.rle) {
      const auto netpbm = test_support::NetpbmReadOutput(page, dir / "netpbm.ppm");
      ASSERT_TRUE(netpbm.has_value()) << "pcxtoppm refuses the file";
      ExpectMatch(Compare(NetpbmRGBA(*netpbm), t.expected, false), nullptr);
    }
    // ImageMagick is optional: when convert is missing, only the netpbm checks run.
    if (!magick) continue;
    const auto im = test_support::NetpbmReadOutput(
        std::string(GLASSMERE_CONVERT) + " " + Quote(t.file.string()) + " -depth 8 ppm:-", dir / "magick.ppm");
    ASSERT_TRUE(im.has_value()) << "ImageMagick refuses the file";
    ExpectMatch(Compare(NetpbmRGBA(*im), t.expected, false), MagickDifference(t));
  }
  fs::remove_all(dir);
}

TEST(PCXWriter, HeaderFieldsComeBack) {
  TPxBitmap image = MakeWriterImage(39, 41, px1g, false);
  TImageIO io(&image);
  io.Params().SetDpi(150, 75);
  // Version 3 is requested here to show that a bilevel image keeps it.
  io.Params().fPCX_Version = 3;
  TMemoryStream out;
  io.SaveStreamAs(*FindFormatRecord(ftPCX), out);
  ASSERT_FALSE(io.fAborting);
  TPxBitmap back;
  TImageIO in(&back);
  out.SetPosition(0);
  in.LoadFromStreamPCX(out);
  ASSERT_FALSE(in.fAborting);
  EXPECT_EQ(in.Params().fPCX_Version, 3) << "a bilevel image keeps the asked version";
  EXPECT_EQ(in.Params().fDpiX, 150);
  EXPECT_EQ(in.Params().fDpiY, 75);
  EXPECT_EQ(back.PixelFormat(), px1g);
  // The 256-colour palette needs version 5 whatever was asked.
  TPxBitmap palette = MakeWriterImage(3, 3, px8p, false);
  TImageIO pio(&palette);
  pio.Params().fPCX_Version = 3;
  TMemoryStream pout;
  pio.SaveStreamAs(*FindFormatRecord(ftPCX), pout);
  ASSERT_FALSE(pio.fAborting);
  // Byte 1 of the header is the version, raised to 5 for the palette image.
  EXPECT_EQ(pout.Data()[1], 5);
  // A 256-colour palette is 768 bytes at the end of the file, preceded by the 0x0C marker byte.
  EXPECT_EQ(pout.Data()[pout.Data().size() - 769], 0x0C);
}

// Runs stop at the end of each plane line, and bytes of 0xC0 and above are
// always coded as runs.
TEST(PCXWriter, RunLengthCoding) {
  // The row is 130 bytes: 100 bytes of 0xC3, then the values 100 to 129, all below 0xC0.
  TPxBitmap image(130, 1, px8g);
  for (int x = 0; x < 130; ++x) image.ScanLine(0)[x] = x < 100 ? 0xC3 : uint8_t(x);
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  TMemoryStream out;
  WritePCX(out, image, params, progress);
  ASSERT_FALSE(aborting);
  // The 128-byte header and the trailing 769 bytes (marker and palette) are cut off, leaving only
  // the coded pixel data.
  const std::vector<uint8_t> data(out.Data().begin() + 128, out.Data().end() - 769);
  // A count byte holds at most 63, so 100 bytes need two runs: 0xFF is 0xC0 plus 63 and 0xE5 is
  // 0xC0 plus 37. The 30 distinct bytes that follow are copied as they are.
  std::vector<uint8_t> expected = {0xFF, 0xC3, 0xE5, 0xC3};  // 63 + 37 of 0xC3
  for (int x = 100; x < 130; ++x) expected.push_back(uint8_t(x));
  EXPECT_EQ(data, expected);
}

TEST(PCXWriter, FailedSavesLeaveTheFileAlone) {
  const auto dir = TempDir("pcx_fail");
  // A 65536-pixel-wide image must be refused with iosNoWriter in both containers, and the existing
  // file must survive.
  TPxBitmap wide(65536, 1, px1g);
  wide.Fill(0);
  test_support::ExpectFailedSaveKeepsFile(dir, "wide.pcx", wide, iosNoWriter);
  test_support::ExpectFailedSaveKeepsFile(dir, "wide.dcx", wide, iosNoWriter);
  TPxBitmap big = MakeWriterImage(300, 300, px24RGB, false);
  // The 300x300 RGB image must fail with iosIOError under the failure helper's 2000 setting, and
  // the user's file must still be left in place.
  test_support::ExpectFailedSaveKeepsFile(dir, "big.pcx", big, iosIOError, 2000);
  test_support::ExpectFailedSaveKeepsFile(dir, "big.dcx", big, iosIOError, 2000);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace glassmere::testing
