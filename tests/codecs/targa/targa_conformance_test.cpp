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

class TGASample : public ::testing::TestWithParam<fs::path> {};

TEST_P(TGASample, MatchesPillowOrListedDifference) { CheckCorpusCase(CorpusFiles(), GetParam(), kDifferences, "tga"); }

INSTANTIATE_TEST_SUITE_P(Corpus, TGASample, ::testing::ValuesIn(test_support::CorpusCases(CorpusFiles())),
                         test_support::FileCaseName);

TEST(TGAConformance, CorpusHoldsTheSamples) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus("pillow"));
  EXPECT_GE(CorpusFiles().size(), 30u);
}

// Every prefix of every sample loads from memory without a crash.
TEST(TGAConformance, PrefixesNeverCrash) {
  const auto files = CorpusFiles();
  GLASSMERE_REQUIRE(files.empty() ? "no Targa samples under " + kCorpus.string() : std::string());
  SweepPrefixes(files, 80, 18, [](TImageIO& io, TStream& s, const fs::path&) { io.LoadFromStreamTGA(s); });
}

}  // namespace
}  // namespace glassmere::testing
