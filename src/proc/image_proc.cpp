#include "proc/image_proc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "image/attached_view.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glassmere {
namespace {

// Preference rows of the format check, indexed by the current format.
const std::array<std::initializer_list<TPxPixelFormat>, 11> kPreferredFormats = {{
    {},                                                        // pxnull
    {px8g, px16g, px32f, px24RGB},                             // px1g
    {px24RGB, pxCMYK, px48RGB, pxCIELab},                      // px8p
    {px16g, px32f, px24RGB, pxCMYK, px48RGB},                  // px8g
    {px32f, px8g, px48RGB, px24RGB, pxCMYK},                   // px16g
    {pxCMYK, pxCIELab, px48RGB, px8p, px16g, px8g},            // px24RGB
    {px16g, px8g, px24RGB, px48RGB, pxCIELab},                 // px32f
    {px24RGB, px48RGB, pxCIELab, px8g},                        // pxCMYK
    {px24RGB, pxCMYK, pxCIELab, px16g},                        // px48RGB
    {px24RGB, pxCMYK, px48RGB, px8g},                          // pxCIELab
    {px24RGB, pxCMYK, px48RGB, px8g},                          // px32RGB
}};

bool InSet(TPxPixelFormatSet set, TPxPixelFormat format) {
  return (set & PixelFormatBit(format)) != 0;
}

// Progress after `done` of `rows` rows: trunc(100 / (rows - 0.5) * done).
// The formula runs past 100 on the last rows (and reaches 200 for a single
// row); the report is held at 100.
int RowProgress(int done, int rows) {
  const double per = std::trunc(100.0 / (rows - 0.5) * done);
  return per >= 100.0 ? 100 : int(per);
}

// One px24RGB row: a pixel matches when each of its channels lies inside
// the box; bounds are taken as offsets so that every test is one unsigned
// comparison. The caller skips the row when the box is empty.
void MarkRow24Scalar(const uint8_t* pixels, uint8_t* alpha, int count, TRGB low, TRGB span,
                     uint8_t value) {
  for (int i = 0; i < count; ++i, pixels += 3) {
    const bool match = uint8_t(pixels[0] - low.b) <= span.b &&
                       uint8_t(pixels[1] - low.g) <= span.g &&
                       uint8_t(pixels[2] - low.r) <= span.r;
    alpha[i] = match ? value : alpha[i];
  }
}

#if defined(__SSE2__)
// Sixteen pixels (48 bytes) at a time: each byte is tested against the bound
// of its own channel, the three byte masks are packed into one 48-bit mask,
// and a pixel matches when the three bits of its bytes are all set. Rows
// without a match (the usual case for a single picked colour) write nothing.
void MarkRow24(const uint8_t* pixels, uint8_t* alpha, int count, TRGB low, TRGB span,
               uint8_t value) {
  alignas(16) uint8_t lowBytes[48];
  alignas(16) uint8_t spanBytes[48];
  for (int i = 0; i < 48; i += 3) {
    lowBytes[i] = low.b;
    lowBytes[i + 1] = low.g;
    lowBytes[i + 2] = low.r;
    spanBytes[i] = span.b;
    spanBytes[i + 1] = span.g;
    spanBytes[i + 2] = span.r;
  }
  __m128i lows[3];
  __m128i spans[3];
  for (int k = 0; k < 3; ++k) {
    lows[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(lowBytes + 16 * k));
    spans[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(spanBytes + 16 * k));
  }
  const __m128i zero = _mm_setzero_si128();
  constexpr uint64_t kFirstBitOfEachPixel = 0x249249249249ULL;  // bits 0, 3, ..., 45
  int i = 0;
  for (; i + 16 <= count; i += 16, pixels += 48) {
    uint64_t mask = 0;
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * k));
      const __m128i outside = _mm_subs_epu8(_mm_sub_epi8(v, lows[k]), spans[k]);
      mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero)))) << (16 * k);
    }
    mask &= (mask >> 1) & (mask >> 2) & kFirstBitOfEachPixel;
    if (mask == kFirstBitOfEachPixel) {
      std::memset(alpha + i, value, 16);
      continue;
    }
    while (mask != 0) {
      alpha[i + std::countr_zero(mask) / 3] = value;
      mask &= mask - 1;
    }
  }
  MarkRow24Scalar(pixels, alpha + i, count - i, low, span, value);
}
#else
void MarkRow24(const uint8_t* pixels, uint8_t* alpha, int count, TRGB low, TRGB span,
               uint8_t value) {
  MarkRow24Scalar(pixels, alpha, count, low, span, value);
}
#endif

