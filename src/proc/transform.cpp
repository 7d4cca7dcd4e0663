#include "proc/transform.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace glassmere {
namespace {

constexpr std::array<uint8_t, 256> MakeBitReverseTable() {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int bit = 0; bit < 8; ++bit) {
      if (v & (1 << bit)) r |= 0x80 >> bit;
    }
    table[size_t(v)] = uint8_t(r);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverseTable();

// Bytes that hold pixels at the start of a row; the rest is padding.
size_t UsedRowBytes(const TPxBitmap& image) {
  return (size_t(image.Width()) * size_t(image.BitCount()) + 7) / 8;
}

std::vector<const uint8_t*> RowTable(const TPxBitmap& image) {
  std::vector<const uint8_t*> rows(size_t(image.Height()));
  for (int y = 0; y < image.Height(); ++y) rows[size_t(y)] = image.ScanLine(y);
  return rows;
}

std::vector<uint8_t*> RowTable(TPxBitmap& image) {
  std::vector<uint8_t*> rows(size_t(image.Height()));
  for (int y = 0; y < image.Height(); ++y) rows[size_t(y)] = image.ScanLine(y);
  return rows;
}

// Padding bytes of a freshly built row carry no meaning, but leaving them
// unset would hand uninitialised memory to whoever writes whole rows out.
void ClearRowPadding(TPxBitmap& image) {
  const size_t used = UsedRowBytes(image);
  const size_t rowLen = size_t(image.RowLen());
  if (used >= rowLen) return;
  for (int y = 0; y < image.Height(); ++y) std::memset(image.ScanLine(y) + used, 0, rowLen - used);
}

template <int N>
void ReversePixels(uint8_t* dst, const uint8_t* src, int width) {
  const uint8_t* s = src + size_t(width) * N;
  for (int i = 0; i < width; ++i) {
    s -= N;
    std::memcpy(dst, s, N);
    dst += N;
  }
}

// Three-byte pixels are the common case; moving four of them through three
// 32-bit words keeps the loop free of byte-sized loads and stores.
template <>
void ReversePixels<3>(uint8_t* dst, const uint8_t* src, int width) {
  const uint8_t* s = src + size_t(width) * 3;
  int i = 0;
  for (; i + 4 <= width; i += 4) {
    s -= 12;
    uint8_t block[12];
    std::memcpy(block, s, 12);
    const uint8_t out[12] = {block[9], block[10], block[11], block[6], block[7], block[8],
                             block[3], block[4],  block[5],  block[0], block[1], block[2]};
    std::memcpy(dst, out, 12);
    dst += 12;
  }
  for (; i < width; ++i) {
    s -= 3;
    std::memcpy(dst, s, 3);
    dst += 3;
  }
}

// px1g: reverse the bytes, reverse the bits inside each byte, then shift the
// row left by the unused bits of the last byte so that pixel 0 is bit 7 again.
void ReverseBits(uint8_t* dst, const uint8_t* src, int width) {
  const size_t n = (size_t(width) + 7) / 8;
  for (size_t i = 0; i < n; ++i) dst[i] = kBitReverse[src[n - 1 - i]];
  const int shift = (8 - width % 8) % 8;
  if (shift == 0) return;
  for (size_t i = 0; i + 1 < n; ++i) {
    dst[i] = uint8_t((dst[i] << shift) | (dst[i + 1] >> (8 - shift)));
  }
  dst[n - 1] = uint8_t(dst[n - 1] << shift);
}

// Copies blocks of a row pair through a small buffer, so the swap runs at
// memcpy speed.
void SwapRows(uint8_t* a, uint8_t* b, size_t bytes) {
  uint8_t buffer[4096];
  while (bytes > 0) {
    const size_t n = std::min(bytes, sizeof(buffer));
    std::memcpy(buffer, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, buffer, n);
    a += n;
    b += n;
    bytes -= n;
  }
}

void FlipRowsInPlace(TPxBitmap& image) {
  const size_t used = UsedRowBytes(image);
  for (int top = 0, bottom = image.Height() - 1; top < bottom; ++top, --bottom) {
    SwapRows(image.ScanLine(top), image.ScanLine(bottom), used);
  }
}

void MirrorRowsInPlace(TPxBitmap& image) {
  const size_t used = UsedRowBytes(image);
  std::vector<uint8_t> buffer(used);
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* row = image.ScanLine(y);
    ReverseRow(buffer.data(), row, image.Width(), image.PixelFormat());
    std::memcpy(row, buffer.data(), used);
  }
}

