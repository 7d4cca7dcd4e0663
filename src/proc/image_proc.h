// TImageProc: the processing component bound to one image (and optionally to
// the view that shows it). It makes a colour box transparent, rotates and
// flips, and keeps the undo and redo lists those operations feed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/px_bitmap.h"
#include "proc/transform.h"

namespace glassmere {

class TAttachedView;

// What an undo entry holds. Only pxuImage entries are made here: this image
// model has no selection, objects or layers to save.
enum TPxUndoSource : uint8_t {
  pxuUnknown,
  pxuImage,
  pxuSelection,
  pxuObject,
  pxuLayer,
  pxuFullLayer,
  pxuObjectsAndLayers,
};

enum TPxAntialiasMode : uint8_t { pxrFast, pxrBilinear, pxrBicubic };

// A set of pixel formats, one bit per format ordinal. The empty set means
// "any format".
using TPxPixelFormatSet = uint32_t;
constexpr TPxPixelFormatSet PixelFormatBit(TPxPixelFormat format) {
  return TPxPixelFormatSet(1) << format;
}

// The format an operation that accepts `allowed` converts `current` to: the
// current format when allowed (or when the set is empty), else the first
// allowed entry of the current format's preference row, else the first
// allowed format from px32RGB down to px1g; pxnull when none is allowed.
TPxPixelFormat ChooseAllowedPixelFormat(TPxPixelFormat current, TPxPixelFormatSet allowed);

// The image (or the copy of a selection) an operation works on, and the
// rectangle inside it: x1, y1 inclusive, x2, y2 exclusive.
struct TProcRegion {
  TPxBitmap* Bitmap = nullptr;
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
};

class TImageProc {
 public:
  using TPxProgressEvent = std::function<void(void* sender, int per)>;
  using TNotifyEvent = std::function<void(void* sender)>;
  using TPxSaveUndoEvent = std::function<void(void* sender, TPxUndoSource source)>;

  // `owner` is the view that created the component; with one, AutoUndo is on
  // and Background is the view's background colour. Neither pointer is owned.
  explicit TImageProc(TPxBitmap* bitmap = nullptr, TAttachedView* owner = nullptr);
  ~TImageProc();
  TImageProc(const TImageProc&) = delete;
  TImageProc& operator=(const TImageProc&) = delete;

  // --- binding and settings ------------------------------------------------
  TPxBitmap* AttachedBitmap() const { return fPxBitmap; }
  void SetAttachedBitmap(TPxBitmap* bitmap) { fPxBitmap = bitmap; }
  TAttachedView* AttachedView() const { return fImageView; }
  void SetAttachedView(TAttachedView* view) { fImageView = view; }
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool value) { fAutoUndo = value; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool value) { fAutoConvertFormat = value; }
  // The view's background colour when a view is attached, else our own.
  TColor Background() const;
  void SetBackground(TColor color);
  int UndoLimit() const { return fUndoLimit; }
  void SetUndoLimit(int limit) { fUndoLimit = limit < 0 ? 0 : limit; }
  // Undo copies are kept in memory whatever this says.
  TPxLocation UndoLocation() const { return fUndoLocation; }
  void SetUndoLocation(TPxLocation location) { fUndoLocation = location; }

  void SetOnProgress(TPxProgressEvent handler) { fOnProgress = std::move(handler); }
  void SetOnFinishWork(TNotifyEvent handler) { fOnFinishWork = std::move(handler); }
  void SetOnSaveUndo(TPxSaveUndoEvent handler) { fOnSaveUndo = std::move(handler); }

  // --- operations ------------------------------------------------------------
  // Gives alpha value `alpha` (low byte) to every pixel whose red, green and
  // blue each lie inside [minColor, maxColor], bounds included. The image is
  // converted to px24RGB unless it is px1g (where only minColor.r counts: 0
  // picks the black pixels, anything else the white ones). An image without
  // alpha channel gets one, fully opaque, first. Colour channels never change.
  void SetTransparentColors(TRGB minColor, TRGB maxColor, int alpha);

