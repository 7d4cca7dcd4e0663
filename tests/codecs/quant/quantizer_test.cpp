#include "codecs/quant/quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "io/image_io.h"

namespace glassmere {
namespace {

// Restores the process-wide settings a test changes.
class QuantizerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QuantizerMethod = -1;
    QuantizerQuality = -1;
  }
};

// A px24RGB image whose pixel i (row by row) has colour colours[i % size].
TPxBitmap MakeImage(int width, int height, const std::vector<TRGB>& colours) {
  TPxBitmap image(width, height, px24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.SetPixel24(x, y, colours[size_t(y * width + x) % colours.size()]);
  return image;
}

// `count` distinct, clearly non-gray colours.
std::vector<TRGB> DistinctColours(int count) {
  std::vector<TRGB> colours;
  for (int i = 0; i < count; ++i) colours.push_back(MakeTRGB(uint8_t(i % 256), uint8_t(i / 256 * 40 + 7), 200));
  return colours;
}

const TRGB kSentinel = MakeTRGB(1, 2, 3);

TEST_F(QuantizerTest, ExactListKeepsColoursInOrderFirstMet) {
  // 200 colours, each repeated, met first in a shuffled order.
  std::vector<TRGB> colours = DistinctColours(200);
  std::shuffle(colours.begin(), colours.end(), std::mt19937(5));
  const TPxBitmap image = MakeImage(37, 23, colours);
  std::vector<TRGB> map(256, kSentinel);
  const TPxQuantizer q(image, map, 255);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkExactList);
  for (size_t i = 0; i < colours.size(); ++i) {
    EXPECT_EQ(map[i], colours[i]) << i;
    EXPECT_EQ(q.ColorIndex(colours[i]), int(i));
  }
  for (size_t i = colours.size(); i < map.size(); ++i) EXPECT_EQ(map[i], kSentinel) << i;
  EXPECT_EQ(q.ColorIndex(MakeTRGB(9, 9, 8)), -1);
}

TEST_F(QuantizerTest, ExactListHoldsExactlyNColAndFailsBeyond) {
  std::vector<TRGB> map(256);
  const TPxBitmap fits = MakeImage(16, 16, DistinctColours(256));
  EXPECT_EQ(TPxQuantizer(fits, map, 256).Kind(), TPxQuantizer::qkExactList);
  const TPxBitmap over = MakeImage(17, 16, DistinctColours(257));
  EXPECT_EQ(TPxQuantizer(over, map, 256).Kind(), TPxQuantizer::qkNeural);
}

TEST_F(QuantizerTest, MethodByColourCountAndSetting) {
  const TPxBitmap image = MakeImage(40, 25, DistinctColours(1000));
  struct Case {
    int method, nCol;
    TPxQuantizer::TKind expected;
  };
  const Case cases[] = {
      {-1, 255, TPxQuantizer::qkNeural}, {-1, 128, TPxQuantizer::qkNeural}, {-1, 127, TPxQuantizer::qkBox},
      {-1, 15, TPxQuantizer::qkBox},     {0, 15, TPxQuantizer::qkNeural},   {1, 256, TPxQuantizer::qkBox},
      {7, 15, TPxQuantizer::qkNeural},
  };
  for (const Case& c : cases) {
    QuantizerMethod = c.method;
    std::vector<TRGB> map(256);
    EXPECT_EQ(TPxQuantizer(image, map, c.nCol).Kind(), c.expected) << c.method << " " << c.nCol;
  }
}

TEST_F(QuantizerTest, GrayImageGetsEvenRamp) {
  TPxBitmap image(64, 4, px24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 64; ++x) image.SetPixel24(x, y, MakeTRGB(uint8_t(x * 4 + y), uint8_t(x * 4 + y), uint8_t(x * 4 + y)));
  std::vector<TRGB> map(256, kSentinel);
  const TPxQuantizer q(image, map, 255);
  EXPECT_TRUE(q.GrayScale());
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkGrayRamp);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(map[size_t(i)].r, uint8_t(i * 256 / 255)) << i;
  EXPECT_EQ(map[255], kSentinel);
  EXPECT_EQ(q.ColorIndex(MakeTRGB(255, 255, 255)), 254);
  EXPECT_EQ(map[254], MakeTRGB(254, 254, 254));
  EXPECT_EQ(q.ColorIndex(MakeTRGB(0, 0, 0)), 0);
}

