/*
 * Picks, once per image, a routine that turns unfiltered PNG rows into blue-green-red triples plus
 * an alpha row. For checks the colour type and depth, keeps a copy of the pixel source and stores
 * one template instance in expand_. Expand then calls that instance for every row. The templates
 * fix the channel count, sample width and colour-key test at compile time, so the per-pixel loop
 * never branches on layout.
 */
#include "codecs/png/png_row_expand.h"

#include <cstring>

namespace glassmere {

namespace {

enum : int { kGray = 0, kRGB = 2, kPalette = 3, kGrayAlpha = 4, kRGBA = 6 };

// Zero marks a colour type PNG does not define; For turns that into an empty result.
int ChannelsOf(int colorType) {
  switch (colorType) {
    case kGray: return 1;
    case kRGB: return 3;
    case kPalette: return 1;
    case kGrayAlpha: return 2;
    case kRGBA: return 4;
    default: return 0;
  }
}

}  // namespace

// Gray has one colour sample and RGB three; a last, fourth or second, sample
// is alpha. A keyed pixel (its colour samples equal to tRNS) gets alpha 0.
template <int kChannels, int kSampleBytes, bool kKeyed>
void TPngRowExpander::ExpandSamples(const TPngRowExpander& self, const uint8_t* row, int width, uint8_t* bgr,
                                    uint8_t* alpha) {
  constexpr bool kIsGray = kChannels <= 2;
  constexpr bool kOwnAlpha = kChannels == 2 || kChannels == 4;
  constexpr int kColourBytes = (kIsGray ? 1 : 3) * kSampleBytes;
  // At 16 bits a sample's first byte is its high byte, so offsets 0, kSampleBytes and
  // 2*kSampleBytes take only high bytes: for RGB at 16 bits, red, green and blue come from bytes
  // 0, 2 and 4 of a 6-byte pixel.
  for (int x = 0; x < width; ++x, row += kChannels * kSampleBytes, bgr += 3) {
    const uint8_t red = row[0];
    bgr[0] = kIsGray ? red : row[2 * kSampleBytes];
    bgr[1] = kIsGray ? red : row[kSampleBytes];
    bgr[2] = red;
    if constexpr (kOwnAlpha) alpha[x] = row[(kChannels - 1) * kSampleBytes];
    // For chooses the keyed form only for 1 or 3 channels, so this never competes with a stored
    // alpha sample.
    if constexpr (kKeyed) alpha[x] = std::memcmp(row, self.source_.keyBytes.data(), kColourBytes) == 0 ? 0 : 255;
  }
}

template <bool kWithAlpha>
void TPngRowExpander::ExpandPalette(const TPngRowExpander& self, const uint8_t* row, int width, uint8_t* bgr,
                                    uint8_t* alpha) {
  const uint8_t* palette = self.source_.palette.data();
  for (int x = 0; x < width; ++x, bgr += 3) {
    // An index byte is at most 255, so the offset stays inside the 768-byte palette.
    const uint8_t* colour = palette + row[x] * 3;
    bgr[0] = colour[2];
    bgr[1] = colour[1];
    bgr[2] = colour[0];
    if constexpr (kWithAlpha) alpha[x] = self.source_.paletteAlpha[row[x]];
  }
}

std::optional<TPngRowExpander> TPngRowExpander::For(const TPngPixelSource& source) {
  const int channels = ChannelsOf(source.colorType);
  const bool paletted = source.colorType == kPalette;
  // Palette images must be 8-bit; gray and colour images may be 8 or 16.
  if (channels == 0 || (paletted ? source.depth != 8 : source.depth != 8 && source.depth != 16)) return std::nullopt;
  TPngRowExpander expander;
  expander.source_ = source;
  const bool ownAlpha = channels == 2 || channels == 4;
  // tRNS is not allowed beside an alpha channel; such a chunk is ignored.
  const bool keyed = source.hasTransparency && !ownAlpha && !paletted;
  // A palette tRNS also gives alpha, through paletteAlpha rather than the key test.
  expander.hasAlpha_ = ownAlpha || source.hasTransparency;
  const bool wide = source.depth == 16;
  // RGBA at 16 bits gives 4 × 2 = 8 bytes per pixel.
  expander.bytesPerPixel_ = channels * (wide ? 2 : 1);
  if (paletted) {
    expander.expand_ = source.hasTransparency ? &ExpandPalette<true> : &ExpandPalette<false>;
    return expander;
  }
  switch (source.colorType) {
    case kGray:
      expander.expand_ = wide ? (keyed ? &ExpandSamples<1, 2, true> : &ExpandSamples<1, 2, false>)
                              : (keyed ? &ExpandSamples<1, 1, true> : &ExpandSamples<1, 1, false>);
      break;
    case kRGB:
      expander.expand_ = wide ? (keyed ? &ExpandSamples<3, 2, true> : &ExpandSamples<3, 2, false>)
                              : (keyed ? &ExpandSamples<3, 1, true> : &ExpandSamples<3, 1, false>);
      break;
    case kGrayAlpha:
      expander.expand_ = wide ? &ExpandSamples<2, 2, false> : &ExpandSamples<2, 1, false>;
      break;
    // Only RGBA reaches here: unknown types and palette images have already returned.
    default:
      expander.expand_ = wide ? &ExpandSamples<4, 2, false> : &ExpandSamples<4, 1, false>;
      break;
  }
  return expander;
}

}  // namespace glassmere
