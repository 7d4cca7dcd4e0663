// PNG's Paeth predictor, shared by the filtering writer and the unfiltering
// reader: of left, above and above-left, the one nearest to
// left + above - aboveLeft (ties in that order).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace glassmere {

inline uint8_t PaethPredictor(int left, int above, int aboveLeft) {
  const int fromLeft = std::abs(above - aboveLeft);  // |estimate - left|
  const int fromAbove = std::abs(left - aboveLeft);  // |estimate - above|
  const int fromAboveLeft = std::abs(left + above - 2 * aboveLeft);
  if (fromLeft <= fromAbove && fromLeft <= fromAboveLeft) return uint8_t(left);
  return uint8_t(fromAbove <= fromAboveLeft ? above : aboveLeft);
}

}  // namespace glassmere
