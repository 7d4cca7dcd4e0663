// The PCX reader over the sample collections: every file decodes like
// Pillow unless listed below with the reason, and no file or prefix of one
// crashes the reader.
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
  bool aborts;         // our reader sets the Aborting flag
  const char* reason;  // why our result differs from Pillow's
};

// Files whose decode differs from Pillow's, or that Pillow refuses.
const std::map<std::string, TDifference> kDifferences = {
    {"01r_00.pcx",
     {false, "8 bits with 708 bytes after the header: too short for the 256-colour palette, so every colour is "
             "black; Pillow refuses the file as truncated"}},
    {"ossfuzz-4836216264589312.pcx",
     {true, "encoding byte 32 is neither 0 nor 1, so the header is refused; Pillow refuses it as truncated"}},
    {"p_4_planes.pcx",
     {false, "16 colours in four planes with 2 bytes per line for 1 pixel: each plane line is bytes-per-line long, so "
            "the planes give index 3 (red); Pillow packs the planes at the pixel width and gets index 5"}},
};

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* sub : {"pillow", "wuffs"})
    for (auto& f : FilesIn(kCorpus / sub, {".pcx", ".dcx"})) files.push_back(f);
  return files;
}

TEST(PCXConformance, CorpusMatchesPillowOrListedDifference) {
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
    EXPECT_FALSE(r.bitmap.HasAlphaChannel()) << "PCX carries no transparency";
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
  std::printf("PCX/DCX corpus: %zu files, %d equal to Pillow, %d listed differences\n", files.size(), matched,
              listed);
}

// Every prefix of every sample (each byte up to the header's end and past
// it, then in steps) loads without a crash, from memory.
TEST(PCXConformance, PrefixesNeverCrash) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "sample collection not found under " << kCorpus;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool dcx = f.extension() == ".dcx";
    const size_t step = std::max<size_t>(1, bytes.size() / 40);
    for (size_t n = 0; n <= bytes.size(); n += n < 160 ? 1 : step) {
      TPxBitmap image;
      TImageIO io(&image);
      TMemoryStream s(bytes.data(), n);
      if (dcx)
        io.LoadFromStreamDCX(s);
      else
        io.LoadFromStreamPCX(s);
      if (n < 128) {
        EXPECT_TRUE(io.fAborting) << f.filename() << " cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace glassmere::testing
