// Changing the pixel format of a TPxBitmap in place.
//
// Every conversion runs row by row over ScanLine with the per-pixel rule
// inlined into the row loop. Pairs without a direct rule go through px24RGB
// (the whole image is turned into px24RGB first, then into the target).
//
// Sources with at most 256 values (px1g, px8p, px8g) are converted through a
// table of the finished output pixels, built once per conversion by the very
// rule the pair asks for, so the row loop only copies bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/endian.h"
#include "base/wide_vectors.h"
#include "image/px_bitmap.h"

namespace glassmere {

namespace {

TPalettizeFunc gPalettizeFunc = nullptr;

// The ordered-dither thresholds, T[i][j] with i = x mod 8 and j = y mod 8.
constexpr uint8_t kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},   {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};


// Gray with the process-wide weights, read once per conversion. Plain
// integer arithmetic (no tables) lets the compiler vectorise the row loops.
struct GrayTables {
  int32_t wr, wg, wb;
  GrayTables() {
    const TGrayWeights& w = GrayWeights();
    wr = w.red;
    wg = w.green;
    wb = w.blue;
  }
  uint8_t operator()(uint8_t rr, uint8_t gg, uint8_t bb) const {
    const int32_t v = (wr * rr + wg * gg + wb * bb) / 100;
    return uint8_t(std::clamp(v, 0, 255));
  }
};

// Gray bytes of a px24RGB row. Built twice, for AVX2 and for the baseline,
// and chosen at load time: the interleaved three-byte loads vectorise only
// with AVX2's shuffles.
GLASSMERE_WIDE_VECTORS void GrayRow24(const uint8_t* __restrict s, uint8_t* __restrict d, int w, int32_t wr,
                                      int32_t wg, int32_t wb) {
  for (int x = 0; x < w; ++x) {
    const int32_t v = (wr * s[3 * x + 2] + wg * s[3 * x + 1] + wb * s[3 * x]) / 100;
    d[x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

uint16_t Gray16FromBytes(uint32_t r, uint32_t g, uint32_t b) {
  return uint16_t(((257 * r) * 212 + (257 * g) * 713 + (257 * b) * 75) / 1000);
}
float Gray32fFromBytes(uint32_t r, uint32_t g, uint32_t b) {
  return float((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0);
}

// The float value clamped to 0..1 (NaN as 0) and scaled, truncated.
uint32_t ScaleUnit(float v, double scale) {
  const double d = double(v);
  if (!(d > 0)) return 0;
  if (d >= 1) return uint32_t(scale);
  return uint32_t(d * scale);
}

// Applies `rule(src pixel, dst pixel)` to every pixel of every row.
template <int InBytes, int OutBytes, class Rule>
void MapRows(const TPxBitmap& src, TPxBitmap& dst, Rule rule) {
  const int w = src.Width();
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.ScanLine(y);
    uint8_t* d = dst.ScanLine(y);
    for (int x = 0; x < w; ++x) rule(s + ptrdiff_t(x) * InBytes, d + ptrdiff_t(x) * OutBytes);
  }
}

// Output pixels for sources of at most 256 values: the row loop copies the
// table entry of each source value.
template <int OutBytes>
void ExpandThroughTable(const TPxBitmap& src, TPxBitmap& dst, const std::vector<uint8_t>& table) {
  const int w = src.Width();
  const uint8_t* t = table.data();
  for (int y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.ScanLine(y);
    uint8_t* d = dst.ScanLine(y);
    if (src.PixelFormat() == px1g) {
      for (int x = 0; x < w; ++x) {
        const int bit = (s[x >> 3] >> (7 - (x & 7))) & 1;
        std::memcpy(d + ptrdiff_t(x) * OutBytes, t + bit * OutBytes, OutBytes);
      }
    } else {
      for (int x = 0; x < w; ++x) std::memcpy(d + ptrdiff_t(x) * OutBytes, t + s[x] * OutBytes, OutBytes);
    }
  }
}

// The colour a px1g, px8p or px8g value stands for.
TRGB TableSourceColour(const TPxBitmap& src, int value) {
  switch (src.PixelFormat()) {
    case px1g:
      return value ? MakeTRGB(255, 255, 255) : TRGB{};
    case px8p:
      return src.PaletteColor(value);
    default:
      return MakeTRGB(uint8_t(value), uint8_t(value), uint8_t(value));
  }
}

// One output pixel of `format` for value v (0..255, or 0/1 for px1g) of a
// px1g, px8p or px8g source, by the rule of that pair.
void TableEntry(const TPxBitmap& src, int v, TPxPixelFormat format, uint8_t* out) {
  const TPxPixelFormat from = src.PixelFormat();
  const TRGB c = TableSourceColour(src, v);
  const bool palette = from == px8p;
  switch (format) {
    case px8p:  // px1g: indexes 0/1; px8g: the bytes stay
      out[0] = uint8_t(v);
      break;
    case px8g:
      out[0] = palette ? TRGBToGray(c) : c.r;
      break;
    case px16g:
      StoreLE16(out, palette ? Gray16FromBytes(c.r, c.g, c.b) : c.r * 257u);
      break;
    case px24RGB:
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
      break;
    case px32RGB:
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
      out[3] = 255;
      break;
    case px32f: {
      const float f = palette ? Gray32fFromBytes(c.r, c.g, c.b) : float(c.r / 255.0);
      std::memcpy(out, &f, 4);
      break;
    }
    case px48RGB:
      StoreLE16(out, c.r * 257u);
      StoreLE16(out + 2, c.g * 257u);
      StoreLE16(out + 4, c.b * 257u);
      break;
    default:
      break;
  }
}

void ConvertThroughTable(const TPxBitmap& src, TPxBitmap& dst) {
  const TPxPixelFormat to = dst.PixelFormat();
  const int outBytes = dst.BitCount() / 8;
  std::vector<uint8_t> table(size_t(256) * size_t(outBytes));
  for (int v = 0; v < 256; ++v) TableEntry(src, v, to, table.data() + v * outBytes);
  switch (outBytes) {
    case 1: ExpandThroughTable<1>(src, dst, table); break;
    case 2: ExpandThroughTable<2>(src, dst, table); break;
    case 3: ExpandThroughTable<3>(src, dst, table); break;
    case 4: ExpandThroughTable<4>(src, dst, table); break;
    case 6: ExpandThroughTable<6>(src, dst, table); break;
    default: break;
  }
}

void ConvertFrom16g(const TPxBitmap& src, TPxBitmap& dst) {
  switch (dst.PixelFormat()) {
    case px8p:
    case px8g:
      MapRows<2, 1>(src, dst, [](const uint8_t* s, uint8_t* d) { d[0] = s[1]; });
      break;
    case px24RGB: {
      const double black = src.BlackValue(), white = src.WhiteValue();
      if (white - black != 0) {
        // Window of the 16-bit range stretched to 0..255, one table entry per value.
        const double lo = std::min(black, white), hi = std::max(black, white);
        std::vector<uint8_t> table(65536);
        for (int v = 0; v < 65536; ++v) {
          const double clamped = std::clamp(double(v), lo, hi);
          table[size_t(v)] = uint8_t(std::clamp((clamped - black) / (white - black) * 255.0, 0.0, 255.0));
        }
        MapRows<2, 3>(src, dst, [&table](const uint8_t* s, uint8_t* d) {
          std::memset(d, table[LoadLE16(s)], 3);
        });
      } else {
        MapRows<2, 3>(src, dst, [](const uint8_t* s, uint8_t* d) { std::memset(d, s[1], 3); });
      }
      break;
    }
    case px32f:
      MapRows<2, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        const float f = float(LoadLE16(s) / 65535.0);
        std::memcpy(d, &f, 4);
      });
      break;
    case px48RGB:
      MapRows<2, 6>(src, dst, [](const uint8_t* s, uint8_t* d) {
        for (int i = 0; i < 6; i += 2) std::memcpy(d + i, s, 2);
      });
      break;
    case px32RGB:
      MapRows<2, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        d[0] = d[1] = d[2] = s[1];
        d[3] = 255;
      });
      break;
    default:
      break;
  }
}