void HalfTurnInPlace(TPxBitmap& image) {
  const size_t used = UsedRowBytes(image);
  const int width = image.Width();
  const TPxPixelFormat format = image.PixelFormat();
  std::vector<uint8_t> buffer(used);
  int top = 0;
  int bottom = image.Height() - 1;
  for (; top < bottom; ++top, --bottom) {
    uint8_t* a = image.ScanLine(top);
    uint8_t* b = image.ScanLine(bottom);
    ReverseRow(buffer.data(), a, width, format);
    ReverseRow(a, b, width, format);
    std::memcpy(b, buffer.data(), used);
  }
  if (top == bottom) {
    uint8_t* row = image.ScanLine(top);
    ReverseRow(buffer.data(), row, width, format);
    std::memcpy(row, buffer.data(), used);
  }
}

// Quarter turns. Destination row r takes the source column sx(r) (W - 1 - r
// counter-clockwise, r clockwise); its pixel c comes from the source row
// listed at rowsByCol[c] (row c counter-clockwise, row H - 1 - c clockwise).
// The work goes in 8 x 8 blocks inside tiles of 64 destination rows by 256
// destination columns: a block touches eight source and eight destination
// rows, few enough pages for the first-level TLB, and a tile keeps the parts
// of the rows it touches in the second-level cache.
template <int N, bool kCcw>
void TurnBlock8(const uint8_t* const* rows, uint8_t* const* dst, size_t firstOffset, int c) {
  constexpr ptrdiff_t kStep = kCcw ? -ptrdiff_t(N) : ptrdiff_t(N);
  for (int j = 0; j < 8; ++j) {
    const uint8_t* s = rows[j] + firstOffset;
    const size_t to = size_t(c + j) * N;
    for (int i = 0; i < 8; ++i) std::memcpy(dst[i] + to, s + kStep * i, N);
  }
}

template <int N, bool kCcw>
void TurnPixelsDir(const std::vector<const uint8_t*>& rowsByCol,
                   const std::vector<uint8_t*>& dstRows) {
  constexpr int kTileRows = 64;
  constexpr int kTileCols = 256;
  constexpr int kPrefetchAhead = 64;
  const int dstW = int(rowsByCol.size());
  const int dstH = int(dstRows.size());
  const auto sourceOffset = [dstH](int r) { return size_t(kCcw ? dstH - 1 - r : r) * N; };
  for (int r0 = 0; r0 < dstH; r0 += kTileRows) {
    const int r1 = std::min(dstH, r0 + kTileRows);
    for (int c0 = 0; c0 < dstW; c0 += kTileCols) {
      const int c1 = std::min(dstW, c0 + kTileCols);
      int r = r0;
      for (; r + 8 <= r1; r += 8) {
        uint8_t* const* dst = dstRows.data() + r;
        const size_t offset = sourceOffset(r);
        int c = c0;
        // The source rows of a block lie far apart, so the hardware does not
        // fetch them ahead; ask for the rows of a later block now.
        const size_t low = kCcw ? offset - 7 * N : offset;
        for (; c + 8 <= c1; c += 8) {
          if (c + kPrefetchAhead + 8 <= dstW) {
            for (int j = 0; j < 8; ++j) {
              const uint8_t* ahead = rowsByCol[size_t(c + kPrefetchAhead + j)] + low;
              __builtin_prefetch(ahead);
              __builtin_prefetch(ahead + 8 * N - 1);
            }
          }
          TurnBlock8<N, kCcw>(rowsByCol.data() + c, dst, offset, c);
        }
        for (int i = 0; i < 8; ++i) {
          for (int cc = c; cc < c1; ++cc) {
            std::memcpy(dst[i] + size_t(cc) * N, rowsByCol[size_t(cc)] + sourceOffset(r + i), N);
          }
        }
      }
      for (; r < r1; ++r) {
        const size_t offset = sourceOffset(r);
        for (int c = c0; c < c1; ++c) {
          std::memcpy(dstRows[size_t(r)] + size_t(c) * N, rowsByCol[size_t(c)] + offset, N);
        }
      }
    }
  }
}

template <int N>
void TurnPixels(const std::vector<const uint8_t*>& rowsByCol, const std::vector<uint8_t*>& dstRows,
                bool ccw) {
  if (ccw) {
    TurnPixelsDir<N, true>(rowsByCol, dstRows);
  } else {
    TurnPixelsDir<N, false>(rowsByCol, dstRows);
  }
}

