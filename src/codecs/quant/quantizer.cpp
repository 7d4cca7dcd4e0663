/*
 * Builds a palette for one image and maps colours to its indexes. The constructor settles on one
 * kind: an exact list of the image's colours held in an open-addressing hash table, a neural or
 * box quantizer when there are too many colours, a copy of a px8p palette, or a gray ramp.
 * ColorIndex then answers by fKind. TColorIndexCache keeps each cell's record and block of answers
 * in one growing vector, and PalettizeWithQuantizer gives each band of rows its own cache over the
 * one shared quantizer.
 */
#include "codecs/quant/quantizer.h"

#include <algorithm>
#include <cmath>

#include "base/row_bands.h"
#include "codecs/quant/quant_internal.h"

namespace glassmere {

int QuantizerMethod = -1;
int QuantizerQuality = -1;

namespace {

inline uint32_t ColorKey(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// Multiplicative hashing. The low 8 bits of the product are dropped and the rest masked, so `mask`
// must be a power of two less one.
inline size_t HashSlot(uint32_t key, size_t mask) { return size_t((key * 2654435761u) >> 8) & mask; }

}  // namespace

int QuantizerSampleFactor(int quality, int64_t pixels) {
  int factor;
  if (quality == -1) {
    // Automatic factor: 1 below 2000 pixels, else grows with size, e.g. 150000 pixels gives 13 + 2
    // = 15; a megapixel gives about 90, clamped below to 30.
    factor = pixels < 2000 ? 1 : int(std::nearbyint(double(pixels - 2000) * 13.0 / 148000.0 + 2.0));
  } else {
    // Quality 100 gives 1 (every pixel sampled), 50 gives trunc(14.5) + 1 = 15, 0 gives 30.
    factor = int((100.0 - quality) / 100.0 * 29.0) + 1;
  }
  return std::clamp(factor, 1, 30);
}

TPxQuantizer::TPxQuantizer(const TPxBitmap& source, std::span<TRGB> colorMap, int nCol, const TAlphaRows& transparent)
    : fNCol(std::min({nCol, 256, int(colorMap.size())})), fSrcBmp(&source) {
  fGrayScale = source.IsGrayScale();
  // An empty image or an empty palette builds nothing: every colour maps to 0.
  if (fNCol < 1 || source.IsEmpty() || source.Width() <= 0 || source.Height() <= 0) return;
  const TPxPixelFormat format = source.PixelFormat();
  if (!fGrayScale && format == px24RGB) {
    if (TryExactList(colorMap, transparent)) {
      fKind = qkExactList;
      return;
    }
    // Automatic picks the network for 128 colours or more; a forced value other than 1 also means
    // the network.
    fMethod = QuantizerMethod == -1 ? (fNCol >= 128 ? 0 : 1) : (QuantizerMethod == 1 ? 1 : 0);
    if (fMethod == 0) {
      const int64_t pixels = int64_t(source.Width()) * source.Height();
      fNeural = std::make_unique<TNeuralQuant>(fNCol, QuantizerSampleFactor(QuantizerQuality, pixels));
      fNeural->Build(source, colorMap);
      fKind = qkNeural;
    } else {
      fBox = std::make_unique<TBoxQuant>();
      fBox->Build(source, fNCol, colorMap);
      fKind = qkBox;
    }
  } else if (format == px8p) {
    for (int i = 0; i < fNCol; ++i) colorMap[size_t(i)] = source.PaletteColor(i);
    fKind = qkPaletteCopy;
  } else if (fGrayScale) {
    for (int i = 0; i < fNCol; ++i) {
      // Evenly spaced levels, e.g. fNCol 4 gives 0, 64, 128, 192.
      const uint8_t v = uint8_t(i * 256 / fNCol);
      colorMap[size_t(i)] = TRGB{v, v, v};
    }
    fKind = qkGrayRamp;
  }
}

TPxQuantizer::~TPxQuantizer() = default;

// Collects the colours in the order first met, row by row from the top, and
// gives up at the first colour beyond NCol; pixels `transparent` marks below
// 255 are passed over. A hash table stands in for the linear search over the
// colours found; the list is the same.
bool TPxQuantizer::TryExactList(std::span<TRGB> colorMap, const TAlphaRows& transparent) {
  const TPxBitmap& src = *fSrcBmp;
  constexpr size_t kSlots = 1024;  // power of two, at least 4 x 256
  fSQKeys.assign(kSlots, 0);
  fSQSlots.assign(kSlots, -1);
  fSQ.clear();
  bool haveLast = false;
  uint32_t lastKey = 0;
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* p = src.ScanLine(y);
    const uint8_t* alpha = transparent ? transparent(y) : nullptr;
    for (int x = 0; x < src.Width(); ++x, p += 3) {
      if (alpha != nullptr && alpha[x] < 255) continue;
      // Same layout as ColorKey of TRGB{p[0], p[1], p[2]}, so ColorIndex finds the colours stored
      // here.
      const uint32_t key = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      // A run of equal pixels is looked up only once.
      if (haveLast && key == lastKey) continue;
      haveLast = true;
      lastKey = key;
      size_t slot = HashSlot(key, kSlots - 1);
      while (fSQSlots[slot] >= 0 && fSQKeys[slot] != key) slot = (slot + 1) & (kSlots - 1);
      if (fSQSlots[slot] >= 0) continue;
      // One colour more than fNCol means no exact list. The vectors are cleared so that
      // ExactColors comes back empty.
      if (int(fSQ.size()) >= fNCol) {
        fSQ.clear();
        fSQKeys.clear();
        fSQSlots.clear();
        return false;
      }
      fSQKeys[slot] = key;
      // Positions stay below 256, so int16_t holds them.
      fSQSlots[slot] = int16_t(fSQ.size());
      fSQ.push_back(TRGB{p[0], p[1], p[2]});
    }
  }
  std::copy(fSQ.begin(), fSQ.end(), colorMap.begin());
  return true;
}

int TPxQuantizer::ColorIndex(TRGB color) const {
  switch (fKind) {
    case qkExactList: {
      const uint32_t key = ColorKey(color);
      const size_t mask = fSQSlots.size() - 1;
      // Stops at the first empty slot, as in TryExactList's probe, so a missing colour ends the
      // walk.
      for (size_t slot = HashSlot(key, mask); fSQSlots[slot] >= 0; slot = (slot + 1) & mask)
        if (fSQKeys[slot] == key) return fSQSlots[slot];
      return -1;
    }
    // Inverse of the ramp, e.g. fNCol 4 and r 200 give 800 / 256 = 3.
    case qkGrayRamp: return color.r * fNCol / 256;
    case qkNeural: return fNeural->Search(color.b, color.g, color.r);
    case qkBox: return fBox->Lookup(color.r, color.g, color.b);
    case qkPaletteCopy: {
      // The image's own palette (a gray palette included): the first equal
      // entry, the palette length when there is none.
      const int length = fSrcBmp->PaletteLength();
      const TRGB* palette = fSrcBmp->PaletteBuffer();
      for (int i = 0; i < length; ++i)
        if (palette[i] == color) return i;
      return length;
    }
    case qkNone: break;
  }
  return 0;
}

void TPxQuantizer::AppendCellRecord(TRGB cell, std::vector<int32_t>& out) const {
  // Clearing the low three bits gives the cell's corner, the [b0, b0 + 8) ranges TNeuralQuant
  // expects.
  if (fKind == qkNeural) fNeural->AppendCellRecord(cell.b & ~7, cell.g & ~7, cell.r & ~7, out);
}

int TPxQuantizer::ColorIndexByRecord(const int32_t* record, TRGB color) const {
  return fNeural->SearchRecord(record, color.b, color.g, color.r);
}

uint32_t TColorIndexCache::NewRecord(TRGB c) {
  const uint32_t at = uint32_t(values_.size());
  // Holds the block start or kNone. The record follows, with its count m at at + 1.
  values_.push_back(int32_t(kNone));
  quantizer_.AppendCellRecord(c, values_);
  // The block is appended after the record, so values_[at] can point past it.
  if (values_[at + 1] > kDirectNeurons) values_[at] = int32_t(NewBlock());
  return at;
}

uint32_t TColorIndexCache::NewBlock() {
  const uint32_t at = uint32_t(values_.size());
  // kUnknown marks answers not yet asked of the quantizer.
  values_.resize(values_.size() + kBlock, kUnknown);
  return at;
}

void PalettizeWithQuantizer(const TPxBitmap& source24, TPxBitmap& dest8p, int colours) {
  // Starts black, so palette entries the quantizer does not write stay black in dest8p.
  std::vector<TRGB> palette(256, TRGB{});
  const TPxQuantizer quantizer(source24, palette, std::clamp(colours, 1, 256));
  for (int i = 0; i < 256; ++i) dest8p.SetPaletteColor(i, palette[size_t(i)]);
  const int width = std::min(source24.Width(), dest8p.Width());
  const int height = std::min(source24.Height(), dest8p.Height());
  if (width <= 0) return;
  // Bands of rows are mapped side by side, each with its own cache; below
  // about a megapixel a thread costs more than it saves.
  ForEachRowBand(height, int64_t(width) * height, int64_t(1) << 20, [&](int, int y1, int y2) {
    TColorIndexCache index(quantizer);
    for (int y = y1; y < y2; ++y) {
      const uint8_t* s = source24.ScanLine(y);
      uint8_t* d = dest8p.ScanLine(y);
      for (int x = 0; x < width; ++x, s += 3) {
        const int i = index(TRGB{s[0], s[1], s[2]});
        // -1, a colour missing from an exact list, is written as index 255.
        d[x] = i < 0 ? 255 : uint8_t(i);
      }
    }
  });
}

}  // namespace glassmere
