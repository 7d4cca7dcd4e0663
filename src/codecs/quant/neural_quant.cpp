// The neural-network quantizer. Colours are held scaled by 16 while the
// network learns; all arithmetic is integer and truncates toward zero, so a
// given image and sampling factor always give the same palette.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>

#include "base/wide_vectors.h"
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
constexpr int kAlphaRadBiasShift = 18;  // neighbours move by radpower / 262144
constexpr int kCycles = 100;

// The contest (every neuron, every sample) and the cell search (every
// pixel) run in vectors (base/wide_vectors.h).

int RadFromRadius(int radius) {
  const int rad = radius >> kRadiusBiasShift;
  return rad <= 1 ? 0 : rad;
}

// The sample walks the pixels with one fixed step, wrapping at the end. A
// step near the golden section of the pixel count that shares no factor with
// it spreads every run of consecutive samples evenly over the whole image,
// so each learning cycle sees all of it; a short step (a few hundred pixels)
// walks a large image band by band, and the network, chasing the band of the
// moment, ends up knowing only the last bands it saw.
int64_t SampleStep(int64_t pixels) {
  int64_t step = int64_t(double(pixels) * 0.6180339887498949);
  while (std::gcd(step, pixels) != 1) ++step;
  return step;
}

}  // namespace

TNeuralQuant::TNeuralQuant(int n, int sampleFactor) : n_(n), sampleFac_(sampleFactor) {
  blue_.resize(size_t(n_));
  green_.resize(size_t(n_));
  red_.resize(size_t(n_));
  bias_.assign(size_t(n_), 0);
  freq_.assign(size_t(n_), kIntBias / n_);
  radPower_.assign(size_t(unsigned(n_) >> 3), 0);
  for (int i = 0; i < n_; ++i) {
    const int32_t v = int32_t((int64_t(i) << (kNetBiasShift + 8)) / n_);
    blue_[size_t(i)] = green_[size_t(i)] = red_[size_t(i)] = v;
  }
}

// Finds the neuron nearest to the colour and the one that wins once each
// neuron's bias is taken off, and updates the frequencies and biases. The
// bias is a signed value: a neuron that wins often has a negative bias,
// which adds to its distance, so that rarely used neurons get their turn.
// (Reading it as unsigned would turn that penalty into a bonus of about a
// million, and the first neurons to win would take every sample after.)
// Both minima are taken over keys distance * 256 + position, which are
// distinct, so the smallest key is the first neuron at the smallest
// distance and the loop has no branch.
GLASSMERE_WIDE_VECTORS int TNeuralQuant::Contest(int b, int g, int r) {
  const int32_t* __restrict blue = blue_.data();
  const int32_t* __restrict green = green_.data();
  const int32_t* __restrict red = red_.data();
  uint32_t* __restrict bias = bias_.data();
  int32_t* __restrict freq = freq_.data();
  const int n = n_;
  int32_t bestKey = INT32_MAX, bestBiasKey = INT32_MAX;
  for (int i = 0; i < n; ++i) {
    const int32_t dist = std::abs(blue[i] - b) + std::abs(green[i] - g) + std::abs(red[i] - r);
    const int32_t biasDist = dist - (int32_t(bias[i]) >> (kIntBiasShift - kNetBiasShift));
    bestKey = std::min(bestKey, dist * 256 + i);
    bestBiasKey = std::min(bestBiasKey, biasDist * 256 + i);
    const int32_t betaFreq = freq[i] >> kBetaShift;
    freq[i] -= betaFreq;
    bias[i] += uint32_t(betaFreq) << kGammaShift;
  }
  const int bestPos = bestKey & 255, bestBiasPos = bestBiasKey & 255;
  freq_[size_t(bestPos)] += kBeta;
  bias_[size_t(bestPos)] -= uint32_t(kBetaGamma);
  return bestBiasPos;
}

// Moves neuron i toward the colour by alpha / 2^shift of the difference,
// truncating toward zero. Values stay within 0 .. 4095 and alpha within
// 2^18, so the product fits 32 bits.
void TNeuralQuant::MoveNeuron(int i, int b, int g, int r, int32_t alpha, int shift) {
  const int32_t divisor = int32_t(1) << shift;
  int32_t& vb = blue_[size_t(i)];
  int32_t& vg = green_[size_t(i)];
  int32_t& vr = red_[size_t(i)];
  vb -= (vb - b) * alpha / divisor;
  vg -= (vg - g) * alpha / divisor;
  vr -= (vr - r) * alpha / divisor;
}