// The px1g form of TurnPixels: every destination byte is gathered from eight
// source rows and written whole, so the bits past the width end up 0.
void TurnBits(const std::vector<const uint8_t*>& rowsByCol, const std::vector<uint8_t*>& dstRows,
              bool ccw) {
  constexpr int kTileRows = 64;
  constexpr int kTileCols = 512;  // a multiple of 8
  const int dstW = int(rowsByCol.size());
  const int dstH = int(dstRows.size());
  for (int r0 = 0; r0 < dstH; r0 += kTileRows) {
    const int r1 = std::min(dstH, r0 + kTileRows);
    for (int c0 = 0; c0 < dstW; c0 += kTileCols) {
      const int c1 = std::min(dstW, c0 + kTileCols);
      for (int r = r0; r < r1; ++r) {
        const int sx = ccw ? dstH - 1 - r : r;
        const size_t byte = size_t(sx) >> 3;
        const uint8_t mask = uint8_t(0x80 >> (sx & 7));
        uint8_t* d = dstRows[size_t(r)];
        for (int c = c0; c < c1; c += 8) {
          const int bits = std::min(8, c1 - c);
          uint8_t v = 0;
          for (int k = 0; k < bits; ++k) {
            if (rowsByCol[size_t(c + k)][byte] & mask) v |= uint8_t(0x80 >> k);
          }
          d[size_t(c) >> 3] = v;
        }
      }
    }
  }
}

// Builds `dst` as `src` turned by a quarter turn; pixels only (no alpha).
bool TurnInto(const TPxBitmap& src, TPxBitmap& dst, bool ccw) {
  if (!dst.Allocate(src.Height(), src.Width(), src.PixelFormat())) return false;
  std::vector<const uint8_t*> rowsByCol = RowTable(src);
  if (!ccw) std::reverse(rowsByCol.begin(), rowsByCol.end());
  const std::vector<uint8_t*> dstRows = RowTable(dst);
  switch (src.BitCount()) {
    case 1: TurnBits(rowsByCol, dstRows, ccw); break;
    case 8: TurnPixels<1>(rowsByCol, dstRows, ccw); break;
    case 16: TurnPixels<2>(rowsByCol, dstRows, ccw); break;
    case 24: TurnPixels<3>(rowsByCol, dstRows, ccw); break;
    case 32: TurnPixels<4>(rowsByCol, dstRows, ccw); break;
    case 48: TurnPixels<6>(rowsByCol, dstRows, ccw); break;
    default: return false;
  }
  ClearRowPadding(dst);
  return true;
}

// Nearest-pixel inverse mapping around the centres of both images. Positive
// angles turn counter-clockwise on screen (rows grow downwards): a
// destination offset (dx, dy) from the centre reads the source at
// (dx cos a - dy sin a, dx sin a + dy cos a).
bool RotateFreeInto(const TPxBitmap& src, TPxBitmap& dst, double angle, double background) {
  const double rad = angle * std::numbers::pi / 180.0;
  const double c = std::cos(rad);
  const double s = std::sin(rad);
  const double w = src.Width();
  const double h = src.Height();
  const double newW = std::round(std::fabs(w * c) + std::fabs(h * s));
  const double newH = std::round(std::fabs(w * s) + std::fabs(h * c));
  if (!(newW >= 1 && newH >= 1 && newW <= INT_MAX && newH <= INT_MAX)) return false;
  if (!dst.Allocate(int(newW), int(newH), src.PixelFormat())) return false;
  dst.Fill(src.PixelFormat() == px1g ? 0.0 : background);
  const std::vector<const uint8_t*> srcRows = RowTable(src);
  const size_t bytesPerPixel = size_t(src.BitCount() / 8);
  for (int y = 0; y < dst.Height(); ++y) {
    uint8_t* row = dst.ScanLine(y);
    const double dy = y + 0.5 - newH / 2;
    for (int x = 0; x < dst.Width(); ++x) {
      const double dx = x + 0.5 - newW / 2;
      const double sx = std::floor(dx * c - dy * s + w / 2);
      const double sy = std::floor(dx * s + dy * c + h / 2);
      if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      const size_t ix = size_t(sx);
      const uint8_t* srcRow = srcRows[size_t(sy)];
      if (bytesPerPixel == 0) {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        if (srcRow[ix >> 3] & (0x80 >> (ix & 7))) {
          row[x >> 3] |= mask;
        } else {
          row[x >> 3] &= uint8_t(~mask);
        }
      } else {
        std::memcpy(row + size_t(x) * bytesPerPixel, srcRow + ix * bytesPerPixel, bytesPerPixel);
      }
    }
  }
  return true;
}

