// Shared helpers of the rotation, flip and processing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere::testing_proc {

inline const std::vector<TPxPixelFormat>& AllPixelFormats() {
  static const std::vector<TPxPixelFormat> formats = {px1g,  px8p,   px8g,    px16g,    px24RGB,
                                                      px32f, pxCMYK, px48RGB, pxCIELab, px32RGB};
  return formats;
}

// The bytes of pixel (x, y), or its bit as 0/1 for px1g; read independently
// of the code under test.
inline std::vector<uint8_t> PixelBytes(const TPxBitmap& image, int x, int y) {
  const uint8_t* row = image.ScanLine(y);
  if (image.BitCount() == 1) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
  const int n = image.BitCount() / 8;
  return std::vector<uint8_t>(row + size_t(x) * n, row + size_t(x + 1) * n);
}

// An image of random pixels; px8p gets a random palette and an unusual
// PaletteUsed, and `withAlpha` adds a random alpha channel.
inline void MakeRandomImage(TPxBitmap& image, int width, int height, TPxPixelFormat format,
                            bool withAlpha, uint32_t seed) {
  ASSERT_TRUE(image.Allocate(width, height, format));
  std::mt19937 rng(seed);
  const size_t used = (size_t(width) * image.BitCount() + 7) / 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image.ScanLine(y);
    for (size_t i = 0; i < size_t(image.RowLen()); ++i) row[i] = i < used ? uint8_t(rng()) : 0;
  }
  if (format == px8p) {
    for (int i = 0; i < image.PaletteLength(); ++i) {
      image.SetPaletteColor(i, TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    }
    image.SetPaletteUsed(77);
  }
  if (withAlpha) {
    TPxBitmap& alpha = image.AlphaChannel();
    for (int y = 0; y < height; ++y) {
      uint8_t* row = alpha.ScanLine(y);
      for (int x = 0; x < width; ++x) row[x] = uint8_t(rng());
    }
    alpha.SyncFull();
  }
}

// Same size, format, visible pixels, palette and PaletteUsed; alpha
// channels compared too (present in both or in neither).
inline ::testing::AssertionResult SameImage(const TPxBitmap& a, const TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) {
    return ::testing::AssertionFailure()
           << "geometry " << a.Width() << "x" << a.Height() << " " << PixelFormatName(a.PixelFormat())
           << " vs " << b.Width() << "x" << b.Height() << " " << PixelFormatName(b.PixelFormat());
  }
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (PixelBytes(a, x, y) != PixelBytes(b, x, y)) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") differs";
      }
    }
  }
  if (a.PixelFormat() == px8p) {
    if (a.PaletteUsed() != b.PaletteUsed()) {
      return ::testing::AssertionFailure() << "PaletteUsed " << a.PaletteUsed() << " vs " << b.PaletteUsed();
    }
    if (a.PaletteLength() != b.PaletteLength()) return ::testing::AssertionFailure() << "palette length";
    for (int i = 0; i < a.PaletteLength(); ++i) {
      if (!(a.PaletteColor(i) == b.PaletteColor(i))) {
        return ::testing::AssertionFailure() << "palette entry " << i << " differs";
      }
    }
  }
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) {
    return ::testing::AssertionFailure() << "alpha channel present in one image only";
  }
  if (a.HasAlphaChannel()) {
    ::testing::AssertionResult alpha = SameImage(*a.AlphaChannelIfAny(), *b.AlphaChannelIfAny());
    if (!alpha) return ::testing::AssertionFailure() << "alpha: " << alpha.message();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace glassmere::testing_proc
