// PSD against independent readers: the sample documents decoded by Pillow,
// and our writer's output opened by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_test_util.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;
using namespace psd_test;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}


fs::path TempDir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("glassmere_psd_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

int RunCommand(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const fs::path& p) {
  std::string quoted(1, '\'');
  quoted.append(p.string()).append(1, '\'');
  return quoted;
}

// Our merged image in Pillow's layout for its mode; empty when the mode is
// not compared.
std::vector<uint8_t> OurBytesInPillowMode(const TPxBitmap& image, const std::string& mode) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      const uint8_t* row = image.ScanLine(y);
      if (mode == "1" && image.PixelFormat() == px1g) {
        // This Pillow reads bitmap-mode bits with 1 as white; the format (and
        // ImageMagick) has 1 as black. Compare with Pillow's reading inverted.
        out.push_back(image.Pixel1g(x, y) ? 0 : 255);
      } else if ((mode == "L" || mode == "LA" || mode == "P") && (image.PixelFormat() == px8g || image.PixelFormat() == px8p)) {
        out.push_back(row[x]);
      } else if ((mode == "RGB" || mode == "RGBA") && image.PixelFormat() == px24RGB) {
        out.insert(out.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
      } else if (mode == "CMYK" && image.PixelFormat() == pxCMYK) {
        for (int c = 0; c < 4; ++c) out.push_back(uint8_t(255 - row[x * 4 + c]));  // Pillow holds the ink
      } else if (mode == "LAB" && image.PixelFormat() == pxCIELab) {
        out.insert(out.end(), row + x * 3, row + x * 3 + 3);
      } else {
        return {};
      }
      if ((mode == "RGBA" || mode == "LA") && !image.HasAlphaChannel()) return {};
      if (mode == "RGBA" || mode == "LA") out.push_back(image.AlphaChannelIfAny()->Pixel8(x, y));
    }
  }
  return out;
}

// ImageMagick's first layer of `file` (scene 1): its alpha, placed at its
// page offset within the document, 0 outside, equals `alpha`.
// 1 when it does, 0 when not, -1 when ImageMagick cannot read the layer.
int LayerAlphaMatchesImageMagick(const fs::path& file, const TPxBitmap& alpha, const fs::path& dir) {
  const fs::path info = dir / "layer.txt", raw = dir / "layer.gray";
  if (RunCommand(std::string(GLASSMERE_CONVERT) + " " + Quote(file.string() + "[1]") +
                 " -alpha extract -depth 8 -format '%X %Y %w %h' -write " + Quote("info:" + info.string()) + " " +
                 Quote("gray:" + raw.string()) + " 2>/dev/null") != 0) {
    return -1;
  }
  int x0 = 0, y0 = 0, lw = 0, lh = 0;
  std::ifstream(info) >> x0 >> y0 >> lw >> lh;
  const std::vector<uint8_t> la = ReadFile(raw);
  if (la.size() != size_t(lw) * size_t(lh) || alpha.IsEmpty()) return 0;
  for (int y = 0; y < alpha.Height(); ++y) {
    for (int x = 0; x < alpha.Width(); ++x) {
      const int lx = x - x0, ly = y - y0;
      const bool inside = lx >= 0 && ly >= 0 && lx < lw && ly < lh;
      if (alpha.Pixel8(x, y) != (inside ? la[size_t(ly) * size_t(lw) + size_t(lx)] : 0)) return 0;
    }
  }
  return 1;
}

std::vector<fs::path> SampleDocuments() {
  std::vector<fs::path> files;
  for (const char* sub : {"psd-tools", "pillow"})
    for (const fs::path& f : test_support::FilesIn(test_support::CorpusDir() / sub, {".psd", ".psb"})) files.push_back(f);
  std::sort(files.begin(), files.end());
  return files;
}