TEST_F(QuantizerTest, PaletteImageCopiesItsPalette) {
  TPxBitmap image(4, 4, px8p);
  for (int i = 0; i < 256; ++i) image.SetPaletteColor(i, MakeTRGB(uint8_t(i), uint8_t(255 - i), 0));
  image.Fill(0);
  std::vector<TRGB> map(256, kSentinel);
  const TPxQuantizer q(image, map, 16);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkPaletteCopy);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map[size_t(i)], image.PaletteColor(i));
  EXPECT_EQ(map[16], kSentinel);
  EXPECT_EQ(q.ColorIndex(MakeTRGB(40, 215, 0)), 40);
  EXPECT_EQ(q.ColorIndex(MakeTRGB(40, 40, 40)), 256);  // absent: the palette length
}

TEST_F(QuantizerTest, EmptyImageOrNoColoursBuildsNothing) {
  std::vector<TRGB> map(256, kSentinel);
  const TPxBitmap empty;
  const TPxQuantizer a(empty, map, 256);
  const TPxBitmap image = MakeImage(40, 25, DistinctColours(1000));
  const TPxQuantizer b(image, map, 0);
  const TPxQuantizer c(image, map, -3);
  for (const TPxQuantizer* q : {&a, &b, &c}) {
    EXPECT_EQ(q->Kind(), TPxQuantizer::qkNone);
    EXPECT_EQ(q->ColorIndex(MakeTRGB(10, 20, 30)), 0);
  }
  for (const TRGB& c2 : map) EXPECT_EQ(c2, kSentinel);
}

TEST_F(QuantizerTest, SamplingFactor) {
  struct Case {
    int quality;
    int64_t pixels;
    int factor;
  };
  const Case cases[] = {{-1, 1, 1},     {-1, 1999, 1},   {-1, 2000, 2},  {-1, 10000, 3},
                        {-1, 1000000, 30}, {-1, 24000000, 30}, {0, 10, 30}, {100, 1000000, 1},
                        {50, 10, 15},   {90, 10, 3}};
  for (const Case& c : cases) EXPECT_EQ(QuantizerSampleFactor(c.quality, c.pixels), c.factor) << c.quality << " " << c.pixels;
}

// A photo-like image: smooth gradients plus noise, far more than 256 colours.
TPxBitmap Gradient(int width, int height) {
  TPxBitmap image(width, height, px24RGB);
  std::mt19937 rng(11);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.SetPixel24(x, y, MakeTRGB(uint8_t(x * 255 / width), uint8_t(y * 255 / height), uint8_t((x + y + rng() % 16) & 255)));
  return image;
}

int L1(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST_F(QuantizerTest, NeuralSearchFindsTheNearestEntry) {
  const TPxBitmap image = Gradient(120, 90);
  for (int quality : {-1, 100}) {
    QuantizerQuality = quality;
    std::vector<TRGB> map(256), again(256);
    const TPxQuantizer q(image, map, 256);
    ASSERT_EQ(q.Kind(), TPxQuantizer::qkNeural);
    const TPxQuantizer q2(image, again, 256);
    EXPECT_EQ(map, again);  // deterministic
    int64_t totalError = 0;
    for (int y = 0; y < image.Height(); y += 3)
      for (int x = 0; x < image.Width(); x += 3) {
        const TRGB c = image.Pixel24(x, y);
        const int index = q.ColorIndex(c);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 256);
        int best = INT_MAX;
        for (const TRGB& p : map) best = std::min(best, L1(p, c));
        EXPECT_EQ(L1(map[size_t(index)], c), best) << x << "," << y;
        totalError += best;
      }
    // A trained network sits close to the image's colours.
    EXPECT_LT(double(totalError) / (40 * 30), 24.0) << quality;
  }
}

