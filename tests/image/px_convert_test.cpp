// Pixel-format conversions checked against the conversion rules written out
// independently here: for every (from, to) pair a small image with awkward
// values is converted and each pixel compared with the rule's arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {
namespace {

using Bytes = std::vector<uint8_t>;

// AllPairs builds every ordered pair from these ten formats, skipping identical pairs and colour
// sources to px8p, which gives 85 parametrized cases.
const TPxPixelFormat kFormats[] = {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, px48RGB, pxCIELab, px32RGB};

// Little-endian: the low byte comes first and uint8_t keeps only 8 bits of each part, so 1023
// becomes {255, 3}.
Bytes Le16(unsigned v) { return {uint8_t(v), uint8_t(v >> 8)}; }
// Copies the float's native four bytes, matching how a px32f pixel is laid out in a scan line.
Bytes F32(float f) {
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Rgb {
  int r, g, b;
};

// The integer weights sum to 100 and the result is truncated: {50, 100, 200} gives (1050 + 7100 +
// 1600) / 100 = 97.
int Gray(Rgb c) { return (21 * c.r + 71 * c.g + 8 * c.b) / 100; }
// Each channel is widened to 16 bits by 257 and weighted 212/713/75 out of 1000, so white gives
// 65535; the largest product, 65535 * 1000, still fits in unsigned.
unsigned Gray16(Rgb c) { return ((257u * c.r) * 212 + (257u * c.g) * 713 + (257u * c.b) * 75) / 1000; }
float Gray32f(Rgb c) { return float((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0); }

// A fixed colour per index that both fills the source palette and predicts the expected colour;
// uint8_t wraps, so index 7 gives (3, 130, 248).
TRGB PaletteEntry(int i) { return MakeTRGB(uint8_t(i * 37), uint8_t(i * 91 + 5), uint8_t(255 - i)); }

// Source pixels per format, as stored bytes (px1g: the bit in byte 0).
std::vector<Bytes> Samples(TPxPixelFormat f) {
  switch (f) {
    // More than eight pixels per row; a nonzero byte 0 means a set bit.
    case px1g: return {{0}, {1}, {1}, {0}, {1}, {1}, {1}, {0}, {1}, {0}, {1}};
    case px8p: return {{0}, {7}, {200}, {255}, {1}, {128}};
    case px8g: return {{0}, {1}, {3}, {4}, {127}, {128}, {254}, {255}, {77}};
    // 255/256 straddle the high-byte step and 1023/1024 straddle the >> 10 step that Expected uses
    // for px1g targets.
    case px16g: return {Le16(0), Le16(255), Le16(256), Le16(1023), Le16(1024), Le16(32767), Le16(65535), Le16(40000)};
    case px24RGB: return {{0, 0, 0}, {255, 255, 255}, {30, 20, 10}, {50, 100, 200}, {128, 254, 1}, {128, 128, 128}, {7, 0, 255}};
    // 1/255 and 0.999 sit just around the truncation points of v * 255.
    case px32f: return {F32(0), F32(1), F32(0.5f), F32(0.25f), F32(0.999f), F32(1.0f / 255), F32(0.7f)};
    // Bytes are c, m, y, k; ToRgb multiplies each of the first three by k / 255.
    case pxCMYK: return {{255, 255, 255, 255}, {0, 0, 0, 0}, {10, 200, 30, 128}, {255, 0, 128, 255}, {1, 2, 3, 1}};
    case px48RGB:
      return {Cat({Le16(0), Le16(0), Le16(0)}), Cat({Le16(65535), Le16(65535), Le16(65535)}),
              Cat({Le16(1000), Le16(30000), Le16(65535)}), Cat({Le16(256), Le16(255), Le16(257)}),
              Cat({Le16(40000), Le16(12345), Le16(999)})};
    // a and b are signed values stored as two's-complement bytes, so -30 is stored as 226.
    case pxCIELab: return {{250, 0, 0}, {0, 0, 0}, {128, 20, uint8_t(-30)}, {200, uint8_t(-50), 60}, {60, 100, uint8_t(-100)}};
    // The fourth byte varies so the test shows that ToRgb ignores it and FromRgb always writes 255
    // there.
    case px32RGB: return {{30, 20, 10, 0}, {255, 255, 255, 255}, {1, 2, 3, 99}, {200, 100, 0, 7}};
    default: return {};
  }
}

// ---- the Lab formulas, written out ----

double Lin(int c) {
  // The sRGB transfer curve: linear below 0.04045, power 2.4 above.
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
// Cube root above 0.008856, with a linear segment below it so that tiny values stay finite.
double F(double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }

// sRGB goes to linear, then XYZ normalised by the white point, then Lab; L is stored times 2.5, so
// white (L 100) becomes 250 and black becomes {0, 0, 0}.
Bytes RgbToLab(Rgb c) {
  const double r = Lin(c.r), g = Lin(c.g), b = Lin(c.b);
  const double X = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double Z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double L = Y > 0.008856 ? 116 * F(Y) - 16 : 903.3 * Y;
  // a and b are truncated toward zero, then narrowed through int8_t so that negative values keep
  // their two's-complement byte.
  return {uint8_t(int(L * 2.5)), uint8_t(int8_t(int(500 * (F(X) - F(Y))))), uint8_t(int8_t(int(200 * (F(Y) - F(Z)))))};
}

// Linear values go back to an sRGB byte, rounded to nearest and clamped, because Lab inputs can
// fall outside the RGB gamut.
int Gamma(double c) {
  const double v = c > 0.0031308 ? 1.055 * std::pow(c, 1 / 2.4) - 0.055 : 12.92 * c;
  return int(std::clamp(std::nearbyint(v * 255), 0.0, 255.0));
}

Rgb LabToRgb(const Bytes& p) {
  const double L = p[0] * 0.39215686275;
  // a and b are read back as signed bytes, the reverse of RgbToLab's storage.
  const double a = int8_t(p[1]), b = int8_t(p[2]);
  // The inverse of F, with the same split between the cubic and the linear segment.
  auto inv = [](double f) { return f * f * f > 0.008856 ? f * f * f : (f - 0.13793103448) / 7.787; };
  const double fy = (L + 16) / 116;
  const double X = inv(a / 500 + fy) * 0.95047, Y = inv(fy), Z = inv(fy - b / 200) * 1.08883;
  // XYZ is converted to linear RGB by the matrix, and each channel then goes through Gamma.
  return {Gamma(3.2406 * X - 1.5372 * Y - 0.4986 * Z), Gamma(-0.9689 * X + 1.8758 * Y + 0.0415 * Z),
          Gamma(0.0557 * X - 0.204 * Y + 1.057 * Z)};
}

// ---- the rules into px24RGB, and from px24RGB ----

Rgb ToRgb(TPxPixelFormat f, const Bytes& p) {
  switch (f) {
    // Any nonzero stored bit reads as white.
    case px1g: return p[0] ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
    case px8p: { const TRGB e = PaletteEntry(p[0]); return {e.r, e.g, e.b}; }
    case px8g: return {p[0], p[0], p[0]};
    // Only the high byte of the 16-bit gray reaches 8-bit RGB.
    case px16g: return {p[1], p[1], p[1]};
    // px24RGB is stored B, G, R.
    case px24RGB: return {p[2], p[1], p[0]};
    case px32f: {
      float v;
      std::memcpy(&v, p.data(), 4);
      // Truncation, not rounding: 0.7f is stored slightly below 0.7, so it gives 178.
      const int g = int(double(v) * 255);
      return {g, g, g};
    }
    // For {10, 200, 30, 128} this gives (5, 100, 15), each product divided by 255 and truncated.
    case pxCMYK: return {p[0] * p[3] / 255, p[1] * p[3] / 255, p[2] * p[3] / 255};
    // The high byte of each little-endian 16-bit channel.
    case px48RGB: return {p[1], p[3], p[5]};
    case pxCIELab: return LabToRgb(p);
    case px32RGB: return {p[2], p[1], p[0]};
    default: return {0, 0, 0};
  }
}

// px1g and px8p targets fall to the default case and return nothing; Expected handles both before
// it reaches this function.
Bytes FromRgb(TPxPixelFormat to, Rgb c) {
  switch (to) {
    case px8g: return {uint8_t(Gray(c))};
    case px16g: return Le16(Gray16(c));
    case px24RGB: return {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)};
    case px32f: return F32(Gray32f(c));
    case pxCMYK: {
      // The floor of 1 keeps black from dividing by zero, so black becomes {0, 0, 0, 1}; {100, 50,
      // 200} gives k 200 and c, m, y = 127, 63, 255.
      const int k = std::max({c.r, c.g, c.b, 1});
      return {uint8_t(c.r * 255 / k), uint8_t(c.g * 255 / k), uint8_t(c.b * 255 / k), uint8_t(k)};
    }
    case pxCIELab: return RgbToLab(c);
    // Multiplying by 257 maps 255 to 65535 exactly.
    case px48RGB: return Cat({Le16(c.r * 257), Le16(c.g * 257), Le16(c.b * 257)});
    case px32RGB: return {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 255};
    default: return {};
  }
}

// An 8x8 threshold table indexed by x % 8 and y % 8; a px1g output bit is set where the entry is
// below the source gray scaled to 0..63.
const uint8_t kT[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// The expected output pixel of `to` for source pixel p at (x, y). px1g uses
// ordered dithering; px8p targets are compared by colour (Expected returns
// the colour as px24RGB bytes).
Bytes Expected(TPxPixelFormat from, TPxPixelFormat to, const Bytes& p, int x, int y) {
  const Rgb c = ToRgb(from, p);
  if (to == px1g) {
    int g = Gray(c);
    if (from == px8g) g = p[0];
    // The top six bits of the 16-bit value give 0..63 directly: 1023 gives 0 and is never set,
    // while 1024 gives 1 and is set only where the table entry is 0, as at (0, 0).
    if (from == px16g) return {uint8_t(kT[x % 8][y % 8] < ((p[0] | (p[1] << 8)) >> 10))};
    // Gray / 4 maps 0..255 onto the table's 0..63 range.
    return {uint8_t(kT[x % 8][y % 8] < g / 4)};
  }
  // ReadPixel returns a palette pixel's colour as B, G, R bytes, so the expectation is the
  // unchanged colour in px24RGB layout.
  if (to == px8p) return FromRgb(px24RGB, c);  // gray ramp, two-entry palette: the colour survives
  switch (from) {
    case px1g:
    case px8g:
      // Gray sources replicate (x 257 for 16 bits); gray / 255 for px32f.
      if (to == px16g) return Le16(c.r * 257);
      if (to == px32f) return F32(float(c.r / 255.0));
      // The break leads to the general FromRgb rule at the end of the function.
      if (to == pxCMYK || to == pxCIELab) break;
      // A px1g source gives 0 or 255.
      if (to == px8g) return {uint8_t(c.r)};
      return FromRgb(to, c);
    case px8p:
      return FromRgb(to, c);
    case px16g: {
      // The full little-endian 16-bit value, not only the high byte that c holds.
      const unsigned v = p[0] | (p[1] << 8);
      if (to == px8g) return {p[1]};
      if (to == px32f) return F32(float(v / 65535.0));
      // The full 16-bit value is copied into each channel, so 40000 stays 40000 rather than
      // becoming 156 * 257.
      if (to == px48RGB) return Cat({Le16(v), Le16(v), Le16(v)});
      if (to == pxCMYK || to == pxCIELab) break;
      return FromRgb(to, c);
    }
    case px32f: {
      float v;
      std::memcpy(&v, p.data(), 4);
      // Truncated: 0.5f gives 32767.
      const unsigned w = unsigned(double(v) * 65535);
      if (to == px16g) return Le16(w);
      if (to == px48RGB) return Cat({Le16(w), Le16(w), Le16(w)});
      // This is the same truncated v * 255 that ToRgb produced.
      if (to == px8g) return {uint8_t(c.r)};
      break;
    }
    case px48RGB: {
      const unsigned r = p[0] | (p[1] << 8), g = p[2] | (p[3] << 8), b = p[4] | (p[5] << 8);
      // The full-precision weighted gray of the three 16-bit channels; white stays 65535.
      if (to == px16g) return Le16((212 * r + 713 * g + 75 * b) / 1000);
      break;  // px8g, px32f use the high bytes: the px24RGB rules on c
    }
    default:
      break;
  }
  return FromRgb(to, c);
}

// px1g gives 0 here, which is why MakeSource and ReadPixel handle it through the bit accessors.
int PixelBytes(TPxPixelFormat f) { return PixelFormatBitCount(f) / 8; }

// Builds a two-row image: row 0 holds the samples, row 1 the samples reversed.
TPxBitmap MakeSource(TPxPixelFormat f, std::vector<Bytes>& rows0, std::vector<Bytes>& rows1) {
  rows0 = Samples(f);
  // Row 1 places each sample at a different x, so position-dependent dithering is tested for more
  // table cells.
  rows1.assign(rows0.rbegin(), rows0.rend());
  const int w = int(rows0.size());
  TPxBitmap bmp(w, 2, f);
  EXPECT_FALSE(bmp.IsEmpty());
  if (f == px8p)
    for (int i = 0; i < 256; ++i) bmp.SetPaletteColor(i, PaletteEntry(i));
  for (int y = 0; y < 2; ++y) {
    const auto& row = y == 0 ? rows0 : rows1;
    for (int x = 0; x < w; ++x) {
      // Bit pixels go through the accessor; every other format has its stored bytes copied
      // straight into the scan line.
      if (f == px1g)
        bmp.SetPixel1g(x, y, row[size_t(x)][0] != 0);
      else
        std::memcpy(bmp.ScanLine(y) + x * PixelBytes(f), row[size_t(x)].data(), size_t(PixelBytes(f)));
    }
  }
  return bmp;
}

Bytes ReadPixel(const TPxBitmap& bmp, int x, int y) {
  const TPxPixelFormat f = bmp.PixelFormat();
  if (f == px1g) return {uint8_t(bmp.Pixel1g(x, y))};
  // The palette colour is returned in B, G, R order so it can be compared with FromRgb(px24RGB,
  // ...).
  if (f == px8p) {
    const TRGB c = bmp.PaletteColor(bmp.Pixel8(x, y));
    return {c.b, c.g, c.r};
  }
  const uint8_t* p = bmp.ScanLine(y) + x * PixelBytes(f);
  return Bytes(p, p + PixelBytes(f));
}

// Comparing the formatted strings makes a failure print every byte of both pixels.
std::string Show(const Bytes& b) {
  std::string s;
  for (uint8_t v : b) s += std::to_string(v) + " ";
  return s;
}

struct Pair {
  TPxPixelFormat from, to;
};

std::vector<Pair> AllPairs() {
  std::vector<Pair> pairs;
  for (TPxPixelFormat from : kFormats)
    for (TPxPixelFormat to : kFormats) {
      if (from == to) continue;
      // Colour sources reach px8p through a palette builder; tested apart.
      const bool grayLike = from == px1g || from == px8g || from == px16g || from == px32f;
      if (to == px8p && !grayLike) continue;
      pairs.push_back({from, to});
    }
  return pairs;
}

class ConversionRule : public ::testing::TestWithParam<Pair> {};

TEST_P(ConversionRule, EveryPixelFollowsTheRule) {
  const auto [from, to] = GetParam();
  std::vector<Bytes> row0, row1;
  TPxBitmap bmp = MakeSource(from, row0, row1);
  // Ordered dithering makes px1g results follow the kT table rather than the default threshold.
  bmp.SetDefaultDitherMethod(pxOrdered);
  // GetPixelRGB of the source reads each pixel as the px24RGB rule gives it.
  for (int x = 0; x < bmp.Width(); ++x) {
    // This checks the read path before conversion, so a mismatch here is not blamed on
    // SetPixelFormat.
    const Rgb c = ToRgb(from, row0[size_t(x)]);
    const TRGB got = bmp.GetPixelRGB(x, 0);
    EXPECT_TRUE(got.r == c.r && got.g == c.g && got.b == c.b) << "GetPixelRGB x=" << x;
  }
  // The conversion happens in place; width and height must survive it.
  bmp.SetPixelFormat(to);
  ASSERT_EQ(bmp.PixelFormat(), to);
  ASSERT_EQ(bmp.Width(), int(row0.size()));
  ASSERT_EQ(bmp.Height(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const Bytes& src = (y == 0 ? row0 : row1)[size_t(x)];
      EXPECT_EQ(Show(ReadPixel(bmp, x, y)), Show(Expected(from, to, src, x, y)))
          << PixelFormatName(from) << " -> " << PixelFormatName(to) << " at " << x << "," << y
          << " source " << Show(src);
    }
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ConversionRule, ::testing::ValuesIn(AllPairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           // Each case name joins the two format names with "_to_".
                           return std::string(PixelFormatName(info.param.from)) + "_to_" +
                                  PixelFormatName(info.param.to);
                         });

TEST(Conversion, BilevelToPaletteHasBlackAndWhiteEntries) {
  TPxBitmap bmp(10, 1, px1g);
  bmp.SetPixel1g(3, 0, true);
  // The set pixel maps to index 1 (white) and every other pixel to index 0.
  bmp.SetPixelFormat(px8p);
  EXPECT_EQ(bmp.PaletteUsed(), 2);
  EXPECT_EQ(bmp.PaletteColor(0), MakeTRGB(0, 0, 0));
  EXPECT_EQ(bmp.PaletteColor(1), MakeTRGB(255, 255, 255));
  EXPECT_EQ(bmp.Pixel8(3, 0), 1);
  EXPECT_EQ(bmp.Pixel8(4, 0), 0);
}

TEST(Conversion, GrayToPaletteKeepsBytesAndInstallsRamp) {
  TPxBitmap bmp(5, 1, px8g);
  // The stored bytes are 3, 63, 123, 183 and 243; the indices must equal these bytes.
  for (int x = 0; x < 5; ++x) bmp.SetPixel8(x, 0, uint8_t(x * 60 + 3));
  bmp.SetPixelFormat(px8p);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(bmp.Pixel8(x, 0), x * 60 + 3);
  // The ramp is sampled at 0, 51, ..., 255.
  for (int i = 0; i < 256; i += 51) EXPECT_EQ(bmp.PaletteColor(i), MakeTRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
}

TEST(Conversion, ThresholdUsesTheAverageGray) {
  // Average colour (r 60, g 60, b 60) -> threshold 60: pixels at 60 and above are white.
  TPxBitmap bmp(4, 1, px24RGB);
  const int grays[4] = {0, 59, 60, 121};
  for (int x = 0; x < 4; ++x) bmp.SetPixel24(x, 0, MakeTRGB(uint8_t(grays[x]), uint8_t(grays[x]), uint8_t(grays[x])));
  // Threshold is the bitmap's default, unlike the ordered method that the parametrized test sets.
  ASSERT_EQ(bmp.DefaultDitherMethod(), pxThreshold);
  bmp.SetPixelFormat(px1g);
  EXPECT_FALSE(bmp.Pixel1g(0, 0));
  EXPECT_FALSE(bmp.Pixel1g(1, 0));
  EXPECT_TRUE(bmp.Pixel1g(2, 0));
  EXPECT_TRUE(bmp.Pixel1g(3, 0));
  // Bits past the last pixel are clear.
  EXPECT_EQ(bmp.ScanLine(0)[0] & 0x0F, 0);
}

// Uniform images keep their colour; black pixels are never set, even when
// the average is black.
TEST(Conversion, ThresholdKeepsUniformAndNearlyUniformImages) {
  struct TCase {
    const char* name;
    uint8_t base;
    int odd;  // x of a pixel with the other value, or -1
    uint8_t other;
  };
  const TCase cases[] = {{"all_black", 0, -1, 0},         {"all_white", 255, -1, 0},
                         {"black_one_white", 0, 5, 255}, {"white_one_black", 255, 5, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 300 columns make a single odd pixel a tiny share of the average.
    TPxBitmap bmp(300, 2, px24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 300; ++x) {
        const uint8_t v = x == c.odd && y == 0 ? c.other : c.base;
        bmp.SetPixel24(x, y, MakeTRGB(v, v, v));
      }
    bmp.SetPixelFormat(px1g);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 300; ++x) {
        const uint8_t v = x == c.odd && y == 0 ? c.other : c.base;
        // Only pixels of value 255 may come out set.
        ASSERT_EQ(bmp.Pixel1g(x, y), v == 255) << x << "," << y;
      }
  }
}

TEST(Conversion, ThresholdOnPaletteAndWideGray) {
  // Palette image: average of the colours actually used, not of the palette.
  TPxBitmap pal(3, 1, px8p);
  pal.SetPaletteColor(0, MakeTRGB(0, 0, 0));
  pal.SetPaletteColor(1, MakeTRGB(200, 0, 0));    // gray 42
  pal.SetPaletteColor(2, MakeTRGB(0, 200, 200));  // gray 158
  for (int x = 0; x < 3; ++x) pal.SetPixel8(x, 0, uint8_t(x));
  // average (66, 66, 66) -> 66: only the third pixel reaches it.
  pal.SetPixelFormat(px1g);
  EXPECT_FALSE(pal.Pixel1g(0, 0));
  EXPECT_FALSE(pal.Pixel1g(1, 0));
  EXPECT_TRUE(pal.Pixel1g(2, 0));

  TPxBitmap wide(3, 1, px16g);
  wide.SetPixel16g(0, 0, 0x0000);
  wide.SetPixel16g(1, 0, 0x40FF);  // high byte 64
  wide.SetPixel16g(2, 0, 0x8000);  // 128; average of high bytes 64
  wide.SetPixelFormat(px1g);
  EXPECT_FALSE(wide.Pixel1g(0, 0));
  // 64 equals the average, so a pixel at the threshold counts as white, as with 60 in the RGB
  // test.
  EXPECT_TRUE(wide.Pixel1g(1, 0));
  EXPECT_TRUE(wide.Pixel1g(2, 0));
}

TEST(Conversion, SixteenBitWindowMapsToBytes) {
  TPxBitmap bmp(5, 1, px16g);
  const uint16_t values[5] = {0, 1000, 1500, 2000, 60000};
  for (int x = 0; x < 5; ++x) bmp.SetPixel16g(x, 0, values[x]);
  bmp.SetBlackValue(1000);
  bmp.SetWhiteValue(2000);
  // GetPixelRGB ignores the window and reads the high byte.
  EXPECT_EQ(bmp.GetPixelRGB(4, 0), MakeTRGB(234, 234, 234));
  bmp.SetPixelFormat(px24RGB);
  // 1500 gives 500 / 1000 * 255 = 127.5, truncated to 127; values at or below 1000 give 0 and
  // values at or above 2000 give 255.
  const int expected[5] = {0, 0, 127, 255, 255};  // trunc((v - 1000) / 1000 * 255), clamped
  for (int x = 0; x < 5; ++x) EXPECT_EQ(bmp.Pixel24(x, 0).g, expected[x]) << x;
}

TEST(Conversion, KeepsTheAlphaChannel) {
  // Gray, wide, CMYK, palette and 32-bit targets must all keep the separate alpha channel.
  for (TPxPixelFormat to : {px1g, px8g, px48RGB, pxCMYK, px8p, px32RGB}) {
    TPxBitmap bmp(9, 3, px24RGB);
    bmp.Fill(0x102030);
    // Setting one alpha value creates the channel; the test expects every other pixel to read 255.
    bmp.SetAlpha(4, 1, 17);
    bmp.SetPixelFormat(to);
    ASSERT_TRUE(bmp.HasAlphaChannel()) << PixelFormatName(to);
    EXPECT_EQ(bmp.AlphaChannelIfAny()->Width(), 9);
    EXPECT_EQ(bmp.Alpha(4, 1), 17);
    EXPECT_EQ(bmp.Alpha(0, 0), 255);
  }
}

TEST(Conversion, ColourToPaletteUsesFixedCubeWithoutQuantizer) {
  // With no quantizer installed, SetPixelFormat(px8p) must fall back to its fixed colour cube.
  SetPalettizeFunc(nullptr);
  TPxBitmap bmp(4, 1, px24RGB);
  bmp.SetPixel24(0, 0, MakeTRGB(255, 0, 0));
  bmp.SetPixel24(1, 0, MakeTRGB(0, 255, 255));
  bmp.SetPixel24(2, 0, MakeTRGB(100, 150, 30));
  bmp.SetPixel24(3, 0, MakeTRGB(255, 255, 255));
  TPxBitmap original = bmp;
  bmp.SetPixelFormat(px8p);
  ASSERT_EQ(bmp.PixelFormat(), px8p);
  for (int x = 0; x < 4; ++x) {
    const TRGB a = original.Pixel24(x, 0), b = bmp.GetPixelRGB(x, 0);
    // Nearest level of 6 (red, blue) or 7 (green) per channel.
    EXPECT_LE(std::abs(a.r - b.r), 26);
    EXPECT_LE(std::abs(a.g - b.g), 22);
    EXPECT_LE(std::abs(a.b - b.b), 26);
  }
  EXPECT_EQ(bmp.GetPixelRGB(0, 0), MakeTRGB(255, 0, 0));
  EXPECT_EQ(bmp.GetPixelRGB(3, 0), MakeTRGB(255, 255, 255));
}

// Records the colour count the quantizer was called with.
int gHookColours = 0;
void TwoColourHook(const TPxBitmap& source, TPxBitmap& dest, int colours) {
  gHookColours = colours;
  dest.SetPaletteColor(0, MakeTRGB(0, 0, 0));
  dest.SetPaletteColor(1, MakeTRGB(255, 255, 255));
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) dest.SetPixel8(x, y, TRGBToGray(source.Pixel24(x, y)) >= 128);
}

TEST(Conversion, ColourToPaletteCallsInstalledQuantizer) {
  SetPalettizeFunc(&TwoColourHook);
  TPxBitmap bmp(2, 2, px24RGB);
  bmp.Fill(0xFFFFFF);
  bmp.SetPixel24(1, 1, MakeTRGB(10, 10, 10));
  // The hook should receive this count as its colours argument, and it should remain the palette
  // size.
  bmp.SetPaletteUsed(16);
  bmp.SetPixelFormat(px8p);
  // The hook is global, so it is removed before the checks, before it can affect later tests.
  SetPalettizeFunc(nullptr);
  EXPECT_EQ(gHookColours, 16);
  EXPECT_EQ(bmp.PaletteUsed(), 16);
  EXPECT_EQ(bmp.Pixel8(0, 0), 1);
  EXPECT_EQ(bmp.Pixel8(1, 1), 0);
}

TEST(Conversion, ToNullFreesAndEmptyStaysEmpty) {
  TPxBitmap empty;
  empty.SetPixelFormat(px24RGB);
  EXPECT_TRUE(empty.IsEmpty());
  TPxBitmap bmp(3, 3, px8g);
  // Converting to pxnull frees the pixels and leaves the bitmap empty.
  bmp.SetPixelFormat(pxnull);
  EXPECT_TRUE(bmp.IsEmpty());
  EXPECT_EQ(bmp.PixelFormat(), pxnull);
}

TEST(ColourSpaces, CmykFormulasAndBlack) {
  uint8_t c, m, y, k;
  RGBToCMYK(MakeTRGB(0, 0, 0), c, m, y, k);
  EXPECT_EQ(k, 1);  // max 0 is taken as 1
  EXPECT_EQ(c + m + y, 0);
  RGBToCMYK(MakeTRGB(100, 50, 200), c, m, y, k);
  EXPECT_EQ(k, 200);
  EXPECT_EQ(c, 127);  // 100 * 255 div 200
  EXPECT_EQ(m, 63);
  EXPECT_EQ(y, 255);
  // 127 * 200 / 255 = 99 and 63 * 200 / 255 = 49, both truncated, so the round trip loses one step
  // in r and g.
  EXPECT_EQ(CMYKToRGB(c, m, y, k), MakeTRGB(99, 49, 200));
}

}  // namespace
}  // namespace glassmere