// Pillow's merged image in its own mode ("1" as L), as the comparison
// below wants it.
std::vector<uint8_t> PillowMergedBytes(const test_support::TReference& ref) {
  if (ref.mode != "1") return ref.raw;
  std::vector<uint8_t> gray;
  for (size_t i = 0; i < ref.image.rgba.size(); i += 4) gray.push_back(ref.image.rgba[i]);
  return gray;
}

// Documents with channels beyond colour and alpha whose merged pixels
// neither oracle decides: this Pillow reads them with a row table of the
// wrong length, and ImageMagick un-blends a matte. What is held to for them:
// our decode has the document's colour layout and size, which Pillow agrees
// on.
const std::map<std::string, const char*> kUndecidedExtraChannels = {
    {"stroke-without-vector-mask.psd", "a stroke effect's extra channel"},
};

class PSDDocument : public ::testing::TestWithParam<fs::path> {};

TEST_P(PSDDocument, MergedImageMatchesPillowOrImageMagick) {
  const fs::path& file = GetParam();
  GLASSMERE_REQUIRE_CORPUS_FILE(file);
  GLASSMERE_REQUIRE_PILLOW();
  const test_support::TReference pillow = test_support::PillowReferenceAmong(SampleDocuments(), file, "#raw");
  const fs::path dir = TempDir("corpus");
  // Kept for a person to look at when the case fails.
  struct TRemoveUnlessFailed {
    fs::path dir;
    ~TRemoveUnlessFailed() {
      if (!::testing::Test::HasFailure()) fs::remove_all(dir);
    }
  } cleanup{dir};

  TPxBitmap image;
  TImageIO io(&image);
  io.Params().IsNativePixelFormat = true;
  io.LoadFromFilePSD(file);  // must never crash, whatever the file
  const bool ok = !io.fAborting && !image.IsEmpty();
  if (!pillow.ok) return;  // Pillow cannot read it: no crash is all we ask
  const std::string mode = pillow.mode;
  const long long width = pillow.image.width, height = pillow.image.height;
  const size_t layers = pillow.layerBoxes.size();
  ASSERT_TRUE(ok) << "Pillow reads it (" << mode << "), we do not: " << io.Failure().Message;
  EXPECT_EQ(image.Width(), width);
  EXPECT_EQ(image.Height(), height);
  const std::vector<uint8_t> expected = PillowMergedBytes(pillow);
  // When our reading finds exactly one layer, its transparency replaces
  // the merged alpha: compare colours only, and the alpha with
  // ImageMagick's layer.
  TPxLayerList ourLayers;
  {
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TFileStream stream(file, fmOpenRead);
    ReadPSD(stream, nullptr, params, &ourLayers, false, progress);  // as the load method does
  }
  const bool layerAlpha = ourLayers.size() == 1;
  const std::string colourMode = mode == "RGBA" && (layerAlpha || layers == 1) ? "RGB"
                                 : mode == "LA" && (layerAlpha || layers == 1) ? "L" : mode;
  std::vector<uint8_t> theirs = expected;
  if (colourMode != mode) {  // drop Pillow's alpha bytes
    const size_t n = mode == "RGBA" ? 4 : 2;
    theirs.clear();
    for (size_t k = 0; k < expected.size(); ++k) {
      if (k % n != n - 1) theirs.push_back(expected[k]);
    }
  }
  const std::vector<uint8_t> ours = OurBytesInPillowMode(image, colourMode);
  bool same = !ours.empty() && ours == theirs;
  bool imageMagickDecided = false;
  if (!same && (colourMode == "RGB" || colourMode == "CMYK") &&
      test_support::OracleAvailable(test_support::MissingConvert())) {
    // This Pillow misplaces the rows of documents with extra channels; a
    // second independent reader decides.
    const fs::path raw = dir / "merged.raw";
    const std::string fmt = colourMode == "RGB" ? "rgb:" : "cmyk:";
    RunCommand(std::string(GLASSMERE_CONVERT) + " " + Quote(file.string() + "[0]") + " -depth 8 " +
               Quote(fmt + raw.string()) + " 2>/dev/null");
    same = !ours.empty() && ReadFile(raw) == ours;
    imageMagickDecided = same;
  }
  const int colourChannels = colourMode == "CMYK" ? 4 : colourMode == "RGB" ? 3 : 1;
  if (const auto undecided = kUndecidedExtraChannels.find(file.filename().string());
      undecided != kUndecidedExtraChannels.end()) {
    EXPECT_FALSE(same) << "listed as undecided (" << undecided->second << "), but the oracles agree with us now";
    EXPECT_GT(io.Params().fSamplesPerPixel, colourChannels + 1) << "listed for extra channels: " << undecided->second;
    EXPECT_EQ(ours.size(), theirs.size()) << "extra-channel document: our merged image has another layout";
    return;
  }
  if (!same) {  // written out for a person to look at
    std::ofstream(dir / (file.filename().string() + ".ours"), std::ios::binary)
        .write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
    std::ofstream(dir / (file.filename().string() + ".pillow"), std::ios::binary)
        .write(reinterpret_cast<const char*>(theirs.data()), std::streamsize(theirs.size()));
  }
  EXPECT_TRUE(same) << "merged pixels differ from Pillow and ImageMagick (" << mode << ", ours "
                    << PixelFormatName(image.PixelFormat()) << "), see " << (dir / file.filename()).string()
                    << ".ours/.pillow";
  if (imageMagickDecided) std::printf("ImageMagick agrees with us where Pillow does not\n");
  // ImageMagick's layer alpha carries the layer's opacity; ours is the
  // transparency channel alone.
  if (!layerAlpha || ourLayers[0].Transparency != 255 || !test_support::OracleAvailable(test_support::MissingConvert()))
    return;
  const TPxBitmap none;
  const int verdict =
      LayerAlphaMatchesImageMagick(file, image.HasAlphaChannel() ? *image.AlphaChannelIfAny() : none, dir);
  if (verdict < 0) return;  // ImageMagick cannot read the layer
  EXPECT_TRUE(image.HasAlphaChannel() && verdict == 1) << "single-layer alpha differs from ImageMagick's layer";
}

