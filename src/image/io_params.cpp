// TIOParamsVals: construction, setters of fields that move together, the
// process-wide settings and the thumbnail. The field table and everything it
// drives are in io_params_table.cpp.
#include "image/io_params.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "image/px_bitmap.h"
#include "image/resample.h"

namespace glassmere {

// ---- process-wide settings ------------------------------------------------

int& DefaultDpi() {
  // Shared by every caller; the reference lets settings code change it in place.
  static int dpi = 300;
  return dpi;
}

// Each hook starts null and is set by assigning through the returned reference.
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
  // The DPI and the EXIF resolution are kept equal, and the owner, if any, is told both axes.
  fDpiX = value;
  fEXIF_XResolution = value;
  if (fImageIO) fImageIO->ResolutionChanged(fDpiX, fDpiY);
}

void TIOParamsVals::SetDpiY(int value) {
  fDpiY = value;
  fEXIF_YResolution = value;
  if (fImageIO) fImageIO->ResolutionChanged(fDpiX, fDpiY);
}

// Sets both axes before a single notification; SetDpiX followed by SetDpiY would notify twice, the
// first time with an old Y.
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
  // Only NaN compares unequal to itself.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  // The minimum is built as -2147483647 - 1 because 2147483648 does not fit in an int literal.
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}
}  // namespace

void TIOParamsVals::SetEXIF_XResolution(double value) {
  // SetDpiX stores the truncated integer in fEXIF_XResolution, so the next line puts back the
  // exact value: 72.6 leaves DPI 72 and EXIF 72.6, and the owner hears 72.
  SetDpiX(TruncToInt(value));
  fEXIF_XResolution = value;
}

void TIOParamsVals::SetEXIF_YResolution(double value) {
  SetDpiY(TruncToInt(value));
  fEXIF_YResolution = value;
}

// One index is copied into every format-specific index field so any codec reads the same value.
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

// Unlike SetGetThumbnail, this leaves the RAW flag unchanged.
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
  // shrink_to_fit also gives back the capacity, not just the elements.
  fColorMap.clear();
  fColorMap.shrink_to_fit();
  fColorMapCount = 0;
}

void TIOParamsVals::SetColorMap(const TRGB* colors, int count) {
  FreeColorMap();
  // A null pointer or a count of zero or less leaves the map empty with count 0.
  if (!colors || count <= 0) return;
  fColorMap.assign(colors, colors + count);
  fColorMapCount = count;
}

// ---- EXIF thumbnail -----------------------------------------------------------

void TIOParamsVals::UpdateEXIFThumbnail() {
  // Height keeps the aspect ratio at width 160, at least 1: a 4000 x 3000 image gives lround(3000
  // * 160 / 4000) = 120.
  constexpr int kThumbWidth = 160;
  const TPxBitmap* image = fImageIO ? fImageIO->OwnedImage() : nullptr;
  if (!image || image->IsEmpty() || image->Width() <= 0 || image->Height() <= 0) return;
  const int height = std::max(
      1, int(std::lround(double(image->Height()) * kThumbWidth / double(image->Width()))));
  // Converts a copy, so the owner's image keeps its alpha and format; if the conversion fails, any
  // earlier thumbnail is left as it was.
  TPxBitmap rgb(*image);
  rgb.RemoveAlphaChannel();
  if (rgb.PixelFormat() != px24RGB) rgb.SetPixelFormat(px24RGB);
  if (rgb.PixelFormat() != px24RGB || rgb.IsEmpty()) return;
  if (!fEXIF_Bitmap) fEXIF_Bitmap = std::make_unique<TPxBitmap>();
  // A failed resample leaves the thumbnail bitmap freed rather than holding a partial image.
  if (!ResampleInto(rgb, *fEXIF_Bitmap, kThumbWidth, height, rfTriangle)) fEXIF_Bitmap->FreeImage();
}

}  // namespace glassmere