// The fallback palette when no quantizer is installed: a fixed cube of six
// red, seven green and six blue levels (252 entries), each pixel mapped to
// the nearest level per channel. It ignores the colour budget.
void PalettizeWithCube(const TPxBitmap& src, TPxBitmap& dst) {
  constexpr int kR = 6, kG = 7, kB = 6;
  for (int r = 0; r < kR; ++r)
    for (int g = 0; g < kG; ++g)
      for (int b = 0; b < kB; ++b)
        dst.SetPaletteColor((r * kG + g) * kB + b,
                            MakeTRGB(uint8_t(r * 255 / (kR - 1)), uint8_t(g * 255 / (kG - 1)),
                                     uint8_t(b * 255 / (kB - 1))));
  std::array<uint8_t, 256> rl{}, gl{}, bl{};
  for (int v = 0; v < 256; ++v) {
    rl[size_t(v)] = uint8_t((v * (kR - 1) + 127) / 255 * kG * kB);
    gl[size_t(v)] = uint8_t((v * (kG - 1) + 127) / 255 * kB);
    bl[size_t(v)] = uint8_t((v * (kB - 1) + 127) / 255);
  }
  MapRows<3, 1>(src, dst, [&](const uint8_t* s, uint8_t* d) { d[0] = uint8_t(rl[s[2]] + gl[s[1]] + bl[s[0]]); });
  dst.SetPaletteUsed(kR * kG * kB);
}