INSTANTIATE_TEST_SUITE_P(Corpus, PSDDocument, ::testing::ValuesIn(test_support::CorpusCases(SampleDocuments())),
                         test_support::FileCaseName);

TEST(PSDConformance, CorpusHoldsTheDocuments) {
  GLASSMERE_REQUIRE(test_support::MissingCorpus("psd-tools"));
  EXPECT_GE(SampleDocuments().size(), 150u);
}

// A px24RGB image with alpha 0 wherever it is magenta.
void MakeKeyedImage(TPxBitmap& image, int width, int height, bool withAlpha) {
  ASSERT_TRUE(image.Allocate(width, height, px24RGB));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool key = (x * 7 + y * 3) % 5 == 0;
      image.SetPixel24(x, y, key ? MakeTRGB(255, 0, 255) : MakeTRGB(uint8_t(x * 9), uint8_t(y * 5), uint8_t(x ^ y)));
      if (withAlpha) image.AlphaChannel().SetPixel8(x, y, key ? 0 : 255);
    }
  }
}

void ExpectAlphaAtKey(const TPxBitmap& keyed, const std::vector<uint8_t>& alpha, const char* who) {
  ASSERT_EQ(alpha.size(), size_t(keyed.Width()) * keyed.Height()) << who;
  for (int y = 0; y < keyed.Height(); ++y) {
    for (int x = 0; x < keyed.Width(); ++x) {
      const bool key = keyed.Pixel24(x, y) == MakeTRGB(255, 0, 255);
      ASSERT_EQ(alpha[size_t(y) * keyed.Width() + x], key ? 0 : 255) << who << " at " << x << "," << y;
    }
  }
}

