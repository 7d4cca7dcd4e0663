// The Targa reader over the sample collections: pixels and alpha equal to
// Pillow's decode unless listed below with the reason, and no file or
// prefix of one crashes the reader.
#include <gtest/gtest.h>

#include "codecs/pcx/sample_conformance.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = GLASSMERE_CORPUS_DIR;

// Files whose decode differs from Pillow's, or that Pillow refuses.
const std::map<std::string, TListedDifference> kDifferences = {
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
  CheckSamplesAgainstPillow(files, kDifferences, "TGA samples");
}

// Every prefix of every sample loads from memory without a crash.
TEST(TGAConformance, PrefixesNeverCrash) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "sample collection not found under " << kCorpus;
  SweepPrefixes(files, 80, 18, [](TImageIO& io, TStream& s, const fs::path&) { io.LoadFromStreamTGA(s); });
}

}  // namespace
}  // namespace glassmere::testing
