// Our renderings against Inkscape's. No rasteriser is a pixel-exact
// reference for metafiles (anti-aliasing and fonts differ), so drawings are
// compared as small grey thumbnails by compare_drawings.py, measuring the
// difference against the ink on either side; below 0.35 is "the same
// drawing".
//
// The two chart fixtures are compared with reference PNGs committed in
// reference/, made once by Inkscape from the fixtures' bytes (set
// GLASSMERE_WRITE_METAFILE_FIXTURES=DIR to write the fixtures out). The
// sample files of the corpus are compared with Inkscape run at test time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "chart_fixtures.h"
#include "support/file_bytes.h"
#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;
using test_support::Quote;
using test_support::RunCommand;

constexpr double kSameDrawing = 0.35;
// Thumbnails this many pixels wide: the layout of a drawing, not its
// anti-aliasing.
constexpr int kThumbnailWidth = 32;

// Skips (or fails under CI) when a tool the comparison needs is missing.
#define REQUIRE_TOOL(available, what) \
  GLASSMERE_REQUIRE((available) ? std::string() : std::string(what) + " is missing; comparison not run")

bool PythonWithPillow() {
  if (std::string(GLASSMERE_PYTHON).empty()) return false;
  int code = 0;
  RunCommand(Quote(GLASSMERE_PYTHON) + " -c 'import PIL, numpy' 2>/dev/null", code);
  return code == 0;
}

std::string Inkscape() {
  int code = 0;
  std::string path = RunCommand("command -v inkscape 2>/dev/null", code);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return code == 0 ? path : std::string();
}

class MetafileReference : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("glassmere_metafile_ref_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Converts with the command-line program; returns the PNG's path.
  fs::path Convert(const fs::path& input) {
    const fs::path out = dir_ / (input.filename().string() + ".png");
    int code = 0;
    const std::string log = RunCommand(Quote(GLASSMERE_CLI) + " convert " + Quote(input.string()) + " " +
                                           Quote(out.string()) + " 2>&1",
                                       code);
    EXPECT_EQ(code, 0) << log;
    return out;
  }

  // The measure of compare_drawings.py; -1 when it could not run.
  double Measure(const fs::path& ours, const fs::path& reference) {
    int code = 0;
    const std::string out = RunCommand(Quote(GLASSMERE_PYTHON) + " " +
                                           Quote(std::string(GLASSMERE_TEST_SOURCE_DIR) + "/io/metafile/compare_drawings.py") +
                                           " " + Quote(ours.string()) + " " + Quote(reference.string()) + " " +
                                           std::to_string(kThumbnailWidth),
                                       code);
    return code == 0 ? std::stod(out) : -1;
  }

  // Width and height of a PNG, read from its header.
  static std::pair<int, int> PngSize(const fs::path& png) {
    const auto bytes = test_support::ReadFileBytes(png);
    if (bytes.size() < 24) return {0, 0};
    auto be = [&](size_t at) { return int(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]); };
    return {be(16), be(20)};
  }

  fs::path dir_;
};

TEST_F(MetafileReference, ChartsLookLikeInkscapesDrawing) {
  REQUIRE_TOOL(PythonWithPillow(), "Python with Pillow and NumPy");
  const std::map<std::string, std::vector<uint8_t>> fixtures = {
      {"chart.emf", test_support::ChartEmf()},
      {"chart.wmf", test_support::ChartWmf()},
  };
  const char* writeTo = std::getenv("GLASSMERE_WRITE_METAFILE_FIXTURES");
  for (const auto& [name, bytes] : fixtures) {
    SCOPED_TRACE(name);
    const fs::path input = dir_ / name;
    test_support::WriteFileBytes(input, bytes);
    if (writeTo != nullptr) test_support::WriteFileBytes(fs::path(writeTo) / name, bytes);
    const fs::path ours = Convert(input);
    const fs::path reference = fs::path(GLASSMERE_TEST_SOURCE_DIR) / "io/metafile/reference" / (name + ".png");
    ASSERT_TRUE(fs::exists(reference)) << reference;
    EXPECT_EQ(PngSize(ours), PngSize(reference)) << "the reference was made at our own size";
    const double measure = Measure(ours, reference);
    ASSERT_GE(measure, 0) << "the comparison did not run";
    EXPECT_LT(measure, kSameDrawing);
  }
}

