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

const fs::path kCorpus = GLASSMERE_CORPUS_DIR;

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

// Entries whose decode differs from Pillow's, with the reason.
const std::map<std::string, std::string> kDifferences = {
    {"hopper_unexpected.ico#0",
     "the entry's size (16 x 32) stands when its width matches the header's; the colour rows then run short "
     "and the read fails (Pillow takes the header's 16 x 16)"},
    {"decompression_bomb.ico#0",
     "the entry's 16 x 16 wins over a header width of 2048 or more; Pillow takes the header's 65535 x 32767"},
    {"mask_1.cur#0", "a cursor's AND mask gives transparency; Pillow's cursor decode ignores it"},
    {"mask_L.cur#0", "a cursor's AND mask gives transparency; Pillow's cursor decode ignores it"},
    {"no_cursors.cur#0", "a directory without entries: index 0 lies outside it, so nothing is read or reported"},
};

TEST(ICOConformance, IconAndCursorEntriesAgreeWithPillow) {
  if (!HavePython()) GTEST_SKIP() << "no Python with Pillow";
  std::vector<fs::path> files;
  for (const char* dir : {"pillow", "wuffs", "rust-ico"})
    for (auto& f : FilesIn(kCorpus / dir, {".ico", ".cur"})) files.push_back(f);
  if (files.empty()) GTEST_SKIP() << "no sample collections under " << kCorpus;

  struct TCase {
    fs::path path;
    int index;
    bool png;
    bool cursor;
  };
  std::vector<TCase> cases;
  std::vector<std::string> items;
  for (const auto& f : files) {
    const bool cursor = f.extension() == ".cur";
    const auto dir = Directory(f);
    for (int i = 0; i < int(dir.size()); ++i) {
      // An entry of width 0 is reached only as the last entry.
      if (dir[size_t(i)].width == 0 && i != int(dir.size()) - 1) continue;
      if (cursor && dir.size() != 1) continue;  // Pillow picks its own entry of a cursor
      cases.push_back({f, i, dir[size_t(i)].png, cursor});
      const TEntryInfo& e = dir[size_t(i)];
      items.push_back(cursor ? f.string()
                             : f.string() + "#" + std::to_string(e.width != 0 ? e.width : 256) + "," +
                                   std::to_string(e.height != 0 ? e.height : 256) + "," + std::to_string(e.bitCount));
    }
    if (dir.empty()) {
      cases.push_back({f, 0, false, cursor});
      items.push_back(f.string());
    }
  }
  const auto pillow = PillowDecode(items);
  int equal = 0, pngEntries = 0, failedBoth = 0, listed = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    const std::string key = c.path.filename().string() + "#" + std::to_string(c.index);
    SCOPED_TRACE(key);
    TLoadResult r;
    LoadInto(c.path, r, [&](TIOParamsVals& p) {
      p.fICO_ImageIndex = c.index;
      p.fCUR_ImageIndex = c.index;
    });
    ASSERT_FALSE(r.threw);
    const bool pillowOk = !pillow[i].rgba.empty();
    pngEntries += c.png;
    if (kDifferences.count(key) != 0) {
      ++listed;
      continue;
    }
    if (r.aborted) {
      EXPECT_FALSE(pillowOk) << "we fail where Pillow decodes";
      ++failedBoth;
      continue;
    }
    const TCompare cmp = Compare(ToRGBA(r.bitmap), pillow[i], true);
    EXPECT_TRUE(cmp.Equal()) << Describe(cmp);
    equal += cmp.Equal();
  }
  std::printf("icons and cursors: %zu files, %zu entries compared: %d equal to Pillow, %d listed, %d PNG entries, "
              "%d failed by both\n",
              files.size(), cases.size(), equal, listed, pngEntries, failedBoth);
}

}  // namespace
}  // namespace glassmere::testing
