// TPxQuantizer: reduces an image to a palette of at most 256 colours and maps
// any colour to an index of that palette. No dithering: every pixel gets the
// index of its own colour.
//
// How the palette is built, by the kind of source image:
//   - px24RGB, not gray: the exact colour list when the image has at most
//     NCol colours (counting only opaque pixels when the caller gives the
//     alpha rows, below); otherwise a neural-network quantizer (NCol >= 128) or a
//     box-splitting quantizer over a 32x32x32 histogram (NCol < 128), unless
//     QuantizerMethod forces one of them;
//   - px8p: a copy of the image's palette entries 0 .. NCol-1;
//   - any other gray image: the ramp trunc(i * 256 / NCol);
//   - anything else, an empty image or NCol below 1: nothing; every colour
//     maps to 0.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "image/px_bitmap.h"
#include "image/rgb.h"

namespace glassmere {

// Process-wide settings, read at each construction.
// -1 automatic, 0 neural network, 1 box splitting; any other value acts as 0.
extern int QuantizerMethod;
// -1 automatic, 0 .. 100 (higher samples more pixels).
extern int QuantizerQuality;

class TNeuralQuant;
class TBoxQuant;

// The alpha bytes of row y (255 opaque), or nullptr when the whole row is
// opaque. Given to the quantizer by a writer that maps every pixel with alpha
// below 255 to a transparent entry of its own: those pixels need no colour in
// the palette, so only the opaque ones count for the exact colour list.
using TAlphaRows = std::function<const uint8_t*(int y)>;

class TPxQuantizer {
 public:
  // Builds the palette for `source` and writes it into `colorMap`: NCol
  // entries, or fewer (exact list, early stop of box splitting); entries not
  // written are left as they were. NCol is clamped to 256 and to the length
  // of colorMap. `source` must outlive the quantizer and stay unchanged.
  // With `transparent` the exact colour list leaves out the pixels whose alpha
  // is below 255, so that an image whose opaque colours fit NCol keeps every
  // colour exactly (a writer with a transparent entry: 255 opaque colours and
  // the transparent one fill 256 entries). The other builds are unchanged.
  TPxQuantizer(const TPxBitmap& source, std::span<TRGB> colorMap, int nCol, const TAlphaRows& transparent = {});
  ~TPxQuantizer();
  TPxQuantizer(const TPxQuantizer&) = delete;
  TPxQuantizer& operator=(const TPxQuantizer&) = delete;

  // The palette index for a colour; -1 for a colour missing from an exact
  // colour list, the palette length for a colour missing from a px8p
  // source's palette.
  int ColorIndex(TRGB color) const;

  bool GrayScale() const { return fGrayScale; }

  // What was built, for callers and tests.
  enum TKind : uint8_t { qkNone, qkExactList, qkPaletteCopy, qkGrayRamp, qkNeural, qkBox };
  TKind Kind() const { return fKind; }
  // Colours of the exact list (empty unless Kind() is qkExactList).
  const std::vector<TRGB>& ExactColors() const { return fSQ; }

  // For a neural network: the neurons that can be ColorIndex's answer for a
  // colour whose top five bits per channel are those of `cell` (appended to
  // `out`), and ColorIndex's answer for such a colour among them. Other
  // kinds append nothing and take ColorIndex.
  void CellCandidates(TRGB cell, std::vector<uint8_t>& out) const;
  int ColorIndexAmong(std::span<const uint8_t> candidates, TRGB color) const;

 private:
  bool TryExactList(std::span<TRGB> colorMap, const TAlphaRows& transparent);

  int fMethod = 0;  // 0 neural network, 1 box splitting (with fQT)
  std::unique_ptr<TNeuralQuant> fNeural;
  std::unique_ptr<TBoxQuant> fBox;
  bool fGrayScale = false;
  std::vector<TRGB> fSQ;
  int fNCol = 0;
  const TPxBitmap* fSrcBmp = nullptr;
  TKind fKind = qkNone;
  // Fast position lookup over fSQ (colour key -> position); same answers as a
  // linear search since the colours are distinct.
  std::vector<uint32_t> fSQKeys;
  std::vector<int16_t> fSQSlots;
};

// ColorIndex with a memory of every colour asked, for mapping every pixel
// of an image; gives the same answers. The top five bits of each channel
// choose one of 32K cells; a cell gets its block of 512 answers (the low
// three bits of each channel) when a colour of it is first asked, and each
// answer is worked out once. A photo touches a few thousand cells, so the
// memory stays a few megabytes. For a neural network the cell also keeps the
// few neurons that can answer for any of its colours, so that a new colour
// is compared with those instead of searched for in the whole network.
class TColorIndexCache {
 public:
  explicit TColorIndexCache(const TPxQuantizer& quantizer) : quantizer_(quantizer), cells_(kCells, kNoBlock) {}
  int operator()(TRGB c) {
    const uint32_t cell = uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3);
    uint32_t block = cells_[cell];
    if (block == kNoBlock) block = cells_[cell] = NewBlock(c);
    int16_t& value = values_[size_t(block) * kBlock + size_t((c.r & 7) << 6 | (c.g & 7) << 3 | (c.b & 7))];
    if (value == kUnknown) value = Resolve(block, c);  // -1 .. 256
    return value;
  }

 private:
  uint32_t NewBlock(TRGB c);
  int16_t Resolve(uint32_t block, TRGB c) const;

  static constexpr size_t kCells = size_t(1) << 15;
  static constexpr size_t kBlock = 512;
  static constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
  static constexpr int16_t kUnknown = INT16_MIN;
  const TPxQuantizer& quantizer_;
  std::vector<uint32_t> cells_;
  std::vector<int16_t> values_;
  // The candidates of block k are candidates_[candidateStart_[k] ..
  // candidateStart_[k + 1]) (neural network only).
  std::vector<uint8_t> candidates_;
  std::vector<uint32_t> candidateStart_ = {0};
};

// The neural network's sampling factor: `quality` -1 gives the automatic
// value for an image of `pixels` pixels, 0 .. 100 gives
// trunc((100 - quality) / 100 * 29) + 1. Always 1 .. 30.
int QuantizerSampleFactor(int quality, int64_t pixels);

// The px24RGB -> px8p conversion of the image buffer: builds a quantizer on
// source24 with `colours` colours, gives dest8p its palette (entries not
// built are black) and the index of every pixel. Installed by
// InitializeImageIO through SetPalettizeFunc.
void PalettizeWithQuantizer(const TPxBitmap& source24, TPxBitmap& dest8p, int colours);

}  // namespace glassmere
