// The neural-network quantizer. Colours are held scaled by 16 while the
// network learns; all arithmetic is integer and truncates toward zero, so a
// given image and sampling factor always give the same palette.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "codecs/quant/quant_internal.h"

namespace glassmere {

namespace {

constexpr int kNetBiasShift = 4;        // colours scaled by 16
constexpr int kIntBiasShift = 16;       // bias and freq in 16.16
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;  // 64
constexpr int kGammaShift = 10;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;  // 1024
constexpr int kRadBias = 1 << 8;
constexpr int kAlphaRadBias = 1 << 18;  // 262144
constexpr int kCycles = 100;

// Moves v toward c by alpha / divisor, truncating toward zero.
inline int32_t MoveToward(int32_t v, int c, int64_t alpha, int64_t divisor) {
  return int32_t(v - (int64_t(v - c) * alpha) / divisor);
}

int RadFromRadius(int radius) {
  const int rad = radius >> kRadiusBiasShift;
  return rad <= 1 ? 0 : rad;
}

}  // namespace

TNeuralQuant::TNeuralQuant(int n, int sampleFactor) : n_(n), sampleFac_(sampleFactor) {
  network_.resize(size_t(n_));
  bias_.assign(size_t(n_), 0);
  freq_.assign(size_t(n_), kIntBias / n_);
  radPower_.assign(size_t(unsigned(n_) >> 3), 0);
  for (int i = 0; i < n_; ++i) {
    const int32_t v = int32_t((int64_t(i) << (kNetBiasShift + 8)) / n_);
    network_[size_t(i)] = {v, v, v, 0};
  }
}

// Finds the neuron nearest to the colour and the one that wins once each
// neuron's bias is taken off, and updates the frequencies and biases. The
// bias is read as unsigned: a neuron whose bias went below zero counts as
// having a very large bias subtracted from its distance.
int TNeuralQuant::Contest(int b, int g, int r) {
  // Two passes: distances and the frequency/bias decay first (independent
  // per neuron, so the compiler can run them side by side), then the first
  // minimum of each distance, as one pass taking both would find them.
  int dist[256], biasDist[256];
  for (int i = 0; i < n_; ++i) {
    const TNeuron& p = network_[size_t(i)];
    dist[i] = std::abs(p.b - b) + std::abs(p.g - g) + std::abs(p.r - r);
    biasDist[i] = dist[i] - int(bias_[size_t(i)] >> (kIntBiasShift - kNetBiasShift));
    const int32_t betaFreq = freq_[size_t(i)] >> kBetaShift;
    freq_[size_t(i)] -= betaFreq;
    bias_[size_t(i)] += uint32_t(betaFreq) << kGammaShift;
  }
  int bestD = INT_MAX, bestBiasD = INT_MAX;
  int bestPos = -1, bestBiasPos = -1;
  for (int i = 0; i < n_; ++i) {
    if (dist[i] < bestD) {
      bestD = dist[i];
      bestPos = i;
    }
    if (biasDist[i] < bestBiasD) {
      bestBiasD = biasDist[i];
      bestBiasPos = i;
    }
  }
  freq_[size_t(bestPos)] += kBeta;
  bias_[size_t(bestPos)] -= uint32_t(kBetaGamma);
  return bestBiasPos;
}

void TNeuralQuant::MoveNeuron(TNeuron& p, int b, int g, int r, int64_t alpha, int64_t divisor) {
  p.b = MoveToward(p.b, b, alpha, divisor);
  p.g = MoveToward(p.g, g, alpha, divisor);
  p.r = MoveToward(p.r, r, alpha, divisor);
}

void TNeuralQuant::AlterNeighbours(int rad, int j, int b, int g, int r) {
  const int lo = std::max(j - rad, -1);
  const int hi = std::min(j + rad, n_);
  int up = j + 1, down = j - 1, m = 1;
  while (up < hi || down > lo) {
    const int a = radPower_[size_t(m++)];
    if (up < hi) MoveNeuron(network_[size_t(up++)], b, g, r, a, kAlphaRadBias);
    if (down > lo) MoveNeuron(network_[size_t(down--)], b, g, r, a, kAlphaRadBias);
  }
}

void TNeuralQuant::ComputeRadPower(int rad, int alpha) {
  const int64_t rad2 = int64_t(rad) * rad;
  for (int k = 0; k < rad; ++k)
    radPower_[size_t(k)] = int32_t(alpha * (((rad2 - int64_t(k) * k) * kRadBias) / rad2));
}

void TNeuralQuant::Learn(const TPxBitmap& image) {
  const int64_t width = image.Width(), height = image.Height();
  const int64_t pixels = width * height;
  const int64_t lengthCount = pixels * 3;
  const int alphaDec = 30 + (sampleFac_ - 1) / 3;
  const int64_t samplePixels = lengthCount / (3 * int64_t(sampleFac_));
  const int64_t delta = std::max<int64_t>(samplePixels / kCycles, 1);
  int alpha = kInitAlpha;
  int radius = int(unsigned(n_) >> 3) << kRadiusBiasShift;
  int rad = RadFromRadius(radius);
  ComputeRadPower(rad, alpha);

  // A prime step spreads the sample over the image; the step must not divide
  // the data length or the sample would revisit the same columns.
  int64_t step = 499;
  if (lengthCount % 499 == 0) {
    step = 491;
    if (lengthCount % 491 == 0) {
      step = 487;
      if (lengthCount % 487 == 0) step = 503;
    }
  }

  int64_t pos = 0;
  for (int64_t i = 1; i <= samplePixels; ++i) {
    int64_t row = pos / width;
    if (row >= height) row %= height;
    const int64_t col = pos % width;
    const uint8_t* px = image.ScanLine(int(row)) + col * 3;
    const int b = px[0] << kNetBiasShift, g = px[1] << kNetBiasShift, r = px[2] << kNetBiasShift;

    const int j = Contest(b, g, r);
    MoveNeuron(network_[size_t(j)], b, g, r, alpha, kInitAlpha);
    if (rad != 0) AlterNeighbours(rad, j, b, g, r);

    pos += step;
    if (pos >= pixels) pos -= pixels;

    if (i % delta == 0) {
      alpha -= alpha / alphaDec;
      radius -= radius / kRadiusDec;
      rad = RadFromRadius(radius);
      ComputeRadPower(rad, alpha);
    }
  }
}

void TNeuralQuant::Unbias() {
  auto unbias = [](int32_t v) {
    const uint32_t u = (uint32_t(v) + 8u) >> kNetBiasShift;
    return int32_t(u > 255 ? 255 : u);
  };
  for (int i = 0; i < n_; ++i) {
    TNeuron& p = network_[size_t(i)];
    p.b = unbias(p.b);
    p.g = unbias(p.g);
    p.r = unbias(p.r);
    p.index = i;
  }
}

// Sorts the network by green (selection sort, first strictly smallest) and
// records for every green value where the search should start.
void TNeuralQuant::BuildIndex() {
  int previous = 0, start = 0;
  for (int i = 0; i < n_; ++i) {
    int smallPos = i;
    int smallVal = network_[size_t(i)].g;
    for (int j = i + 1; j < n_; ++j) {
      if (network_[size_t(j)].g < smallVal) {
        smallPos = j;
        smallVal = network_[size_t(j)].g;
      }
    }
    if (smallPos != i) std::swap(network_[size_t(i)], network_[size_t(smallPos)]);
    if (smallVal != previous) {
      netIndex_[size_t(previous)] = (start + i) >> 1;
      for (int k = previous + 1; k < smallVal; ++k) netIndex_[size_t(k)] = i;
      previous = smallVal;
      start = i;
    }
  }
  netIndex_[size_t(previous)] = (start + n_ - 1) >> 1;
  for (int k = previous + 1; k < 256; ++k) netIndex_[size_t(k)] = n_ - 1;
}

void TNeuralQuant::Build(const TPxBitmap& image, std::span<TRGB> colorMap) {
  Learn(image);
  Unbias();
  for (int i = 0; i < n_; ++i) {
    const TNeuron& p = network_[size_t(i)];
    colorMap[size_t(i)] = TRGB{uint8_t(p.b), uint8_t(p.g), uint8_t(p.r)};
  }
  BuildIndex();
}

int TNeuralQuant::Search(int b, int g, int r) const {
  int bestD = 1000, best = -1;
  // greenDist is the signed green difference in the walk's direction; the
  // walk stops once it alone is no better than the best distance.
  auto consider = [&](const TNeuron& p, int greenDist) {
    if (greenDist >= bestD) return false;
    int dist = std::abs(greenDist) + std::abs(p.b - b);
    if (dist < bestD) {
      dist += std::abs(p.r - r);
      if (dist < bestD) {
        bestD = dist;
        best = p.index;
      }
    }
    return true;
  };
  int i = netIndex_[size_t(g)], j = i - 1;
  while (i < n_ || j >= 0) {
    if (i < n_) {
      const TNeuron& p = network_[size_t(i)];
      i = consider(p, p.g - g) ? i + 1 : n_;
    }
    if (j >= 0) {
      const TNeuron& p = network_[size_t(j)];
      j = consider(p, g - p.g) ? j - 1 : -1;
    }
  }
  return best;
}

}  // namespace glassmere