TEST_F(MetafileReference, TheChartsBlankBackgroundIsTransparent) {
  REQUIRE_TOOL(PythonWithPillow(), "Python with Pillow and NumPy");
  const fs::path input = dir_ / "chart.wmf";
  test_support::WriteFileBytes(input, test_support::ChartWmf());
  const fs::path png = Convert(input);
  // Pillow reads our PNG: a corner is transparent, the white ellipse's
  // centre is opaque white.
  int code = 0;
  const std::string out = RunCommand(
      Quote(GLASSMERE_PYTHON) + " -c " +
          Quote("from PIL import Image; im = Image.open('" + png.string() +
                "').convert('RGBA'); w, h = im.size; print(im.getpixel((2, 2)), im.getpixel((w * 1700 // 2000, h * 850 // 1200)))"),
      code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out, "(0, 0, 0, 0) (255, 255, 255, 255)\n");
}

// Corpus samples whose drawing differs from Inkscape's by more than the
// common bound, with the reason and the bound that holds for them.
const std::map<std::string, std::pair<double, const char*>> kKnownDifferences = {
    {"formula1.wmf",
     {0.5, "a 41-pixel-high formula of thin glyphs: our glyphs are drawn without smoothing, so their strokes are "
           "darker than Inkscape's grey ones"}},
};

TEST_F(MetafileReference, CorpusSamplesLookLikeInkscapesDrawing) {
  const fs::path corpus(GLASSMERE_CORPUS_DIR);
  REQUIRE_TOOL(fs::is_directory(corpus / "libuemf") || fs::is_directory(corpus / "libwmf-examples"),
               "the metafile samples of " + corpus.string());
  REQUIRE_TOOL(PythonWithPillow(), "Python with Pillow and NumPy");
  const std::string inkscape = Inkscape();
  REQUIRE_TOOL(!inkscape.empty(), "inkscape");
  // Our drawings first, at the size our rules give each sample.
  struct TSample {
    std::string name;
    fs::path input, ours, theirs;
    std::pair<int, int> size;
  };
  std::vector<TSample> samples;
  for (const char* folder : {"libuemf", "libwmf-examples"}) {
    for (const fs::path& input : test_support::FilesIn(corpus / folder, {".wmf", ".emf"})) {
      TSample s{input.filename().string(), input, Convert(input), {}, {}};
      s.theirs = dir_ / (s.name + ".inkscape.png");
      s.size = PngSize(s.ours);
      ASSERT_GT(s.size.first, 0) << s.name;
      samples.push_back(std::move(s));
    }
  }
  ASSERT_FALSE(samples.empty());
  // Inkscape draws every sample at our size in one session (its start-up
  // is most of the time of a single export), and one Python run measures
  // every pair.
  std::string actions, pairs;
  for (const TSample& s : samples) {
    actions += "file-open:" + s.input.string() + "; export-type:png; export-width:" + std::to_string(s.size.first) +
               "; export-height:" + std::to_string(s.size.second) + "; export-filename:" + s.theirs.string() +
               "; export-do; file-close\n";
    pairs += s.ours.string() + "\t" + s.theirs.string() + "\n";
  }
  test_support::WriteFileBytes(dir_ / "actions.txt", std::vector<uint8_t>(actions.begin(), actions.end()));
  test_support::WriteFileBytes(dir_ / "pairs.txt", std::vector<uint8_t>(pairs.begin(), pairs.end()));
  int code = 0;
  RunCommand(Quote(inkscape) + " --shell < " + Quote((dir_ / "actions.txt").string()) + " >/dev/null 2>&1", code);
  const std::string measures = RunCommand(
      Quote(GLASSMERE_PYTHON) + " " + Quote(std::string(GLASSMERE_TEST_SOURCE_DIR) + "/io/metafile/compare_drawings.py") +
          " --pairs " + std::to_string(kThumbnailWidth) + " < " + Quote((dir_ / "pairs.txt").string()) + " 2>&1",
      code);
  std::istringstream lines(measures);
  for (const TSample& s : samples) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(fs::exists(s.theirs)) << "inkscape could not draw " << s.name;
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << "the comparison did not run: " << measures;
    const double measure = std::stod(line);
    const auto known = kKnownDifferences.find(s.name);
    const double bound = known != kKnownDifferences.end() ? known->second.first : kSameDrawing;
    EXPECT_LT(measure, bound) << "our drawing is kept at " << s.ours;
    if (measure >= bound)
      fs::copy_file(s.ours, fs::temp_directory_path() / (s.name + ".ours.png"), fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(code, 0) << measures;
}

}  // namespace
}  // namespace glassmere
