// The bitmap reader over the sample suites, one test case per file: good
// files decode like the suite's reference renderings or like Pillow (a
// listed difference must follow the rule its table states), questionable and
// bad files never crash, bad files fail or decode to a defined result.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "codecs/bmp/bmp_test_util.h"
#include "support/file_bytes.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;
using test_support::CorpusCases;
using test_support::CorpusDir;
using test_support::FileCaseName;
using test_support::KeepMismatch;
using test_support::PillowReference;
using test_support::ReadFileBytes;
using test_support::TReference;

const fs::path kSuite = CorpusDir() / "bmpsuite";

uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
  return at + 4 <= d.size() ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                                  uint32_t(d[at + 3]) << 24
                            : 0;
}

// The file's own pixel bytes, read the way a listed rule says: bottom-up
// rows of `bytesPerPixel` bytes padded to four, from the stored pixel offset.
// `colour` turns the bytes of one pixel into RGBA.
TRGBAImage RawRows(const std::vector<uint8_t>& d, int bytesPerPixel,
                   const std::function<void(const uint8_t*, uint8_t*)>& colour) {
  TRGBAImage out;
  out.width = int(Le32(d, 18));
  out.height = int(Le32(d, 22));
  const size_t offset = Le32(d, 10);
  const size_t stride = (size_t(out.width) * size_t(bytesPerPixel) + 3) / 4 * 4;
  if (offset + stride * size_t(out.height) > d.size()) return TRGBAImage{};
  out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
  for (int y = 0; y < out.height; ++y) {
    const uint8_t* row = d.data() + offset + stride * size_t(out.height - 1 - y);
    for (int x = 0; x < out.width; ++x) colour(row + x * bytesPerPixel, &out.rgba[(size_t(y) * out.width + x) * 4]);
  }
  return out;
}

// 32-bit pixels read as blue, green, red whatever the masks say.
TRGBAImage AsBGRX(const fs::path& file) {
  return RawRows(ReadFileBytes(file), 4, [](const uint8_t* p, uint8_t* o) {
    o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = 255;
  });
}

// 8-bit indexes taken from wherever the pixel offset points, looked up in
// the palette of biClrUsed entries after the 40-byte header; indexes beyond
// it show black.
TRGBAImage AsPalette8AtStoredOffset(const fs::path& file) {
  const std::vector<uint8_t> d = ReadFileBytes(file);
  const uint32_t used = Le32(d, 46);
  return RawRows(d, 1, [&d, used](const uint8_t* p, uint8_t* o) {
    const size_t e = 54 + size_t(*p) * 4;
    const bool inPalette = *p < used;
    o[0] = inPalette ? d[e + 2] : 0, o[1] = inPalette ? d[e + 1] : 0, o[2] = inPalette ? d[e] : 0, o[3] = 255;
  });
}

// Pillow's decode with its channels cut to the high bits we keep: 5-bit
// channels shifted up (31 -> 248) instead of scaled (31 -> 255).
TRGBAImage ShiftedUp(TRGBAImage image, uint8_t redMask, uint8_t greenMask, uint8_t blueMask) {
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] &= redMask;
    image.rgba[i + 1] &= greenMask;
    image.rgba[i + 2] &= blueMask;
  }
  return image;
}

// A 1-bit file's indexes shown as black (0) and white (1).
TRGBAImage IndexesAsBlackWhite(const TReference& ref) {
  TRGBAImage out = ref.image;
  if (ref.raw.size() != size_t(out.width) * size_t(out.height)) return TRGBAImage{};
  for (size_t i = 0; i < ref.raw.size(); ++i) {
    const uint8_t v = ref.raw[i] != 0 ? 255 : 0;
    out.rgba[i * 4] = out.rgba[i * 4 + 1] = out.rgba[i * 4 + 2] = v;
    out.rgba[i * 4 + 3] = 255;
  }
  return out;
}

// Good files whose decode differs from the reference rendering and Pillow:
// why, and what the rule gives instead (made from the file or from Pillow).
struct TDifference {
  const char* why;
  std::function<TRGBAImage(const fs::path&, const TReference&)> expected;
};
TDifference ShiftedUpRule(const char* why, uint8_t greenMask) {
  return {why, [greenMask](const fs::path&, const TReference& r) { return ShiftedUp(r.image, 0xF8, greenMask, 0xF8); }};
}
TDifference FileBytesRule(const char* why, TRGBAImage (*expected)(const fs::path&)) {
  return {why, [expected](const fs::path& f, const TReference&) { return expected(f); }};
}

