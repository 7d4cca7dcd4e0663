#include "proc/colour_box.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>

#include "base/row_bands.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glassmere {
namespace {

// Whether a px24RGB pixel lies in the box; bounds are taken as offsets so
// that every test is one unsigned comparison.
inline bool InBox24(const uint8_t* p, TRGB low, TRGB span) {
  return uint8_t(p[0] - low.b) <= span.b && uint8_t(p[1] - low.g) <= span.g && uint8_t(p[2] - low.r) <= span.r;
}

#if defined(__SSE2__)
// The box laid out for sixteen pixels (48 bytes): each byte is tested
// against the bound of its own channel, the three byte masks are packed into
// one 48-bit mask, and a pixel is inside when the three bits of its bytes
// are all set. Match() gives the pixels inside as bits 0, 3, ..., 45.
class TBox16 {
 public:
  static constexpr uint64_t kAll = 0x249249249249ULL;  // bits 0, 3, ..., 45

  TBox16(TRGB low, TRGB span) {
    alignas(16) uint8_t lowBytes[48];
    alignas(16) uint8_t spanBytes[48];
    for (int i = 0; i < 48; i += 3) {
      lowBytes[i] = low.b;
      lowBytes[i + 1] = low.g;
      lowBytes[i + 2] = low.r;
      spanBytes[i] = span.b;
      spanBytes[i + 1] = span.g;
      spanBytes[i + 2] = span.r;
    }
    for (int k = 0; k < 3; ++k) {
      lows_[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(lowBytes + 16 * k));
      spans_[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(spanBytes + 16 * k));
    }
  }

  uint64_t Match(const uint8_t* pixels) const {
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
      const __m128i outside = _mm_subs_epu8(_mm_sub_epi8(v, lows_[k]), spans_[k]);
      mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero)))) << (16 * k);
    }
    return mask & (mask >> 1) & (mask >> 2) & kAll;
  }

 private:
  __m128i lows_[3];
  __m128i spans_[3];
};

// Four pixels' match bits (bits 0, 3, 6, 9 of a 12-bit window) to their four
// mark bytes (0 or 1), as one little-endian word.
struct TMarkBytes {
  uint32_t words[1 << 12];
  constexpr TMarkBytes() : words() {
    for (uint32_t i = 0; i < (1u << 12); ++i) {
      for (int k = 0; k < 4; ++k) words[i] |= uint32_t((i >> (3 * k)) & 1) << (8 * k);
    }
  }
};
constexpr TMarkBytes kMarkBytes;
#endif

}  // namespace

#if defined(__SSE2__)
// Rows without a match (the usual case for a single picked colour) write
// nothing.
void MarkColourBoxRow24(const uint8_t* pixels, uint8_t* alpha, int count, TRGB low, TRGB span,
                        uint8_t value) {
  const TBox16 box(low, span);
  int i = 0;
  for (; i + 16 <= count; i += 16, pixels += 48) {
    uint64_t mask = box.Match(pixels);
    if (mask == TBox16::kAll) {
      std::memset(alpha + i, value, 16);
      continue;
    }
    while (mask != 0) {
      alpha[i + std::countr_zero(mask) / 3] = value;
      mask &= mask - 1;
    }
  }
  for (; i < count; ++i, pixels += 3) {
    if (InBox24(pixels, low, span)) alpha[i] = value;
  }
}

uint64_t CountColourBoxRow24(const uint8_t* pixels, uint8_t* marks, int count, TRGB low, TRGB span) {
  const TBox16 box(low, span);
  uint64_t found = 0;
  int i = 0;
  for (; i + 16 <= count; i += 16, pixels += 48) {
    const uint64_t mask = box.Match(pixels);
    found += uint64_t(std::popcount(mask));
    if (marks == nullptr) continue;
    for (int k = 0; k < 4; ++k) {
      const uint32_t word = kMarkBytes.words[(mask >> (12 * k)) & 0xFFF];
      std::memcpy(marks + i + 4 * k, &word, 4);
    }
  }
  for (; i < count; ++i, pixels += 3) {
    const bool inside = InBox24(pixels, low, span);
    found += inside;
    if (marks != nullptr) marks[i] = inside;
  }
  return found;
}
#else
void MarkColourBoxRow24(const uint8_t* pixels, uint8_t* alpha, int count, TRGB low, TRGB span,
                        uint8_t value) {
  for (int i = 0; i < count; ++i, pixels += 3) {
    if (InBox24(pixels, low, span)) alpha[i] = value;
  }
}

uint64_t CountColourBoxRow24(const uint8_t* pixels, uint8_t* marks, int count, TRGB low, TRGB span) {
  uint64_t found = 0;
  for (int i = 0; i < count; ++i, pixels += 3) {
    const bool inside = InBox24(pixels, low, span);
    found += inside;
    if (marks != nullptr) marks[i] = inside;
  }
  return found;
}
#endif

void MarkColourBoxRow1g(const uint8_t* bits, uint8_t* alpha, int x1, int x2, bool white, uint8_t value) {
  for (int x = x1; x < x2; ++x) {
    const bool set = (bits[x >> 3] & (0x80 >> (x & 7))) != 0;
    if (set == white) alpha[x] = value;
  }
}

int ColourDistance(TRGB a, TRGB b) {
  return std::max({std::abs(int(a.r) - int(b.r)), std::abs(int(a.g) - int(b.g)),
                   std::abs(int(a.b) - int(b.b))});
}

