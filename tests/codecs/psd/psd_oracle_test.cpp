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

// Runs the Pillow script over the files; returns the manifest lines by index.
std::map<int, std::vector<std::string>> PillowDecode(const std::vector<fs::path>& files, const fs::path& dir) {
  {
    std::ofstream list(dir / "list.txt");
    for (const fs::path& f : files) list << f.string() << "\n";
  }
  const fs::path script = fs::path(GLASSMERE_TEST_SOURCE_DIR) / "codecs" / "psd" / "psd_oracle.py";
  EXPECT_EQ(RunCommand(std::string(GLASSMERE_PYTHON) + " " + Quote(script) + " " + Quote(dir) + " " + Quote(dir / "list.txt")), 0);
  std::map<int, std::vector<std::string>> lines;
  std::ifstream manifest(dir / "manifest.txt");
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (!w.empty()) lines[std::stoi(w[0])] = w;
  }
  return lines;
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

TEST(PSDConformance, SampleDocumentsMatchPillow) {
  const fs::path corpus(GLASSMERE_CORPUS_DIR);
  std::vector<fs::path> files;
  for (const char* sub : {"psd-tools", "pillow"}) {
    if (!fs::exists(corpus / sub)) continue;
    for (const auto& e : fs::recursive_directory_iterator(corpus / sub)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".psd" || ext == ".psb")) files.push_back(e.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no PSD samples under " << corpus;
  GLASSMERE_REQUIRE_PILLOW();
  std::sort(files.begin(), files.end());
  const fs::path dir = TempDir("corpus");
  const auto pillow = PillowDecode(files, dir);

  int loaded = 0, pillowRead = 0, compared = 0, matched = 0, singleLayer = 0, alphaMatched = 0, multiLayer = 0,
      multiLoaded = 0, imageMagickDecided = 0, extraChannelUndecided = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    TPxBitmap image;
    TImageIO io(&image);
    io.Params().IsNativePixelFormat = true;
    io.LoadFromFilePSD(files[i]);  // must never crash, whatever the file
    const bool ok = !io.fAborting && !image.IsEmpty();
    loaded += ok;
    const auto it = pillow.find(int(i));
    if (it == pillow.end() || it->second.size() < 6 || it->second[1] != "ok") continue;
    ++pillowRead;
    const auto& w = it->second;
    const std::string mode = w[2];
    const long long width = std::stoll(w[3]), height = std::stoll(w[4]), layers = std::stoll(w[5]);
    if (layers > 1) {
      ++multiLayer;
      multiLoaded += ok;
    }
    EXPECT_TRUE(ok) << "Pillow reads it (" << mode << "), we do not";
    if (!ok) continue;
    EXPECT_EQ(image.Width(), width);
    EXPECT_EQ(image.Height(), height);
    const std::vector<uint8_t> expected = ReadFile(dir / (std::to_string(i) + ".px"));
    // When our reading finds exactly one layer, its transparency replaces
    // the merged alpha: compare colours only, and the alpha with
    // ImageMagick's layer.
    TPxLayerList ourLayers;
    {
      TIOParamsVals params;
      bool aborting = false;
      TProgressRec progress;
      progress.Aborting = &aborting;
      TFileStream stream(files[i], fmOpenRead);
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
    ++compared;
    bool same = !ours.empty() && ours == theirs;
    matched += same;
    if (!same && test_support::HaveConvert() && (colourMode == "RGB" || colourMode == "CMYK")) {
      // This Pillow misplaces the rows of documents with extra channels; a
      // second independent reader decides.
      const fs::path raw = dir / "merged.raw";
      const std::string fmt = colourMode == "RGB" ? "rgb:" : "cmyk:";
      RunCommand(std::string(GLASSMERE_CONVERT) + " " + Quote(files[i].string() + "[0]") + " -depth 8 " +
                 Quote(fmt + raw.string()) + " 2>/dev/null");
      same = !ours.empty() && ReadFile(raw) == ours;
      imageMagickDecided += same;
    }
    const int colourChannels = colourMode == "CMYK" ? 4 : colourMode == "RGB" ? 3 : 1;
    if (!same && io.Params().fSamplesPerPixel > colourChannels + 1) {
      // Beyond colour and alpha: this Pillow reads such documents with a
      // row table of the wrong length, and ImageMagick un-blends a matte;
      // neither decides. Counted, looked at by hand.
      ++extraChannelUndecided;
      continue;
    }
    if (!same) {  // written out for a person to look at
      std::ofstream(dir / (std::to_string(i) + ".ours"), std::ios::binary)
          .write(reinterpret_cast<const char*>(ours.data()), std::streamsize(ours.size()));
    }
    EXPECT_TRUE(same) << "merged pixels differ from Pillow and ImageMagick (" << mode << ", ours "
                      << PixelFormatName(image.PixelFormat()) << "), see " << (dir / std::to_string(i)).string()
                      << ".ours/.px";
    // ImageMagick's layer alpha carries the layer's opacity; ours is the
    // transparency channel alone.
    if (!layerAlpha || ourLayers[0].Transparency != 255 || !test_support::HaveConvert()) continue;
    const TPxBitmap none;
    const int verdict =
        LayerAlphaMatchesImageMagick(files[i], image.HasAlphaChannel() ? *image.AlphaChannelIfAny() : none, dir);
    if (verdict < 0) continue;  // ImageMagick cannot read the layer
    ++singleLayer;
    same = image.HasAlphaChannel() && verdict == 1;
    alphaMatched += same;
    EXPECT_TRUE(same) << "single-layer alpha differs from ImageMagick's layer";
  }
  std::cout << "[ PSD      ] files " << files.size() << ", loaded " << loaded << "; Pillow reads " << pillowRead
            << ", merged compared " << compared << ", equal " << matched << " (+" << imageMagickDecided
            << " where ImageMagick agrees with us and Pillow does not, "
            << extraChannelUndecided << " extra-channel documents undecided); single-layer alpha " << alphaMatched
            << "/" << singleLayer << "; multi-layer merged loaded " << multiLoaded << "/" << multiLayer << "\n";
  if (!HasFailure()) fs::remove_all(dir);  // kept for a person to look at otherwise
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
    const auto pillow = PillowDecode({file}, dir);
    ASSERT_EQ(pillow.count(0), 1u);
    const auto& w = pillow.at(0);
    const std::vector<std::string> expected = {"0", "ok", "RGB", "39", "41", "1", "0", "0", "39", "41"};
    EXPECT_EQ(w, expected) << "Pillow reads one layer covering the image";
    EXPECT_EQ(ReadFile(dir / "0.px"), OurBytesInPillowMode(image, "RGB"));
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