const std::map<std::string, TDifference>& Differences() {
  static const char* const k555 = "5-bit channels are shifted up, not scaled: 31 becomes 248, not 255";
  static const char* const k565 = "5- and 6-bit channels are shifted up, not scaled: 31 becomes 248, 63 becomes 252";
  static const char* const kBGRA = "32-bit pixels are always blue, green, red, alpha: the colour masks are not looked at";
  static const std::map<std::string, TDifference> table = {
      {"pal1bg.bmp",
       {"a 1-bit palette other than (white, black) is ignored: bit 0 shows black, bit 1 white",
        [](const fs::path&, const TReference& r) { return IndexesAsBlackWhite(r); }}},
      {"rgb16.bmp", ShiftedUpRule(k555, 0xF8)},
      {"rgb16bfdef.bmp", ShiftedUpRule(k555, 0xF8)},
      {"rgb16-565.bmp", ShiftedUpRule(k565, 0xFC)},
      {"rgb16-565pal.bmp", ShiftedUpRule(k565, 0xFC)},
      {"rgb32bf.bmp", FileBytesRule(kBGRA, AsBGRX)},
      {"rgb32bf-abgr.bmp", FileBytesRule(kBGRA, AsBGRX)},
      {"rgb32bf-rgba.bmp", FileBytesRule(kBGRA, AsBGRX)},
      {"mmap_error.bmp", FileBytesRule("the pixel-data offset (54) points into the palette and is honoured as stored",
                                       AsPalette8AtStoredOffset)},
  };
  return table;
}

// Files we refuse where Pillow decodes, with the reason.
const std::map<std::string, std::string> kRefused = {
    {"clipboard.dib", "a .dib file is read with its 14-byte file header; this clipboard dump has none and fails"},
};

// The reference rendering of a suite file (a PNG named after the bitmap; a
// run-length coded file shares the rendering of its uncompressed twin).
std::string ReferenceRendering(const fs::path& file) {
  std::string stem = file.stem().string();
  fs::path ref = kSuite / "html" / (stem + ".png");
  if (!fs::exists(ref) && stem.find("rle") != std::string::npos)
    ref = kSuite / "html" / (stem.replace(stem.find("rle"), 3, "") + ".png");
  return fs::exists(ref) ? ref.string() : std::string();
}

std::vector<fs::path> GoodFiles() {
  std::vector<fs::path> files = FilesIn(kSuite / "g", {".bmp"});
  // The other collections, without their copy of the suite.
  for (const char* dir : {"pillow", "wuffs"})
    for (auto& f : FilesIn(CorpusDir() / dir, {".bmp", ".dib"}))
      if (f.string().find("/bmp/") == std::string::npos) files.push_back(f);
  return files;
}

// Every good file and, where there is one, its reference rendering: one
// Pillow run decodes them all. Items 2i and 2i+1 belong to file i.
const std::vector<std::string>& PillowGroup() {
  static const std::vector<std::string> group = [] {
    std::vector<std::string> items;
    for (const fs::path& f : GoodFiles()) {
      items.push_back(f.string() + (f.filename() == "pal1bg.bmp" ? "#raw" : ""));
      const std::string ref = f.parent_path() == kSuite / "g" ? ReferenceRendering(f) : std::string();
      items.push_back(ref.empty() ? f.string() : ref);
    }
    return items;
  }();
  return group;
}

class BMPGoodFile : public ::testing::TestWithParam<fs::path> {};

TEST_P(BMPGoodFile, DecodesLikePillowOrTheReferenceOrByItsListedRule) {
  const fs::path& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const auto files = GoodFiles();
  const size_t index = size_t(std::find(files.begin(), files.end(), file) - files.begin());
  const TReference pillow = PillowReference(PillowGroup(), 2 * index);
  const TReference rendering = PillowReference(PillowGroup(), 2 * index + 1);
  const std::string name = file.filename().string();

  TLoadResult r;
  LoadInto(file, r, [](TIOParamsVals&) {});
  ASSERT_FALSE(r.threw);
  if (const auto refused = kRefused.find(name); refused != kRefused.end()) {
    EXPECT_TRUE(r.aborted) << "listed as refused (" << refused->second << ") but decodes now";
    return;
  }
  if (file.parent_path() == kSuite / "g") {
    ASSERT_FALSE(r.aborted) << "a good file of the suite failed";
  }
  if (r.aborted) {
    EXPECT_FALSE(pillow.ok) << "we fail where Pillow decodes";
    return;
  }
  if (!pillow.ok) return;  // Pillow refuses a file we read: nothing to compare with
  const TRGBAImage ours = ToRGBA(r.bitmap);
  if (const auto listed = Differences().find(name); listed != Differences().end()) {
    const TRGBAImage expected = listed->second.expected(file, pillow);
    ASSERT_FALSE(expected.Empty()) << "the rule's expected image could not be made";
    const TCompare byRule = Compare(ours, expected, false);
    EXPECT_TRUE(byRule.Equal()) << "rule: " << listed->second.why << "; " << Describe(byRule) << "; "
                                << KeepMismatch("bmp", file, ours, expected);
    return;
  }
  const TCompare vsPillow = Compare(ours, pillow.image, false);
  const TCompare vsRef = Compare(ours, rendering.image, false);
  EXPECT_TRUE(vsPillow.Equal() || vsRef.Equal()) << "Pillow: " << Describe(vsPillow) << "; reference: "
                                                 << Describe(vsRef) << "; "
                                                 << KeepMismatch("bmp", file, ours, pillow.image);
}