void ConvertFrom24(const TPxBitmap& src, TPxBitmap& dst) {
  switch (dst.PixelFormat()) {
    case px8p: {
      const int colours = std::clamp(src.PaletteUsed(), 2, 256);
      if (gPalettizeFunc != nullptr) {
        dst.SetPaletteUsed(colours);
        gPalettizeFunc(src, dst, colours);
      } else {
        PalettizeWithCube(src, dst);
      }
      break;
    }
    case px8g: {
      const GrayTables gray;
      for (int y = 0; y < src.Height(); ++y) GrayRow24(src.ScanLine(y), dst.ScanLine(y), src.Width(), gray.wr, gray.wg, gray.wb);
      break;
    }
    case px16g:
      MapRows<3, 2>(src, dst, [](const uint8_t* s, uint8_t* d) { StoreLE16(d, Gray16FromBytes(s[2], s[1], s[0])); });
      break;
    case px32f:
      MapRows<3, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        const float f = Gray32fFromBytes(s[2], s[1], s[0]);
        std::memcpy(d, &f, 4);
      });
      break;
    case pxCMYK:
      MapRows<3, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        RGBToCMYK(TRGB{s[0], s[1], s[2]}, d[0], d[1], d[2], d[3]);
      });
      break;
    case pxCIELab:
      MapRows<3, 3>(src, dst, [](const uint8_t* s, uint8_t* d) {
        int8_t a, b;
        RGBToLab(TRGB{s[0], s[1], s[2]}, d[0], a, b);
        d[1] = uint8_t(a);
        d[2] = uint8_t(b);
      });
      break;
    case px48RGB:
      MapRows<3, 6>(src, dst, [](const uint8_t* s, uint8_t* d) {
        StoreLE16(d, s[2] * 257u);
        StoreLE16(d + 2, s[1] * 257u);
        StoreLE16(d + 4, s[0] * 257u);
      });
      break;
    case px32RGB:
      MapRows<3, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
      });
      break;
    default:
      break;
  }
}

void ConvertFrom32f(const TPxBitmap& src, TPxBitmap& dst) {
  const auto load = [](const uint8_t* s) {
    float v;
    std::memcpy(&v, s, 4);
    return v;
  };
  switch (dst.PixelFormat()) {
    case px8p:
    case px8g:
      MapRows<4, 1>(src, dst, [&](const uint8_t* s, uint8_t* d) { d[0] = uint8_t(ScaleUnit(load(s), 255)); });
      break;
    case px24RGB:
      MapRows<4, 3>(src, dst, [&](const uint8_t* s, uint8_t* d) { std::memset(d, int(ScaleUnit(load(s), 255)), 3); });
      break;
    case px32RGB:
      MapRows<4, 4>(src, dst, [&](const uint8_t* s, uint8_t* d) {
        std::memset(d, int(ScaleUnit(load(s), 255)), 3);
        d[3] = 255;
      });
      break;
    case px16g:
      MapRows<4, 2>(src, dst, [&](const uint8_t* s, uint8_t* d) { StoreLE16(d, ScaleUnit(load(s), 65535)); });
      break;
    case px48RGB:
      MapRows<4, 6>(src, dst, [&](const uint8_t* s, uint8_t* d) {
        const uint32_t v = ScaleUnit(load(s), 65535);
        StoreLE16(d, v);
        StoreLE16(d + 2, v);
        StoreLE16(d + 4, v);
      });
      break;
    default:
      break;
  }
}

