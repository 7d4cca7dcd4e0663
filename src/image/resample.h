// Resampling of a buffer to another size: nearest pixel in its own pixel
// format, or filtered with one of the layer filters.
#pragma once

#include "image/px_bitmap.h"
#include "image/px_layer.h"

namespace glassmere {

// Resizes `image` (and its alpha channel) to width x height by picking, for
// every target pixel, the source pixel whose area covers its centre.
void ResampleNearest(TPxBitmap& image, int width, int height);

// Resizes `source` into `dest` (allocated here in the source's format, with
// the palette copied; the alpha channel is not touched) with `filter`: each
// target sample is the weighted sum of the source samples around its centre,
// the weights normalised to 1; when shrinking, the filter widens by the scale
// so that every source pixel counts. Formats whose stored values are
// unsigned 8- or 16-bit channels (px8g, px16g, px24RGB, px32RGB, pxCMYK,
// px48RGB) are filtered channel by channel. rfNone, and formats whose stored
// values cannot be averaged (px1g, px8p indexes, pxCIELab with its signed a
// and b, px32f), take the nearest pixel. False when `dest` cannot be
// allocated or a size is below 1.
bool ResampleInto(const TPxBitmap& source, TPxBitmap& dest, int width, int height, TResampleFilter filter);

// Resizes `image` and its alpha channel (filtered the same way) in place.
void ResampleFiltered(TPxBitmap& image, int width, int height, TResampleFilter filter);

}  // namespace glassmere
