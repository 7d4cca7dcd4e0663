// Unpacked TIFF rows into buffer pixels, one conversion per photometric
// interpretation and sample layout.
#include <algorithm>
#include <cstring>

#include "codecs/tiff/tiff_private.h"

namespace glassmere {

namespace {

// Truncates, so callers add 0.5 first to round. Anything at or below 0 gives 0, and anything at or
// above 255 gives 255.
uint8_t ClampByte(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v); }

// An index past the colour map yields a value-initialised TRGB instead of reading outside the map.
TRGB MapColor(const TTIFFVars& v, unsigned index) {
  return index < v.ColorMap.size() ? v.ColorMap[index] : TRGB{};
}

// The high byte of sample i of a row of little-endian 16-bit words.
uint8_t High(const uint8_t* src, size_t i) { return src[2 * i + 1]; }
// Bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* src, size_t i) { return uint16_t(src[2 * i] | (src[2 * i + 1] << 8)); }

// Buffer pixels are stored blue, green, red.
void PutRGB(uint8_t* dst, uint8_t r, uint8_t g, uint8_t b) {
  dst[0] = b;
  dst[1] = g;
  dst[2] = r;
}

// Colour from the first three of `spp` 8-bit samples, and alpha from the
// extra samples: an unassociated one (2) as stored, an associated one (1)
// with the colour divided by it (premultiplied colour shown as it was
// before). With exactly four samples the fourth is alpha whatever
// ExtraSamples says, associated only when it says so.
void RGB8(const TTIFFVars& v, const uint8_t* src, int width, uint8_t* dst, uint8_t* alpha) {
  const int spp = v.SamplesPerPixel;
  // With no mask and three samples, no extra sample can supply alpha.
  if (alpha == nullptr && spp == 3) {
    // The common layout with a fixed stride, which the compiler turns into
    // wide shuffles.
    for (int i = 0; i < width; ++i, src += 3, dst += 3) PutRGB(dst, src[0], src[1], src[2]);
    return;
  }
  if (alpha == nullptr) {
    for (int i = 0; i < width; ++i, src += spp, dst += 3) PutRGB(dst, src[0], src[1], src[2]);
    return;
  }
  for (int i = 0; i < width; ++i, src += spp, dst += 3) {
    unsigned c[3] = {src[0], src[1], src[2]};
    auto take = [&](uint8_t a, bool associated) {
      alpha[i] = a;
      // Alpha 0 is skipped to avoid dividing by zero, and 255 would leave the colour unchanged.
      // For example, c = 100 with a = 128 gives 100 * 255 / 128 = 199, while c = 200 with a = 100
      // gives 510, which min caps at 255.
      if (!associated || a == 0 || a == 255) return;
      for (unsigned& x : c) x = std::min(255u, x * 255 / a);
    };
    if (alpha != nullptr && spp == 4) {
      take(src[3], v.ExtraSamples == 1);
    } else if (alpha != nullptr && spp > 4) {
      // Only extra samples coded 1 or 2 are used, and only while they stay inside the pixel. When
      // several qualify, alpha[i] ends with the last one.
      for (size_t e = 0; e < v.ExtraSamplesVal.size() && 3 + e < size_t(spp); ++e) {
        if (v.ExtraSamplesVal[e] == 1 || v.ExtraSamplesVal[e] == 2) take(src[3 + e], v.ExtraSamplesVal[e] == 1);
      }
    }
    PutRGB(dst, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
  }
}

// Uses full-range coefficients with chroma centred on 128, so y = 128, cb = cr = 128 gives grey
// 128, 128, 128. The added 0.5 makes ClampByte round.
void YCbCrToRGB(int y, int cb, int cr, uint8_t* dst) {
  const double r = y + 1.402 * (cr - 128);
  const double g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128);
  const double b = y + 1.772 * (cb - 128);
  PutRGB(dst, ClampByte(r + 0.5), ClampByte(g + 0.5), ClampByte(b + 0.5));
}

// One stored row of h x v luma blocks, each followed by Cb and Cr, into up
// to v buffer rows from row y.
void YCbCr8(const TTIFFVars& v, const uint8_t* src, int width, TPxBitmap& bitmap, int x0, int y0) {
  // Rows are clipped at the bitmap's bottom, so a last block row taller than the remaining height
  // writes only the rows that exist.
  const int h = v.YCbCrSubsampling[0], vv = v.YCbCrSubsampling[1];
  const int rows = std::min(vv, bitmap.Height() - y0);
  for (int bx = 0; bx < width; bx += h) {
    const uint8_t* block = src;
    // Chroma follows the h * vv luma bytes. With 2 x 2 blocks, a block is 6 bytes: luma at 0 to 3,
    // Cb at 4 and Cr at 5.
    const int cb = block[h * vv], cr = block[h * vv + 1];
    for (int j = 0; j < rows; ++j) {
      uint8_t* dst = bitmap.ScanLine(y0 + j) + 3 * size_t(x0);
      // Luma for column i of block row j sits at j * h + i. Columns past `width` in the last,
      // partial block are skipped.
      for (int i = 0; i < h && bx + i < width; ++i) YCbCrToRGB(block[j * h + i], cb, cr, dst + 3 * size_t(bx + i));
    }
    // A partial block still takes a full block's bytes, matching TIFFRowBytes, which rounds the
    // width up to whole blocks.
    src += h * vv + 2;
  }
}

// 1-bit rows into px1g (1 = white) from pixel x0, which may fall inside a
// byte.
void Bilevel(const uint8_t* src, int width, uint8_t* dstRow, int x0, bool invert) {
  const uint8_t flip = invert ? 0xFF : 0x00;
  if (x0 % 8 == 0) {
    uint8_t* dst = dstRow + x0 / 8;
    const int whole = width / 8;
    for (int i = 0; i < whole; ++i) dst[i] = uint8_t(src[i] ^ flip);
    if (const int rest = width % 8) {
      // The pixels past the row's end are kept from dst. With rest = 3, keep = 0x1F, so the top
      // three bits come from src and the low five stay.
      const uint8_t keep = uint8_t(0xFF >> rest);
      dst[whole] = uint8_t((dst[whole] & keep) | ((src[whole] ^ flip) & ~keep));
    }
    return;
  }
  for (int i = 0; i < width; ++i) {
    // Pixels are read most significant bit first. Comparing with the invert flag flips each bit
    // when inverting.
    const bool bit = ((src[i / 8] >> (7 - i % 8)) & 1) != (invert ? 1 : 0);
    const int x = x0 + i;
    // Each pixel sets or clears only its own bit, byte x / 8, mask 0x80 >> (x % 8), so the
    // neighbours sharing the byte survive.
    if (bit) dstRow[x / 8] |= uint8_t(0x80 >> (x % 8));
    else dstRow[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  }
}

// Fax rows arrive 1 = white; other rows are 1 = white only under
// BlackIsZero. A fax page marked BlackIsZero has its colours swapped, as
// other TIFF readers show it.
bool InvertBilevel(const TTIFFVars& v) {
  if (v.IsFax()) return v.PhotometricInterpretation == kPhotoBlackIsZero;
  return v.PhotometricInterpretation != kPhotoBlackIsZero;
}

}  // namespace

TTIFFLayout ChooseTIFFLayout(const TTIFFVars& v) {
  const int spp = v.SamplesPerPixel, bits = v.BitsPerSample;
  // Tested before the switch, so one 1-bit sample is bilevel under any interpretation except
  // palette.
  if (spp == 1 && bits == 1 && v.PhotometricInterpretation != kPhotoPalette) return tlBilevel;
  switch (v.PhotometricInterpretation) {
    case kPhotoRGB:
      // More than four 8-bit samples are accepted only when ExtraSamplesVal lists them, since RGB8
      // draws alpha from that list.
      if (bits == 8 && (spp == 3 || spp == 4 || (spp > 4 && !v.ExtraSamplesVal.empty()))) return tlRGB8;
      if (bits == 16 && (spp == 3 || spp == 4)) return tlRGB16;
      // A single 16-bit sample under RGB is read as packed 5-5-5 colour.
      if (bits == 16 && spp == 1) return tlRGB15;
      return tlNone;
    case kPhotoPalette:
      if (v.ColorMap.empty()) return tlNone;
      if (spp == 1 && bits == 1) return tlPalette1;
      // Two 8-bit samples are an index plus a second sample, which ConvertTIFFRow turns into
      // inverted alpha.
      if ((spp == 2 && bits == 8) || (spp == 1 && bits >= 2 && bits <= 8)) return tlPalette;
      return tlNone;
    case kPhotoWhiteIsZero:
    case kPhotoBlackIsZero:
      // Depths 2, 4 and 7 reach here already widened to one byte per sample. Unpack scales them by
      // 85, 17 and 2.
      if (spp == 1 && (bits == 8 || bits == 4 || bits == 2 || bits == 7)) return tlGray8;
      if (spp >= 2 && bits == 8) return tlGray8;
      if (spp == 1 && bits == 16) return tlGray16;
      return tlNone;
    case kPhotoSeparated:
      if (bits == 8 && spp >= 4) return tlCMYK8;
      if (bits == 16 && spp == 4) return tlCMYK16;
      return tlNone;
    case kPhotoCIELab: return spp == 3 && bits == 8 ? tlLab8 : tlNone;
    case kPhotoYCbCr: {
      // Subsampling factors must each be 1, 2 or 4, and the data must be interleaved, because
      // YCbCr8 reads blocks with chroma inline.
      auto ok = [](int s) { return s == 1 || s == 2 || s == 4; };
      if (spp == 3 && bits == 8 && ok(v.YCbCrSubsampling[0]) && ok(v.YCbCrSubsampling[1]) &&
          v.PlanarConfiguration == 1)
        return tlYCbCr8;
      return tlNone;
    }
    default: return tlNone;
  }
}

// Bilevel stays 1-bit in every case, and every other layout becomes 24-bit RGB unless `native`.
// Native 16-bit RGB keeps 48-bit only with exactly three samples.
TPxPixelFormat TIFFLayoutPixelFormat(const TTIFFVars& v, TTIFFLayout layout, bool native) {
  if (layout == tlBilevel) return px1g;
  if (!native) return px24RGB;
  switch (layout) {
    case tlPalette1: return px8p;
    case tlPalette: return v.SamplesPerPixel == 1 && v.BitsPerSample == 8 ? px8p : px24RGB;
    case tlGray8: return v.SamplesPerPixel == 1 && v.BitsPerSample == 8 ? px8g : px24RGB;
    case tlGray16: return px16g;
    case tlCMYK8:
    case tlCMYK16: return pxCMYK;
    case tlRGB16: return v.SamplesPerPixel == 3 ? px48RGB : px24RGB;
    default: return px24RGB;
  }
}

// Writes `width` pixels starting at pixel x of row y, in whatever format the bitmap already has.
void ConvertTIFFRow(const TTIFFVars& v, TTIFFLayout layout, const uint8_t* src, int width, TPxBitmap& bitmap, int x,
                    int y, TPxMask* mask) {
  const TPxPixelFormat format = bitmap.PixelFormat();
  uint8_t* row = bitmap.ScanLine(y);
  // The mask pointer is offset by x, so alpha[i] is relative to the row's first converted pixel.
  uint8_t* alpha = mask != nullptr ? mask->ScanLine(y) + x : nullptr;
  const size_t spp = size_t(v.SamplesPerPixel);
  const bool white = v.PhotometricInterpretation == kPhotoWhiteIsZero;
  switch (layout) {
    case tlNone: return;
    case tlBilevel: Bilevel(src, width, row, x, InvertBilevel(v)); return;
    case tlYCbCr8: YCbCr8(v, src, width, bitmap, x, y); return;
    case tlRGB8: RGB8(v, src, width, row + 3 * size_t(x), alpha); return;
    case tlRGB16:
      for (int i = 0; i < width; ++i) {
        const size_t s = size_t(i) * spp;
        if (format == px48RGB) {
          // Three 16-bit words per pixel go out as stored. Otherwise only each sample's high byte
          // is kept.
          uint16_t* dst = reinterpret_cast<uint16_t*>(row) + 3 * size_t(x + i);
          dst[0] = Word(src, s), dst[1] = Word(src, s + 1), dst[2] = Word(src, s + 2);
        } else {
          PutRGB(row + 3 * size_t(x + i), High(src, s), High(src, s + 1), High(src, s + 2));
        }
      }
      return;
    case tlRGB15:
      for (int i = 0; i < width; ++i) {
        const unsigned w = Word(src, size_t(i));
        // Each 5-bit field is scaled by 8, so 0x7FFF gives 248 in every channel.
        PutRGB(row + 3 * size_t(x + i), uint8_t((w >> 10) * 8), uint8_t(((w >> 5) & 31) * 8), uint8_t((w & 31) * 8));
      }
      return;
    case tlPalette1:
      for (int i = 0; i < width; ++i) {
        // Indexes are 0 or 1, read most significant bit first.
        const unsigned index = (src[i / 8] >> (7 - i % 8)) & 1;
        if (format == px8p) row[x + i] = uint8_t(index);
        else std::memcpy(row + 3 * size_t(x + i), &v.ColorMap[index], 3);
      }
      return;
    case tlPalette:
      for (int i = 0; i < width; ++i) {
        // The index is each pixel's first sample, whatever the sample count.
        const uint8_t index = src[size_t(i) * spp];
        if (format == px8p) {
          row[x + i] = index;
        } else {
          const TRGB c = MapColor(v, index);
          std::memcpy(row + 3 * size_t(x + i), &c, 3);
        }
        // Alpha is the second sample inverted, so a stored 0 becomes opaque 255.
        if (alpha != nullptr && spp == 2) alpha[i] = uint8_t(255 - src[size_t(i) * 2 + 1]);
      }
      return;
    case tlGray8:
      for (int i = 0; i < width; ++i) {
        const uint8_t s = src[size_t(i) * spp];
        // WhiteIsZero flips the value, so a stored 0 becomes 255.
        const uint8_t g = white ? uint8_t(255 - s) : s;
        if (format == px8g) row[x + i] = g;
        else PutRGB(row + 3 * size_t(x + i), g, g, g);
        // Any second sample becomes alpha as stored.
        if (alpha != nullptr && spp >= 2) alpha[i] = src[size_t(i) * spp + 1];
      }
      return;
    case tlGray16: {
      // One early scanner wrote 12-bit values into 16-bit samples.
      const int shift = v.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
      for (int i = 0; i < width; ++i) {
        uint16_t w = Word(src, size_t(i));
        // The inversion applies before both the 16-bit store and the narrowing.
        if (white) w = uint16_t(~w);
        if (format == px16g) {
          reinterpret_cast<uint16_t*>(row)[x + i] = w;
        } else {
          // With a shift of 4, a 12-bit 0xFFF gives 0xFF. With a shift of 8, the high byte is
          // kept.
          const uint8_t g = uint8_t(w >> shift);
          PutRGB(row + 3 * size_t(x + i), g, g, g);
        }
      }
      return;
    }
    case tlCMYK8:
    case tlCMYK16:
      for (int i = 0; i < width; ++i) {
        const size_t s = size_t(i) * spp;
        uint8_t ink[4];
        // Each ink byte is 255 minus the sample, or minus its high byte for 16 bits, so a stored 0
        // becomes 255.
        for (int c = 0; c < 4; ++c) ink[c] = uint8_t(255 - (layout == tlCMYK8 ? src[s + size_t(c)] : High(src, s + size_t(c))));
        if (format == pxCMYK) {
          std::memcpy(row + 4 * size_t(x + i), ink, 4);
        } else {
          const TRGB c = CMYKToRGB(ink[0], ink[1], ink[2], ink[3]);
          std::memcpy(row + 3 * size_t(x + i), &c, 3);
        }
        // Alpha comes only from the fifth sample of 8-bit data marked unassociated (ExtraSamples
        // 2), and is used as stored.
        if (alpha != nullptr && layout == tlCMYK8 && spp >= 5 && v.ExtraSamples == 2) alpha[i] = src[s + 4];
      }
      return;
    case tlLab8:
      for (int i = 0; i < width; ++i) {
        const uint8_t* s = src + size_t(i) * 3;
        // L is unsigned. a and b are reinterpreted as signed bytes, so 0x80 becomes -128.
        const TRGB c = LabToRGB(s[0], int8_t(s[1]), int8_t(s[2]));
        std::memcpy(row + 3 * size_t(x + i), &c, 3);
      }
      return;
  }
}

}  // namespace glassmere