// Moves the pixels of `built` (and the new alpha channel, if any) into
// `image`, keeping the palette and the image's own settings.
void AdoptPixels(TPxBitmap& image, TPxBitmap& built, std::unique_ptr<TPxBitmap> alpha) {
  const bool full = image.Full();
  const TPxDitherMethod dither = image.DefaultDitherMethod();
  const double black = image.BlackValue();
  const double white = image.WhiteValue();
  image.CopyPaletteTo(built);
  const int paletteUsed = image.PaletteUsed();
  if (alpha) built.SetAlphaChannel(std::move(alpha));
  built.SwitchTo(image);
  image.SetFull(full);
  image.SetDefaultDitherMethod(dither);
  image.SetBlackValue(black);
  image.SetWhiteValue(white);
  image.SetPaletteUsed(paletteUsed);
}

}  // namespace

void ReverseRow(uint8_t* dst, const uint8_t* src, int width, TPxPixelFormat format) {
  if (width <= 0) return;
  switch (PixelFormatBitCount(format)) {
    case 1: ReverseBits(dst, src, width); break;
    case 8: ReversePixels<1>(dst, src, width); break;
    case 16: ReversePixels<2>(dst, src, width); break;
    case 24: ReversePixels<3>(dst, src, width); break;
    case 32: ReversePixels<4>(dst, src, width); break;
    case 48: ReversePixels<6>(dst, src, width); break;
    default: break;
  }
}

bool FlipImage(TPxBitmap& image, TFlipDir dir) {
  if (image.IsEmpty()) return false;
  TPxBitmap* alpha = image.HasAlphaChannel() ? &image.AlphaChannel() : nullptr;
  if (dir == fdVertical) {
    FlipRowsInPlace(image);
    if (alpha && !alpha->IsEmpty()) FlipRowsInPlace(*alpha);
  } else {
    MirrorRowsInPlace(image);
    if (alpha && !alpha->IsEmpty()) MirrorRowsInPlace(*alpha);
  }
  return true;
}

bool RotateQuarter(TPxBitmap& image, int quarterTurns) {
  if (image.IsEmpty()) return false;
  const int turns = ((quarterTurns % 4) + 4) % 4;
  if (turns == 0) return true;
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  if (alpha && alpha->IsEmpty()) alpha = nullptr;
  if (turns == 2) {
    HalfTurnInPlace(image);
    if (alpha) HalfTurnInPlace(image.AlphaChannel());
    return true;
  }
  const bool ccw = turns == 1;
  TPxBitmap turned;
  if (!TurnInto(image, turned, ccw)) return false;
  std::unique_ptr<TPxBitmap> turnedAlpha;
  if (alpha) {
    turnedAlpha = std::make_unique<TPxBitmap>();
    if (!TurnInto(*alpha, *turnedAlpha, ccw)) return false;
    turnedAlpha->SetFull(alpha->Full());
  }
  AdoptPixels(image, turned, std::move(turnedAlpha));
  return true;
}

bool RotateImage(TPxBitmap& image, double angle, double background) {
  if (image.IsEmpty() || !std::isfinite(angle)) return false;
  if (angle == std::trunc(angle) && std::fmod(angle, 90.0) == 0) {
    // fmod keeps the sign: 90 and -270 turn counter-clockwise, 270 and -90
    // clockwise; RotateQuarter takes the count modulo 4.
    return RotateQuarter(image, int(std::fmod(angle, 360.0) / 90.0));
  }
  const TPxBitmap* alpha = image.AlphaChannelIfAny();
  std::unique_ptr<TPxBitmap> rotatedAlpha;
  if (alpha && !alpha->IsEmpty()) {
    rotatedAlpha = std::make_unique<TPxBitmap>();
    if (!RotateFreeInto(*alpha, *rotatedAlpha, angle, 0.0)) return false;
  }
  TPxBitmap rotated;
  if (!RotateFreeInto(image, rotated, angle, background)) return false;
  if (rotatedAlpha) rotatedAlpha->SyncFull();
  AdoptPixels(image, rotated, std::move(rotatedAlpha));
  // Uncovered corners hold the background, so the image is no longer known
  // to be at its maximum everywhere.
  image.SetFull(false);
  return true;
}

void AdjustOrientation(TPxBitmap& image, int orientation) {
  switch (orientation) {
    case 2: FlipImage(image, fdHorizontal); break;
    case 3: RotateQuarter(image, 2); break;
    case 4: FlipImage(image, fdVertical); break;
    case 5:
      RotateQuarter(image, -1);
      FlipImage(image, fdHorizontal);
      break;
    case 6: RotateQuarter(image, -1); break;
    case 7:
      RotateQuarter(image, 1);
      FlipImage(image, fdHorizontal);
      break;
    case 8: RotateQuarter(image, 1); break;
    default: break;
  }
}

}  // namespace glassmere
