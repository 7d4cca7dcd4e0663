// TPxDibbitmap: a plain in-memory drawing surface in the layout of a
// device-independent bitmap section: 1 or 24 bits per pixel, rows aligned to
// 32 bits and stored bottom-up, no palette. The metafile import draws on it;
// the copy functions move pixels between it and a TPxBitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "image/px_bitmap.h"

namespace glassmere {

class TPxDibbitmap {
 public:
  TPxDibbitmap() = default;
  TPxDibbitmap(int width, int height, int bitCount) { Allocate(width, height, bitCount); }

  // Allocates a zero-filled surface (black). `bitCount` must be 1 or 24 and
  // the size positive and within the process-wide pixel limit; otherwise the
  // surface is left empty and false is returned.
  bool Allocate(int width, int height, int bitCount);
  // The same with a pixel format: px1g or px24RGB.
  bool Allocate(int width, int height, TPxPixelFormat format);
  void FreeImage();
  bool IsEmpty() const { return fBits.empty(); }

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitCount() const { return fBitCount; }
  TPxPixelFormat PixelFormat() const;  // px1g, px24RGB, or pxnull when empty
  int RowLen() const { return fRowLen; }
  // The surface keeps no palette: a 1-bit surface is black (0) and white (1).
  int PaletteLength() const { return 0; }

  // Row `row` counted from the top; stored bottom-up, so row 0 is the last
  // row in memory. Not checked.
  uint8_t* ScanLine(int row) { return fBits.data() + size_t(fHeight - 1 - row) * size_t(fRowLen); }
  const uint8_t* ScanLine(int row) const { return fBits.data() + size_t(fHeight - 1 - row) * size_t(fRowLen); }
  // The whole block, bottom row first.
  uint8_t* Bits() { return fBits.data(); }
  const uint8_t* Bits() const { return fBits.data(); }

  void Assign(const TPxDibbitmap& source) { *this = source; }
  // Every pixel set to `color` (a 1-bit surface takes white for any colour
  // whose gray is at least 128).
  void Fill(TColor color);

 private:
  int fWidth = 0;
  int fHeight = 0;
  int fBitCount = 0;
  int fRowLen = 0;
  std::vector<uint8_t> fBits;
};

// Copies the whole surface into `dest`, which is allocated with the same
// size: 1 bit to px1g, 24 to px24RGB (the surface holds no other depth, so
// the 8-bit gray case has nothing to copy). False when the surface is empty
// or dest cannot be allocated.
bool CopyFromTDibBitmap(const TPxDibbitmap& source, TPxBitmap& dest);

// Copies the rectangle (srcX, srcY, width, height) of `source` into `dest`,
// which is allocated width x height in the source's format (px1g or
// px24RGB only). The part of the rectangle outside the source stays black.
// False for another format, an empty rectangle or a failed allocation.
bool CopyToTDibBitmap(const TPxBitmap& source, TPxDibbitmap& dest, int srcX, int srcY, int width, int height);

// Copies the whole surface into the existing `dest` with its top-left corner
// at (x, y), clipped to dest; dest must have the surface's format (px1g or
// px24RGB). False when the formats differ.
bool MergeFromTDibBitmap(const TPxDibbitmap& source, TPxBitmap& dest, int x, int y);

}  // namespace glassmere
