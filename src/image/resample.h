// Nearest-pixel resampling of a buffer in its own pixel format.
#pragma once

#include "image/px_bitmap.h"

namespace glassmere {

// Resizes `image` (and its alpha channel) to width x height by picking, for
// every target pixel, the source pixel whose area covers its centre.
void ResampleNearest(TPxBitmap& image, int width, int height);

}  // namespace glassmere