void MarkRow1g(const uint8_t* bits, uint8_t* alpha, int x1, int x2, bool white, uint8_t value) {
  for (int x = x1; x < x2; ++x) {
    const bool set = (bits[x >> 3] & (0x80 >> (x & 7))) != 0;
    if (set == white) alpha[x] = value;
  }
}

}  // namespace

TPxPixelFormat ChooseAllowedPixelFormat(TPxPixelFormat current, TPxPixelFormatSet allowed) {
  if (allowed == 0 || InSet(allowed, current)) return current;
  if (size_t(current) < kPreferredFormats.size()) {
    for (TPxPixelFormat f : kPreferredFormats[size_t(current)]) {
      if (InSet(allowed, f)) return f;
    }
  }
  for (int f = px32RGB; f >= px1g; --f) {
    if (InSet(allowed, TPxPixelFormat(f))) return TPxPixelFormat(f);
  }
  return pxnull;
}

// --- the undo stacks -----------------------------------------------------------

void TImageProc::UndoStack::Push(std::unique_ptr<TPxBitmap> image, TPxUndoSource source,
                                 std::string caption, int limit) {
  if (limit <= 0) return;
  while (int(images.size()) >= limit) {
    images.erase(images.begin());
    sources.erase(sources.begin());
    captions.erase(captions.begin());
  }
  images.push_back(std::move(image));
  sources.push_back(source);
  captions.push_back(std::move(caption));
}

void TImageProc::UndoStack::Clear() {
  images.clear();
  sources.clear();
  captions.clear();
}

// --- construction and settings ---------------------------------------------------

TImageProc::TImageProc(TPxBitmap* bitmap, TAttachedView* owner)
    : fAutoUndo(owner != nullptr), fImageView(owner), fPxBitmap(bitmap) {}

TImageProc::~TImageProc() = default;

TColor TImageProc::Background() const {
  return fImageView ? fImageView->Background() : fBackground;
}

void TImageProc::SetBackground(TColor color) {
  if (fImageView) {
    fImageView->SetBackground(color);
  } else {
    fBackground = color;
  }
}

bool TImageProc::HasImage() const { return fPxBitmap != nullptr && !fPxBitmap->IsEmpty(); }

// --- the frame ---------------------------------------------------------------------

void TImageProc::Update() {
  if (fImageView) fImageView->Update();
}

bool TImageProc::CheckPixelFormat(TPxPixelFormatSet allowed) {
  if (!HasImage()) return false;
  const TPxPixelFormat current = fPxBitmap->PixelFormat();
  if (allowed == 0 || InSet(allowed, current)) return true;
  if (!fAutoConvertFormat) return false;
  const TPxPixelFormat target = ChooseAllowedPixelFormat(current, allowed);
  if (target == pxnull) return false;
  fPxBitmap->SetPixelFormat(target);
  return fPxBitmap->PixelFormat() == target && !fPxBitmap->IsEmpty();
}

bool TImageProc::BeginImageProcessing(TPxPixelFormatSet allowedFormats, const std::string& opName,
                                      TProcRegion& region) {
  if (!HasImage()) return false;
  // The undo copy holds the image as it was before any format conversion.
  if (fAutoUndo) SaveUndoCaptioned(opName, pxuImage);
  if (!CheckPixelFormat(allowedFormats)) return false;
  // No selection exists here: the operation works on the whole image.
  region = TProcRegion{fPxBitmap, 0, 0, fPxBitmap->Width(), fPxBitmap->Height()};
  return true;
}

void TImageProc::EndImageProcessing(TProcRegion& /*region*/) { Update(); }

void TImageProc::DoFinishWork() {
  if (fOnProgress) fOnProgress(this, 100);
  if (fOnFinishWork) fOnFinishWork(this);
}

// --- operations --------------------------------------------------------------------

void TImageProc::SetTransparentColors(TRGB minColor, TRGB maxColor, int alpha) {
  TProcRegion region;
  if (!BeginImageProcessing(PixelFormatBit(px1g) | PixelFormatBit(px24RGB),
                            "SetTransparentColors", region)) {
    return;
  }
  TPxBitmap& image = *region.Bitmap;
  // Created fully opaque when missing, so pixels outside the box stay opaque.
  TPxBitmap& alphaChannel = image.AlphaChannel();
  const uint8_t value = uint8_t(alpha);
  const bool is1g = image.PixelFormat() == px1g;
  const bool white = minColor.r != 0;
  const bool boxEmpty = minColor.r > maxColor.r || minColor.g > maxColor.g || minColor.b > maxColor.b;
  const TRGB span{uint8_t(maxColor.b - minColor.b), uint8_t(maxColor.g - minColor.g),
                  uint8_t(maxColor.r - minColor.r)};
  const int rows = region.y2 - region.y1;
  for (int y = region.y1; y < region.y2; ++y) {
    const uint8_t* pixels = image.ScanLine(y);
    uint8_t* a = alphaChannel.ScanLine(y);
    if (is1g) {
      MarkRow1g(pixels, a, region.x1, region.x2, white, value);
    } else if (!boxEmpty) {
      MarkRow24(pixels + size_t(region.x1) * 3, a + region.x1, region.x2 - region.x1, minColor,
                span, value);
    }
    if (fOnProgress) fOnProgress(this, RowProgress(y - region.y1 + 1, rows));
  }
  alphaChannel.SyncFull();
  EndImageProcessing(region);
  DoFinishWork();
}

