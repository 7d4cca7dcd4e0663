/*
 * Resizes a bitmap either by picking the nearest source pixel or with a separable filter.
 * ResampleInto allocates the target in the source's format and copies the palette. It then sends
 * rfNone, and any format that LayoutOf gives no channels, to NearestInto; every other format goes
 * to FilterInto on 8- or 16-bit samples. FilterInto takes per-target tap lists from Taps, using a
 * filter shape chosen by ShapeOf. It runs a horizontal pass into floats, then a vertical pass that
 * rounds and clamps. ResampleFiltered wraps this for in-place use and resamples the alpha channel
 * on its own with the same filter.
 */
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace glassmere {

namespace {

void NearestInto(const TPxBitmap& source, TPxBitmap& dest) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  std::vector<int> columns(static_cast<size_t>(dw));
  // Each target column maps to the source pixel covering its centre: (2x+1)*sw/(2*dw), in 64-bit
  // so large sizes cannot overflow. For sw=4 and dw=2, x=0 gives 4/4=1 and x=1 gives 12/4=3.
  for (int x = 0; x < dw; ++x) columns[size_t(x)] = int((int64_t(x) * 2 + 1) * sw / (int64_t(dw) * 2));
  const bool bits = source.PixelFormat() == px1g;
  // Outside px1g, pixels are whole bytes and are copied as blocks of this size.
  const int bytesPerPixel = source.BitCount() / 8;
  for (int y = 0; y < dh; ++y) {
    const int sy = int((int64_t(y) * 2 + 1) * sh / (int64_t(dh) * 2));
    const uint8_t* in = source.ScanLine(sy);
    uint8_t* out = dest.ScanLine(y);
    if (bits) {
      // 1-bit target rows are built by OR-ing bits into them (most significant bit first), so each
      // row must start cleared.
      std::memset(out, 0, size_t(dest.RowLen()));
      for (int x = 0; x < dw; ++x) {
        const int sx = columns[size_t(x)];
        if (in[sx >> 3] & (0x80 >> (sx & 7))) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
    } else {
      for (int x = 0; x < dw; ++x) {
        std::memcpy(out + size_t(x) * bytesPerPixel, in + size_t(columns[size_t(x)]) * bytesPerPixel,
                    size_t(bytesPerPixel));
      }
    }
  }
}

// --- filters ---------------------------------------------------------------------
// Each is a function of the distance t (in source samples at scale 1) with
// its support: the weight is 0 from `support` on.

double Triangle(double t) { return t < 1 ? 1 - t : 0; }
// 2t³-3t²+1 is 1 at t=0 and 0 at t=1, with zero slope at both ends.
double Hermite(double t) { return t < 1 ? (2 * t - 3) * t * t + 1 : 0; }
double Bell(double t) {
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
  return 0;
}
// Cubic B-spline: 2/3 at t=0 and 1/6 at t=1 from both pieces, so the curve is continuous.
double BSpline(double t) {
  if (t < 1) return 0.5 * t * t * t - t * t + 2.0 / 3.0;
  if (t < 2) return (2 - t) * (2 - t) * (2 - t) / 6;
  return 0;
}
// Normalised sinc, sin(πx)/(πx); the zero case avoids dividing by zero and gives the limit 1.
double Sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}
// A sinc windowed by a sinc three times wider, cut off at 3; it has negative lobes.
double Lanczos3(double t) { return t < 3 ? Sinc(t) * Sinc(t / 3) : 0; }
// Mitchell-Netravali with B = C = 1/3.
double Mitchell(double t) {
  constexpr double B = 1.0 / 3, C = 1.0 / 3;
  if (t < 1) return ((12 - 9 * B - 6 * C) * t * t * t + (-18 + 12 * B + 6 * C) * t * t + (6 - 2 * B)) / 6;
  if (t < 2) return ((-B - 6 * C) * t * t * t + (6 * B + 30 * C) * t * t + (-12 * B - 48 * C) * t + (8 * B + 24 * C)) / 6;
  return 0;
}

struct TFilterShape {
  double (*weight)(double);
  double support;
};

// Filters without a case of their own get the triangle with support 1. rfNone never arrives here,
// because ResampleInto sends it to NearestInto.
TFilterShape ShapeOf(TResampleFilter filter) {
  switch (filter) {
    case rfHermite: return {Hermite, 1};
    case rfBell: return {Bell, 1.5};
    case rfBSpline: return {BSpline, 2};
    case rfLanczos3: return {Lanczos3, 3};
    case rfMitchell: return {Mitchell, 2};
    default: return {Triangle, 1};
  }
}

// One target sample: the source indexes [first, first + weights.size()) and
// their weights, normalised to a sum of 1.
struct TTap {
  int first = 0;
  std::vector<float> weights;
};

// When shrinking, the filter is stretched by the scale so that every source
// sample counts.
std::vector<TTap> Taps(int src, int dst, const TFilterShape& shape) {
  std::vector<TTap> taps(static_cast<size_t>(dst));
  // When enlarging, scale is below 1 and stretch stays 1, so the filter keeps its own width.
  const double scale = double(src) / dst;
  const double stretch = std::max(1.0, scale);
  const double radius = shape.support * stretch;
  for (int i = 0; i < dst; ++i) {
    // Maps the target pixel's centre into source index coordinates. For src=4 and dst=2, scale is
    // 2, so i=0 gives centre 0.5.
    const double centre = (i + 0.5) * scale - 0.5;
    // floor+1 and ceil-1 leave out samples lying exactly at the radius, where the filters give 0.
    // Triangle with src=4, dst=2, i=0: radius 2, lo=0, hi=2; the raw weights 0.75, 0.75, 0.25
    // normalise to about 0.43, 0.43, 0.14.
    const int lo = std::max(0, int(std::floor(centre - radius)) + 1);
    const int hi = std::min(src - 1, int(std::ceil(centre + radius)) - 1);
    TTap& tap = taps[size_t(i)];
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = shape.weight(std::abs(j - centre) / stretch);
      tap.weights.push_back(float(w));
      sum += w;
    }
    tap.first = lo;
    if (tap.weights.empty() || sum <= 1e-9) {  // no weight reaches the centre: nearest sample
      tap.first = std::clamp(int(std::lround(centre)), 0, src - 1);
      tap.weights.assign(1, 1.0f);
    } else {
      for (float& w : tap.weights) w = float(w / sum);
    }
  }
  return taps;
}