void NearColourBox(TRGB colour, int tolerance, TRGB& low, TRGB& high) {
  const int t = std::clamp(tolerance, 0, kMaxTolerance);
  auto down = [t](uint8_t v) { return uint8_t(std::max(0, int(v) - t)); };
  auto up = [t](uint8_t v) { return uint8_t(std::min(255, int(v) + t)); };
  low = TRGB{down(colour.b), down(colour.g), down(colour.r)};
  high = TRGB{up(colour.b), up(colour.g), up(colour.r)};
}

namespace {

// Rows y1 .. y2 - 1 of CountNearColour; maskRows points at row y1 of the map.
uint64_t CountRows(const TPxBitmap& image, int y1, int y2, TRGB low, TRGB high, uint8_t* maskRows) {
  const int w = image.Width();
  const TRGB span{uint8_t(high.b - low.b), uint8_t(high.g - low.g), uint8_t(high.r - low.r)};
  auto inBox = [&](TRGB c) {
    return c.r >= low.r && c.r <= high.r && c.g >= low.g && c.g <= high.g && c.b >= low.b && c.b <= high.b;
  };
  // A palette image is tested once per entry, then looked up.
  uint8_t paletteMarks[256] = {};
  if (image.PixelFormat() == px8p) {
    for (int i = 0; i < 256; ++i) paletteMarks[i] = inBox(image.PaletteColor(i));
  }
  const bool is24 = image.PixelFormat() == px24RGB;
  std::vector<uint8_t> scratch(maskRows == nullptr && !is24 ? size_t(w) : 0);
  uint64_t count = 0;
  for (int y = y1; y < y2; ++y) {
    uint8_t* rowMarks = maskRows != nullptr ? maskRows + size_t(y - y1) * size_t(w) : nullptr;
    const uint8_t* line = image.ScanLine(y);
    if (is24) {
      count += CountColourBoxRow24(line, rowMarks, w, low, span);
      continue;
    }
    uint8_t* marks = rowMarks != nullptr ? rowMarks : scratch.data();
    if (image.PixelFormat() == px8p) {
      for (int x = 0; x < w; ++x) marks[x] = paletteMarks[line[x]];
    } else {
      for (int x = 0; x < w; ++x) marks[x] = inBox(image.GetPixelRGB(x, y));
    }
    count += std::accumulate(marks, marks + w, uint64_t(0));
  }
  return count;
}

}  // namespace

uint64_t CountNearColour(const TPxBitmap& image, TRGB colour, int tolerance, std::vector<uint8_t>* mask) {
  if (mask != nullptr) mask->clear();
  if (image.IsEmpty()) return 0;
  const int w = image.Width();
  const int h = image.Height();
  TRGB low, high;
  NearColourBox(colour, tolerance, low, high);
  if (mask != nullptr) mask->resize(size_t(w) * size_t(h));
  uint8_t* maskData = mask != nullptr ? mask->data() : nullptr;
  auto rowsAt = [&](int y) { return maskData != nullptr ? maskData + size_t(y) * size_t(w) : nullptr; };

  // Below about a megapixel a thread costs more than it saves.
  constexpr int64_t kPixelsPerThread = 1 << 20;
  std::vector<uint64_t> counts(std::max(1u, std::thread::hardware_concurrency()), 0);
  ForEachRowBand(h, int64_t(w) * h, kPixelsPerThread, [&](int band, int y1, int y2) {
    counts[size_t(band)] = CountRows(image, y1, y2, low, high, rowsAt(y1));
  });
  return std::accumulate(counts.begin(), counts.end(), uint64_t(0));
}

void ColourToAlphaRow(uint8_t* pixels, uint8_t* alpha, int count, TRGB colour, int tolerance) {
  const int t = std::clamp(tolerance, 0, kMaxTolerance);
  const int ref[3] = {colour.b, colour.g, colour.r};
  for (int i = 0; i < count; ++i) {
    uint8_t* p = pixels + size_t(i) * 3;
    int diff[3];
    int d = 0;
    for (int k = 0; k < 3; ++k) {
      diff[k] = int(p[k]) - ref[k];
      d = std::max(d, std::abs(diff[k]));
    }
    if (d > t) continue;
    if (d == 0) {
      alpha[i] = 0;
      continue;
    }
    // Opacity in 1/255 steps: the ramp by distance, raised to the least value
    // at which every channel of the un-blended colour stays within 0..255
    // (a channel moving away from the reference by diff has at most
    // 255 - ref, or ref, to go). Both rounded up so the bound holds.
    int opacity = (d * 255 + t - 1) / t;
    for (int k = 0; k < 3; ++k) {
      const int room = diff[k] > 0 ? 255 - ref[k] : ref[k];
      if (diff[k] != 0) opacity = std::max(opacity, (std::abs(diff[k]) * 255 + room - 1) / room);
    }
    opacity = std::min(opacity, 255);
    for (int k = 0; k < 3; ++k) {
      // ref + diff / (opacity / 255), rounded to nearest.
      const int scaled = diff[k] * 255;
      const int step = (std::abs(scaled) + opacity / 2) / opacity;
      p[k] = uint8_t(std::clamp(ref[k] + (scaled < 0 ? -step : step), 0, 255));
    }
    alpha[i] = uint8_t((alpha[i] * opacity + 127) / 255);
  }
}

}  // namespace glassmere
