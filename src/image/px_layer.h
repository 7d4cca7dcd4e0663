// A layer of the image view: a bitmap (with its alpha channel) placed in the
// document. Layers travel between the PSD codec and the view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {

enum TResampleFilter : uint8_t { rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell };

struct TPxLayer {
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  int PosX = 0;
  int PosY = 0;
  int Transparency = 255;  // opacity 0..255
  bool Visible = true;
  std::string Name;
  bool IsMask = false;     // the user mask of the layer before it
  bool Locked = false;
  bool Cropped = false;
  TResampleFilter ResampleFilter = rfNone;
  bool UseResampleFilter = false;
  int Width = 0;   // displayed size; 0 means the bitmap's own size
  int Height = 0;

  TPxLayer() = default;
  TPxLayer(const TPxLayer& other) { *this = other; }
  TPxLayer& operator=(const TPxLayer& other) {
    if (this != &other) {
      Bitmap = std::make_unique<TPxBitmap>(*other.Bitmap);
      CopyFieldsFrom(other);
    }
    return *this;
  }
  // Every field but the bitmap.
  void CopyFieldsFrom(const TPxLayer& other) {
    PosX = other.PosX; PosY = other.PosY; Transparency = other.Transparency;
    Visible = other.Visible; Name = other.Name; IsMask = other.IsMask; Locked = other.Locked;
    Cropped = other.Cropped; ResampleFilter = other.ResampleFilter;
    UseResampleFilter = other.UseResampleFilter; Width = other.Width; Height = other.Height;
  }
  TPxLayer(TPxLayer&&) = default;
  TPxLayer& operator=(TPxLayer&&) = default;
};

using TPxLayerList = std::vector<TPxLayer>;

}  // namespace glassmere
