// The independent decoders the codec tests compare with (Pillow and
// ImageMagick), the sample corpus, and what a test does when one of them is
// missing: skip with the reason on a developer's machine, fail under CI=true.
//
// Reference decodes of a corpus suite are made by one Pillow run and kept in
// the build folder, so that each per-file test (one process each under
// ctest) reads its reference instead of starting Python again. A mismatch
// writes our decode and the reference as PAM files next to the build.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere::test_support {

// 8-bit RGBA, top row first.
struct TRGBAImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  bool Empty() const { return rgba.empty(); }
};

// Our bitmap as RGBA; the alpha channel, when there is one, fills alpha.
TRGBAImage ToRGBA(const TPxBitmap& bitmap);

// True when the environment says CI=true: then a missing oracle or corpus
// fails the test instead of skipping it.
bool UnderCI();

std::filesystem::path CorpusDir();
bool HaveCorpus();
// /usr/bin/python3 runs and imports Pillow (checked once per process).
bool HavePillow();
// /usr/bin/convert runs.
bool HaveConvert();

// The reason a prerequisite is missing, or empty when it is present.
std::string MissingCorpus(const std::filesystem::path& sub = {});
std::string MissingPillow();
std::string MissingConvert();

// For an oracle step inside a larger test: true when the oracle is there
// (`missing` is empty). Otherwise the step is left out with a note, and under
// CI=true the test fails.
bool OracleAvailable(const std::string& missing);

// Regular files under dir (recursively) whose extension, lower-cased, is
// one of exts; sorted.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& dir, const std::vector<std::string>& exts);

// What Pillow made of one item.
struct TReference {
  bool ok = false;
  std::string mode;    // Pillow's mode before conversion ("P", "RGB", "CMYK"...)
  std::string error;   // the exception's name when !ok
  TRGBAImage image;    // converted to RGBA, or the raw bytes for a "raw" item
  std::vector<uint8_t> raw;  // im.tobytes() in the original mode, for "raw" items
  // The layers Pillow lists (documents with layers): x0, y0, x1, y1 each.
  std::vector<std::array<int, 4>> layerBoxes;
};

// An item is a file path with an optional "#options" suffix:
//   #frame=N        seek to frame N first
//   #ico=W,H,BPP    the icon entry of that size and bit count
//   #raw            also keep the bytes in the original mode
//   #high8          raw holds the high 8 bits of each sample (16-bit modes
//                   shifted down), at most three channels; RGBA is made of them
// The whole group is decoded on the first call (one Python run for every
// item not yet in the build folder's cache) and cached by path, size and
// modification time.
TReference PillowReference(const std::vector<std::string>& group, size_t index);

// Pillow's reference of `file`, one of the files of a corpus suite (each
// asked for as path + suffix, "#raw" for example); not ok when the file is
// not among them.
TReference PillowReferenceAmong(const std::vector<std::filesystem::path>& files, const std::filesystem::path& file,
                                const std::string& suffix = "");

// ImageMagick's decode of one frame ("file[frame]") as 8-bit RGBA, gray
// files too; empty when convert fails.
TRGBAImage ConvertDecode(const std::filesystem::path& file, int frame = 0, const std::string& extraOptions = "");

// How two decodes compare: sizes, colour of the pixels both show (alpha
// above 0 in both when withAlpha), alpha, and the largest channel difference.
struct TCompare {
  bool sameSize = false;
  int64_t colourDiffs = 0;
  int64_t alphaDiffs = 0;
  int maxDiff = 0;
  bool Equal() const { return sameSize && colourDiffs == 0 && alphaDiffs == 0; }
  bool Within(int tolerance) const { return sameSize && maxDiff <= tolerance; }
};
TCompare Compare(const TRGBAImage& ours, const TRGBAImage& reference, bool withAlpha, int tolerance = 0);
std::string Describe(const TCompare& c);

// Writes ours and the reference as PAM files under
// <build>/tests/oracle-mismatches/<suite>/ and returns a line naming them,
// for the failure message.
std::string KeepMismatch(const std::string& suite, const std::filesystem::path& file, const TRGBAImage& ours,
                         const TRGBAImage& reference);

// The corpus files of a parameterised suite. When there are none (no
// corpus), one empty path stands in, so that the suite still runs one case
// that reports the missing corpus (a skip, or a failure under CI=true).
std::vector<std::filesystem::path> CorpusCases(std::vector<std::filesystem::path> files);
// Empty for a real file; for the stand-in, why there is no file.
std::string MissingCorpusFile(const std::filesystem::path& file);
// A test name made of the file's name (letters, digits and '_').
std::string FileCaseName(const ::testing::TestParamInfo<std::filesystem::path>& info);

}  // namespace glassmere::test_support

// Skips the test with the reason when `missing` is not empty, or fails it
// under CI=true, where every oracle and the corpus must be present.
#define GLASSMERE_REQUIRE(missing)                                                  \
  do {                                                                              \
    const std::string glassmere_missing_ = (missing);                               \
    if (!glassmere_missing_.empty()) {                                              \
      if (::glassmere::test_support::UnderCI()) FAIL() << glassmere_missing_ << " (CI=true requires it)"; \
      GTEST_SKIP() << glassmere_missing_;                                           \
    }                                                                               \
  } while (false)

#define GLASSMERE_REQUIRE_PILLOW() GLASSMERE_REQUIRE(::glassmere::test_support::MissingPillow())
#define GLASSMERE_REQUIRE_CONVERT() GLASSMERE_REQUIRE(::glassmere::test_support::MissingConvert())
// For a case of CorpusCases: the stand-in empty path means no corpus.
#define GLASSMERE_REQUIRE_CORPUS_FILE(file) GLASSMERE_REQUIRE(::glassmere::test_support::MissingCorpusFile(file))
