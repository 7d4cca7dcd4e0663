/*
 * Implements TImageProc, which edits one attached bitmap in place and keeps undo and redo copies
 * of it. Each transparency operation runs in the same frame. BeginImageProcessing saves an undo
 * copy when AutoUndo is on, converts the image to an allowed pixel format chosen by
 * ChooseAllowedPixelFormat, and returns the full-image region. The rows are then processed with
 * the colour-box helpers, reporting progress per row, and EndImageProcessing and DoFinishWork
 * repaint the view and signal completion. Rotate and Flip call the format check and the undo copy
 * directly. The undo and redo lists are two UndoStacks of parallel vectors, and Undo and Redo move
 * entries between them.
 */
#include "proc/image_proc.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "image/attached_view.h"
#include "proc/colour_box.h"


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
  // Example with 4 rows: done 1 gives 28, done 3 gives 85, and done 4 gives trunc(114.28), which
  // is held at 100.
  const double per = std::trunc(100.0 / (rows - 0.5) * done);
  return per >= 100.0 ? 100 : int(per);
}

}  // namespace

TPxPixelFormat ChooseAllowedPixelFormat(TPxPixelFormat current, TPxPixelFormatSet allowed) {
  // The empty set means any format, so there is nothing to convert.
  if (allowed == 0 || InSet(allowed, current)) return current;
  // Only ordinals inside the table read a preference row; the others go straight to the ordinal
  // scan.
  if (size_t(current) < kPreferredFormats.size()) {
    // Example: px24RGB with allowed {px8g, px16g} passes over pxCMYK, pxCIELab, px48RGB and px8p,
    // then returns px16g.
    for (TPxPixelFormat f : kPreferredFormats[size_t(current)]) {
      if (InSet(allowed, f)) return f;
    }
  }
  // Walks ordinals downward from px32RGB, so the highest allowed ordinal wins.
  for (int f = px32RGB; f >= px1g; --f) {
    if (InSet(allowed, TPxPixelFormat(f))) return TPxPixelFormat(f);
  }
  return pxnull;
}

// --- the undo stacks -----------------------------------------------------------

void TImageProc::UndoStack::Push(std::unique_ptr<TPxBitmap> image, TPxUndoSource source,
                                 std::string caption, int limit) {
  // A limit of 0 or below stores nothing, and the image passed in is released when its unique_ptr
  // goes out of scope.
  if (limit <= 0) return;
  // The oldest entries are at the front. Erasing from all three vectors together keeps index i of
  // each vector describing the same entry. With limit 1 the single old entry goes and the list
  // stays one long.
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
  // When a view is attached its colour wins and fBackground is ignored.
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
  // With AutoConvertFormat off, an image in a format outside the set makes the operation refuse.
  if (!fAutoConvertFormat) return false;
  const TPxPixelFormat target = ChooseAllowedPixelFormat(current, allowed);
  if (target == pxnull) return false;
  fPxBitmap->SetPixelFormat(target);
  // Success requires that the bitmap reports the target format and still holds pixels after the
  // conversion.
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
  // A final 100 is sent before the finish event, also for Rotate and Flip, which report no per-row
  // progress.
  if (fOnProgress) fOnProgress(this, 100);
  if (fOnFinishWork) fOnFinishWork(this);
}

// --- operations --------------------------------------------------------------------

void TImageProc::SetTransparentColors(TRGB minColor, TRGB maxColor, int alpha) {
  // Passing false means a px1g image gets only the colour chosen by minColor.r.
  MarkColourBox(minColor, maxColor, alpha, false);
}

void TImageProc::MarkColourBox(TRGB minColor, TRGB maxColor, int alpha, bool whole1g) {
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
  // Used only for px1g: a minColor.r of 0 selects the black pixels, and any other value selects
  // the white ones.
  const bool white = minColor.r != 0;
  // An inverted bound on any channel matches nothing, so 24-bit rows are skipped; the alpha
  // channel has still been created and progress still runs.
  const bool boxEmpty = minColor.r > maxColor.r || minColor.g > maxColor.g || minColor.b > maxColor.b;
  // Example: min (r 10, g 20, b 30) and max (40, 20, 90) give a span of r 30, g 0, b 60;
  // MarkColourBoxRow24 tests pixel minus low against span on each channel.
  const TRGB span{uint8_t(maxColor.b - minColor.b), uint8_t(maxColor.g - minColor.g),
                  uint8_t(maxColor.r - minColor.r)};
  const int rows = region.y2 - region.y1;
  for (int y = region.y1; y < region.y2; ++y) {
    const uint8_t* pixels = image.ScanLine(y);
    uint8_t* a = alphaChannel.ScanLine(y);
    if (is1g) {
      MarkColourBoxRow1g(pixels, a, region.x1, region.x2, white, value);
      // whole1g also marks the other colour, so every pixel of the 1-bit image gets the value.
      if (whole1g) MarkColourBoxRow1g(pixels, a, region.x1, region.x2, !white, value);
    } else if (!boxEmpty) {
      // Both rows are offset by x1: 3 bytes per px24RGB pixel and 1 byte per alpha entry.
      MarkColourBoxRow24(pixels + size_t(region.x1) * 3, a + region.x1, region.x2 - region.x1,
                         minColor, span, value);
    }
    if (fOnProgress) fOnProgress(this, RowProgress(y - region.y1 + 1, rows));
  }
  alphaChannel.SyncFull();
  EndImageProcessing(region);
  DoFinishWork();
}

