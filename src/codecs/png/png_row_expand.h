// Turns unfiltered PNG rows of 8 or 16 bits per sample into the buffer's
// rows in one pass: px24RGB in blue, green, red order (gray spread over the
// three channels, palette indexes looked up, 16-bit samples keep their high
// byte) and an alpha row from the file's alpha channel or its tRNS chunk.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace glassmere {

// What the file says about its pixels, as read from its header chunks.
struct TPngPixelSource {
  int colorType = 0;  // PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
  int depth = 0;
  // PLTE in red, green, blue triples; entries past the chunk's are black.
  std::array<uint8_t, 256 * 3> palette{};
  bool hasTransparency = false;  // a valid tRNS chunk
  // tRNS of a palette image: alpha per index, 255 past the chunk's entries.
  std::array<uint8_t, 256> paletteAlpha{};
  // tRNS of a gray or RGB image: the transparent colour's samples as the
  // file stores them (big-endian at 16 bits; at 8 bits the low byte).
  std::array<uint8_t, 6> keyBytes{};
};

class TPngRowExpander {
 public:
  // Empty for layouts it does not expand (samples below 8 bits).
  static std::optional<TPngRowExpander> For(const TPngPixelSource& source);

  bool HasAlpha() const { return hasAlpha_; }
  int BytesPerPixel() const { return bytesPerPixel_; }
  // `bgr` receives width x 3 bytes; `alpha` width bytes when HasAlpha.
  void Expand(const uint8_t* row, int width, uint8_t* bgr, uint8_t* alpha) const { expand_(*this, row, width, bgr, alpha); }

 private:
  using TExpandFn = void (*)(const TPngRowExpander&, const uint8_t*, int, uint8_t*, uint8_t*);
  template <int kChannels, int kSampleBytes, bool kKeyed>
  static void ExpandSamples(const TPngRowExpander& self, const uint8_t* row, int width, uint8_t* bgr, uint8_t* alpha);
  template <bool kWithAlpha>
  static void ExpandPalette(const TPngRowExpander& self, const uint8_t* row, int width, uint8_t* bgr, uint8_t* alpha);

  TPngPixelSource source_;
  TExpandFn expand_ = nullptr;
  bool hasAlpha_ = false;
  int bytesPerPixel_ = 0;
};

}  // namespace glassmere
