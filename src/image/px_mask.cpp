// TPxMask: a 1- or 8-bit mask with rows stored bottom-up, its bounding
// rectangle of non-zero pixels and its Full flag.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "base/checked_math.h"
#include "image/px_mask.h"

namespace glassmere {

namespace {

// In a 1-bit row the leftmost pixel of each byte is its top bit.
bool BitSet(const uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

}  // namespace

bool TPxMask::AllocateBits(int width, int height, int bitsPerPixel) {
  // Freeing first leaves the mask empty, with its bounds reset, on any failure below.
  FreeBits();
  if ((bitsPerPixel != 1 && bitsPerPixel != 8) || !ImageSizeAcceptable(width, height)) return false;
  // Rows are padded to 4 bytes, so width 9 at 8 bits gives 12 bytes. The row length must also fit
  // an int for fRowlen.
  const uint64_t rowlen = (uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32 * 4;
  const auto total = CheckedMul(rowlen, uint64_t(height));
  if (!total || rowlen > uint64_t(INT32_MAX)) return false;
  try {
    fBits.assign(size_t(*total), 0);
  } catch (const std::bad_alloc&) {
    FreeBits();
    return false;
  }
  fWidth = width;
  fHeight = height;
  fBitsPerPixel = bitsPerPixel;
  fRowlen = int(rowlen);
  return true;
}

void TPxMask::FreeBits() {
  fBits.clear();
  fBits.shrink_to_fit();
  fWidth = fHeight = fRowlen = 0;
  x1 = y1 = INT_MAX;
  x2 = y2 = -1;
  Full = false;
}

void TPxMask::SetPixel(int x, int y, uint8_t alpha) {
  // Writes outside the mask are ignored, and GetPixel returns 0 there.
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  uint8_t* row = ScanLine(y);
  if (fBitsPerPixel == 1) {
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    row[x >> 3] = alpha != 0 ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
    // Full is only cleared here, never set, and the bounds only grow. A later change back needs
    // SyncFull or SyncRect to be seen.
    if (alpha == 0) Full = false;
  } else {
    row[x] = alpha;
    if (alpha != 255) Full = false;
  }
  if (alpha != 0) {
    x1 = std::min(x1, x);
    y1 = std::min(y1, y);
    x2 = std::max(x2, x);
    y2 = std::max(y2, y);
  }
}

uint8_t TPxMask::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return 0;
  const uint8_t* row = ScanLine(y);
  // 1-bit pixels read as 0 or 255, so callers see one alpha scale.
  if (fBitsPerPixel == 1) return BitSet(row, x) ? 255 : 0;
  return row[x];
}

void TPxMask::Fill(uint8_t alpha) {
  if (fBits.empty()) return;
  if (fBitsPerPixel == 1) {
    // In a 1-bit mask any non-zero alpha sets every bit.
    std::memset(fBits.data(), alpha != 0 ? 0xFF : 0x00, fBits.size());
    Full = alpha != 0;
  } else {
    std::memset(fBits.data(), alpha, fBits.size());
    Full = alpha == 255;
  }
  if (alpha != 0) {
    x1 = 0;
    y1 = 0;
    x2 = fWidth - 1;
    y2 = fHeight - 1;
  } else {
    x1 = y1 = INT_MAX;
    x2 = y2 = -1;
  }
}

void TPxMask::Empty() { Fill(0); }

void TPxMask::SyncFull() {
  // Full is cleared before the empty check, so an empty mask is never Full. The scan stops at the
  // first pixel that is not fully set.
  Full = false;
  if (fBits.empty()) return;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = ScanLine(y);
    for (int x = 0; x < fWidth; ++x) {
      const bool full = fBitsPerPixel == 1 ? BitSet(row, x) : row[x] == 255;
      if (!full) return;
    }
  }
  Full = true;
}

// Each row is searched from both ends for its first and last set pixel, so
// a row that is set at its ends (an opaque alpha row) costs two reads.
void TPxMask::SyncRect() {
  x1 = y1 = INT_MAX;
  x2 = y2 = -1;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = ScanLine(y);
    const auto set = [&](int x) { return fBitsPerPixel == 1 ? BitSet(row, x) : row[x] != 0; };
    int first = 0;
    while (first < fWidth && !set(first)) ++first;
    if (first == fWidth) continue;
    int last = fWidth - 1;
    while (!set(last)) --last;
    x1 = std::min(x1, first);
    x2 = std::max(x2, last);
    y1 = std::min(y1, y);
    // y only increases, so the latest row with a set pixel is the largest.
    y2 = y;
  }
}

void TPxMask::Resize(int newWidth, int newHeight) {
  // An unchanged size returns at once, without recomputing the bounds or Full.
  if (newWidth == fWidth && newHeight == fHeight) return;
  TPxMask resized;
  if (!resized.AllocateBits(newWidth, newHeight, fBitsPerPixel)) {
    // A failed allocation leaves the mask empty rather than unchanged.
    FreeBits();
    return;
  }
  // The block is kept from its start: the bottom rows stay where they are.
  const int rows = std::min(fHeight, newHeight);
  // Only bytes present in both row lengths are copied, and added bytes stay zero.
  const size_t bytes = size_t(std::min(fRowlen, resized.fRowlen));
  for (int k = 0; k < rows; ++k)
    std::memcpy(resized.fBits.data() + size_t(resized.fRowlen) * size_t(k), fBits.data() + size_t(fRowlen) * size_t(k), bytes);
  // Bits of a 1-bit row beyond the new width are cleared.
  if (fBitsPerPixel == 1 && newWidth % 8 != 0 && newWidth < fWidth)
    for (int k = 0; k < rows; ++k)
      resized.fBits[size_t(resized.fRowlen) * size_t(k) + size_t(newWidth / 8)] &= uint8_t(0xFF00 >> (newWidth % 8));
  *this = std::move(resized);
  // Pixels were cut off or added as zeros, so the bounds and Full are recomputed from the bits.
  SyncRect();
  SyncFull();
}

void TPxMask::Assign(const TPxMask& source) {
  // The self-assignment check makes assigning a mask to itself a no-op.
  if (&source == this) return;
  *this = source;
}

}  // namespace glassmere