void TImageProc::SetTransparentNear(TRGB colour, int tolerance, bool cleanEdges) {
  const int t = std::clamp(tolerance, 0, kMaxTolerance);
  if (!cleanEdges) {
    TRGB low, high;
    // Example: colour (r 200, g 10, b 10) with t 20 gives the box r 180..220, g 0..30, b 0..30.
    NearColourBox(colour, t, low, high);
    // A 1-bit image holds black and white only, 255 apart: the other colour
    // is within reach only at the largest tolerance.
    MarkColourBox(low, high, 0, t >= kMaxTolerance);
    return;
  }
  TProcRegion region;
  // ColourToAlphaRow works only on 3-byte pixels, so other formats must first be converted, which
  // needs AutoConvertFormat.
  if (!BeginImageProcessing(PixelFormatBit(px24RGB), "ColourToAlpha", region)) return;
  TPxBitmap& image = *region.Bitmap;
  TPxBitmap& alphaChannel = image.AlphaChannel();
  const int rows = region.y2 - region.y1;
  for (int y = region.y1; y < region.y2; ++y) {
    ColourToAlphaRow(image.ScanLine(y) + size_t(region.x1) * 3, alphaChannel.ScanLine(y) + region.x1,
                     region.x2 - region.x1, colour, t);
    if (fOnProgress) fOnProgress(this, RowProgress(y - region.y1 + 1, rows));
  }
  alphaChannel.SyncFull();
  EndImageProcessing(region);
  DoFinishWork();
}

void TImageProc::Rotate(double angle, bool /*antialias*/, TPxAntialiasMode /*antialiasMode*/,
                        int64_t backgroundColor) {
  // A zero, NaN or infinite angle returns before any undo entry is saved.
  if (angle == 0 || !std::isfinite(angle)) return;
  // An empty set accepts any format, so this only checks that an image is present.
  if (!CheckPixelFormat(0)) return;
  if (fAutoUndo) {
    char caption[64];
    std::snprintf(caption, sizeof(caption), "Rotate %.2f", angle);
    SaveUndoCaptioned(caption, pxuImage);
  }
  // The default -1 selects Background(), which is the view's colour when a view is attached.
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
  // A limit of 0 turns undo off, and only whole-image entries are accepted.
  if (fUndoLimit == 0 || source != pxuImage) return false;
  if (fPxBitmap == nullptr || fPxBitmap->Width() < 2 || fPxBitmap->Height() < 2) return false;
  // Each entry is a full copy made by TPxBitmap's copy constructor; Push trims the oldest entries
  // down to the limit.
  fUndo.Push(std::make_unique<TPxBitmap>(*fPxBitmap), source, std::string(), fUndoLimit);
  // The handler runs after the entry is on the list.
  if (fOnSaveUndo) fOnSaveUndo(this, source);
  return true;
}

void TImageProc::SaveUndo(TPxUndoSource source) { PushUndo(source); }

void TImageProc::SaveUndoCaptioned(const std::string& caption, TPxUndoSource source) {
  if (fPxBitmap == nullptr || fPxBitmap->Width() < 2 || fPxBitmap->Height() < 2) return;
  // PushUndo appends at the back, so back() is the new entry, and its empty caption is replaced.
  if (PushUndo(source)) fUndo.captions.back() = caption;
}

void TImageProc::Restore(UndoStack& from, UndoStack& to) {
  // With an empty list or no bitmap, nothing moves.
  if (from.images.empty() || fPxBitmap == nullptr) return;
  std::unique_ptr<TPxBitmap> saved = std::move(from.images.back());
  const TPxUndoSource source = from.sources.back();
  std::string caption = std::move(from.captions.back());
  from.images.pop_back();
  from.sources.pop_back();
  from.captions.pop_back();
  // The current image goes to the other list with the popped source and caption, so a caption
  // follows its state. For example, Undo after "Flip" leaves "Flip" at the top of the redo list.
  to.Push(std::make_unique<TPxBitmap>(*fPxBitmap), source, std::move(caption), fUndoLimit);
  // Assign writes the saved state into the attached bitmap itself, so the pointer held in
  // fPxBitmap stays the same.
  fPxBitmap->Assign(*saved);
  Update();
}

void TImageProc::Undo() { Restore(fUndo, fRedo); }

void TImageProc::Redo() { Restore(fRedo, fUndo); }

// Clears only the undo list; the redo list is untouched.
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
  // Index 0 is the oldest entry.
  return index >= 0 && index < int(fUndo.captions.size()) ? fUndo.captions[size_t(index)]
                                                           : std::string();
}

std::string TImageProc::RedoCaptions(int index) const {
  return index >= 0 && index < int(fRedo.captions.size()) ? fRedo.captions[size_t(index)]
                                                           : std::string();
}

}  // namespace glassmere
