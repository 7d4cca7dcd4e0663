// The PCX reader over the sample collections: every file decodes like
// Pillow unless listed below with the reason, and no file or prefix of one
// crashes the reader.
#include <gtest/gtest.h>

#include "codecs/pcx/sample_conformance.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

// The corpus root comes from the build-time macro GLASSMERE_CORPUS_DIR, and every sample path
// below is taken relative to it.
const fs::path kCorpus = GLASSMERE_CORPUS_DIR;

// Files whose decode differs from Pillow's, or that Pillow refuses.
const std::map<std::string, TListedDifference> kDifferences = {
    {"01r_00.pcx",
     {false, "8 bits with 708 bytes after the header: too short for the 256-colour palette, so every colour is "
             "black; Pillow refuses the file as truncated"}},
    {"ossfuzz-4836216264589312.pcx",
     {true, "encoding byte 32 is neither 0 nor 1, so the header is refused; Pillow refuses it as truncated"}},
    {"p_4_planes.pcx",
     {false, "16 colours in four planes with 2 bytes per line for 1 pixel: each plane line is bytes-per-line long, so "
             "the planes give index 3 (red); Pillow packs the planes at the pixel width and gets index 5"}},
};

// Gathers the .pcx and .dcx files from the pillow and wuffs subdirectories. The function runs
// again for each test, so the case list and the existence checks all read the directory as it
// stands at that moment.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* sub : {"pillow", "wuffs"})
    for (auto& f : FilesIn(kCorpus / sub, {".pcx", ".dcx"})) files.push_back(f);
  return files;
}

class PCXSample : public ::testing::TestWithParam<fs::path> {};

// CheckCorpusCase compares the file against kDifferences. For an empty path parameter the alpha
// check below is skipped.
TEST_P(PCXSample, MatchesPillowOrListedDifference) {
  CheckCorpusCase(CorpusFiles(), GetParam(), kDifferences, "pcx");
  if (GetParam().empty()) return;
  TLoadResult r;
  // The setup lambda leaves the parameters untouched, so the file loads with default options.
  LoadInto(GetParam(), r, [](TIOParamsVals&) {});
  EXPECT_FALSE(r.bitmap.HasAlphaChannel()) << "PCX carries no transparency";
}

INSTANTIATE_TEST_SUITE_P(Corpus, PCXSample, ::testing::ValuesIn(test_support::CorpusCases(CorpusFiles())),
                         test_support::FileCaseName);

// Requires the pillow samples to be present, then requires at least five sample files in total.
TEST(PCXConformance, CorpusHoldsTheSamples) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus("pillow"));
  EXPECT_GE(CorpusFiles().size(), 5u);
}

TEST(PCXConformance, PrefixesNeverCrash) {
  const auto files = CorpusFiles();
  // With no samples the test is gated by the message naming the missing directory; an empty string
  // lets it run.
  GLASSMERE_REQUIRE(files.empty() ? "no PCX samples under " + kCorpus.string() : std::string());
  // Only a return from each call is needed, since the lambda checks nothing. Files ending in .dcx
  // go to the DCX loader and every other file goes to the PCX loader.
  SweepPrefixes(files, 160, 128, [](TImageIO& io, TStream& s, const fs::path& f) {
    if (f.extension() == ".dcx")
      io.LoadFromStreamDCX(s);
    else
      io.LoadFromStreamPCX(s);
  });
}

}  // namespace
}  // namespace glassmere::testing
