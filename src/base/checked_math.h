// Checked size arithmetic for every size that comes from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace glassmere {

// The largest image the library agrees to hold, in pixels (one gigapixel).
// A declared size beyond it is refused before anything is allocated.
inline constexpr uint64_t kMaxImagePixels = uint64_t(1) << 30;

inline std::optional<uint64_t> CheckedMul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

inline std::optional<uint64_t> CheckedMul(uint64_t a, uint64_t b, uint64_t c) {
  auto ab = CheckedMul(a, b);
  if (!ab) return std::nullopt;
  return CheckedMul(*ab, c);
}

inline std::optional<uint64_t> CheckedAdd(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// True when `declared` bytes could come out of `available` bytes of coded
// data whose coding expands at most `maxExpansion`-fold; `slack` lets tiny
// images and short files through. Every reader asks this before a size from
// the file sizes an allocation, each with the expansion of its own coding.
inline bool DeclaredSizePlausible(uint64_t declared, uint64_t available, uint64_t maxExpansion, uint64_t slack) {
  const auto limit = CheckedMul(available, maxExpansion);
  const auto withSlack = limit ? CheckedAdd(*limit, slack) : std::nullopt;
  return !withSlack || declared <= *withSlack;
}

// True when width x height is positive and within kMaxImagePixels.
inline bool ImageSizeAcceptable(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  auto pixels = CheckedMul(uint64_t(width), uint64_t(height));
  return pixels && *pixels <= kMaxImagePixels;
}

}  // namespace glassmere
