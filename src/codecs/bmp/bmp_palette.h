// Palettes for indexed bitmap output (1, 4 and 8 bits per pixel).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {

class TPxQuantizer;

// How the pixels of one image map to palette indexes.
struct TBMPPaletteMap {
  TBMPPaletteMap();
  ~TBMPPaletteMap();
  TBMPPaletteMap(TBMPPaletteMap&&) noexcept;
  TBMPPaletteMap& operator=(TBMPPaletteMap&&) noexcept;

  enum TMode : uint8_t { pmBits, pmIndexes, pmThreshold, pmQuantizer };
  TMode mode = pmBits;
  std::vector<TRGB> colors;  // the palette, at most the requested count
  // pmQuantizer: the quantizer, the image it was built on (the source or a
  // px24RGB copy) and a cache of the colours already mapped.
  std::unique_ptr<TPxQuantizer> quantizer;
  std::unique_ptr<TPxBitmap> converted;
  mutable std::unordered_map<uint32_t, uint8_t> cache;
};

// Chooses the palette for `bitmap` with at most `maxColors` entries:
//   - a px1g image: (black, white), the bits as indexes;
//   - two colours requested: the image's own one or two colours, else black
//     and white by the gray value (128 and above is white);
//   - otherwise the colour quantizer: the exact colours when few enough, the
//     image's palette for px8p, a gray ramp for gray images, else a reduced
//     palette.
// False when the image cannot be mapped (empty, or no memory for a copy).
bool BuildBMPPalette(const TPxBitmap& bitmap, int maxColors, TBMPPaletteMap& map);

// The palette index of every pixel of buffer row y (width bytes).
void MapBMPRow(const TPxBitmap& bitmap, int y, const TBMPPaletteMap& map, uint8_t* indexes);

}  // namespace glassmere
