// The box-splitting quantizer. After one pass over the pixels everything
// works on the 32x32x32 histogram of 5-bit channel values; the lookup is one
// read of the 32 KiB cell map.
#include <algorithm>
#include <cmath>

#include "codecs/quant/quant_internal.h"

namespace glassmere {

namespace {

// The score of a channel that cannot be split: above any real pair error.
constexpr double kNoSplit = 17523.6;

inline size_t Cell(int r5, int g5, int b5) { return size_t(r5 * 1024 + g5 * 32 + b5); }

// Round to nearest, ties to even (the default floating-point mode).
inline int RoundEven(double v) { return int(std::nearbyint(v)); }

}  // namespace

void TBoxQuant::Statistics(TBox& box) const {
  if (box.count == 0) {
    box.error = 0;
    return;
  }
  const double count = box.count;
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    double sum = 0, sumSq = 0;
    for (int j = box.lo[c]; j < box.hi[c]; ++j) {
      const double h = box.hist[c][j];
      sum += j * h;
      sumSq += double(j) * j * h;
    }
    const double mean = sum / count;
    box.mean[c] = mean;
    error += sumSq - mean * mean * count;
  }
  box.error = error / total_;
}

// Splits `box` along `channel` where the two parts separate best (the
// largest between-class score among the cut positions between the halfway
// points of the bounds and the mean). False when the box cannot be split.
bool TBoxQuant::Split(const TBox& box, int channel, TBox& first, TBox& second) const {
  const int lo = box.lo[channel], hi = box.hi[channel];
  if (hi == lo + 1) return false;
  const double mean = box.mean[channel];
  const uint32_t* h = box.hist[channel];
  const int start = RoundEven((lo + mean) / 2);
  // The cut never reaches the upper bound: all of the box's pixels are below
  // it, so the running count reaches the box count first.
  const int end = std::min(RoundEven((hi + mean) / 2), hi - 1);
  const double count = box.count;
  uint64_t running = 0;
  for (int t = lo; t < start; ++t) running += h[t];
  double moment = 0, bestScore = -1;
  int bestSplit = start;
  uint64_t bestCount = box.count;
  for (int t = start; t <= end; ++t) {
    running += h[t];
    if (running == box.count) break;
    moment += t * double(h[t]) / count;
    const double diff = mean - moment;
    const double score = (double(running) / (count - double(running))) * diff * diff;
    if (score > bestScore) {
      bestScore = score;
      bestSplit = t;
      bestCount = running;
    }
  }
  if (bestCount == 0 || bestCount >= box.count) return false;

  first = box;
  second = box;
  first.count = uint32_t(bestCount);
  first.hi[channel] = bestSplit + 1;
  second.count = box.count - uint32_t(bestCount);
  second.lo[channel] = bestSplit + 1;

  for (auto& marginal : first.hist) std::fill(std::begin(marginal), std::end(marginal), 0u);
  for (int r = first.lo[0]; r < first.hi[0]; ++r)
    for (int g = first.lo[1]; g < first.hi[1]; ++g)
      for (int b = first.lo[2]; b < first.hi[2]; ++b) {
        const uint32_t n = histogram_[Cell(r, g, b)];
        if (n == 0) continue;
        first.hist[0][r] += n;
        first.hist[1][g] += n;
        first.hist[2][b] += n;
        second.hist[0][r] -= n;
        second.hist[1][g] -= n;
        second.hist[2][b] -= n;
      }
  for (TBox* part : {&first, &second}) {
    for (int c = 0; c < 3; ++c) {
      int a = part->lo[c], z = part->hi[c] - 1;
      while (a <= z && part->hist[c][a] == 0) ++a;
      while (z >= a && part->hist[c][z] == 0) --z;
      part->lo[c] = a;
      part->hi[c] = z + 1;
    }
    Statistics(*part);
  }
  return true;
}

int TBoxQuant::Build(const TPxBitmap& image, int nCol, std::span<TRGB> colorMap) {
  nCol = std::clamp(nCol, 1, 256);
  histogram_.assign(32768, 0);
  std::vector<TBox> boxes(1);
  TBox& all = boxes[0];
  const int width = image.Width(), height = image.Height();
  total_ = double(width) * double(height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = image.ScanLine(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const int b5 = p[0] >> 3, g5 = p[1] >> 3, r5 = p[2] >> 3;
      ++histogram_[Cell(r5, g5, b5)];
      ++all.hist[0][r5];
      ++all.hist[1][g5];
      ++all.hist[2][b5];
    }
  }
  all.count = uint32_t(int64_t(width) * height);
  Statistics(all);

  boxes.reserve(size_t(nCol));
  while (int(boxes.size()) < nCol) {
    int worst = -1;
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i].error > 0 && (worst < 0 || boxes[i].error > boxes[size_t(worst)].error)) worst = int(i);
    if (worst < 0) break;
    TBox pairs[3][2];
    double score[3];
    for (int c = 0; c < 3; ++c)
      score[c] = Split(boxes[size_t(worst)], c, pairs[c][0], pairs[c][1])
                     ? pairs[c][0].error + pairs[c][1].error
                     : kNoSplit;
    int chosen = -1;
    if (score[0] < kNoSplit && score[0] <= score[1] && score[0] <= score[2]) {
      chosen = 0;
    } else if (score[1] < kNoSplit && score[1] <= score[0] && score[1] <= score[2]) {
      chosen = 1;
    } else if (score[2] < kNoSplit) {
      chosen = 2;
    }
    if (chosen < 0) {
      boxes[size_t(worst)].error = 0;
      continue;
    }
    boxes[size_t(worst)] = pairs[chosen][0];
    boxes.push_back(pairs[chosen][1]);
  }

  std::fill(cellMap_.begin(), cellMap_.end(), uint8_t(0));
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TBox& box = boxes[i];
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
      for (int g = box.lo[1]; g < box.hi[1]; ++g)
        for (int b = box.lo[2]; b < box.hi[2]; ++b) cellMap_[Cell(r, g, b)] = uint8_t(i);
    colorMap[i] = TRGB{uint8_t(RoundEven(box.mean[2]) * 8), uint8_t(RoundEven(box.mean[1]) * 8),
                       uint8_t(RoundEven(box.mean[0]) * 8)};
  }
  return int(boxes.size());
}

}  // namespace glassmere
