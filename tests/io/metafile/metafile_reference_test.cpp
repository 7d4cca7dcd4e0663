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
  int compared = 0;
  for (const char* folder : {"libuemf", "libwmf-examples"}) {
    if (!fs::is_directory(corpus / folder)) continue;
    for (const auto& entry : fs::directory_iterator(corpus / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".wmf" && ext != ".emf") continue;
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      const fs::path ours = Convert(entry.path());
      const auto [w, h] = PngSize(ours);
      ASSERT_GT(w, 0);
      const fs::path theirs = dir_ / (name + ".inkscape.png");
      int code = 0;
      RunCommand(Quote(inkscape) + " " + Quote(entry.path().string()) + " --export-type=png --export-width " +
                     std::to_string(w) + " --export-height " + std::to_string(h) + " --export-filename " +
                     Quote(theirs.string()) + " >/dev/null 2>&1",
                 code);
      ASSERT_EQ(code, 0) << "inkscape could not draw " << name;
      const double measure = Measure(ours, theirs);
      ASSERT_GE(measure, 0);
      const auto known = kKnownDifferences.find(name);
      const double bound = known != kKnownDifferences.end() ? known->second.first : kSameDrawing;
      EXPECT_LT(measure, bound) << "our drawing is kept at " << ours;
      if (measure >= bound) fs::copy_file(ours, fs::temp_directory_path() / (name + ".ours.png"),
                                          fs::copy_options::overwrite_existing);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace glassmere
