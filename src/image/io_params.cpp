// TIOParamsVals: construction, setters of fields that move together, the
// process-wide settings and the thumbnail. The field table and everything it
// drives are in io_params_table.cpp.
#include "image/io_params.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {

// ---- process-wide settings ------------------------------------------------

int& DefaultDpi() {
  static int dpi = 300;
  return dpi;
}

TGIFLZWDecompFunc& DefaultGIFLZWDecompFunc() {
  static TGIFLZWDecompFunc func = nullptr;
  return func;
}
TGIFLZWCompFunc& DefaultGIFLZWCompFunc() {
  static TGIFLZWCompFunc func = nullptr;
  return func;
}
TTIFFLZWDecompFunc& DefaultTIFFLZWDecompFunc() {
  static TTIFFLZWDecompFunc func = nullptr;
  return func;
}
TTIFFLZWCompFunc& DefaultTIFFLZWCompFunc() {
  static TTIFFLZWCompFunc func = nullptr;
  return func;
}

// ---- construction ---------------------------------------------------------

TIOParamsVals::TIOParamsVals(TIOParamsOwner* owner) : fImageIO(owner) { SetDefaultParams(); }

TIOParamsVals::~TIOParamsVals() = default;

// ---- setters of fields that move together ---------------------------------

void TIOParamsVals::SetDpiX(int value) {
  fDpiX = value;
  fEXIF_XResolution = value;
  if (fImageIO) fImageIO->ResolutionChanged(fDpiX, fDpiY);
}

void TIOParamsVals::SetDpiY(int value) {
  fDpiY = value;
  fEXIF_YResolution = value;
  if (fImageIO) fImageIO->ResolutionChanged(fDpiX, fDpiY);
}

void TIOParamsVals::SetDpi(int x, int y) {
  fDpiX = x;
  fEXIF_XResolution = x;
  fDpiY = y;
  fEXIF_YResolution = y;
  if (fImageIO) fImageIO->ResolutionChanged(fDpiX, fDpiY);
}

namespace {
// Truncates toward zero like a cast, but saturates instead of overflowing
// (a NaN gives 0).
int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}
}  // namespace

void TIOParamsVals::SetEXIF_XResolution(double value) {
  SetDpiX(TruncToInt(value));
  fEXIF_XResolution = value;
}

void TIOParamsVals::SetEXIF_YResolution(double value) {
  SetDpiY(TruncToInt(value));
  fEXIF_YResolution = value;
}

void TIOParamsVals::SetImageIndex(int value) {
  fImageIndex = value;
  fTIFF_ImageIndex = value;
  fDCX_ImageIndex = value;
  fGIF_ImageIndex = value;
  fICO_ImageIndex = value;
  fCUR_ImageIndex = value;
}

void TIOParamsVals::SetImageCount(int value) {
  fImageCount = value;
  fTIFF_ImageCount = value;
  fAVI_FrameCount = value;
  fGIF_ImageCount = value;
  fMEDIAFILE_FrameCount = value;
}

void TIOParamsVals::SetEnableAdjustOrientation(bool value) {
  fEnableAdjustOrientation = value;
  fTIFF_EnableAdjustOrientation = value;
  fJPEG_EnableAdjustOrientation = value;
}

void TIOParamsVals::SetGetThumbnail(bool value) {
  fGetThumbnail = value;
  fJPEG_GetExifThumbnail = value;
  fRAW_GetExifThumbnail = value;
}

void TIOParamsVals::SetJPEG_GetExifThumbnail(bool value) {
  fGetThumbnail = value;
  fJPEG_GetExifThumbnail = value;
}

void TIOParamsVals::SetRAW_GetExifThumbnail(bool value) { fRAW_GetExifThumbnail = value; }

void TIOParamsVals::SetTIFF_Orientation(int value) {
  fTIFF_Orientation = value;
  fEXIF_Orientation = value;
}

void TIOParamsVals::SetIsResource(bool value) { fIsResource = value; }

// ---- colour map -------------------------------------------------------------

void TIOParamsVals::FreeColorMap() {
  fColorMap.clear();
  fColorMap.shrink_to_fit();
  fColorMapCount = 0;
}