TEST_F(QuantizerTest, NeuralNetworkOfOneNeuron) {
  QuantizerMethod = 0;
  const TPxBitmap image = MakeImage(10, 10, {MakeTRGB(200, 10, 10), MakeTRGB(220, 30, 10)});
  std::vector<TRGB> map(1);
  const TPxQuantizer q(image, map, 1);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkNeural);
  EXPECT_EQ(q.ColorIndex(MakeTRGB(0, 0, 0)), 0);
  EXPECT_LE(L1(map[0], MakeTRGB(210, 20, 10)), 30);
}

TEST_F(QuantizerTest, BoxSplitsAlongTheBestChannel) {
  // 10 black, 10 red, 1 red with a touch of green, NCol 2: the cut along red
  // separates black from the reds (green mean 1/11 of a step rounds to 0).
  std::vector<TRGB> colours(21, MakeTRGB(255, 0, 0));
  for (int i = 0; i < 10; ++i) colours[size_t(i)] = MakeTRGB(0, 0, 0);
  colours[20] = MakeTRGB(255, 8, 0);
  const TPxBitmap image = MakeImage(21, 1, colours);
  std::vector<TRGB> map(4, kSentinel);
  const TPxQuantizer q(image, map, 2);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkBox);
  EXPECT_EQ(map[0], MakeTRGB(0, 0, 0));
  EXPECT_EQ(map[1], MakeTRGB(248, 0, 0));
  EXPECT_EQ(map[2], kSentinel);
  EXPECT_EQ(q.ColorIndex(MakeTRGB(3, 7, 2)), 0);
  EXPECT_EQ(q.ColorIndex(MakeTRGB(255, 8, 0)), 1);
}

TEST_F(QuantizerTest, BoxStopsEarlyWithFewCellsAndUsesMultiplesOfEight) {
  // 40 colours in 5 cells of the 5-bit histogram: five boxes, one per cell.
  std::vector<TRGB> colours;
  const int cells[5][3] = {{1, 2, 3}, {30, 4, 9}, {7, 7, 20}, {16, 31, 0}, {25, 12, 12}};
  for (const auto& cell : cells)
    for (int k = 0; k < 8; ++k)
      colours.push_back(MakeTRGB(uint8_t(cell[0] * 8 + k), uint8_t(cell[1] * 8 + (k & 3)), uint8_t(cell[2] * 8 + 7 - k)));
  const TPxBitmap image = MakeImage(40, 3, colours);
  std::vector<TRGB> map(16, kSentinel);
  const TPxQuantizer q(image, map, 15);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkBox);
  for (int i = 5; i < 16; ++i) EXPECT_EQ(map[size_t(i)], kSentinel) << i;
  for (const TRGB& c : colours) {
    const int index = q.ColorIndex(c);
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 5);
    EXPECT_EQ(map[size_t(index)], MakeTRGB(uint8_t(c.r & ~7), uint8_t(c.g & ~7), uint8_t(c.b & ~7)));
  }
}

TEST_F(QuantizerTest, BoxPaletteOnPhotoIsMultiplesOfEight) {
  const TPxBitmap image = Gradient(100, 80);
  std::vector<TRGB> map(64, kSentinel);
  const TPxQuantizer q(image, map, 64);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkBox);
  for (const TRGB& c : map) {
    EXPECT_EQ(c.r % 8, 0);
    EXPECT_EQ(c.g % 8, 0);
    EXPECT_EQ(c.b % 8, 0);
  }
  // Every pixel maps to a box whose colour is near it.
  for (int y = 0; y < image.Height(); y += 7)
    for (int x = 0; x < image.Width(); x += 7) EXPECT_LT(L1(map[size_t(q.ColorIndex(image.Pixel24(x, y)))], image.Pixel24(x, y)), 120);
}

