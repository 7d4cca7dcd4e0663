// What the core needs of an image view attached to an I/O or processing
// component. The desktop program implements it; the core works without one.
#pragma once

#include "image/px_layer.h"
#include "image/rgb.h"

namespace glassmere {

class TAttachedView {
 public:
  virtual ~TAttachedView() = default;

  virtual TColor Background() const = 0;
  virtual void SetBackground(TColor color) = 0;
  // The resolution the view shows the image at; repainting is held while it
  // changes.
  virtual void SetDpi(int dpiX, int dpiY) = 0;
  // The buffer changed (new image, new size or new pixels).
  virtual void Update() = 0;
  // Layer 0 holds the view's buffer.
  virtual TPxLayerList& Layers() = 0;
  // Renders every visible layer at 100 % over the background colour, without
  // the background pattern, into dest (px24RGB).
  virtual void LayersDrawTo(TPxBitmap& dest) = 0;
};

}  // namespace glassmere
