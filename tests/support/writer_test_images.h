// Images for writer round trips: noise beside flat runs (so that run-length
// coders meet both), in any pixel format, with or without alpha, and the
// samples a file of it must hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere::test_support {

inline uint16_t Noise16(int x, int y, int k) {
  return uint16_t((uint32_t(x * 73 + y * 151 + k * 29 + (x * y) % 17) * 2654435761u) >> 16);
}

// `format` of w x h; 16-bit formats get full 16-bit noise, px8p a palette
// of 256 distinct colours, px1g a pattern with both values in every row.
inline TPxBitmap MakeWriterImage(int w, int h, TPxPixelFormat format, bool alpha) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool flat = (x / 6 + y) % 3 == 0;
      b.SetPixel24(x, y, flat ? MakeTRGB(200, 10, 99)
                              : MakeTRGB(uint8_t(Noise16(x, y, 0) >> 8), uint8_t(Noise16(x, y, 1) >> 8),
                                         uint8_t(Noise16(x, y, 2) >> 8)));
    }
  if (format == px1g) {
    b.Allocate(w, h, px1g);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetPixel1g(x, y, ((x / 3 + y) % 4 == 0) != ((Noise16(x, y, 3) & 0x100) != 0));
  } else if (format == px8p) {
    b.Allocate(w, h, px8p);
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, MakeTRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetPixel8(x, y, uint8_t((x / 5 + y) % 3 == 0 ? 17 : Noise16(x, y, 4) >> 8));
  } else if (format == px16g || format == px48RGB) {
    b.Allocate(w, h, format);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (format == px16g)
          b.SetPixel16g(x, y, Noise16(x, y, 5));
        else
          b.SetPixel48(x, y, {Noise16(x, y, 6), Noise16(x, y, 7), Noise16(x, y, 8)});
      }
  } else if (format != px24RGB) {
    b.SetPixelFormat(format);
  }
  if (alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b.SetAlpha(x, y, uint8_t((x + y) % 4 == 0 ? 0 : x * 255 / std::max(1, w - 1)));
  return b;
}

// The samples of one pixel as a file of the image's own layout holds them:
// gray or red, green, blue (1-bit: 1 white), then alpha scaled to the
// sample size when `withAlpha`.
inline void AppendSamples(const TPxBitmap& b, int x, int y, bool withAlpha, std::vector<unsigned>& out) {
  switch (b.PixelFormat()) {
    case px1g: out.push_back(b.Pixel1g(x, y) ? 1 : 0); break;
    case px8g: out.push_back(b.Pixel8(x, y)); break;
    case px16g: out.push_back(b.Pixel16g(x, y)); break;
    case px48RGB: {
      const auto c = b.Pixel48(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
      break;
    }
    default: {
      const TRGB c = b.GetPixelRGB(x, y);
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  }
  if (withAlpha) {
    const unsigned a = b.AlphaChannelIfAny() != nullptr ? b.AlphaChannelIfAny()->ScanLine(y)[x] : 255;
    const bool wide = b.PixelFormat() == px16g || b.PixelFormat() == px48RGB;
    out.push_back(wide ? a * 257 : a);
  }
}

inline std::vector<unsigned> ImageSamples(const TPxBitmap& b, bool withAlpha) {
  std::vector<unsigned> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) AppendSamples(b, x, y, withAlpha, out);
  return out;
}

}  // namespace glassmere::test_support