void ConvertFrom48(const TPxBitmap& src, TPxBitmap& dst) {
  switch (dst.PixelFormat()) {
    case px8g: {
      const GrayTables gray;
      MapRows<6, 1>(src, dst, [&gray](const uint8_t* s, uint8_t* d) { d[0] = gray(s[1], s[3], s[5]); });
      break;
    }
    case px16g:
      MapRows<6, 2>(src, dst, [](const uint8_t* s, uint8_t* d) {
        StoreLE16(d, (212 * LoadLE16(s) + 713 * LoadLE16(s + 2) + 75 * LoadLE16(s + 4)) / 1000);
      });
      break;
    case px24RGB:
      MapRows<6, 3>(src, dst, [](const uint8_t* s, uint8_t* d) {
        d[0] = s[5];
        d[1] = s[3];
        d[2] = s[1];
      });
      break;
    case px32RGB:
      MapRows<6, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        d[0] = s[5];
        d[1] = s[3];
        d[2] = s[1];
        d[3] = 255;
      });
      break;
    case px32f:
      // The words are taken by their high bytes, so that white stays 1.0.
      MapRows<6, 4>(src, dst, [](const uint8_t* s, uint8_t* d) {
        const float f = Gray32fFromBytes(s[1], s[3], s[5]);
        std::memcpy(d, &f, 4);
      });
      break;
    default:
      break;
  }
}

void ConvertToRGBFamily(const TPxBitmap& src, TPxBitmap& dst) {
  const bool four = dst.PixelFormat() == px32RGB;
  const auto put = [four](TRGB c, uint8_t* d) {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
    if (four) d[3] = 255;
  };
  switch (src.PixelFormat()) {
    case pxCMYK:
      if (four)
        MapRows<4, 4>(src, dst, [&](const uint8_t* s, uint8_t* d) { put(CMYKToRGB(s[0], s[1], s[2], s[3]), d); });
      else
        MapRows<4, 3>(src, dst, [&](const uint8_t* s, uint8_t* d) { put(CMYKToRGB(s[0], s[1], s[2], s[3]), d); });
      break;
    case pxCIELab:
      if (four)
        MapRows<3, 4>(src, dst, [&](const uint8_t* s, uint8_t* d) { put(LabToRGB(s[0], int8_t(s[1]), int8_t(s[2])), d); });
      else
        MapRows<3, 3>(src, dst, [&](const uint8_t* s, uint8_t* d) { put(LabToRGB(s[0], int8_t(s[1]), int8_t(s[2])), d); });
      break;
    case px32RGB:
      MapRows<4, 3>(src, dst, [](const uint8_t* s, uint8_t* d) { std::memcpy(d, s, 3); });
      break;
    default:
      break;
  }
}

// True when `from` converts to `to` by a rule of its own (not via px24RGB).
bool HasDirectRule(TPxPixelFormat from, TPxPixelFormat to, TPxDitherMethod dither) {
  switch (from) {
    case px1g:
    case px8p:
    case px8g:
      return to != pxCMYK && to != pxCIELab;
    case px16g:
      return to != pxCMYK && to != pxCIELab;
    case px24RGB:
      return true;
    case px32f:
      return to != pxCMYK && to != pxCIELab && to != px1g;
    case px48RGB:
      return to == px8g || to == px16g || to == px24RGB || to == px32RGB || to == px32f ||
             (to == px1g && dither == pxOrdered);
    case pxCMYK:
    case pxCIELab:
      return to == px24RGB || to == px32RGB;
    case px32RGB:
      return to == px24RGB;
    default:
      return false;
  }
}