TEST(PSDRoundTrip, TransparencyOpensInPillowImageMagickAndOurReader) {
  TPxBitmap image;
  MakeKeyedImage(image, 39, 41, true);
  const fs::path dir = TempDir("roundtrip");
  const fs::path file = dir / "keyed.psd";
  {
    TImageIO io(&image);
    io.SaveToFilePSD(file);
    ASSERT_FALSE(io.fAborting);
  }
  TPxBitmap back;
  TImageIO in(&back);
  in.LoadFromFilePSD(file);
  ASSERT_FALSE(in.fAborting);
  ASSERT_EQ(back.PixelFormat(), px24RGB);
  std::vector<uint8_t> alpha;
  for (int y = 0; y < 41; ++y) {
    for (int x = 0; x < 39; ++x) {
      ASSERT_EQ(back.Pixel24(x, y), image.Pixel24(x, y));
      alpha.push_back(back.AlphaChannel().Pixel8(x, y));
    }
  }
  ExpectAlphaAtKey(image, alpha, "our reader");

  if (test_support::OracleAvailable(test_support::MissingPillow())) {
    const test_support::TReference pillow = test_support::PillowReference({file.string() + "#raw"}, 0);
    ASSERT_TRUE(pillow.ok);
    EXPECT_EQ(pillow.mode, "RGB");
    EXPECT_EQ(pillow.image.width, 39);
    EXPECT_EQ(pillow.image.height, 41);
    ASSERT_EQ(pillow.layerBoxes.size(), 1u) << "Pillow reads one layer covering the image";
    EXPECT_EQ(pillow.layerBoxes[0], (std::array<int, 4>{0, 0, 39, 41}));
    EXPECT_EQ(pillow.raw, OurBytesInPillowMode(image, "RGB"));
  }
  if (test_support::OracleAvailable(test_support::MissingConvert())) {
    // Scene 1 is the first layer; its alpha extracted as raw gray bytes.
    const fs::path raw = dir / "alpha.gray";
    ASSERT_EQ(RunCommand(std::string(GLASSMERE_CONVERT) + " " + Quote(file.string() + "[1]") + " -alpha extract -depth 8 " +
                  Quote("gray:" + raw.string())),
              0);
    ExpectAlphaAtKey(image, ReadFile(raw), "ImageMagick's layer");
    const fs::path merged = dir / "merged.rgb";
    ASSERT_EQ(RunCommand(std::string(GLASSMERE_CONVERT) + " " + Quote(file.string() + "[0]") + " -depth 8 " +
                  Quote("rgb:" + merged.string())),
              0);
    EXPECT_EQ(ReadFile(merged), OurBytesInPillowMode(image, "RGB"));
  }
  if (!HasFailure()) fs::remove_all(dir);  // kept for a person to look at otherwise
}

TEST(PSDRoundTrip, CommandLineConvertKeepsPickedTransparency) {
#ifndef GLASSMERE_CLI
  GTEST_SKIP() << "glassmere-cli is not built";
#else
  TPxBitmap image;
  MakeKeyedImage(image, 23, 19, false);
  const fs::path dir = TempDir("cli");
  {
    TImageIO io(&image);
    io.SaveToFilePSD(dir / "in.psd");
    ASSERT_FALSE(io.fAborting);
  }
  ASSERT_EQ(RunCommand(std::string(GLASSMERE_CLI) + " convert " + Quote(dir / "in.psd") + " " + Quote(dir / "out.psd") +
                " --transparent 255,0,255"),
            0);
  TPxBitmap back;
  TImageIO in(&back);
  in.LoadFromFilePSD(dir / "out.psd");
  ASSERT_FALSE(in.fAborting);
  std::vector<uint8_t> alpha;
  for (int y = 0; y < back.Height(); ++y) {
    for (int x = 0; x < back.Width(); ++x) alpha.push_back(back.AlphaChannel().Pixel8(x, y));
  }
  ExpectAlphaAtKey(image, alpha, "glassmere-cli output");
  if (!HasFailure()) fs::remove_all(dir);  // kept for a person to look at otherwise
#endif
}

}  // namespace
}  // namespace glassmere
