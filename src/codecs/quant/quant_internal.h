// The two real quantizers behind TPxQuantizer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {

// A self-organising network of n neurons (NeuQuant kind) trained on a
// sample of the pixels spread over the whole image.
class TNeuralQuant {
 public:
  TNeuralQuant(int n, int sampleFactor);
  // Trains on a non-empty px24RGB image and writes the n colours into
  // colorMap (n entries).
  void Build(const TPxBitmap& image, std::span<TRGB> colorMap);
  // The palette index nearest to (b, g, r), searching from the green index.
  int Search(int b, int g, int r) const;

  // The same answers as Search for colours inside a cell of 8 x 8 x 8
  // colours, those whose channels lie in [b0, b0 + 8), [g0, g0 + 8),
  // [r0, r0 + 8). AppendCellRecord appends to `out` a record of the neurons
  // that can be the answer for some colour of the cell; SearchRecord gives
  // Search's answer for one such colour from the record alone.
  void AppendCellRecord(int b0, int g0, int r0, std::vector<int32_t>& out) const;
  int SearchRecord(const int32_t* record, int b, int g, int r) const;

 private:
  struct TNeuron {
    int32_t b, g, r, index;
  };
  int Contest(int b, int g, int r);
  void MoveNeuron(int i, int b, int g, int r, int32_t alpha, int shift);
  void AlterNeighbours(int rad, int j, int b, int g, int r);
  void ComputeRadPower(int rad, int alpha);
  void Learn(const TPxBitmap& image);
  void Unbias();
  void BuildIndex();

  int n_;
  int sampleFac_;
  // While learning: one array per channel, so that the contest runs over all
  // neurons side by side.
  std::vector<int32_t> blue_, green_, red_;
  std::vector<uint32_t> bias_;  // signed values kept in wrapping storage
  std::vector<int32_t> freq_;
  std::vector<int32_t> radPower_;
  // After learning: the network sorted by green, with palette indexes.
  std::vector<TNeuron> network_;
  std::array<int, 256> netIndex_{};
};

// Box splitting over a 32x32x32 histogram of 5-bit channel values: the box
// with the largest squared error is split where the two halves separate best.
class TBoxQuant {
 public:
  // Builds at most nCol boxes for a non-empty px24RGB image, writes their
  // mean colours into colorMap and returns the number of boxes.
  int Build(const TPxBitmap& image, int nCol, std::span<TRGB> colorMap);
  int Lookup(int r, int g, int b) const { return cellMap_[size_t((r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3))]; }

  struct TBox {
    double error = 0;
    double mean[3] = {0, 0, 0};  // red, green, blue in 5-bit units
    uint32_t count = 0;
    uint32_t hist[3][32] = {};   // marginal histograms: red, green, blue
    int lo[3] = {0, 0, 0};       // inclusive
    int hi[3] = {32, 32, 32};    // exclusive
  };

 private:
  void Statistics(TBox& box) const;
  bool Split(const TBox& box, int channel, TBox& first, TBox& second) const;

  std::vector<uint32_t> histogram_;  // red5 * 1024 + green5 * 32 + blue5
  std::vector<uint8_t> cellMap_ = std::vector<uint8_t>(32768, 0);
  double total_ = 0;
};

}  // namespace glassmere