// Each neighbour moves once, by the weight of its distance from j, so the
// neurons above j and those below can be moved in two plain runs.
void TNeuralQuant::AlterNeighbours(int rad, int j, int b, int g, int r) {
  const int lo = std::max(j - rad, -1);
  const int hi = std::min(j + rad, n_);
  int32_t* __restrict blue = blue_.data();
  int32_t* __restrict green = green_.data();
  int32_t* __restrict red = red_.data();
  const int32_t* __restrict weight = radPower_.data();
  auto move = [&](int k, int32_t a) {
    blue[k] -= (blue[k] - b) * a / (int32_t(1) << kAlphaRadBiasShift);
    green[k] -= (green[k] - g) * a / (int32_t(1) << kAlphaRadBiasShift);
    red[k] -= (red[k] - r) * a / (int32_t(1) << kAlphaRadBiasShift);
  };
  for (int k = j + 1; k < hi; ++k) move(k, weight[k - j]);
  for (int k = j - 1; k > lo; --k) move(k, weight[j - k]);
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

  const int64_t step = SampleStep(pixels);
  auto pixelAt = [&](int64_t pos) { return image.ScanLine(int(pos / width)) + (pos % width) * 3; };
  int64_t pos = 0;
  for (int64_t i = 1; i <= samplePixels; ++i) {
    const uint8_t* px = pixelAt(pos);
    pos += step;
    if (pos >= pixels) pos -= pixels;
    // The samples lie far apart: fetch the next one while this one learns.
    __builtin_prefetch(pixelAt(pos));
    const int b = px[0] << kNetBiasShift, g = px[1] << kNetBiasShift, r = px[2] << kNetBiasShift;

    const int j = Contest(b, g, r);
    MoveNeuron(j, b, g, r, alpha, kAlphaBiasShift);
    if (rad != 0) AlterNeighbours(rad, j, b, g, r);

    if (i % delta == 0) {
      alpha -= alpha / alphaDec;
      radius -= radius / kRadiusDec;
      rad = RadFromRadius(radius);
      ComputeRadPower(rad, alpha);
    }
  }
}

// Takes the colours back to 0 .. 255 (rounded) and gives neuron i palette
// index i.
void TNeuralQuant::Unbias() {
  auto unbias = [](int32_t v) {
    const uint32_t u = (uint32_t(v) + 8u) >> kNetBiasShift;
    return int32_t(u > 255 ? 255 : u);
  };
  network_.resize(size_t(n_));
  for (int i = 0; i < n_; ++i)
    network_[size_t(i)] = {unbias(blue_[size_t(i)]), unbias(green_[size_t(i)]), unbias(red_[size_t(i)]), i};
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

// A cell record: the number of entries m (a multiple of 8), then m blues,
// m greens, m reds, m positions in the green order and m palette indexes.
// A neuron can answer for a colour of the cell only when its smallest
// distance to the cell is no larger than the largest distance of some
// neuron to the cell, since that neuron is at least as near to every colour
// of it. The list is padded with copies of its first neuron so that the
// comparison runs in whole vectors.
void TNeuralQuant::AppendCellRecord(int b0, int g0, int r0, std::vector<int32_t>& out) const {
  auto nearest = [](int v, int lo) { return v < lo ? lo - v : (v > lo + 7 ? v - lo - 7 : 0); };
  auto farthest = [](int v, int lo) { return std::max(std::abs(v - lo), std::abs(v - lo - 7)); };
  int bound = INT_MAX;
  for (const TNeuron& p : network_)
    bound = std::min(bound, farthest(p.b, b0) + farthest(p.g, g0) + farthest(p.r, r0));
  std::vector<int> found;
  for (int i = 0; i < n_; ++i) {
    const TNeuron& p = network_[size_t(i)];
    if (nearest(p.b, b0) + nearest(p.g, g0) + nearest(p.r, r0) <= bound) found.push_back(i);
  }
  const size_t m = (found.size() + 7) & ~size_t(7);
  found.resize(m, found.front());
  out.push_back(int32_t(m));
  for (const int i : found) out.push_back(network_[size_t(i)].b);
  for (const int i : found) out.push_back(network_[size_t(i)].g);
  for (const int i : found) out.push_back(network_[size_t(i)].r);
  for (const int i : found) out.push_back(i);
  for (const int i : found) out.push_back(network_[size_t(i)].index);
}

// Search returns, among the neurons at the smallest distance, the first one
// its walk meets: the walk goes up from netIndex[g] and down from the
// position below it in turn, and it never stops before a neuron that could
// still tie with the best. So the answer is the candidate with the smallest
// (distance, walk order), found here as the smallest key
// (distance * 512 + order) * 256 + palette index, all keys distinct.
GLASSMERE_WIDE_VECTORS int TNeuralQuant::SearchRecord(const int32_t* record, int b, int g, int r) const {
  const int m = record[0];
  const int32_t* __restrict blue = record + 1;
  const int32_t* __restrict green = blue + m;
  const int32_t* __restrict red = green + m;
  const int32_t* __restrict position = red + m;
  const int32_t* __restrict index = position + m;
  const int32_t start = netIndex_[size_t(g)];
  int32_t best = INT32_MAX;
  for (int k = 0; k < m; ++k) {
    const int32_t dist = std::abs(blue[k] - b) + std::abs(green[k] - g) + std::abs(red[k] - r);
    const int32_t p = position[k];
    const int32_t order = p >= start ? 2 * (p - start) : 2 * (start - p) - 1;
    best = std::min(best, ((dist * 512 + order) << 8) | index[k]);
  }
  return best & 255;
}

}  // namespace glassmere
