/*
 * Implements a 1- or 24-bit pixel surface whose rows are padded to 4 bytes and stored bottom-up,
 * and moves pixels between it and TPxBitmap. Allocate sizes and zero-fills the buffer, and it must
 * succeed before ScanLine is used. FreeImage resets every field to empty. The copy functions go
 * row by row through ScanLine, which maps top-down row numbers to bottom-up storage. The two
 * clipped copies hand partial rows to CopyPixels.
 */
#include "image/px_dibbitmap.h"

#include <algorithm>
#include <cstring>

#include "base/checked_math.h"

namespace glassmere {

namespace {

// Copies `count` pixels of `bitCount` bits from bit position `srcX` of one
// row to `dstX` of another (1 or 24 bits; 1-bit rows keep the leftmost pixel
// in the top bit).
void CopyPixels(const uint8_t* src, int srcX, uint8_t* dst, int dstX, int count, int bitCount) {
  if (count <= 0) return;
  if (bitCount == 24) {
    // 24-bit pixels are whole bytes, so one memcpy is enough, with offsets scaled by 3.
    std::memcpy(dst + size_t(dstX) * 3, src + size_t(srcX) * 3, size_t(count) * 3);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int s = srcX + i, d = dstX + i;
    // Pixel s sits in byte s>>3, counted from the top bit; for s=10 that is byte 1, shifted right
    // by 5.
    const bool on = (src[s >> 3] >> (7 - (s & 7))) & 1;
    const uint8_t bit = uint8_t(0x80 >> (d & 7));
    // Only the target bit is set or cleared, so neighbouring pixels in the same byte keep their
    // values.
    dst[d >> 3] = on ? uint8_t(dst[d >> 3] | bit) : uint8_t(dst[d >> 3] & ~bit);
  }
}

int BitCountOf(TPxPixelFormat format) {
  // 0 marks every other format, and callers treat it as failure.
  return format == px1g ? 1 : format == px24RGB ? 24 : 0;
}

}  // namespace

bool TPxDibbitmap::Allocate(int width, int height, int bitCount) {
  FreeImage();
  // FreeImage runs first, so any failed call leaves the surface empty.
  if ((bitCount != 1 && bitCount != 24) || !ImageSizeAcceptable(width, height)) return false;
  // Rows are rounded up to a multiple of 4 bytes. Width 10 gives 4 bytes at 1 bit and
  // (240+31)/32*4 = 32 bytes at 24 bits. The 64-bit arithmetic keeps width*24 from overflowing.
  const int64_t rowLen = ((int64_t(width) * bitCount + 31) / 32) * 4;
  const auto bytes = CheckedMul(uint64_t(rowLen), uint64_t(height));
  // A byte total that CheckedMul cannot produce fails the call before anything is allocated.
  if (!bytes) return false;
  try {
    fBits.assign(size_t(*bytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The fields are set only once the buffer exists, so a failure leaves them all zero.
  fWidth = width;
  fHeight = height;
  fBitCount = bitCount;
  fRowLen = int(rowLen);
  return true;
}

bool TPxDibbitmap::Allocate(int width, int height, TPxPixelFormat format) {
  const int bits = BitCountOf(format);
  if (bits == 0) {
    // Freeing here makes an unsupported format behave like a failing Allocate.
    FreeImage();
    return false;
  }
  return Allocate(width, height, bits);
}

void TPxDibbitmap::FreeImage() {
  fBits.clear();
  fBits.shrink_to_fit();
  fWidth = fHeight = fBitCount = fRowLen = 0;
}

TPxPixelFormat TPxDibbitmap::PixelFormat() const {
  return fBitCount == 1 ? px1g : fBitCount == 24 ? px24RGB : pxnull;
}

void TPxDibbitmap::Fill(TColor color) {
  if (IsEmpty()) return;
  const TRGB rgb = ColorToTRGB(color);
  if (fBitCount == 1) {
    std::fill(fBits.begin(), fBits.end(), TRGBToGray(rgb) >= 128 ? 0xFF : 0x00);
    return;
  }
  uint8_t* first = ScanLine(0);
  // Row 0 is built pixel by pixel, and whole rows (padding included) are then copied from it.
  for (int x = 0; x < fWidth; ++x) std::memcpy(first + size_t(x) * 3, &rgb, 3);
  for (int y = 1; y < fHeight; ++y) std::memcpy(ScanLine(y), first, size_t(fRowLen));
}

bool CopyFromTDibBitmap(const TPxDibbitmap& source, TPxBitmap& dest) {
  const TPxPixelFormat format = source.PixelFormat();
  if (source.IsEmpty() || format == pxnull) return false;
  if (!dest.Allocate(source.Width(), source.Height(), format)) return false;
  // Only the bytes that hold pixels are copied, rounded up to whole bytes: width 10 at 1 bit gives
  // 2. Row padding on either side is not touched.
  const size_t used = size_t((int64_t(source.Width()) * source.BitCount() + 7) / 8);
  for (int y = 0; y < source.Height(); ++y) std::memcpy(dest.ScanLine(y), source.ScanLine(y), used);
  return true;
}

bool CopyToTDibBitmap(const TPxBitmap& source, TPxDibbitmap& dest, int srcX, int srcY, int width, int height) {
  const int bits = BitCountOf(source.PixelFormat());
  if (bits == 0 || !dest.Allocate(width, height, bits)) return false;
  // The rectangle is clipped to the source, with 64-bit sums so srcX+width cannot overflow. A
  // rectangle wholly outside gives x1 <= x0 or y1 <= y0, so nothing is copied and dest stays
  // black. With srcX = -3, source column 0 lands in dest column 3.
  const int x0 = std::max(srcX, 0), x1 = std::min<int64_t>(int64_t(srcX) + width, source.Width());
  const int y0 = std::max(srcY, 0), y1 = std::min<int64_t>(int64_t(srcY) + height, source.Height());
  for (int y = y0; y < y1; ++y) CopyPixels(source.ScanLine(y), x0, dest.ScanLine(y - srcY), x0 - srcX, x1 - x0, bits);
  return true;
}

bool MergeFromTDibBitmap(const TPxDibbitmap& source, TPxBitmap& dest, int x, int y) {
  if (source.IsEmpty() || source.PixelFormat() != dest.PixelFormat()) return false;
  // Source columns are clipped to dest. x = -4 skips the first 4 columns. With dest width 100, x =
  // 90 and source width 20, sx1 is 10.
  const int sx0 = std::max(0, -x), sx1 = int(std::min<int64_t>(source.Width(), int64_t(dest.Width()) - x));
  const int sy0 = std::max(0, -y), sy1 = int(std::min<int64_t>(source.Height(), int64_t(dest.Height()) - y));
  for (int sy = sy0; sy < sy1; ++sy) {
    // Pixels overwrite dest with no blending.
    CopyPixels(source.ScanLine(sy), sx0, dest.ScanLine(sy + y), sx0 + x, sx1 - sx0, source.BitCount());
  }
  return true;
}

}  // namespace glassmere
