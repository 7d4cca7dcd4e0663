// Colour records and the conversions between a colour value and a TRGB.
#pragma once

#include <cstdint>

namespace glassmere {

// A colour value: red in the low byte, then green, then blue.
using TColor = uint32_t;

// One px24RGB pixel or palette entry: blue, green, red in memory order.
struct TRGB {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;

  friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3, "TRGB must be three packed bytes");

// Process-wide gray weights in per cent (red, green, blue); 21/71/8 by default.
struct TGrayWeights {
  int red = 21;
  int green = 71;
  int blue = 8;
};
TGrayWeights& GrayWeights();

inline TRGB MakeTRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// Colour values carry no system colours here, so nothing needs resolving.
inline TRGB ColorToTRGB(TColor color) {
  return TRGB{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
}

inline TColor TRGBToColor(TRGB rgb) {
  return TColor(rgb.r) | (TColor(rgb.g) << 8) | (TColor(rgb.b) << 16);
}

// (wr * r + wg * g + wb * b) div 100 with the process-wide weights.
uint8_t TRGBToGray(TRGB rgb);

}  // namespace glassmere
