/*
 * Keeps the process-wide gray weights in a function-local static and turns a TRGB into gray with
 * them.
 */
#include "image/rgb.h"

namespace glassmere {

TGrayWeights& GrayWeights() {
  static TGrayWeights weights;
  return weights;
}

uint8_t TRGBToGray(TRGB rgb) {
  const TGrayWeights& w = GrayWeights();
  const int gray = (w.red * rgb.r + w.green * rgb.g + w.blue * rgb.b) / 100;
  return uint8_t(gray < 0 ? 0 : gray > 255 ? 255 : gray);
}

}  // namespace glassmere