// Channels of unsigned samples of one size; 0 when the stored values of the
// format cannot be averaged.
struct TSampleLayout {
  int channels = 0;
  int bytes = 1;  // per sample
};

TSampleLayout LayoutOf(TPxPixelFormat format) {
  switch (format) {
    case px8g: return {1, 1};
    case px24RGB: return {3, 1};
    case px32RGB:
    case pxCMYK: return {4, 1};
    case px16g: return {1, 2};
    case px48RGB: return {3, 2};
    default: return {};
  }
}

template <typename Sample>
void FilterInto(const TPxBitmap& source, TPxBitmap& dest, const TFilterShape& shape, int channels) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  // The tap lists are built once per axis and reused for every row or column.
  const std::vector<TTap> hx = Taps(sw, dw, shape);
  const std::vector<TTap> vy = Taps(sh, dh, shape);
  const size_t rowValues = size_t(dw) * size_t(channels);
  // Horizontal pass into floats, one target-width row per source row.
  std::vector<float> mid(rowValues * size_t(sh));
  std::vector<Sample> in(size_t(sw) * size_t(channels));
  for (int y = 0; y < sh; ++y) {
    // Copies the row into a buffer of the sample type, so 16-bit samples are read in their stored
    // byte order.
    std::memcpy(in.data(), source.ScanLine(y), in.size() * sizeof(Sample));
    float* out = &mid[size_t(y) * rowValues];
    for (int x = 0; x < dw; ++x) {
      const TTap& t = hx[size_t(x)];
      for (int c = 0; c < channels; ++c) {
        float acc = 0;
        for (size_t k = 0; k < t.weights.size(); ++k)
          acc += t.weights[k] * float(in[(size_t(t.first) + k) * size_t(channels) + size_t(c)]);
        out[size_t(x) * size_t(channels) + size_t(c)] = acc;
      }
    }
  }
  // 255 for uint8_t and 65535 for uint16_t.
  constexpr long kMax = long((1ul << (8 * sizeof(Sample))) - 1);
  std::vector<Sample> row(rowValues);
  for (int y = 0; y < dh; ++y) {
    const TTap& t = vy[size_t(y)];
    for (size_t i = 0; i < rowValues; ++i) {
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) acc += t.weights[k] * mid[(size_t(t.first) + k) * rowValues + i];
      // The negative lobes of Lanczos3 and Mitchell can push sums below 0 or above the maximum, so
      // results are rounded and then clamped.
      row[i] = Sample(std::clamp(std::lround(acc), 0L, kMax));
    }
    std::memcpy(dest.ScanLine(y), row.data(), row.size() * sizeof(Sample));
  }
}

}  // namespace

bool ResampleInto(const TPxBitmap& source, TPxBitmap& dest, int width, int height, TResampleFilter filter) {
  // On these inputs dest is left untouched.
  if (source.IsEmpty() || width < 1 || height < 1) return false;
  if (!dest.Allocate(width, height, source.PixelFormat())) return false;
  // The palette is copied before sampling, so px8p indexes still point to the same colours.
  source.CopyPaletteTo(dest);
  const TSampleLayout layout = LayoutOf(source.PixelFormat());
  if (filter == rfNone || layout.channels == 0) {
    NearestInto(source, dest);
  } else if (layout.bytes == 1) {
    FilterInto<uint8_t>(source, dest, ShapeOf(filter), layout.channels);
  } else {
    FilterInto<uint16_t>(source, dest, ShapeOf(filter), layout.channels);
  }
  return true;
}

void ResampleFiltered(TPxBitmap& image, int width, int height, TResampleFilter filter) {
  if (image.IsEmpty() || width < 1 || height < 1) return;
  // Same size: nothing to do.
  if (width == image.Width() && height == image.Height()) return;
  TPxBitmap resized;
  // On failure the image stays as it was.
  if (!ResampleInto(image, resized, width, height, filter)) return;
  // Alpha is resampled on its own with the same filter into the new bitmap's alpha channel, so
  // colour and alpha keep one size.
  if (const TPxBitmap* alpha = image.AlphaChannelIfAny()) {
    TPxBitmap& resizedAlpha = resized.AlphaChannel();
    if (ResampleInto(*alpha, resizedAlpha, width, height, filter)) resizedAlpha.SyncFull();
  }
  image.Assign(resized);
}

// rfNone always takes NearestInto, whatever the format.
void ResampleNearest(TPxBitmap& image, int width, int height) { ResampleFiltered(image, width, height, rfNone); }

}  // namespace glassmere
