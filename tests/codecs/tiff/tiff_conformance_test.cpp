// The TIFF reader over the sample collections, one test per file: each file
// decodes like Pillow (libtiff beneath it) unless listed below with the
// reason; a file Pillow cannot read is compared with the reference PNG that
// sits beside it, when there is one. No prefix of a sample crashes the
// reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "codecs/pcx/sample_conformance.h"

namespace glassmere::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = test_support::CorpusDir();

enum class TExpect {
  Equal,      // loads and equals Pillow's decode (or the reference PNG)
  Differs,    // loads and differs, for the listed reason
  OursOnly,   // we read it; Pillow refuses it and there is no reference image
  Refused,    // we refuse it with a reason; Pillow reads it (or a reference PNG shows it)
  BothFail,   // neither we nor Pillow read it
};

struct TKnown {
  TExpect expect;
  const char* reason;
};

// Files that do not simply equal Pillow's decode.
const std::map<std::string, TKnown>& KnownDifferences() {
  static const std::map<std::string, TKnown> table = {
      {"minisblack-1c-16b.tiff",
       {TExpect::Differs, "16-bit gray shows the high byte of each sample; Pillow clips the 16-bit value at 255"}},
      {"ojpeg_chewey_subsamp21_multi_strip.tiff",
       {TExpect::Differs, "old-style JPEG: libjpeg upsamples the chroma smoothly, libtiff repeats it (colours within 14)"}},
      {"ojpeg_single_strip_no_rowsperstrip.tiff",
       {TExpect::Differs, "old-style JPEG: smooth chroma upsampling against libtiff's repetition (within 29)"}},
      {"ojpeg_zackthecat_subsamp22_single_strip.tiff",
       {TExpect::Differs, "old-style JPEG: smooth chroma upsampling against libtiff's repetition (within 29)"}},
      {"zackthecat.tif",
       {TExpect::Differs, "old-style JPEG: smooth chroma upsampling against libtiff's repetition (within 29)"}},
      {"smallliz.tif",
       {TExpect::Differs, "old-style JPEG: smooth chroma upsampling against libtiff's repetition (within 34)"}},
      {"ycbcr-cat.tif",
       {TExpect::Differs, "YCbCr 2 x 2 without JPEG: two pixels one level apart, libtiff converts through its "
                          "ReferenceBlackWhite tables, we with the fixed coefficients rounded"}},
      {"webp_lossless_rgba_alpha_fully_opaque.tif", {TExpect::Refused, "WebP compression (50001) is not supported"}},
      {"odd_ifd_bigtiff.tif", {TExpect::Refused, "BigTIFF (64-bit offsets) is not supported"}},
      {"flower-minisblack-little-endian.tif",
       {TExpect::Refused, "32-bit integer gray samples are not converted (Pillow reads them as mode I)"}},
      {"flower-ycbcr-contig-08_h4v4.tiff",
       {TExpect::Differs, "YCbCr 4 x 4 without JPEG: 16 pixels one level from the reference PNG (rounding)"}},
      {"minisblack-2c-8b-alpha.tiff",
       {TExpect::OursOnly, "gray with alpha in 2 samples; Pillow refuses the layout (the reader's alpha tests cover it)"}},
      {"testfax3_bug54_1dnoEOL.tif",
       {TExpect::OursOnly, "T.4 one-dimensional rows without end-of-line codes; libtiff stops at row 0 with a buffer "
                           "overflow, we decode the page"}},
      {"testfax3_bug_513.tiff", {TExpect::OursOnly, "damaged T.4 data that libtiff refuses; we decode what we can"}},
      {"logluv-3c-16b.tiff", {TExpect::BothFail, "LogLuv compression (34676)"}},
      {"NeXT.tif", {TExpect::BothFail, "NeXT 2-bit RLE compression (32766)"}},
      {"thunderscan.tif", {TExpect::BothFail, "ThunderScan compression (32809)"}},
      {"test_float64_predictor2_be_lzw.tif", {TExpect::BothFail, "64-bit floating-point samples"}},
      {"test_float64_predictor2_le_lzw.tif", {TExpect::BothFail, "64-bit floating-point samples"}},
      {"flower-minisblack-big-endian.tif", {TExpect::BothFail, "32-bit integer gray samples"}},
      {"flower-rgb-contig-big-endian.tif", {TExpect::BothFail, "32-bit integer RGB samples"}},
      {"flower-rgb-contig-little-endian.tif", {TExpect::BothFail, "32-bit integer RGB samples"}},
      {"flower-rgb-planar-big-endian.tif", {TExpect::BothFail, "32-bit integer RGB samples"}},
      {"flower-rgb-planar-little-endian.tif", {TExpect::BothFail, "32-bit integer RGB samples"}},
  };
  return table;
}

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* sub : {"libtiff-test/test/images", "tifflibrary/tests/Assets"})
    for (auto& f : FilesIn(kCorpus / sub, {".tif", ".tiff"})) files.push_back(f);
  return files;
}