void TImageProc::Rotate(double angle, bool /*antialias*/, TPxAntialiasMode /*antialiasMode*/,
                        int64_t backgroundColor) {
  if (angle == 0 || !std::isfinite(angle)) return;
  if (!CheckPixelFormat(0)) return;
  if (fAutoUndo) {
    char caption[64];
    std::snprintf(caption, sizeof(caption), "Rotate %.2f", angle);
    SaveUndoCaptioned(caption, pxuImage);
  }
  const TColor background = backgroundColor < 0 ? Background() : TColor(backgroundColor);
  RotateImage(*fPxBitmap, angle, double(background));
  Update();
  DoFinishWork();
}

void TImageProc::Flip(TFlipDir dir) {
  if (!CheckPixelFormat(0)) return;
  if (fAutoUndo) SaveUndoCaptioned("Flip", pxuImage);
  FlipImage(*fPxBitmap, dir);
  Update();
  DoFinishWork();
}

// --- undo and redo -----------------------------------------------------------------

bool TImageProc::PushUndo(TPxUndoSource source) {
  if (fUndoLimit == 0 || source != pxuImage) return false;
  if (fPxBitmap == nullptr || fPxBitmap->Width() < 2 || fPxBitmap->Height() < 2) return false;
  fUndo.Push(std::make_unique<TPxBitmap>(*fPxBitmap), source, std::string(), fUndoLimit);
  if (fOnSaveUndo) fOnSaveUndo(this, source);
  return true;
}

void TImageProc::SaveUndo(TPxUndoSource source) { PushUndo(source); }

void TImageProc::SaveUndoCaptioned(const std::string& caption, TPxUndoSource source) {
  if (fPxBitmap == nullptr || fPxBitmap->Width() < 2 || fPxBitmap->Height() < 2) return;
  if (PushUndo(source)) fUndo.captions.back() = caption;
}

void TImageProc::Restore(UndoStack& from, UndoStack& to) {
  if (from.images.empty() || fPxBitmap == nullptr) return;
  std::unique_ptr<TPxBitmap> saved = std::move(from.images.back());
  const TPxUndoSource source = from.sources.back();
  std::string caption = std::move(from.captions.back());
  from.images.pop_back();
  from.sources.pop_back();
  from.captions.pop_back();
  to.Push(std::make_unique<TPxBitmap>(*fPxBitmap), source, std::move(caption), fUndoLimit);
  fPxBitmap->Assign(*saved);
  Update();
}

void TImageProc::Undo() { Restore(fUndo, fRedo); }

void TImageProc::Redo() { Restore(fRedo, fUndo); }

void TImageProc::ClearAllUndo() { fUndo.Clear(); }

void TImageProc::ClearAllRedo() { fRedo.Clear(); }

const TPxBitmap* TImageProc::UndoPeek() const {
  return fUndo.images.empty() ? nullptr : fUndo.images.back().get();
}

TPxUndoSource TImageProc::UndoPeekSource() const {
  return fUndo.sources.empty() ? pxuUnknown : fUndo.sources.back();
}

std::string TImageProc::UndoPeekCaption() const {
  return fUndo.captions.empty() ? std::string() : fUndo.captions.back();
}

const TPxBitmap* TImageProc::RedoPeek() const {
  return fRedo.images.empty() ? nullptr : fRedo.images.back().get();
}

TPxUndoSource TImageProc::RedoPeekSource() const {
  return fRedo.sources.empty() ? pxuUnknown : fRedo.sources.back();
}

std::string TImageProc::RedoPeekCaption() const {
  return fRedo.captions.empty() ? std::string() : fRedo.captions.back();
}

std::string TImageProc::UndoCaptions(int index) const {
  return index >= 0 && index < int(fUndo.captions.size()) ? fUndo.captions[size_t(index)]
                                                           : std::string();
}

std::string TImageProc::RedoCaptions(int index) const {
  return index >= 0 && index < int(fRedo.captions.size()) ? fRedo.captions[size_t(index)]
                                                           : std::string();
}

}  // namespace glassmere
