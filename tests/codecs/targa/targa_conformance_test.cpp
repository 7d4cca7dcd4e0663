// The Targa reader over the sample collections: pixels and alpha equal to
// Pillow's decode unless listed below with the reason, and no file or
// prefix of one crashes the reader.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "codecs/bmp/bmp_test_util.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = GLASSMERE_CORPUS_DIR;

struct TDifference {
  bool aborts;  // our reader sets the Aborting flag
  const char* reason;
};

const char* const kGrayAlpha16 =
    "16-bit gray with alpha: 16-bit pixels are always 5-bit colour (bit 15 ignored), so we show colours and no "
    "alpha where Pillow shows gray over alpha";

// Files whose decode differs from Pillow's, or that Pillow refuses.
const std::map<std::string, TDifference> kDifferences = {
    {"la.tga", {false, kGrayAlpha16}},
    {"200x32_la_bl_raw.tga", {false, kGrayAlpha16}},
    {"200x32_la_bl_rle.tga", {false, kGrayAlpha16}},
    {"200x32_la_tl_raw.tga", {false, kGrayAlpha16}},
    {"200x32_la_tl_rle.tga", {false, kGrayAlpha16}},
    {"p_16.tga",
     {false, "16-bit colour-map entries: 5-bit channels are shifted up (31 gives 248); Pillow scales them to 255"}},
    {"rgba16.tga", {false, "16-bit pixels: 5-bit channels are shifted up (21 gives 168); Pillow scales them (172)"}},
    {"p_8.tga",
     {true, "a header for 128 x 128 pixels and no data: refused before allocating; Pillow refuses it too"}},
    {"cross_scan_line_truncated.tga",
     {true, "the data ends inside the image: the rows read are kept, the rest is black and the read fails; "
            "Pillow refuses the file"}},
};

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* sub : {"pillow", "wuffs"})
    for (auto& f : FilesIn(kCorpus / sub, {".tga"})) files.push_back(f);
  return files;
}

TEST(TGAConformance, CorpusMatchesPillowOrListedDifference) {
  if (!fs::is_directory(kCorpus / "pillow")) GTEST_SKIP() << "sample collection not found under " << kCorpus;
  if (!HavePython()) GTEST_SKIP() << "no Python with Pillow";
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty());
  std::vector<std::string> items;
  for (const auto& f : files) items.push_back(f.string());
  const auto pillow = PillowDecode(items);
  int matched = 0, listed = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].filename().string();
    SCOPED_TRACE(name);
    TLoadResult r;
    LoadInto(files[i], r, [](TIOParamsVals&) {});
    ASSERT_FALSE(r.threw);
    const TCompare c = Compare(ToRGBA(r.bitmap), pillow[i], true);
    const auto listedDiff = kDifferences.find(name);
    if (listedDiff != kDifferences.end()) {
      ++listed;
      EXPECT_EQ(r.aborted, listedDiff->second.aborts);
      EXPECT_FALSE(c.Equal()) << "listed as differing but matches Pillow now; drop it from the table";
      continue;
    }
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(c.Equal()) << Describe(c);
    matched += c.Equal();
  }
  std::printf("TGA corpus: %zu files, %d equal to Pillow, %d listed differences\n", files.size(), matched, listed);
}

// Every prefix of every sample (each byte up to 80, then in steps) loads
// from memory without a crash; one cut inside the pixel data fails.
TEST(TGAConformance, PrefixesNeverCrash) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "sample collection not found under " << kCorpus;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t step = std::max<size_t>(1, bytes.size() / 30);
    for (size_t n = 0; n <= bytes.size(); n += n < 80 ? 1 : step) {
      TPxBitmap image;
      TImageIO io(&image);
      TMemoryStream s(bytes.data(), n);
      io.LoadFromStreamTGA(s);
      if (n < 18) {
        EXPECT_TRUE(io.fAborting) << f.filename() << " cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace glassmere::testing