// ---- to px1g --------------------------------------------------------------

// Per-channel sums over the whole image, for the threshold rule.
struct ColourSums {
  uint64_t r = 0, g = 0, b = 0;
};

// Sums of the three interleaved channels of a px24RGB row. 48 bytes (16
// pixels) per step into 48 lane accumulators keeps the loop vectorisable.
GLASSMERE_WIDE_VECTORS void SumRow24(const uint8_t* s, int width, ColourSums& sums) {
  const size_t bytes = size_t(width) * 3;
  size_t i = 0;
  uint64_t lane[3] = {0, 0, 0};
  while (bytes - i >= 48) {
    // 255 x 65536 x 16 bits fit in 32 bits: flush after at most 65536 steps.
    uint32_t acc[48] = {};
    const size_t stop = i + std::min<size_t>((bytes - i) / 48, 65536) * 48;
    for (; i < stop; i += 48)
      for (int k = 0; k < 48; ++k) acc[k] += s[i + size_t(k)];
    for (int k = 0; k < 48; ++k) lane[k % 3] += acc[k];
  }
  for (; i < bytes; ++i) lane[i % 3] += s[i];
  sums.b += lane[0];
  sums.g += lane[1];
  sums.r += lane[2];
}

// Gray bytes of one source row into `gray`, by the rule the px1g
// conversion uses for that format.
void GrayRow(const TPxBitmap& src, int y, const GrayTables& weights, const std::array<uint8_t, 256>& paletteGray,
             uint8_t* gray) {
  const uint8_t* s = src.ScanLine(y);
  const int w = src.Width();
  switch (src.PixelFormat()) {
    case px8p:
      for (int x = 0; x < w; ++x) gray[x] = paletteGray[s[x]];
      break;
    case px8g:
      std::memcpy(gray, s, size_t(w));
      break;
    case px16g:
      for (int x = 0; x < w; ++x) gray[x] = s[2 * x + 1];
      break;
    case px24RGB:
      GrayRow24(s, gray, w, weights.wr, weights.wg, weights.wb);
      break;
    case px48RGB:
      for (int x = 0; x < w; ++x) gray[x] = weights(s[6 * x + 1], s[6 * x + 3], s[6 * x + 5]);
      break;
    default:
      std::memset(gray, 0, size_t(w));
      break;
  }
}

// Average colour of the image, as the threshold rule defines it.
TRGB AverageColour(const TPxBitmap& src) {
  ColourSums sums;
  const int w = src.Width();
  if (src.PixelFormat() == px24RGB) {
    for (int y = 0; y < src.Height(); ++y) SumRow24(src.ScanLine(y), w, sums);
  } else {
    // One byte per pixel (px8p, px8g) or its high byte (px16g): count values.
    std::array<uint64_t, 256> counts{};
    const int step = src.PixelFormat() == px16g ? 2 : 1;
    const int offset = step - 1;
    for (int y = 0; y < src.Height(); ++y) {
      const uint8_t* s = src.ScanLine(y) + offset;
      for (int x = 0; x < w; ++x) ++counts[s[ptrdiff_t(x) * step]];
    }
    for (int v = 0; v < 256; ++v) {
      const TRGB c = src.PixelFormat() == px8p ? src.PaletteColor(v) : MakeTRGB(uint8_t(v), uint8_t(v), uint8_t(v));
      sums.r += counts[size_t(v)] * c.r;
      sums.g += counts[size_t(v)] * c.g;
      sums.b += counts[size_t(v)] * c.b;
    }
  }
  const uint64_t n = uint64_t(w) * uint64_t(src.Height());
  return MakeTRGB(uint8_t(sums.r / n), uint8_t(sums.g / n), uint8_t(sums.b / n));
}

}  // namespace

void SetPalettizeFunc(TPalettizeFunc func) { gPalettizeFunc = func; }

