// The icon and cursor readers over the sample collections: every entry of
// every icon decodes like Pillow's decode of that entry (colour where both
// show the pixel, and alpha), cursors likewise.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "codecs/bmp/bmp_test_util.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

struct TEntryInfo {
  int width = 0;  // 0: 256 or more
  int height = 0;
  int bitCount = 0;
  bool png = false;
};

// The directory of an icon or cursor file, read independently of the
// reader under test.
std::vector<TEntryInfo> Directory(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<TEntryInfo> out;
  if (d.size() < 6 || d[0] != 0 || d[1] != 0) return out;
  const int count = d[4] | d[5] << 8;
  for (int i = 0; i < count && 6 + 16 * size_t(i) + 16 <= d.size(); ++i) {
    const uint8_t* e = &d[6 + 16 * size_t(i)];
    const uint32_t offset = uint32_t(e[12] | e[13] << 8 | e[14] << 16 | uint32_t(e[15]) << 24);
    TEntryInfo info;
    info.width = e[0];
    info.height = e[1];
    info.bitCount = e[6] | e[7] << 8;
    info.png = offset + 8 <= d.size() && d[offset] == 0x89 && d[offset + 1] == 'P';
    out.push_back(info);
  }
  return out;
}

// One case per entry Pillow can be asked for: the file's path with "#N"
// for entry N. An entry of width 0 is reached only as the last entry; of a
// cursor only a single entry, since Pillow picks its own entry of a cursor.
std::vector<fs::path> EntryCases() {
  std::vector<fs::path> cases;
  for (const char* dir : {"pillow", "wuffs", "rust-ico"})
    for (auto& f : FilesIn(test_support::CorpusDir() / dir, {".ico", ".cur"})) {
      const auto entries = Directory(f);
      const bool cursor = f.extension() == ".cur";
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].width == 0 && i + 1 != entries.size()) continue;
        if (cursor && entries.size() != 1) continue;
        cases.emplace_back(f.string() + "#" + std::to_string(i));
      }
      if (entries.empty()) cases.emplace_back(f.string() + "#0");
    }
  return cases;
}

// The Pillow item of a case: the icon entry of that size and bit count.
std::string PillowItem(const fs::path& entryCase) {
  const std::string text = entryCase.string();
  const fs::path file = text.substr(0, text.rfind('#'));
  const size_t index = std::stoul(text.substr(text.rfind('#') + 1));
  const auto entries = Directory(file);
  if (file.extension() == ".cur" || index >= entries.size()) return file.string();
  const TEntryInfo& e = entries[index];
  return file.string() + "#ico=" + std::to_string(e.width != 0 ? e.width : 256) + "," +
         std::to_string(e.height != 0 ? e.height : 256) + "," + std::to_string(e.bitCount);
}

// Entries whose decode differs from Pillow's: the reason, and what our
// rule gives instead.
struct TDifference {
  const char* why;
  bool aborts;              // the read fails
  int width = 0, height = 0;  // the size our rule gives, when it reads
  bool opaqueWhereMasked = false;  // Pillow shows opaque what our mask makes transparent
};
const std::map<std::string, TDifference> kDifferences = {
    {"hopper_unexpected.ico#0",
     {"the entry's size (16 x 32) stands when its width matches the header's; the colour rows then run short "
      "and the read fails (Pillow takes the header's 16 x 16)",
      true}},
    {"decompression_bomb.ico#0",
     {"the entry's 16 x 16 wins over a header width of 2048 or more; Pillow takes the header's 65535 x 32767",
      false, 16, 16}},
    {"mask_1.cur#0", {"a cursor's AND mask gives transparency; Pillow's cursor decode ignores it", false, 0, 0, true}},
    {"mask_L.cur#0", {"a cursor's AND mask gives transparency; Pillow's cursor decode ignores it", false, 0, 0, true}},
    {"no_cursors.cur#0",
     {"a directory without entries: index 0 lies outside it, so nothing is read or reported", false}},
};

class ICOEntry : public ::testing::TestWithParam<fs::path> {};

TEST_P(ICOEntry, AgreesWithPillowOrByItsListedRule) {
  GLASSMERE_REQUIRE_CORPUS_FILE(GetParam());
  GLASSMERE_REQUIRE_PILLOW();
  static const std::vector<fs::path> cases = EntryCases();
  std::vector<std::string> group;
  for (const fs::path& c : cases) group.push_back(PillowItem(c));
  const size_t caseIndex = size_t(std::find(cases.begin(), cases.end(), GetParam()) - cases.begin());
  ASSERT_LT(caseIndex, cases.size());
  const test_support::TReference pillow = test_support::PillowReference(group, caseIndex);

  const std::string text = GetParam().string();
  const fs::path file = text.substr(0, text.rfind('#'));
  const int index = std::stoi(text.substr(text.rfind('#') + 1));
  TLoadResult r;
  LoadInto(file, r, [&](TIOParamsVals& p) {
    p.fICO_ImageIndex = index;
    p.fCUR_ImageIndex = index;
  });
  ASSERT_FALSE(r.threw);
  const TRGBAImage ours = ToRGBA(r.bitmap);
  const std::string key = file.filename().string() + "#" + std::to_string(index);
  if (const auto listed = kDifferences.find(key); listed != kDifferences.end()) {
    const TDifference& d = listed->second;
    EXPECT_EQ(r.aborted, d.aborts) << d.why;
    if (d.width != 0) {
      EXPECT_EQ(ours.width, d.width) << d.why;
      EXPECT_EQ(ours.height, d.height) << d.why;
    }
    if (d.opaqueWhereMasked) {
      // Where our mask keeps the pixel, the colours agree; the mask makes
      // some pixels transparent that Pillow shows opaque.
      const TCompare visible = Compare(ours, pillow.image, true);
      EXPECT_EQ(visible.colourDiffs, 0) << d.why;
      EXPECT_GT(visible.alphaDiffs, 0) << d.why << ": our mask made nothing transparent";
    }
    if (!d.aborts && d.width == 0 && !d.opaqueWhereMasked) EXPECT_TRUE(r.bitmap.IsEmpty()) << d.why;
    return;
  }
  if (r.aborted) {
    EXPECT_FALSE(pillow.ok) << "we fail where Pillow decodes";
    return;
  }
  const TCompare cmp = Compare(ours, pillow.image, true);
  EXPECT_TRUE(cmp.Equal()) << Describe(cmp) << "; " << test_support::KeepMismatch("ico", file, ours, pillow.image);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ICOEntry, ::testing::ValuesIn(test_support::CorpusCases(EntryCases())),
                         test_support::FileCaseName);

TEST(ICOConformance, CorpusHoldsTheIconsAndCursors) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus("pillow"));
  EXPECT_GE(EntryCases().size(), 20u);
}

}  // namespace
}  // namespace glassmere::testing