void TIOParamsVals::SetColorMap(const TRGB* colors, int count) {
  FreeColorMap();
  if (!colors || count <= 0) return;
  fColorMap.assign(colors, colors + count);
  fColorMapCount = count;
}

// ---- EXIF thumbnail -----------------------------------------------------------

namespace {

// One output sample of a triangle-filtered resampling: the source indexes
// [first, first + weights.size()) and their normalised weights.
struct TTap {
  int first = 0;
  std::vector<float> weights;
};

// Triangle (tent) filter taps for resampling src samples to dst samples. When
// shrinking, the tent widens with the scale so every source sample counts.
std::vector<TTap> TriangleTaps(int src, int dst) {
  std::vector<TTap> taps(static_cast<size_t>(dst));
  const double scale = double(src) / dst;
  const double radius = std::max(1.0, scale);
  for (int i = 0; i < dst; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const int lo = std::max(0, int(std::floor(centre - radius)) + 1);
    const int hi = std::min(src - 1, int(std::ceil(centre + radius)) - 1);
    TTap& tap = taps[size_t(i)];
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = 1.0 - std::abs(j - centre) / radius;
      tap.weights.push_back(float(std::max(0.0, w)));
      sum += std::max(0.0, w);
    }
    tap.first = lo;
    if (tap.weights.empty() || sum <= 0) {  // centre outside every tent: nearest sample
      tap.first = std::clamp(int(std::lround(centre)), 0, src - 1);
      tap.weights.assign(1, 1.0f);
    } else {
      for (float& w : tap.weights) w = float(w / sum);
    }
  }
  return taps;
}

// Resamples a px24RGB image to width x height with the triangle filter.
bool ResampleTriangle24(const TPxBitmap& src, TPxBitmap& dst, int width, int height) {
  const int sw = src.Width(), sh = src.Height();
  if (!dst.Allocate(width, height, px24RGB)) return false;
  const std::vector<TTap> hx = TriangleTaps(sw, width);
  const std::vector<TTap> vy = TriangleTaps(sh, height);
  // Horizontal pass into floats, one row of width x 3 per source row.
  std::vector<float> mid(size_t(width) * 3 * size_t(sh));
  for (int y = 0; y < sh; ++y) {
    const uint8_t* in = src.ScanLine(y);
    float* out = &mid[size_t(y) * size_t(width) * 3];
    for (int x = 0; x < width; ++x) {
      const TTap& t = hx[size_t(x)];
      float acc[3] = {0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* px = in + size_t(t.first + int(k)) * 3;
        for (int c = 0; c < 3; ++c) acc[c] += t.weights[k] * px[c];
      }
      for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + size_t(c)] = acc[c];
    }
  }
  for (int y = 0; y < height; ++y) {
    const TTap& t = vy[size_t(y)];
    uint8_t* out = dst.ScanLine(y);
    for (int x = 0; x < width * 3; ++x) {
      float acc = 0;
      for (size_t k = 0; k < t.weights.size(); ++k)
        acc += t.weights[k] * mid[size_t(t.first + int(k)) * size_t(width) * 3 + size_t(x)];
      out[x] = uint8_t(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return true;
}

}  // namespace

void TIOParamsVals::UpdateEXIFThumbnail() {
  constexpr int kThumbWidth = 160;
  const TPxBitmap* image = fImageIO ? fImageIO->OwnedImage() : nullptr;
  if (!image || image->IsEmpty() || image->Width() <= 0 || image->Height() <= 0) return;
  const int height = std::max(
      1, int(std::lround(double(image->Height()) * kThumbWidth / double(image->Width()))));
  TPxBitmap rgb(*image);
  rgb.RemoveAlphaChannel();
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  if (rgb.PixelFormat() != px24RGB || rgb.IsEmpty()) return;
  if (!fEXIF_Bitmap) fEXIF_Bitmap = std::make_unique<TPxBitmap>();
  if (!ResampleTriangle24(rgb, *fEXIF_Bitmap, kThumbWidth, height)) fEXIF_Bitmap->FreeImage();
}

}  // namespace glassmere
