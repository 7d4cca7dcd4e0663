// The bitmap reader over the sample suites: good files decode like the
// suite's reference renderings or like Pillow, questionable and bad files
// never crash, bad files fail or decode to a defined result.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "codecs/bmp/bmp_test_util.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = GLASSMERE_CORPUS_DIR;
const fs::path kSuite = kCorpus / "bmpsuite";

// Good files whose decode differs from both the reference rendering and
// Pillow, and why our rules give what they give.
const std::map<std::string, std::string> kGoodDifferences = {
    {"pal1bg.bmp", "a 1-bit palette other than (white, black) is ignored: bit 0 shows black, bit 1 white"},
    {"rgb16.bmp", "5-bit channels are shifted up, not scaled: 31 becomes 248, not 255"},
    {"rgb16bfdef.bmp", "5-bit channels are shifted up, not scaled: 31 becomes 248, not 255"},
    {"rgb16-565.bmp", "5- and 6-bit channels are shifted up, not scaled: 31 becomes 248, 63 becomes 252"},
    {"rgb16-565pal.bmp", "5- and 6-bit channels are shifted up, not scaled: 31 becomes 248, 63 becomes 252"},
    {"rgb32bf.bmp", "32-bit pixels are always blue, green, red, alpha: the colour masks are not looked at"},
};

std::vector<fs::path> SuiteFiles(const char* sub) { return FilesIn(kSuite / sub, {".bmp"}); }

TEST(BMPConformance, GoodFilesMatchReferenceOrPillow) {
  if (!fs::is_directory(kSuite / "g")) GTEST_SKIP() << "bmpsuite not found under " << kCorpus;
  if (!HavePython()) GTEST_SKIP() << "no Python with Pillow";
  const auto files = SuiteFiles("g");
  ASSERT_FALSE(files.empty());
  // The reference renderings are PNG files named after the bitmap; a
  // run-length coded file shares the rendering of its uncompressed twin.
  std::vector<std::string> items;
  for (const auto& f : files) {
    items.push_back(f.string());
    std::string stem = f.stem().string();
    fs::path ref = kSuite / "html" / (stem + ".png");
    if (!fs::exists(ref) && stem.find("rle") != std::string::npos)
      ref = kSuite / "html" / (stem.replace(stem.find("rle"), 3, "") + ".png");
    items.push_back(fs::exists(ref) ? ref.string() : std::string("-missing-"));
  }
  const auto pillow = PillowDecode(items);
  int matched = 0, listed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    SCOPED_TRACE(name);
    TLoadResult r;
    LoadInto(files[i], r, [](TIOParamsVals&) {});
    ASSERT_FALSE(r.threw);
    ASSERT_FALSE(r.aborted);
    const TRGBAImage ours = ToRGBA(r.bitmap);
    const TCompare vsPillow = Compare(ours, pillow[2 * i], false);
    const TCompare vsRef = Compare(ours, pillow[2 * i + 1], false);
    const bool equal = vsPillow.Equal() || vsRef.Equal();
    const auto reason = kGoodDifferences.find(name);
    if (reason != kGoodDifferences.end()) {
      ++listed;
      EXPECT_FALSE(equal) << "listed as differing but matches now; drop it from the table";
    } else {
      EXPECT_TRUE(equal) << "Pillow: " << Describe(vsPillow) << "; reference: " << Describe(vsRef);
      matched += equal;
    }
  }
  std::printf("bmpsuite g/: %zu files, %d equal to reference or Pillow, %d listed differences\n", files.size(),
              matched, listed);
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

TEST(BMPConformance, QuestionableAndBadFilesNeverCrash) {
  if (!fs::is_directory(kSuite / "b")) GTEST_SKIP() << "bmpsuite not found under " << kCorpus;
  int qDecoded = 0, qFailed = 0, bFailed = 0, bAccepted = 0;
  for (const auto& f : SuiteFiles("q")) {
    TLoadResult r;
    LoadInto(f, r, [](TIOParamsVals& p) { p.fBMP_HandleTransparency = true; });
    EXPECT_FALSE(r.threw) << f;
    (r.aborted ? qFailed : qDecoded)++;
  }
  for (const auto& f : SuiteFiles("b")) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    TLoadResult r;
    LoadInto(f, r, [](TIOParamsVals&) {});
    EXPECT_FALSE(r.threw);
    if (kBadAccepted.count(name) != 0) {
      EXPECT_FALSE(r.aborted);
      EXPECT_FALSE(r.bitmap.IsEmpty());
      ++bAccepted;
    } else {
      EXPECT_TRUE(r.aborted) << "a bad file decoded without a failure";
      ++bFailed;
    }
  }
  std::printf("bmpsuite q/: %d decoded, %d failed cleanly; b/: %d failed, %d accepted by our rules\n", qDecoded,
              qFailed, bFailed, bAccepted);
}

}  // namespace
}  // namespace glassmere::testing

namespace glassmere::testing {
namespace {

// Bitmaps of the other sample collections whose decode differs from
// Pillow's, with the reason.
const std::map<std::string, std::string> kOtherDifferences = {
    {"clipboard.dib", "a .dib file is read with its 14-byte file header; this clipboard dump has none and fails"},
    {"mmap_error.bmp", "the pixel-data offset (54) points into the palette and is honoured as stored"},
    {"rgb32bf-abgr.bmp", "32-bit pixels are always blue, green, red, alpha: the colour masks are not looked at"},
    {"rgb32bf-rgba.bmp", "32-bit pixels are always blue, green, red, alpha: the colour masks are not looked at"},
};

TEST(BMPConformance, OtherCollectionsAgreeWithPillow) {
  if (!HavePython()) GTEST_SKIP() << "no Python with Pillow";
  std::vector<fs::path> files;
  for (const char* dir : {"pillow", "wuffs"}) {
    for (auto& f : FilesIn(kCorpus / dir, {".bmp", ".dib"})) {
      // The suite's own files are covered above.
      if (f.string().find("/bmp/") == std::string::npos) files.push_back(f);
    }
  }
  if (files.empty()) GTEST_SKIP() << "no sample collections under " << kCorpus;
  std::vector<std::string> items;
  for (const auto& f : files) items.push_back(f.string());
  const auto pillow = PillowDecode(items);
  int equal = 0, listed = 0, failedBoth = 0, weFail = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    SCOPED_TRACE(files[i].string());
    TLoadResult r;
    LoadInto(files[i], r, [](TIOParamsVals&) {});
    ASSERT_FALSE(r.threw);
    const bool pillowOk = !pillow[i].rgba.empty();
    if (r.aborted) {
      (pillowOk ? weFail : failedBoth)++;
      if (pillowOk) {
        EXPECT_EQ(kOtherDifferences.count(name), 1u) << "we fail where Pillow decodes";
      }
      continue;
    }
    const TCompare c = Compare(ToRGBA(r.bitmap), pillow[i], false);
    if (kOtherDifferences.count(name) != 0) {
      ++listed;
      continue;
    }
    EXPECT_TRUE(!pillowOk || c.Equal()) << Describe(c);
    equal += c.Equal();
  }
  std::printf("pillow+wuffs bitmaps: %zu files, %d equal to Pillow, %d listed, %d failed by both, %d failed by us\n",
              files.size(), equal, listed, failedBoth, weFail);
}

}  // namespace
}  // namespace glassmere::testing