  // The pick with a tolerance: every pixel whose largest channel difference
  // from `colour` is at most `tolerance` (clamped to 0..255) is affected.
  // Without cleanEdges those pixels get alpha 0: SetTransparentColors over
  // the box [colour - tolerance, colour + tolerance], so tolerance 0 is the
  // single-colour pick (in a 1-bit image only 255 reaches the other colour).
  // With cleanEdges they are un-blended from `colour` (ColourToAlphaRow:
  // partial alpha by distance, colour channels changed; the image becomes
  // px24RGB, undo caption "ColourToAlpha"). One undo entry either way.
  void SetTransparentNear(TRGB colour, int tolerance, bool cleanEdges);

  // Rotates by `angle` degrees, counter-clockwise when positive; 0 does
  // nothing at all. Multiples of 90 are exact for every pixel format; other
  // angles map each new pixel back to its nearest source pixel (antialias
  // and the mode are accepted but not used). A negative backgroundColor
  // stands for Background.
  void Rotate(double angle, bool antialias = false, TPxAntialiasMode antialiasMode = pxrFast,
              int64_t backgroundColor = -1);

  void Flip(TFlipDir dir);

  // --- undo and redo -----------------------------------------------------------
  // Both lists are oldest first; an entry is a full copy of the image
  // (pixels, palette, alpha channel). Images under 2 x 2 are not saved.
  void SaveUndo(TPxUndoSource source = pxuImage);
  void SaveUndoCaptioned(const std::string& caption, TPxUndoSource source = pxuImage);
  // Undo puts the current image on the redo list and restores the newest
  // undo entry; Redo is the reverse. Each does nothing on an empty list.
  void Undo();
  void Redo();
  void ClearAllUndo();
  void ClearAllRedo();

  int UndoCount() const { return int(fUndo.images.size()); }
  int RedoCount() const { return int(fRedo.images.size()); }
  // Newest entry; nullptr / pxuUnknown / "" when the list is empty.
  const TPxBitmap* UndoPeek() const;
  TPxUndoSource UndoPeekSource() const;
  std::string UndoPeekCaption() const;
  const TPxBitmap* RedoPeek() const;
  TPxUndoSource RedoPeekSource() const;
  std::string RedoPeekCaption() const;
  // Entry `index` counted from the oldest; "" outside the list.
  std::string UndoCaptions(int index) const;
  std::string RedoCaptions(int index) const;

  // --- the frame around every operation ----------------------------------------
  // Tells the attached view that its image changed and must be repainted.
  void Update();
  // Saves the undo copy (AutoUndo), checks or converts the pixel format and
  // fills `region` with the image and its full rectangle. False: do nothing.
  bool BeginImageProcessing(TPxPixelFormatSet allowedFormats, const std::string& opName,
                            TProcRegion& region);
  void EndImageProcessing(TProcRegion& region);

 private:
  struct UndoStack {
    std::vector<std::unique_ptr<TPxBitmap>> images;
    std::vector<TPxUndoSource> sources;
    std::vector<std::string> captions;

    void Push(std::unique_ptr<TPxBitmap> image, TPxUndoSource source, std::string caption,
              int limit);
    void Clear();
  };

  bool HasImage() const;
  // SetTransparentColors; whole1g also takes the other colour of a px1g image.
  void MarkColourBox(TRGB minColor, TRGB maxColor, int alpha, bool whole1g);
  // SaveUndo; true when an entry was added.
  bool PushUndo(TPxUndoSource source);
  // The format check: true when the image is (now) in an allowed format.
  bool CheckPixelFormat(TPxPixelFormatSet allowed);
  void DoFinishWork();
  void Restore(UndoStack& from, UndoStack& to);

  bool fAutoUndo;
  TAttachedView* fImageView;
  TColor fBackground = 0;
  TPxBitmap* fPxBitmap;
  bool fAutoConvertFormat = true;
  UndoStack fUndo;
  TPxLocation fUndoLocation = pxFile;
  int fUndoLimit = 1;
  UndoStack fRedo;
  TPxProgressEvent fOnProgress;
  TNotifyEvent fOnFinishWork;
  TPxSaveUndoEvent fOnSaveUndo;
};

}  // namespace glassmere
