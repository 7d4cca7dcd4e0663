// Palettes for indexed bitmap output.
#include "codecs/bmp/bmp_palette.h"

#include <algorithm>

#include "codecs/quant/quantizer.h"

namespace glassmere {

TBMPPaletteMap::TBMPPaletteMap() = default;
TBMPPaletteMap::~TBMPPaletteMap() = default;
TBMPPaletteMap::TBMPPaletteMap(TBMPPaletteMap&&) noexcept = default;
TBMPPaletteMap& TBMPPaletteMap::operator=(TBMPPaletteMap&&) noexcept = default;

namespace {

// Packs a colour into 24 bits for the cache, for example (1, 2, 3) -> 0x010203, so every distinct
// colour has a distinct key.
uint32_t Key(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// The image's distinct colours, or false when there are more than `limit`.
bool FewColors(const TPxBitmap& bitmap, size_t limit, std::vector<TRGB>& out) {
  // Each new pixel is compared against all colours found so far, so the cost grows with `limit`.
  // The only caller passes 2. On false, `out` holds the first `limit` colours.
  out.clear();
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TRGB c = bitmap.GetPixelRGB(x, y);
      if (std::find(out.begin(), out.end(), c) != out.end()) continue;
      if (out.size() == limit) return false;
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

bool BuildBMPPalette(const TPxBitmap& bitmap, int maxColors, TBMPPaletteMap& map) {
  if (bitmap.IsEmpty()) return false;
  // A reused map must not keep indexes from an earlier image, because stale cache hits would
  // bypass the new palette.
  map.cache.clear();
  // px1g pixels are already 0 or 1, so MapBMPRow reads the bits directly and needs no lookup.
  if (bitmap.PixelFormat() == px1g) {
    map.mode = TBMPPaletteMap::pmBits;
    map.colors = {TRGB{}, MakeTRGB(255, 255, 255)};
    return true;
  }
  if (maxColors <= 2) {
    // With one or two distinct colours the cache holds each colour's exact index, so MapBMPRow
    // finds every pixel in the cache and never reaches the quantizer.
    if (FewColors(bitmap, 2, map.colors)) {
      map.mode = TBMPPaletteMap::pmQuantizer;  // exact lookup through the cache
      for (size_t i = 0; i < map.colors.size(); ++i) map.cache[Key(map.colors[i])] = uint8_t(i);
      return true;
    }
    // A third colour was found, so pixels are split by gray value into the black and white
    // entries.
    map.mode = TBMPPaletteMap::pmThreshold;
    map.colors = {TRGB{}, MakeTRGB(255, 255, 255)};
    return true;
  }
  // The quantizer takes px24RGB, px8p and gray images; anything else is
  // quantized from a px24RGB copy (the caller's image stays as it is).
  const TPxBitmap* source = &bitmap;
  const TPxPixelFormat f = bitmap.PixelFormat();
  if (f != px24RGB && f != px8p && f != px8g && f != px16g) {
    map.converted = std::make_unique<TPxBitmap>(bitmap);
    map.converted->RemoveAlphaChannel(false);
    map.converted->SetPixelFormat(px24RGB);
    // The conversion did not yield px24RGB, so there is nothing the quantizer can take and the
    // image counts as unmappable.
    if (map.converted->PixelFormat() != px24RGB) return false;
    source = map.converted.get();
  }
  // The quantizer fills this table of maxColors entries. The table becomes the palette unless the
  // exact colour list is used.
  std::vector<TRGB> colorMap(static_cast<size_t>(maxColors));
  map.quantizer = std::make_unique<TPxQuantizer>(*source, colorMap, maxColors);
  map.mode = TBMPPaletteMap::pmQuantizer;
  if (map.quantizer->Kind() == TPxQuantizer::qkExactList) {
    // The image has few enough colours that the palette is just those colours, possibly fewer than
    // maxColors.
    map.colors = map.quantizer->ExactColors();
  } else if (f == px8p && bitmap.PaletteLength() > 0) {
    // Indexes below maxColors stand as they are; others take the nearest
    // colour the quantizer knows.
    map.colors = colorMap;
    map.mode = TBMPPaletteMap::pmIndexes;
  } else {
    map.colors = colorMap;
  }
  return true;
}

// `indexes` must hold at least Width() bytes. For a px1g image, `row` holds packed bits; for
// pmIndexes it holds one palette index per byte.
void MapBMPRow(const TPxBitmap& bitmap, int y, const TBMPPaletteMap& map, uint8_t* indexes) {
  const int width = bitmap.Width();
  const uint8_t* row = bitmap.ScanLine(y);
  const int count = int(map.colors.size());
  switch (map.mode) {
    case TBMPPaletteMap::pmBits:
      // Pixel 0 is bit 7 of byte 0, for example x = 10 reads bit 5 of byte 1.
      for (int x = 0; x < width; ++x) indexes[x] = uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1);
      return;
    case TBMPPaletteMap::pmThreshold:
      // Gray 128 and above maps to index 1 (white) and below to 0 (black).
      for (int x = 0; x < width; ++x) indexes[x] = TRGBToGray(bitmap.GetPixelRGB(x, y)) >= 128 ? 1 : 0;
      return;
    case TBMPPaletteMap::pmIndexes:
      for (int x = 0; x < width; ++x) {
        // An index that falls inside the palette is kept as it is. An index past it is mapped by
        // its colour through the quantizer, and a quantizer answer outside the palette falls back
        // to 0.
        if (row[x] < count) {
          indexes[x] = row[x];
          continue;
        }
        const int i = map.quantizer->ColorIndex(bitmap.GetPixelRGB(x, y));
        indexes[x] = uint8_t(i >= 0 && i < count ? i : 0);
      }
      return;
    case TBMPPaletteMap::pmQuantizer:
      for (int x = 0; x < width; ++x) {
        const TRGB c = bitmap.GetPixelRGB(x, y);
        const auto hit = map.cache.find(Key(c));
        if (hit != map.cache.end()) {
          indexes[x] = hit->second;
          continue;
        }
        // Without a quantizer, or when its answer is out of range, the pixel gets index 0. The
        // result is cached through the mutable map, so each distinct colour is looked up only once
        // per image.
        int i = map.quantizer ? map.quantizer->ColorIndex(c) : 0;
        if (i < 0 || i >= count) i = 0;
        map.cache.emplace(Key(c), uint8_t(i));
        indexes[x] = uint8_t(i);
      }
      return;
  }
}

}  // namespace glassmere
