// The pixel-format table and the colour-space formulas shared by the pixel
// conversions, GetPixelRGB, Fill and the codecs.
//
// CMYK goes through the plain formulas only (no colour management). The Lab
// formulas keep their historical constants as they are: the forward
// direction normalises Z by 1.088883 and stores L x 2.5, the inverse reads
// L as byte / 2.55 and multiplies Z by 1.08883. Round trips are therefore
// not exact, and files written by earlier versions depend on these values.
#include <algorithm>
#include <array>
#include <cmath>

#include "image/px_bitmap.h"

namespace glassmere {

namespace {

struct FormatInfo {
  int bits;
  int channels;
  const char* name;
};

constexpr std::array<FormatInfo, 11> kFormats = {{
    {0, 0, "pxnull"},
    {1, 1, "px1g"},
    {8, 1, "px8p"},
    {8, 1, "px8g"},
    {16, 1, "px16g"},
    {24, 3, "px24RGB"},
    {32, 1, "px32f"},
    {32, 4, "pxCMYK"},
    {48, 3, "px48RGB"},
    {24, 3, "pxCIELab"},
    {32, 4, "px32RGB"},
}};

const FormatInfo& Info(TPxPixelFormat format) {
  const size_t i = size_t(format);
  return i < kFormats.size() ? kFormats[i] : kFormats[0];
}

// sRGB channel byte -> linear light, computed once.
const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const double v = c / 255.0;
      t[size_t(c)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

double LabF(double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; }

double LabFInverse(double f) {
  const double cube = f * f * f;
  return cube > 0.008856 ? cube : (f - 0.13793103448) / 7.787;
}

uint8_t GammaToByte(double c) {
  const double v = c > 0.0031308 ? 1.055 * std::pow(c, 1.0 / 2.4) - 0.055 : 12.92 * c;
  const double scaled = std::nearbyint(v * 255.0);
  if (!(scaled > 0)) return 0;  // also NaN
  return scaled >= 255 ? 255 : uint8_t(scaled);
}

int8_t TruncToSignedByte(double v) {
  if (!(v > -128)) return -128;
  if (v >= 127) return 127;
  return int8_t(int(v));
}

}  // namespace

int PixelFormatBitCount(TPxPixelFormat format) { return Info(format).bits; }
int PixelFormatChannelCount(TPxPixelFormat format) { return Info(format).channels; }
const char* PixelFormatName(TPxPixelFormat format) { return Info(format).name; }

TRGB CMYKToRGB(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return MakeTRGB(uint8_t(c * k / 255), uint8_t(m * k / 255), uint8_t(y * k / 255));
}

void RGBToCMYK(TRGB rgb, uint8_t& c, uint8_t& m, uint8_t& y, uint8_t& k) {
  int key = std::max({rgb.r, rgb.g, rgb.b});
  if (key == 0) key = 1;
  c = uint8_t(rgb.r * 255 / key);
  m = uint8_t(rgb.g * 255 / key);
  y = uint8_t(rgb.b * 255 / key);
  k = uint8_t(key);
}

void RGBToLab(TRGB rgb, uint8_t& l, int8_t& a, int8_t& b) {
  const auto& lin = LinearTable();
  const double r = lin[rgb.r], g = lin[rgb.g], bl = lin[rgb.b];
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * bl) / 0.95047;
  const double yy = 0.212671 * r + 0.71516 * g + 0.072169 * bl;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * bl) / 1.088883;
  const double fx = LabF(x), fy = LabF(yy), fz = LabF(z);
  const double lightness = yy > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * yy;
  const double scaledL = lightness * 2.5;
  l = scaledL <= 0 ? 0 : scaledL >= 255 ? 255 : uint8_t(int(scaledL));
  a = TruncToSignedByte(500.0 * (fx - fy));
  b = TruncToSignedByte(200.0 * (fy - fz));
}

TRGB LabToRGB(uint8_t l, int8_t a, int8_t b) {
  const double lightness = l * 0.39215686275;
  const double fy = (lightness + 16.0) / 116.0;
  const double fx = a / 500.0 + fy;
  const double fz = fy - b / 200.0;
  const double x = LabFInverse(fx) * 0.95047;
  const double y = LabFInverse(fy);
  const double z = LabFInverse(fz) * 1.08883;
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double bl = 0.0557 * x - 0.204 * y + 1.057 * z;
  return MakeTRGB(GammaToByte(r), GammaToByte(g), GammaToByte(bl));
}

}  // namespace glassmere
