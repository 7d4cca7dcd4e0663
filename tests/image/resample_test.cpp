// Filtered resampling held against independent resamplers (Pillow,
// ImageMagick), and its users: PSD layers of another size and EqualizeDpi.
#include "image/resample.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "io/image_io.h"
#include "support/oracle.h"
#include "support/run_command.h"

namespace glassmere {
namespace {

namespace fs = std::filesystem;


// A 37x23 picture with edges and gradients, so that every filter shows. Its
// values stay clear of 0 and 255: the filters with negative lobes overshoot
// at edges, and Pillow clamps between its two passes where we do not.
TPxBitmap Picture() {
  TPxBitmap image(37, 23, px24RGB);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x)
      image.SetPixel24(x, y,
                       MakeTRGB(uint8_t(30 + x * 5), uint8_t((x / 5 + y / 4) % 2 ? 215 : 40), uint8_t(40 + y * 7)));
  return image;
}

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("glassmere_resample_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// Raw RGB rows of a px24RGB image.
std::vector<uint8_t> RawRGB(const TPxBitmap& image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.Pixel24(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  return out;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The largest channel difference between our resampling and the oracle's.
int LargestDifference(const TPxBitmap& ours, const std::vector<uint8_t>& theirs) {
  const std::vector<uint8_t> mine = RawRGB(ours);
  if (mine.size() != theirs.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(theirs[i])));
  return worst;
}

struct TOracleCase {
  const char* name;
  TResampleFilter filter;
  const char* pillowFilter;  // Image.<name>, or null
  const char* magickFilter;  // -filter <name>, or null
  int width, height;
};

const TOracleCase kOracleCases[] = {
    {"triangle_up", rfTriangle, "BILINEAR", nullptr, 61, 40},
    {"triangle_down", rfTriangle, "BILINEAR", nullptr, 15, 9},
    {"lanczos3_up", rfLanczos3, "LANCZOS", nullptr, 61, 40},
    {"lanczos3_down", rfLanczos3, "LANCZOS", nullptr, 15, 9},
    {"mitchell_up", rfMitchell, nullptr, "Mitchell", 61, 40},
    {"hermite_down", rfHermite, nullptr, "Hermite", 15, 9},
};

class ResampleOracle : public ::testing::TestWithParam<TOracleCase> {};

TEST_P(ResampleOracle, MatchesWithinRounding) {
  const TOracleCase& c = GetParam();
  const TPxBitmap source = Picture();
  const fs::path in = Scratch(std::string(c.name) + ".rgb"), out = Scratch(std::string(c.name) + ".out");
  WriteBytes(in, RawRGB(source));
  std::string cmd;
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  if (c.pillowFilter != nullptr) {
    GLASSMERE_REQUIRE_PILLOW();
    cmd = std::string(GLASSMERE_PYTHON) + " -c \"import sys; from PIL import Image; "
          "im = Image.frombytes('RGB', (37, 23), open(sys.argv[1], 'rb').read()); "
          "open(sys.argv[2], 'wb').write(im.resize((" + std::to_string(c.width) + ", " + std::to_string(c.height) +
          "), Image." + c.pillowFilter + ").tobytes())\" " + in.string() + " " + out.string();
  } else {
    GLASSMERE_REQUIRE_CONVERT();
    cmd = std::string(GLASSMERE_CONVERT) + " -size 37x23 -depth 8 rgb:" + in.string() + " -filter " + c.magickFilter +
          " -resize " + size + "! -depth 8 rgb:" + out.string();
  }
  int code = 0;
  test_support::RunCommand(cmd + " 2>&1", code);
  ASSERT_EQ(code, 0) << cmd;
  TPxBitmap ours;
  ASSERT_TRUE(ResampleInto(source, ours, c.width, c.height, c.filter));
  EXPECT_LE(LargestDifference(ours, ReadBytes(out)), 1);  // rounding
}

INSTANTIATE_TEST_SUITE_P(Filters, ResampleOracle, ::testing::ValuesIn(kOracleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Weights sum to 1: a uniform image stays uniform under every filter, in
// every format that is filtered, and the alpha channel follows.
TEST(Resample, UniformImagesStayUniform) {
  for (TResampleFilter f : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell}) {
    for (TPxPixelFormat format : {px8g, px16g, px24RGB, px48RGB, pxCMYK}) {
      SCOPED_TRACE(::testing::Message() << "filter " << int(f) << ", format " << int(format));
      TPxBitmap image(9, 7, px24RGB);
      image.Fill(double(0x4080C0));
      image.SetPixelFormat(format);
      image.AlphaChannel().Fill(77);
      const TPxBitmap original = image;
      ResampleFiltered(image, 20, 3, f);
      ASSERT_EQ(image.Width(), 20);
      ASSERT_EQ(image.PixelFormat(), format);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x) {
          ASSERT_EQ(image.GetPixelRGB(x, y), original.GetPixelRGB(0, 0)) << x << "," << y;
          ASSERT_EQ(image.AlphaChannelIfAny()->Pixel8(x, y), 77);
        }
    }
  }
}

// A PSD layer whose displayed size differs from its bitmap's is written at
// that size with its own filter, or nearest-pixel without one.
TEST(Resample, PsdLayerUsesItsOwnFilter) {
  for (bool useFilter : {false, true}) {
    SCOPED_TRACE(useFilter ? "triangle" : "nearest");
    TPxLayerList layers(1);
    *layers[0].Bitmap = Picture();
    layers[0].Width = 61;
    layers[0].Height = 40;
    layers[0].ResampleFilter = rfTriangle;
    layers[0].UseResampleFilter = useFilter;
    TPxBitmap merged(61, 40, px24RGB);
    merged.Fill(0);
    TIOParamsVals params;
    bool aborting = false;
    TProgressRec progress;
    progress.Aborting = &aborting;
    TMemoryStream file;
    WritePSD(file, params, progress, layers, &merged);
    ASSERT_FALSE(aborting);
    file.SetPosition(0);
    TPxLayerList read;
    TPxBitmap back;
    TIOParamsVals readParams;
    ReadPSD(file, &back, readParams, &read, true, progress);
    ASSERT_FALSE(aborting);
    ASSERT_EQ(read.size(), 1u);
    TPxBitmap expected;
    ASSERT_TRUE(ResampleInto(Picture(), expected, 61, 40, useFilter ? rfTriangle : rfNone));
    EXPECT_EQ(LargestDifference(*read[0].Bitmap, RawRGB(expected)), 0);
  }
}

// EqualizeDpi with fFilteredAdjustDPI: px24RGB resampled with the triangle
// filter; without it, nearest-pixel in the image's own format.
TEST(Resample, EqualizeDpiFilteredAndNot) {
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "nearest");
    TPxBitmap image = Picture();
    TImageIO io(&image);
    io.fAutoAdjustDPI = true;
    io.fFilteredAdjustDPI = filtered;
    io.Params().fWidth = 37;
    io.Params().fHeight = 23;
    io.Params().SetDpi(100, 200);
    io.EqualizeDpi();
    ASSERT_EQ(image.Width(), 37);
    ASSERT_EQ(image.Height(), 11);  // trunc(23 / 200 x 100)
    TPxBitmap expected;
    ASSERT_TRUE(ResampleInto(Picture(), expected, 37, 11, filtered ? rfTriangle : rfNone));
    EXPECT_EQ(LargestDifference(image, RawRGB(expected)), 0);
  }
}

}  // namespace
}  // namespace glassmere
