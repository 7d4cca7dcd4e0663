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

  // For a neural network: AppendCellRecord appends to `out` a record of the
  // neurons that can be ColorIndex's answer for a colour whose top five bits
  // per channel are those of `cell`, and ColorIndexByRecord gives
  // ColorIndex's answer for such a colour from that record alone. Other
  // kinds have none.
  bool HasCellRecords() const { return fKind == qkNeural; }
  void AppendCellRecord(TRGB cell, std::vector<int32_t>& out) const;
  int ColorIndexByRecord(const int32_t* record, TRGB color) const;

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

// ColorIndex for every pixel of an image, with the same answers, faster.
// The top five bits of each channel choose one of 32K cells. For a neural
// network a cell, when a colour of it is first asked, gets the record of the
// few neurons that can answer for any of its colours, and each colour is
// compared with those instead of searched for in the whole network. A cell
// with many such neurons (where the palette is dense) also gets a block of
// 512 answers (the low three bits of each channel), each worked out once.
// For the other kinds every cell gets a block and each answer is asked of
// the quantizer once. A photo touches a few thousand cells. A cache serves
// one thread; threads mapping parts of one image each take their own and
// share the quantizer, whose lookups change nothing.
class TColorIndexCache {
 public:
  explicit TColorIndexCache(const TPxQuantizer& quantizer)
      : quantizer_(quantizer), records_(quantizer.HasCellRecords()), cells_(kCells, kNone) {}
  int operator()(TRGB c) {
    const uint32_t cell = uint32_t(c.r >> 3) << 10 | uint32_t(c.g >> 3) << 5 | uint32_t(c.b >> 3);
    const size_t low = size_t((c.r & 7) << 6 | (c.g & 7) << 3 | (c.b & 7));
    uint32_t& at = cells_[cell];
    if (records_) {
      // A smooth image repeats its colours: the last answers, by colour.
      const uint32_t key = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
      TRecent& recent = recent_[(key * 2654435761u) >> (32 - kRecentBits)];
      if (recent.key == key) return recent.index;
      if (at == kNone) at = NewRecord(c);
      const uint32_t block = uint32_t(values_[at]);
      int32_t* value = block != kNone ? &values_[block + low] : nullptr;
      if (value == nullptr || *value == kUnknown) {
        const int index = quantizer_.ColorIndexByRecord(values_.data() + at + 1, c);
        if (value == nullptr) {
          recent = {key, index};
          return index;
        }
        *value = index;
      }
      recent = {key, *value};
      return *value;
    }
    if (at == kNone) at = NewBlock();
    int32_t& value = values_[size_t(at) + low];
    if (value == kUnknown) value = quantizer_.ColorIndex(c);  // -1 .. 256
    return value;
  }

 private:
  uint32_t NewRecord(TRGB c);
  uint32_t NewBlock();

  struct TRecent {
    uint32_t key = 0xFFFFFFFFu;  // no colour
    int32_t index = 0;
  };
  static constexpr int kRecentBits = 12;
  // Records of more neurons than this also get a block of answers.
  static constexpr int32_t kDirectNeurons = 16;
  static constexpr size_t kCells = size_t(1) << 15;
  static constexpr size_t kBlock = 512;
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr int32_t kUnknown = INT32_MIN;
  const TPxQuantizer& quantizer_;
  const bool records_;
  // Where the cell's entry starts in values_: its block of answers, or (for
  // records) the start of its block or kNone, followed by the record.
  std::vector<uint32_t> cells_;
  std::vector<int32_t> values_;
  std::vector<TRecent> recent_ = std::vector<TRecent>(size_t(1) << kRecentBits);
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
