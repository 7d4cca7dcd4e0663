// The sample JPEG 2000 files decoded by our reader and by Pillow (OpenJPEG
// beneath both), a truncation sweep and the damaged files.
#include <map>

#include "io/image_io.h"
#include "jpeg2000_test_util.h"

namespace glassmere {
namespace {

using namespace j2k_test;

// Where our result differs from Pillow's on purpose.
//   file                          Pillow                              ours
//   9bit.j2k                      rounds 9 bits to 8 (511 wraps to 0) keeps the 8 high bits
//   00r1_graya_la.jp2, crash-*    refuses sub-sampled components      enlarges them by repetition
//   invalid_header_length.jp2     its own box parser refuses the file OpenJPEG reads it
//   rgb_trns_ycbc.*, *_la         keeps the alpha component           alpha ignored (compared without)
enum class TRule { Exact, Rounded, OursOnly, BothFail };

const std::map<std::string, TRule>& Expectations() {
  static const std::map<std::string, TRule> rules = {
      {"16bit.cropped.j2k", TRule::Exact},
      {"16bit.cropped.jp2", TRule::Exact},
      {"9bit.j2k", TRule::Rounded},
      {"comment.jp2", TRule::Exact},
      {"issue_6194.j2k", TRule::Exact},
      {"rgb_trns_ycbc.j2k", TRule::Exact},
      {"rgb_trns_ycbc.jp2", TRule::Exact},
      {"test-card-lossless.jp2", TRule::Exact},
      {"test-card-lossy-tiled.jp2", TRule::Exact},
      {"zero_dpi.jp2", TRule::Exact},
      {"00r1_graya_la.jp2", TRule::OursOnly},
      {"crash-4fb027452e6988530aa5dabee76eecacb3b79f8a.j2k", TRule::OursOnly},
      {"crash-7d4c83eb92150fb8f1653a697703ae06ae7c4998.j2k", TRule::OursOnly},
      {"crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k", TRule::OursOnly},
      {"crash-d2c93af851d3ab9a19e34503626368b2ecde9c03.j2k", TRule::OursOnly},
      {"invalid_header_length.jp2", TRule::OursOnly},
      // Unknown enumerated colour space; bad ICC box; damaged or short headers.
      {"00r0_gray_l.jp2", TRule::BothFail},
      {"balloon_eciRGBv2_aware.jp2", TRule::BothFail},
      {"expected_to_read.jp2", TRule::BothFail},
      {"not_enough_data.jp2", TRule::BothFail},
      {"unbound_variable.jp2", TRule::BothFail},
      {"unknown_mode.j2k", TRule::BothFail},
      {"zero_height.j2k", TRule::BothFail},
  };
  return rules;
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(CorpusImages())) return files;
  for (const auto& e : std::filesystem::directory_iterator(CorpusImages())) {
    const std::string ext = e.path().extension().string();
    if (ext == ".jp2" || ext == ".j2k") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Largest difference between our buffer and Pillow's decode, or -1 when the
// shapes differ. `rounded`: Pillow rounds where we keep the high bits.
int Difference(const TPxBitmap& ours, const TPillowImage& pil, bool rounded) {
  if (ours.Width() != pil.width || ours.Height() != pil.height) return -1;
  int worst = 0;
  for (int y = 0; y < pil.height; ++y)
    for (int x = 0; x < pil.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int p = pil.At(x, y, pil.channels == 3 ? c : 0);
        const int o = Channel(ours, x, y, c);
        const bool roundedMatch = rounded && (p - o == 1 || (p == 0 && o == 255));
        if (p != o && !roundedMatch) worst = std::max(worst, std::abs(p - o));
      }
  return worst;
}

class J2000File : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(J2000File, MatchesPillowOrDiffersAsListed) {
  const auto& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const auto rule = Expectations().find(file.filename().string());
  ASSERT_NE(rule, Expectations().end()) << "new sample: add it to the table";
  TPxBitmap ours;
  TIOParamsVals params;
  const bool read = ReadJ2000Bytes(ReadFileBytes(file), ours, params);
  const TPillowImage pil = PillowImageOf(test_support::PillowReferenceAmong(CorpusFiles(), file, "#high8"));
  switch (rule->second) {
    case TRule::Exact:
    case TRule::Rounded:
      ASSERT_TRUE(read);
      ASSERT_FALSE(pil.pixels.empty());
      EXPECT_EQ(params.fWidth, pil.width);
      EXPECT_EQ(params.fSamplesPerPixel, pil.channels == 3 ? 3 : 1);
      EXPECT_EQ(Difference(ours, pil, rule->second == TRule::Rounded), 0);
      break;
    case TRule::OursOnly:
      EXPECT_TRUE(read);
      EXPECT_TRUE(pil.pixels.empty());
      EXPECT_EQ(ours.Width(), params.fWidth);
      break;
    case TRule::BothFail:
      EXPECT_FALSE(read);
      EXPECT_TRUE(pil.pixels.empty());
      EXPECT_TRUE(ours.IsEmpty()) << "a failed read leaves the buffer as it was";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, J2000File, ::testing::ValuesIn(test_support::CorpusCases(CorpusFiles())),
                         test_support::FileCaseName);

// Every file of the table is in the corpus, so no listed rule goes unchecked.
TEST(J2000Corpus, EveryListedSampleIsPresent) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus());
  const auto files = CorpusFiles();
  for (const auto& [name, rule] : Expectations())
    EXPECT_NE(std::find(files.begin(), files.end(), CorpusImages() / name), files.end()) << name;
}

// The sub-sampled sample files hold one gray sample stretched over the image.
TEST(J2000Corpus, SubsampledGrayIsEnlarged) {
  const auto file = CorpusImages() / "crash-ccca68ff40171fdae983d924e127a721cab2bd50.j2k";
  GLASSMERE_REQUIRE(std::filesystem::exists(file) ? std::string() : file.string() + " is missing");
  TPxBitmap ours;
  TIOParamsVals params;
  ASSERT_TRUE(ReadJ2000Bytes(ReadFileBytes(file), ours, params));
  ASSERT_EQ(ours.Width(), 32);
  // 24x24 steps: samples (0,0) (1,0) (0,1) (1,1) cover 24-pixel blocks.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(Channel(ours, x, y, 0), Channel(ours, x < 24 ? 0 : 24, y < 24 ? 0 : 24, 0)) << x << "," << y;
      ASSERT_EQ(Channel(ours, x, y, 0), Channel(ours, x, y, 2));
    }
}

// Every prefix of the samples either fails cleanly or yields an image of
// the declared size; none crashes (the sanitizer build checks the rest).
TEST(J2000Corpus, TruncationSweep) {
  const auto files = CorpusFiles();
  GLASSMERE_REQUIRE(files.empty() ? "no JPEG 2000 samples in the corpus" : std::string());
  int cuts = 0, refused = 0;
  for (const auto& file : files) {
    const auto bytes = ReadFileBytes(file);
    const size_t step = std::max<size_t>(1, bytes.size() / 40);
    for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : step)) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
      TPxBitmap b;
      TIOParamsVals params;
      const bool read = ReadJ2000Bytes(cut, b, params);
      ++cuts;
      if (!read) {
        ++refused;
        continue;
      }
      EXPECT_EQ(b.Width(), params.fWidth) << file.filename() << " cut at " << n;
      EXPECT_EQ(b.Height(), params.fHeight) << file.filename() << " cut at " << n;
    }
  }
  std::printf("JPEG 2000 truncation sweep: %d cuts, %d refused\n", cuts, refused);
}

// Through the I/O component: the file type follows the load method, a
// failure leaves fAborting set.
TEST(J2000Corpus, LoadMethodsSetFileType) {
  const auto good = CorpusImages() / "test-card-lossless.jp2";
  const auto bad = CorpusImages() / "not_enough_data.jp2";
  GLASSMERE_REQUIRE(std::filesystem::exists(good) && std::filesystem::exists(bad) ? std::string()
                                                                                  : "JPEG 2000 samples missing");
  TPxBitmap image;
  TImageIO io(&image);
  io.LoadFromFileJP2(good);
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fFileType, ftJP2);
  EXPECT_EQ(image.Width(), 640);
  EXPECT_EQ(io.Params().fDpiX, DefaultDpi());
  io.LoadFromFileJ2K(good);  // the content decides how it is read
  EXPECT_FALSE(io.fAborting);
  EXPECT_EQ(io.Params().fFileType, ftJ2K);
  io.LoadFromFile(bad);
  EXPECT_TRUE(io.fAborting);
}

}  // namespace
}  // namespace glassmere