INSTANTIATE_TEST_SUITE_P(Corpus, BMPGoodFile, ::testing::ValuesIn(CorpusCases(GoodFiles())), FileCaseName);

TEST(BMPConformance, CorpusHoldsTheGoodFiles) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus("bmpsuite"));
  // bmpsuite's g/ folder and the other collections hold 50 today.
  EXPECT_GE(GoodFiles().size(), 45u);
}

// Bad files: those our rules cannot decode set the Aborting flag; the rest
// decode to a defined image under the rules that accept them.
const std::map<std::string, std::string> kBadAccepted = {
    {"badbitssize.bmp", "biSizeImage is not used for uncompressed data"},
    {"baddens1.bmp", "an odd resolution is only a resolution"},
    {"baddens2.bmp", "an odd resolution is only a resolution"},
    {"badfilesize.bmp", "the file-size field only bounds run-length data"},
    {"badheadersize.bmp", "any header size other than 12 selects the Windows layout"},
    {"badpalettesize.bmp", "biClrUsed above 256 counts as 0 (a full palette)"},
    {"badplanes.bmp", "the planes field is ignored"},
    {"badrle.bmp", "run-length pixels past the row end are dropped"},
    {"badrlebis.bmp", "a delta past the last row ends the decoding"},
    {"badrleter.bmp", "a delta past the last row ends the decoding"},
    {"badrle4.bmp", "4-bit run-length pixels past the row end are dropped"},
    {"badrle4bis.bmp", "a delta past the last row ends the decoding"},
    {"badrle4ter.bmp", "a delta past the last row ends the decoding"},
    {"pal8badindex.bmp", "indexes beyond the palette show black"},
    {"rgb16-880.bmp", "the 16-bit mask formula gives what it gives"},
    {"rletopdown.bmp", "top-down run-length data is decoded top row first"},
};

class BMPBadFile : public ::testing::TestWithParam<fs::path> {};

TEST_P(BMPBadFile, FailsOrDecodesByAListedRule) {
  const fs::path& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  TLoadResult r;
  LoadInto(file, r, [](TIOParamsVals&) {});
  EXPECT_FALSE(r.threw);
  if (const auto accepted = kBadAccepted.find(file.filename().string()); accepted != kBadAccepted.end()) {
    EXPECT_FALSE(r.aborted) << accepted->second;
    EXPECT_FALSE(r.bitmap.IsEmpty()) << accepted->second;
  } else {
    EXPECT_TRUE(r.aborted) << "a bad file decoded without a failure";
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, BMPBadFile, ::testing::ValuesIn(CorpusCases(FilesIn(kSuite / "b", {".bmp"}))),
                         FileCaseName);

class BMPQuestionableFile : public ::testing::TestWithParam<fs::path> {};

// Questionable files may decode or fail; they never throw or crash.
TEST_P(BMPQuestionableFile, NeverThrows) {
  const fs::path& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  TLoadResult r;
  LoadInto(file, r, [](TIOParamsVals& p) { p.fBMP_HandleTransparency = true; });
  EXPECT_FALSE(r.threw);
  EXPECT_TRUE(r.aborted || !r.bitmap.IsEmpty()) << "neither a failure nor an image";
}

INSTANTIATE_TEST_SUITE_P(Corpus, BMPQuestionableFile,
                         ::testing::ValuesIn(CorpusCases(FilesIn(kSuite / "q", {".bmp"}))), FileCaseName);

}  // namespace
}  // namespace glassmere::testing