void TPxBitmap::ConvertToBilevel(const TPxBitmap& source) {
  const GrayTables weights;
  std::array<uint8_t, 256> paletteGray{};
  if (source.PixelFormat() == px8p)
    for (int v = 0; v < 256; ++v) paletteGray[size_t(v)] = TRGBToGray(source.PaletteColor(v));
  const bool ordered = source.DefaultDitherMethod() == pxOrdered;
  uint8_t threshold = 0;
  if (!ordered) {
    const TRGB average = AverageColour(source);
    // A threshold of 0 would set every pixel, the black ones too: a uniformly
    // black image (or one almost all black) must stay black.
    threshold = std::max<uint8_t>(weights(average.r, average.g, average.b), 1);
  }
  const int w = source.Width();
  std::vector<uint8_t> gray(size_t(w) + 8, 0);
  for (int y = 0; y < source.Height(); ++y) {
    GrayRow(source, y, weights, paletteGray, gray.data());
    uint8_t* d = ScanLine(y);
    if (ordered) {
      // Set (white) when T[x mod 8][y mod 8] < gray div 4.
      for (int x = 0; x < w; x += 8) {
        uint8_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= uint8_t((kDither[k][y & 7] < (gray[size_t(x + k)] >> 2)) << (7 - k));
        d[x >> 3] = bits;
      }
    } else {
      for (int x = 0; x < w; x += 8) {
        uint8_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= uint8_t((gray[size_t(x + k)] >= threshold) << (7 - k));
        d[x >> 3] = bits;
      }
    }
    // Bits past the last pixel stay clear.
    if (w % 8 != 0) d[w >> 3] &= uint8_t(0xFF00 >> (w % 8));
  }
}

bool TPxBitmap::ConvertFrom(const TPxBitmap& source, TPxPixelFormat format) {
  fBitAlignment = source.fBitAlignment;
  fOrigin = source.fOrigin;
  if (!AllocateStorage(source.Width(), source.Height(), format, false)) return false;
  fPaletteUsed = source.fPaletteUsed;
  fDefaultDitherMethod = source.fDefaultDitherMethod;
  fBlackValue = source.fBlackValue;
  fWhiteValue = source.fWhiteValue;
  const TPxPixelFormat from = source.PixelFormat();
  if (format == px1g) {
    ConvertToBilevel(source);
  } else if (from == px1g || from == px8p || from == px8g) {
    ConvertThroughTable(source, *this);
  } else if (from == px16g) {
    ConvertFrom16g(source, *this);
  } else if (from == px24RGB) {
    ConvertFrom24(source, *this);
  } else if (from == px32f) {
    ConvertFrom32f(source, *this);
  } else if (from == px48RGB) {
    ConvertFrom48(source, *this);
  } else {
    ConvertToRGBFamily(source, *this);
  }
  if (format == px8p && from != px24RGB) {
    if (from == px1g) {
      // Two entries in use; the palette keeps its 256 slots (the rest black)
      // so that any byte indexes it safely.
      SetPaletteColor(1, MakeTRGB(255, 255, 255));
      fPaletteUsed = 2;
    } else {
      for (int i = 0; i < 256; ++i) SetPaletteColor(i, MakeTRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
      fPaletteUsed = 256;
    }
  }
  return true;
}

void TPxBitmap::ConvertTo(TPxPixelFormat format) {
  if (format == fPixelFormat) return;
  if (format == pxnull) {
    FreeImage(false);
    return;
  }
  if (IsEmpty() || PixelFormatBitCount(format) == 0) return;
  if (!HasDirectRule(fPixelFormat, format, fDefaultDitherMethod)) {
    ConvertTo(px24RGB);
    if (fPixelFormat == px24RGB) ConvertTo(format);
    return;
  }
  // The image moves to a temporary bitmap, this one is allocated in the new
  // format and filled from it; the alpha channel comes back unchanged. When
  // the new storage cannot be had the image stays as it was.
  TPxBitmap source;
  source.fDefaultDitherMethod = fDefaultDitherMethod;
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  MoveImageTo(source);
  if (!ConvertFrom(source, format)) {
    source.MoveImageTo(*this);
    fDefaultDitherMethod = source.fDefaultDitherMethod;
  }
  fAlphaChannel = std::move(alpha);
}

void TPxBitmap::SetPixelFormat(TPxPixelFormat format) { ConvertTo(format); }

}  // namespace glassmere