// A photo of the benchmark's kind: gradients over the whole frame, soft
// coloured blobs and sensor noise (channels kept within 6 .. 249), made
// from the generator's raw output so that every library gives the same
// pixels.
TPxBitmap NoisyPhoto(int width, int height) {
  std::mt19937 rng(20240601);
  auto uniform = [&rng] { return double(rng()) / 4294967296.0; };
  struct TBlob {
    std::vector<double> across, down;  // the Gaussian's two factors
    double amplitude[3];
  };
  std::vector<TBlob> blobs(40);
  for (TBlob& blob : blobs) {
    const double cx = uniform() * width, cy = uniform() * height;
    const double sigma = (100 + 800 * uniform()) * width / 6000.0;
    for (double& a : blob.amplitude) a = 140 * uniform() - 70;
    for (int x = 0; x < width; ++x) blob.across.push_back(std::exp(-(x - cx) * (x - cx) / (2 * sigma * sigma)));
    for (int y = 0; y < height; ++y) blob.down.push_back(std::exp(-(y - cy) * (y - cy) / (2 * sigma * sigma)));
  }
  constexpr double kTwoPi = 6.283185307179586;
  TPxBitmap image(width, height, px24RGB);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.ScanLine(y);
    const double yn = double(y) / height;
    for (int x = 0; x < width; ++x) {
      const double xn = double(x) / width;
      double c[3];  // blue, green, red
      c[2] = 50 + 140 * xn + 25 * std::sin(kTwoPi * (1.3 * xn + 0.4 * yn));
      c[1] = 70 + 110 * yn + 30 * std::cos(kTwoPi * (0.7 * xn - 1.1 * yn));
      c[0] = 170 - 90 * xn * yn + 20 * std::sin(kTwoPi * 3 * xn) * std::cos(kTwoPi * 2 * yn);
      for (const TBlob& blob : blobs) {
        const double g = blob.across[size_t(x)] * blob.down[size_t(y)];
        for (int k = 0; k < 3; ++k) c[k] += blob.amplitude[k] * g;
      }
      for (int k = 0; k < 3; ++k) {
        // Four uniform draws: noise of about 5 levels standard deviation.
        const double noise = (uniform() + uniform() + uniform() + uniform() - 2) * 8.66;
        row[x * 3 + k] = uint8_t(std::clamp(std::nearbyint(c[k] + noise), 6.0, 249.0));
      }
    }
  }
  return image;
}

// The PSNR of the image mapped through the quantizer, over the whole image
// and for the worst of ten bands of rows.
struct TQuality {
  double whole, worstBand;
};

TQuality MappedQuality(const TPxBitmap& image, const TPxQuantizer& q, const std::vector<TRGB>& map) {
  constexpr int kBands = 10;
  std::vector<double> squared(kBands, 0.0);
  TColorIndexCache index(q);
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* p = image.ScanLine(y);
    double& band = squared[size_t(y * kBands / image.Height())];
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      const TRGB c = map[size_t(index(TRGB{p[0], p[1], p[2]}))];
      band += double((c.b - p[0]) * (c.b - p[0]) + (c.g - p[1]) * (c.g - p[1]) + (c.r - p[2]) * (c.r - p[2]));
    }
  }
  auto psnr = [](double sum, double samples) { return 10 * std::log10(255.0 * 255.0 * samples / sum); };
  const double samples = 3.0 * image.Width() * image.Height();
  TQuality quality{psnr(std::accumulate(squared.begin(), squared.end(), 0.0), samples), 1e9};
  for (const double band : squared) quality.worstBand = std::min(quality.worstBand, psnr(band, samples / kBands));
  return quality;
}

