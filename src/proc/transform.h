// Rotation and flipping of a TPxBitmap as plain functions.
//
// These work on every pixel format by moving whole pixels of the format's
// byte size (1, 2, 3, 4 or 6 bytes), with one bit-level path for px1g. Each
// function that takes a whole image also turns the alpha channel the same way
// when there is one, and keeps the palette (and PaletteUsed) of a px8p image.
// TImageProc wraps them with its undo list; readers that set an image upright
// from its orientation tag call them directly.
#pragma once

#include <cstdint>

#include "image/px_bitmap.h"

namespace glassmere {

enum TFlipDir : uint8_t {
  fdHorizontal,  // mirror left-right
  fdVertical,    // upside down
};

// Turns the image by quarterTurns x 90 degrees; positive turns are
// counter-clockwise, any integer is accepted (taken modulo 4).
//   counter-clockwise: source (x, y) goes to (y, W - 1 - x), the image becomes H x W
//   clockwise:         source (x, y) goes to (H - 1 - y, x)
//   half turn:         source (x, y) goes to (W - 1 - x, H - 1 - y)
// The half turn works in place; the quarter turns build a new pixel block.
// Returns false, with the image unchanged, when the image is empty or the new
// block cannot be allocated.
bool RotateQuarter(TPxBitmap& image, int quarterTurns);

// Mirrors the image (and its alpha channel) in place. Padding bits of px1g
// rows stay out of the visible row: after a horizontal flip pixel 0 is the
// former pixel W - 1. Returns false when the image is empty.
bool FlipImage(TPxBitmap& image, TFlipDir dir);

// Rotates by any angle in degrees, counter-clockwise for positive angles.
// Angles without fractional part that are multiples of 90 take the exact
// paths of RotateQuarter (an angle that is a multiple of 360 changes
// nothing). Any other angle maps each destination pixel back to its nearest
// source pixel around the centres of both images; the destination is
// round(|W cos a| + |H sin a|) by round(|W sin a| + |H cos a|), and pixels
// whose source falls outside the image get `background` (as TPxBitmap::Fill
// takes it; px1g gets 0) and alpha 0, so that uncovered corners are fully
// transparent when the image has an alpha channel. Returns false, with the
// image unchanged, for an empty image, a non-finite angle or a failed
// allocation.
bool RotateImage(TPxBitmap& image, double angle, double background);

// Turns the image upright for an EXIF or TIFF orientation value: 2 mirror,
// 3 half turn, 4 upside down, 5 transpose (stored rows are the picture's
// columns), 6 a quarter turn clockwise, 7 transverse, 8 a quarter turn
// counter-clockwise. Other values change nothing.
void AdjustOrientation(TPxBitmap& image, int orientation);

// The row-level kernels, exposed for readers that transform rows as they
// decode them. `dst` and `src` must not overlap; `width` is in pixels.
// ReverseRow writes the pixels of `src` in reverse order to `dst` for any
// format; for px1g the bits past `width` in the last byte are written as 0.
void ReverseRow(uint8_t* dst, const uint8_t* src, int width, TPxPixelFormat format);

}  // namespace glassmere
