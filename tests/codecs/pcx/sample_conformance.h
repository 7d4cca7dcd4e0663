// Shared by the PCX and Targa tests: a sweep of sample files against
// Pillow with a table of listed differences, a prefix sweep, and pixels as
// 0xRRGGBB values.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "codecs/bmp/bmp_test_util.h"

namespace glassmere::testing {

struct TListedDifference {
  bool aborts;         // our reader sets the Aborting flag
  const char* reason;  // why our result differs from Pillow's
};

// Loads file `index` of `files` through the I/O component and compares
// pixels and alpha with Pillow's decode (one Pillow run serves all files).
// A file in `differences` must still differ (and abort as listed); every
// other file must load and match.
inline void CheckSampleAgainstPillow(const std::vector<std::filesystem::path>& files, size_t index,
                                     const std::map<std::string, TListedDifference>& differences, const char* suite) {
  std::vector<std::string> items;
  for (const auto& f : files) items.push_back(f.string());
  const TRGBAImage pillow = test_support::PillowReference(items, index).image;
  const std::filesystem::path& file = files[index];
  TLoadResult r;
  LoadInto(file, r, [](TIOParamsVals&) {});
  ASSERT_FALSE(r.threw);
  const TRGBAImage ours = ToRGBA(r.bitmap);
  const TCompare c = Compare(ours, pillow, true);
  if (const auto diff = differences.find(file.filename().string()); diff != differences.end()) {
    EXPECT_EQ(r.aborted, diff->second.aborts) << diff->second.reason;
    EXPECT_FALSE(c.Equal()) << "listed as differing but matches Pillow now; drop it from the table";
    return;
  }
  EXPECT_FALSE(r.aborted);
  EXPECT_TRUE(c.Equal()) << Describe(c) << "; " << test_support::KeepMismatch(suite, file, ours, pillow);
}

// The case of a parameterised corpus suite: skips or fails (CI=true) when
// there is no corpus or Pillow, otherwise checks the file.
inline void CheckCorpusCase(const std::vector<std::filesystem::path>& files, const std::filesystem::path& file,
                            const std::map<std::string, TListedDifference>& differences, const char* suite) {
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const size_t index = size_t(std::find(files.begin(), files.end(), file) - files.begin());
  ASSERT_LT(index, files.size());
  CheckSampleAgainstPillow(files, index, differences, suite);
}

// Loads every prefix of every file from memory (each length below `dense`,
// then about 30 steps) with `load`; prefixes shorter than `minValid` must
// set the Aborting flag.
inline void SweepPrefixes(const std::vector<std::filesystem::path>& files, size_t dense, size_t minValid,
                          const std::function<void(TImageIO&, TStream&, const std::filesystem::path&)>& load) {
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t step = std::max<size_t>(1, bytes.size() / 30);
    for (size_t n = 0; n <= bytes.size(); n += n < dense ? 1 : step) {
      TPxBitmap image;
      TImageIO io(&image);
      TMemoryStream s(bytes.data(), n);
      load(io, s, f);
      if (n < minValid) {
        EXPECT_TRUE(io.fAborting) << f.filename() << " cut at " << n;
      }
    }
  }
}

// Pixels top row first as 0xRRGGBB.
inline std::vector<uint32_t> PixelValues(const TPxBitmap& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB c = b.GetPixelRGB(x, y);
      out.push_back((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b);
    }
  return out;
}

}  // namespace glassmere::testing