// The network must learn the whole image. Two faults once kept it from
// that on photos of a megapixel and more: the bias read as unsigned (a
// neuron that had won took a bonus instead of a penalty), and a sample
// stepping 499 pixels, which walked the image band by band so that the
// network knew mostly the last bands it saw. With them this image gave
// 31.2 dB, its worst band of rows 30.2 dB; without them 33.2 and 32.4;
// box splitting 29.9 and 29.0. The floors lie halfway.
TEST_F(QuantizerTest, NeuralNetworkLearnsTheWholePhoto) {
  constexpr double kMargin = 2.3;  // dB above box splitting
  const TPxBitmap image = NoisyPhoto(1500, 1000);
  std::vector<TRGB> boxMap(256);
  QuantizerMethod = 1;
  const TPxQuantizer box(image, boxMap, 256);
  ASSERT_EQ(box.Kind(), TPxQuantizer::qkBox);
  const TQuality boxQuality = MappedQuality(image, box, boxMap);

  QuantizerMethod = -1;
  std::vector<TRGB> map(256);
  const TPxQuantizer q(image, map, 256);
  ASSERT_EQ(q.Kind(), TPxQuantizer::qkNeural);
  const std::set<uint32_t> distinct = [&] {
    std::set<uint32_t> keys;
    for (const TRGB& c : map) keys.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
    return keys;
  }();
  EXPECT_GE(distinct.size(), 240u);
  const TQuality quality = MappedQuality(image, q, map);
  EXPECT_GT(quality.whole, boxQuality.whole + kMargin) << "box splitting " << boxQuality.whole;
  EXPECT_GT(quality.worstBand, boxQuality.worstBand + kMargin) << "box splitting " << boxQuality.worstBand;
}

// The cache answers as ColorIndex does, for every kind: a network (cells
// with few and with many candidate neurons), an exact list (with colours
// absent from it) and a palette copy.
TEST_F(QuantizerTest, ColorIndexCacheGivesColorIndexAnswers) {
  const TPxBitmap photo = NoisyPhoto(300, 200);
  const TPxBitmap few = MakeImage(20, 10, DistinctColours(100));
  TPxBitmap paletted(4, 4, px8p);
  for (int i = 0; i < 256; ++i) paletted.SetPaletteColor(i, MakeTRGB(uint8_t(i & 0xF0), uint8_t(i * 16), 7));
  std::mt19937 rng(3);
  std::vector<TRGB> colours;
  for (int i = 0; i < 200000; ++i) colours.push_back(MakeTRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
  for (int y = 0; y < photo.Height(); ++y)
    for (int x = 0; x < photo.Width(); ++x) colours.push_back(photo.Pixel24(x, y));
  for (const TRGB& c : DistinctColours(100)) colours.push_back(c);
  for (int i = 0; i < 256; ++i) colours.push_back(paletted.PaletteColor(i));

  struct Case {
    const TPxBitmap* image;
    int nCol;
    TPxQuantizer::TKind kind;
  };
  for (const Case& c : {Case{&photo, 256, TPxQuantizer::qkNeural}, Case{&photo, 64, TPxQuantizer::qkNeural},
                        Case{&few, 256, TPxQuantizer::qkExactList}, Case{&paletted, 256, TPxQuantizer::qkPaletteCopy}}) {
    QuantizerMethod = 0;
    std::vector<TRGB> map(256);
    const TPxQuantizer q(*c.image, map, c.nCol);
    ASSERT_EQ(q.Kind(), c.kind);
    TColorIndexCache cache(q);
    int mismatches = 0;
    for (const TRGB& colour : colours) mismatches += cache(colour) != q.ColorIndex(colour) ? 1 : 0;
    EXPECT_EQ(mismatches, 0) << c.kind << " " << c.nCol;
  }
}

TEST_F(QuantizerTest, ConversionToPaletteUsesTheQuantizer) {
  InitializeImageIO();
  const std::vector<TRGB> colours = DistinctColours(30);
  TPxBitmap image = MakeImage(13, 7, colours);
  image.SetPixelFormat(px8p);
  ASSERT_EQ(image.PixelFormat(), px8p);
  // 30 colours fit the exact list: every pixel keeps its colour.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(image.GetPixelRGB(x, y), colours[size_t(y * 13 + x) % 30]);
  EXPECT_EQ(image.PaletteColor(0), colours[0]);
}

}  // namespace
}  // namespace glassmere