// Samples that hold the same picture as another file in another layout.
const std::map<std::string, std::string> kSameImageAs = {{"cramps-tile.tif", "cramps.png"}};

// Pillow's decode of the sample (one Pillow run serves the suite).
TRGBAImage PillowImage(const fs::path& file) {
  static const std::vector<fs::path> files = CorpusFiles();
  static const std::vector<std::string> items = [] {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.string());
    return out;
  }();
  const size_t index = size_t(std::find(files.begin(), files.end(), file) - files.begin());
  return index < files.size() ? test_support::PillowReference(items, index).image : TRGBAImage{};
}

// The reference: Pillow's decode, or the PNG beside the file (or the one
// the table names) when Pillow cannot read it.
TRGBAImage Reference(const fs::path& file) {
  TRGBAImage pil = PillowImage(file);
  if (!pil.rgba.empty()) return pil;
  fs::path png = file;
  png.replace_extension(".png");
  if (const auto same = kSameImageAs.find(file.filename().string()); same != kSameImageAs.end())
    png = file.parent_path() / same->second;
  if (!fs::exists(png)) return pil;
  return test_support::PillowReference({png.string()}, 0).image;
}

class TiffSample : public ::testing::TestWithParam<fs::path> {};

TEST_P(TiffSample, DecodesLikeTheReference) {
  const fs::path file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const std::string name = file.filename().string();
  TLoadResult r;
  LoadInto(file, r, [](TIOParamsVals&) {});
  ASSERT_FALSE(r.threw);
  const TRGBAImage ref = Reference(file);
  const TRGBAImage ours = ToRGBA(r.bitmap);
  const TCompare c = Compare(ours, ref, true);
  const auto known = KnownDifferences().find(name);
  const TExpect expect = known != KnownDifferences().end() ? known->second.expect : TExpect::Equal;
  switch (expect) {
    case TExpect::Equal:
      EXPECT_FALSE(r.aborted);
      ASSERT_FALSE(ref.rgba.empty()) << "no reference decode; list the file with its reason";
      EXPECT_TRUE(c.Equal()) << Describe(c) << "; " << test_support::KeepMismatch("tiff", file, ours, ref);
      break;
    case TExpect::Differs:
      EXPECT_FALSE(r.aborted);
      EXPECT_FALSE(c.Equal()) << "listed as differing but matches now; drop it from the table";
      break;
    case TExpect::OursOnly:
      EXPECT_FALSE(r.aborted);
      EXPECT_FALSE(r.bitmap.IsEmpty());
      EXPECT_TRUE(ref.rgba.empty()) << "a reference exists now; compare the file instead";
      break;
    case TExpect::Refused:
      EXPECT_TRUE(r.aborted) << "listed as refused but loads now; compare it instead";
      EXPECT_FALSE(ref.rgba.empty());
      break;
    case TExpect::BothFail:
      EXPECT_TRUE(r.aborted);
      EXPECT_TRUE(PillowImage(file).rgba.empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, TiffSample, ::testing::ValuesIn(test_support::CorpusCases(CorpusFiles())),
                         test_support::FileCaseName);

TEST(TiffConformance, PrefixesNeverCrash) {
  std::vector<fs::path> small;
  for (const auto& f : CorpusFiles())
    if (fs::file_size(f) < 120000) small.push_back(f);
  if (small.empty()) GLASSMERE_REQUIRE(test_support::MissingCorpus("libtiff-test"));
  SweepPrefixes(small, 24, 8, [](TImageIO& io, TStream& s, const fs::path&) { io.LoadFromStreamTIFF(s); });
}

}  // namespace
}  // namespace glassmere::testing
