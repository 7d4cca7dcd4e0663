// Undoing "difference from the left neighbour": every byte gets the byte
// `distance` places before it added, left to right. It is PNG's Sub filter
// undone and TIFF's horizontal predictor at 8 bits undone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace glassmere {

namespace left_sums_detail {

// The running sums stay in registers, so no byte waits for the store of
// the one before it.
template <size_t kDistance>
void AddLeftFixed(uint8_t* row, size_t count) {
  if (count <= kDistance) return;
  std::array<uint8_t, kDistance> sum;
  for (size_t c = 0; c < kDistance; ++c) sum[c] = row[c];
  size_t i = kDistance;
  for (; i + kDistance <= count; i += kDistance)
    for (size_t c = 0; c < kDistance; ++c) row[i + c] = sum[c] = uint8_t(sum[c] + row[i + c]);
  for (size_t c = 0; i + c < count; ++c) row[i + c] = uint8_t(row[i + c] + sum[c]);
}

}  // namespace left_sums_detail

inline void AddLeftNeighbours(uint8_t* row, size_t count, size_t distance) {
  switch (distance) {
    case 1: return left_sums_detail::AddLeftFixed<1>(row, count);
    case 2: return left_sums_detail::AddLeftFixed<2>(row, count);
    case 3: return left_sums_detail::AddLeftFixed<3>(row, count);
    case 4: return left_sums_detail::AddLeftFixed<4>(row, count);
    case 6: return left_sums_detail::AddLeftFixed<6>(row, count);
    case 8: return left_sums_detail::AddLeftFixed<8>(row, count);
    default:
      for (size_t i = distance; i < count; ++i) row[i] = uint8_t(row[i] + row[i - distance]);
  }
}

}  // namespace glassmere
