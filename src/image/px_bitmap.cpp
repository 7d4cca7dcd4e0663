// TPxBitmap storage, copying, size changes, palette, alpha channel and
// single-pixel access. Pixel-format conversion lives in px_convert.cpp.
//
// Storage: every image lives in ordinary memory, in one block of
// RowLen x height + 128 bytes whose start is advanced to the next multiple of
// 64. Rows are stored bottom-up as in a device-independent bitmap (the top
// row is the last one in the block) unless Origin is pxboTOPLEFT; ScanLine
// hides the difference. Allocate zero-fills the block, so that rows a reader
// never reaches read as 0.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/checked_math.h"
#include "base/decode_limits.h"
#include "base/endian.h"
#include "image/px_bitmap.h"

namespace glassmere {

namespace {

// Clamps a double to an integer range; NaN gives the low end.
int64_t ClampToRange(double v, int64_t lo, int64_t hi) {
  // !(v > lo) is true for NaN as well as for v at or below lo; values between the ends are
  // truncated toward zero, so 254.9 in 0..255 gives 254.
  if (!(v > double(lo))) return lo;
  if (v >= double(hi)) return hi;
  return int64_t(v);
}

// The bytes of one pixel of `format` holding the fill value, and whether that
// value is the format's maximum. px1g is handled by the caller.
int FillPattern(TPxPixelFormat format, double value, uint8_t pattern[8], bool& isMax) {
  // The colour formats read value as a packed colour: it is clamped to 0..0xFFFFFFFF and only its
  // low 24 bits are kept, so -5 gives black and 0x1FFFFFF gives white. The gray and palette
  // formats read it as a level or an index instead.
  const TColor colour = TColor(ClampToRange(value, 0, 0xFFFFFFFF)) & 0xFFFFFF;
  const TRGB rgb = ColorToTRGB(colour);
  const bool white = colour == 0xFFFFFF;
  switch (format) {
    // For px8p the value is a palette index, and the maximum is index 255.
    case px8p:
    case px8g:
      pattern[0] = uint8_t(ClampToRange(value, 0, 255));
      isMax = pattern[0] == 255;
      return 1;
    case px16g: {
      const uint16_t w = uint16_t(ClampToRange(value, 0, 65535));
      // 16-bit samples are stored little-endian.
      StoreLE16(pattern, w);
      isMax = w == 65535;
      return 2;
    }
    case px24RGB:
      // 24-bit pixels are stored blue, green, red.
      pattern[0] = rgb.b;
      pattern[1] = rgb.g;
      pattern[2] = rgb.r;
      isMax = white;
      return 3;
    case px32f: {
      // The value is stored as a float without clamping; only exactly 1.0 counts as the maximum.
      const float f = float(value);
      std::memcpy(pattern, &f, 4);
      isMax = f == 1.0f;
      return 4;
    }
    case pxCMYK:
      RGBToCMYK(rgb, pattern[0], pattern[1], pattern[2], pattern[3]);
      isMax = white;
      return 4;
    case px48RGB:
      // Multiplying by 257 spreads an 8-bit channel over 16 bits: 255 becomes 65535 and 128
      // becomes 32896.
      StoreLE16(pattern, uint16_t(rgb.r * 257));
      StoreLE16(pattern + 2, uint16_t(rgb.g * 257));
      StoreLE16(pattern + 4, uint16_t(rgb.b * 257));
      isMax = white;
      return 6;
    case pxCIELab: {
      int8_t a, b;
      RGBToLab(rgb, pattern[0], a, b);
      pattern[1] = uint8_t(a);
      pattern[2] = uint8_t(b);
      isMax = white;
      return 3;
    }
    case px32RGB:
      // The fourth byte is made opaque, as every conversion into px32RGB does.
      pattern[0] = rgb.b;
      pattern[1] = rgb.g;
      pattern[2] = rgb.r;
      pattern[3] = 255;
      isMax = white;
      return 4;
    default:
      // An unlisted format reports a zero-byte pixel, so FillRect writes nothing for it but still
      // clears fFull.
      isMax = false;
      return 0;
  }
}

// Sets or clears bits [x1, x2] of a px1g row.
void FillBits(uint8_t* row, int x1, int x2, bool set) {
  // Bit 0x80 of each byte is the leftmost pixel. Whole aligned bytes are set with memset and the
  // rest bit by bit: for x1 3 and x2 20, bits 3..7 go singly, byte 1 goes in one memset, then bits
  // 16..20 go singly.
  for (int x = x1; x <= x2;) {
    if ((x & 7) == 0 && x + 7 <= x2) {
      const int bytes = (x2 + 1 - x) / 8;
      std::memset(row + x / 8, set ? 0xFF : 0x00, size_t(bytes));
      x += bytes * 8;
      continue;
    }
    const uint8_t mask = uint8_t(0x80 >> (x & 7));
    row[x / 8] = set ? uint8_t(row[x / 8] | mask) : uint8_t(row[x / 8] & ~mask);
    ++x;
  }
}

// Same bit order as FillBits, so pixel 0 is the high bit of byte 0; x is not checked against the
// row.
bool GetBit(const uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
void PutBit(uint8_t* row, int x, bool v) {
  const uint8_t mask = uint8_t(0x80 >> (x & 7));
  row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
}

// Offset of the kept band (source start) and of the placed band (destination
// start) along one axis for Resize.
void AlignBand(int oldSize, int newSize, int align, int& srcStart, int& dstStart) {
  srcStart = dstStart = 0;
  const int diff = std::abs(oldSize - newSize);
  // An align of 0 keeps or places the band at the start, 1 centres it, and any other value puts it
  // at the end. Shrinking 10 to 4 with align 1 gives diff 6 and offset 3, so columns 3..6 are
  // kept; growing 4 to 10 with align 2 places the old image at 6.
  const int offset = align == 0 ? 0 : align == 1 ? diff / 2 : diff;
  if (newSize < oldSize)
    srcStart = offset;
  else
    dstStart = offset;
}

}  // namespace

// --- creation ---------------------------------------------------------------

TPxBitmap::TPxBitmap() = default;

TPxBitmap::TPxBitmap(int width, int height, TPxPixelFormat format) { Allocate(width, height, format); }

// The base part is copied first; Assign then replaces pixels, palette and alpha channel with deep
// copies.
TPxBitmap::TPxBitmap(const TPxBitmap& source) : TPxBaseBitmap(source) { Assign(source); }

namespace {
// A single reader hook serves every bitmap; Read returns false while none is installed.
TBitmapReadFunc gBitmapReadFunc = nullptr;
}  // namespace

void SetBitmapReadFunc(TBitmapReadFunc func) { gBitmapReadFunc = func; }

TPxBitmap::TPxBitmap(const std::filesystem::path& fileName, TIOParamsVals* ioParams) { Read(fileName, ioParams); }

bool TPxBitmap::Read(const std::filesystem::path& fileName, TIOParamsVals* ioParams) {
  return gBitmapReadFunc != nullptr && gBitmapReadFunc(*this, fileName, ioParams);
}

TPxBitmap& TPxBitmap::operator=(const TPxBitmap& source) {
  Assign(source);
  return *this;
}

TPxBitmap::~TPxBitmap() = default;

// Fill(255) makes the new channel fully opaque and sets its fFull; if allocation fails, an empty
// bitmap is returned, never null.
std::unique_ptr<TPxBitmap> TPxBitmap::CreateAsAlphaChannel(int width, int height) {
  auto alpha = std::make_unique<TPxBitmap>();
  alpha->fIsAlpha = true;
  if (alpha->Allocate(width, height, px8g)) alpha->Fill(255);
  return alpha;
}

// --- storage ----------------------------------------------------------------

void TPxBitmap::ResetGeometry() {
  // Clears only the geometry; memory, palette and alpha channel are released by FreeImage.
  fWidth = fHeight = 0;
  fBitCount = fChannelCount = fRowLen = 0;
  fPixelFormat = pxnull;
}

void TPxBitmap::SetBitAlignment(int bits) {
  // Other values are ignored. A change marks the storage for full reallocation, because row length
  // depends on the alignment, so the next Allocate cannot reuse the block even at the same size.
  if (bits != 8 && bits != 16 && bits != 32 && bits != 64) return;
  if (bits != fBitAlignment) fFullReallocate = true;
  fBitAlignment = bits;
}

void TPxBitmap::TFreeBlock::operator()(uint8_t* block) const { std::free(block); }

namespace {

// Large images are walked in big strides (quarter turns, conversions into a
// fresh block); huge pages cut the page faults and TLB misses of that.
void AdviseHugePages(uint8_t* block, size_t size) {
  // Only blocks spanning at least two 2 MiB huge pages are advised. madvise needs a page-aligned
  // start, so the range is shrunk inward to whole pages; its result is ignored, since the advice
  // only affects speed.
  constexpr size_t kHugePage = size_t(2) << 20;
  if (size < 2 * kHugePage) return;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~uintptr_t(page - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(block) + size) & ~uintptr_t(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

bool TPxBitmap::AllocateStorage(int width, int height, TPxPixelFormat format, bool zeroFill) {
  // Starting with FreeImage(true) means every failure below leaves the bitmap empty and without an
  // alpha channel.
  FreeImage(true);
  if (format == pxnull || !ImageSizeAcceptable(width, height)) return false;
  const int bits = PixelFormatBitCount(format);
  const uint64_t align = uint64_t(fBitAlignment);
  const auto rowBits = CheckedAdd(uint64_t(width) * uint64_t(bits), align - 1);
  if (!rowBits) return false;
  // Bits per row are rounded up to the alignment and turned into bytes: width 10 in px24RGB with
  // 32-bit alignment gives 240 + 31 = 271 bits, 271 / 32 = 8 words, and 8 x 4 = 32 bytes.
  const uint64_t rowLen = (*rowBits / align) * (align / 8);
  if (rowLen > uint64_t(INT_MAX)) return false;
  const auto blockBytes = CheckedMul(rowLen, uint64_t(height));
  // The 128 spare bytes cover the up to 63 bytes lost when the start moves to a 64-byte boundary.
  // Each product and sum is checked, so a huge width or height fails instead of wrapping.
  const auto total = blockBytes ? CheckedAdd(*blockBytes, 128) : std::nullopt;
  if (!total || *total > uint64_t(PTRDIFF_MAX)) return false;
  // The decode limits in force may refuse the size; nothing is allocated then.
  if (!TDecodeLimitScope::Admit(uint64_t(width), uint64_t(height), *blockBytes)) return false;

  // calloc hands large blocks over as fresh zero pages, so zero-filling
  // costs nothing there.
  auto* block = static_cast<uint8_t*>(zeroFill ? std::calloc(size_t(*total), 1) : std::malloc(size_t(*total)));
  if (block == nullptr) return false;
  fRealMemory.reset(block);
  AdviseHugePages(block, size_t(*total));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
  fMemory = block + (start - reinterpret_cast<uintptr_t>(block));

  fWidth = width;
  fHeight = height;
  fPixelFormat = format;
  fBitCount = bits;
  fChannelCount = PixelFormatChannelCount(format);
  fRowLen = int(rowLen);
  // A px8p image gets 256 zeroed palette entries; other formats keep the empty palette left by
  // FreeImage.
  if (format == px8p) fRGBPalette.assign(256, TRGB{});
  if (!zeroFill) {
    // Callers write every pixel; the padding after the last pixel of each row
    // is cleared here so that whole rows can be copied and compared.
    const size_t used = size_t(UsedRowBytes());
    if (used < size_t(fRowLen))
      for (int y = 0; y < fHeight; ++y) std::memset(ScanLine(y) + used, 0, size_t(fRowLen) - used);
  }
  // Cleared only on success, so the next Allocate with the same size and format can reuse this
  // block.
  fFullReallocate = false;
  return true;
}

bool TPxBitmap::Allocate(int width, int height, TPxPixelFormat format) {
  // Reuse skips zero-filling, so the old pixels and the alpha channel survive; a new block is
  // zeroed and the alpha channel is dropped through FreeImage(true).
  if (!fFullReallocate && fMemory != nullptr && width == fWidth && height == fHeight &&
      format == fPixelFormat)
    return true;
  return AllocateStorage(width, height, format, true);
}

void TPxBitmap::FreeImage(bool freeAlpha) {
  // fOrigin, fBitAlignment and fIsAlpha are kept, so a later Allocate uses the same layout.
  fRealMemory.reset();
  fMemory = nullptr;
  fRGBPalette.clear();
  fRGBPalette.shrink_to_fit();
  ResetGeometry();
  fFull = false;
  // Forces the next Allocate to build new storage.
  fFullReallocate = true;
  if (freeAlpha) fAlphaChannel.reset();
}

bool TPxBitmap::IsEmpty() const { return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0; }

uint8_t* TPxBitmap::ScanLine(int row) {
  // There is no bounds check; with bottom-up storage and height 4, row 0 maps to stored row 3 and
  // row 3 to stored row 0.
  const int stored = fOrigin == pxboTOPLEFT ? row : fHeight - 1 - row;
  return fMemory + ptrdiff_t(fRowLen) * stored;
}

const uint8_t* TPxBitmap::ScanLine(int row) const {
  const int stored = fOrigin == pxboTOPLEFT ? row : fHeight - 1 - row;
  return fMemory + ptrdiff_t(fRowLen) * stored;
}

// Hands pixels, palette, alpha channel and layout to `target` (whose own
// image must already be freed) and leaves this bitmap empty.
void TPxBitmap::MoveImageTo(TPxBitmap& target) {
  // Ownership of the block moves; fMemory is a plain pointer into it and is copied alongside.
  target.fRealMemory = std::move(fRealMemory);
  target.fMemory = fMemory;
  target.fRGBPalette = std::move(fRGBPalette);
  target.fPaletteUsed = fPaletteUsed;
  // A target that is itself an alpha channel never takes one; this bitmap's own channel is then
  // freed by FreeImage below.
  target.fAlphaChannel = target.fIsAlpha ? nullptr : std::move(fAlphaChannel);
  target.fOrigin = fOrigin;
  target.fWidth = fWidth;
  target.fHeight = fHeight;
  target.fBitCount = fBitCount;
  target.fChannelCount = fChannelCount;
  target.fRowLen = fRowLen;
  target.fPixelFormat = fPixelFormat;
  target.fFull = fFull;
  target.fBitAlignment = fBitAlignment;
  target.fBlackValue = fBlackValue;
  target.fWhiteValue = fWhiteValue;
  // A target that received no pixels must reallocate on its next Allocate.
  target.fFullReallocate = fMemory == nullptr;
  fMemory = nullptr;
  FreeImage(true);
  // fIsAlpha and fDefaultDitherMethod stay with each bitmap; the emptied source returns to
  // bottom-up storage.
  fOrigin = pxboBOTTOMLEFT;
}

void TPxBitmap::SwitchTo(TPxBitmap& target) {
  if (&target == this) return;
  // The target's previous image and alpha channel are released before the transfer.
  target.FreeImage(true);
  MoveImageTo(target);
}

void TPxBitmap::SetOrigin(TPxBitmapOrigin origin) {
  if (origin == fOrigin) return;
  // Reverse the stored rows so that ScanLine(0) stays the top row.
  if (fMemory != nullptr) {
    // One row of scratch swaps whole stored rows, padding included, pairwise from the ends inward;
    // the middle row of an odd height stays in place.
    std::vector<uint8_t> tmp(static_cast<size_t>(fRowLen));
    for (int lo = 0, hi = fHeight - 1; lo < hi; ++lo, --hi) {
      uint8_t* a = fMemory + ptrdiff_t(fRowLen) * lo;
      uint8_t* b = fMemory + ptrdiff_t(fRowLen) * hi;
      std::memcpy(tmp.data(), a, tmp.size());
      std::memcpy(a, b, tmp.size());
      std::memcpy(b, tmp.data(), tmp.size());
    }
  }
  fOrigin = origin;
}

// --- copying ----------------------------------------------------------------

bool TPxBitmap::CopyPixelsFrom(const TPxBitmap& source) {
  // Matching the alignment first gives both bitmaps the same row length and, when the alignment
  // changes, forces Allocate to build new storage instead of reusing the old block.
  if (source.fBitAlignment != fBitAlignment) SetBitAlignment(source.fBitAlignment);
  if (!Allocate(source.fWidth, source.fHeight, source.fPixelFormat)) return false;
  // Rows are copied through ScanLine, so the two bitmaps may use different origins.
  const size_t bytes = size_t(std::min(fRowLen, source.fRowLen));
  for (int y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), bytes);
  // The alpha channel is not touched here; Assign and AssignImage decide what happens to it.
  source.CopyPaletteTo(*this);
  fFull = source.fFull;
  fDefaultDitherMethod = source.fDefaultDitherMethod;
  return true;
}

void TPxBitmap::Assign(const TPxBitmap& source) {
  if (&source == this) return;
  // An empty source empties this bitmap, alpha channel included, but its dither method is still
  // taken.
  if (source.IsEmpty()) {
    FreeImage(true);
    fDefaultDitherMethod = source.fDefaultDitherMethod;
    return;
  }
  if (!CopyPixelsFrom(source)) {
    FreeImage(true);
    return;
  }
  // An alpha bitmap keeps no alpha channel of its own, whatever the source has.
  if (fIsAlpha) return;
  if (source.fAlphaChannel != nullptr) {
    if (fAlphaChannel == nullptr) {
      fAlphaChannel = std::make_unique<TPxBitmap>();
      fAlphaChannel->fIsAlpha = true;
    }
    // Recursive deep copy; a new channel is marked as alpha before it is filled, so its own Assign
    // skips the alpha step.
    fAlphaChannel->Assign(*source.fAlphaChannel);
  } else {
    fAlphaChannel.reset();
  }
}

void TPxBitmap::Assign(const TPxBaseBitmap& source) {
  // A TPxBitmap source takes the full path with its alpha channel; other storages are read through
  // the base interface.
  if (const auto* bitmap = dynamic_cast<const TPxBitmap*>(&source)) return Assign(*bitmap);
  if (source.Width() <= 0 || source.Height() <= 0 ||
      !Allocate(source.Width(), source.Height(), source.PixelFormat())) {
    FreeImage(true);
    return;
  }
  const size_t bytes = size_t(std::min(fRowLen, source.RowLen()));
  for (int y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), bytes);
  source.CopyPaletteTo(*this);
  // Another storage has no alpha channel to copy.
  if (!fIsAlpha) fAlphaChannel.reset();
}

void TPxBitmap::AssignImage(const TPxBitmap& source) {
  if (&source == this || source.IsEmpty()) return;
  // Allocate drops the alpha channel when the size changes; keep it and let
  // it follow the new size instead.
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  const bool ok = CopyPixelsFrom(source);
  fAlphaChannel = std::move(alpha);
  if (!ok) return;
  // ChangeSize crops or pads the kept channel at the top left without scaling, and the added area
  // reads 0.
  if (fAlphaChannel != nullptr) fAlphaChannel->ChangeSize(fWidth, fHeight);
}

void TPxBitmap::CopyRectTo(TPxBitmap& dest, int srcX, int srcY, int dstX, int dstY, int rectWidth,
                           int rectHeight) const {
  // Only identical formats, or px1g into px24RGB, are copied; any other pairing, or an empty side,
  // does nothing.
  if (IsEmpty() || dest.IsEmpty()) return;
  const bool sameFormat = fPixelFormat == dest.fPixelFormat;
  const bool expand1g = fPixelFormat == px1g && dest.fPixelFormat == px24RGB;
  if (!sameFormat && !expand1g) return;
  // Clip against both images in 64 bits; a negative start on either side
  // moves the other side's start by the same amount.
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = rectWidth, h = rectHeight;
  // For example, srcX -2 with width 10 becomes srcX 0 and width 8, with dstX moved right by 2, so
  // pixels keep their relative place.
  if (sx < 0) { w += sx; dx -= sx; sx = 0; }
  if (sy < 0) { h += sy; dy -= sy; sy = 0; }
  if (dx < 0) { w += dx; sx -= dx; dx = 0; }
  if (dy < 0) { h += dy; sy -= dy; dy = 0; }
  // The band is then cut to what both images hold; a zero or negative result means there is no
  // overlap.
  w = std::min({w, int64_t(fWidth) - sx, int64_t(dest.fWidth) - dx});
  h = std::min({h, int64_t(fHeight) - sy, int64_t(dest.fHeight) - dy});
  if (w <= 0 || h <= 0) return;

  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* s = ScanLine(int(sy + row));
    uint8_t* d = dest.ScanLine(int(dy + row));
    if (expand1g) {
      // Each px1g bit becomes 0 or 255 in all three bytes.
      for (int64_t x = 0; x < w; ++x) std::memset(d + (dx + x) * 3, GetBit(s, int(sx + x)) ? 255 : 0, 3);
    } else if (fPixelFormat == px1g) {
      // px1g into px1g goes bit by bit, since the band may start mid-byte on either side.
      for (int64_t x = 0; x < w; ++x) PutBit(d, int(dx + x), GetBit(s, int(sx + x)));
    } else {
      // fBitCount / 8 is the pixel size in bytes for the byte-aligned formats.
      const int64_t bpp = fBitCount / 8;
      std::memcpy(d + dx * bpp, s + sx * bpp, size_t(w * bpp));
    }
  }
  // A full destination stays full only if this image is full; a px1g-to-RGB copy leaves dest.fFull
  // as it was.
  if (sameFormat) dest.fFull = dest.fFull && fFull;
}

void TPxBitmap::CopyToTPxMask(TPxMask& dest) const {
  // Only 1-bit and 8-bit gray images are copied to a mask; other formats, or a failed
  // AllocateBits, leave dest unchanged.
  if (fPixelFormat != px1g && fPixelFormat != px8g) return;
  if (!dest.AllocateBits(fWidth, fHeight, fBitCount)) return;
  const size_t bytes = size_t(UsedRowBytes());
  for (int y = 0; y < fHeight; ++y) std::memcpy(dest.ScanLine(y), ScanLine(y), bytes);
  dest.SyncRect();
  dest.Full = fFull;
}

void TPxBitmap::CopyFromTPxMask(const TPxMask* source) {
  // A null mask fills the current image, if any, with 255; its size and format stay.
  if (source == nullptr) {
    Fill(255);
    return;
  }
  // Any mask depth other than 1 becomes px8g.
  const TPxPixelFormat format = source->BitsPerPixel() == 1 ? px1g : px8g;
  if (!Allocate(source->Width(), source->Height(), format)) return;
  // Copies at most the used bytes of this image's rows, bounded by the mask's row length.
  const size_t bytes = size_t(std::min(UsedRowBytes(), source->Rowlen()));
  for (int y = 0; y < fHeight; ++y) std::memcpy(ScanLine(y), source->ScanLine(y), bytes);
  fFull = source->Full;
}

// --- size -------------------------------------------------------------------

void TPxBitmap::ChangeSize(int width, int height) {
  // Crops or pads at the top left without scaling; pixels outside the old image read as 0. A
  // failed allocation leaves the bitmap empty.
  if (IsEmpty() || (width == fWidth && height == fHeight)) return;
  TPxBitmap resized;
  resized.fBitAlignment = fBitAlignment;
  resized.fOrigin = fOrigin;
  if (!resized.Allocate(width, height, fPixelFormat)) {
    FreeImage(true);
    return;
  }
  // With ScanLine row 0 at the top, copying the first rows and the first bytes of each keeps the
  // top-left corner in place.
  const size_t bytes = size_t(std::min(fRowLen, resized.fRowLen));
  for (int y = 0, rows = std::min(fHeight, height); y < rows; ++y)
    std::memcpy(resized.ScanLine(y), ScanLine(y), bytes);
  resized.fRGBPalette = std::move(fRGBPalette);
  resized.fPaletteUsed = fPaletteUsed;
  resized.fDefaultDitherMethod = fDefaultDitherMethod;
  // The alpha channel is held aside because MoveImageTo would drop it, then resized the same way
  // and reattached.
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  resized.MoveImageTo(*this);
  // fFull is always cleared, even for a pure crop; SyncFull can recompute it.
  fFull = false;
  if (alpha != nullptr) {
    alpha->ChangeSize(width, height);
    fAlphaChannel = std::move(alpha);
  }
}

void TPxBitmap::SetWidth(int width) { ChangeSize(width, fHeight); }
void TPxBitmap::SetHeight(int height) { ChangeSize(fWidth, height); }

void TPxBitmap::Resize(int newWidth, int newHeight, double backgroundValue, int alphaValue,
                       TPxHAlign horizAlign, TPxVAlign vertAlign) {
  if (IsEmpty() || (newWidth == fWidth && newHeight == fHeight)) return;
  TPxBitmap canvas;
  canvas.fBitAlignment = fBitAlignment;
  canvas.fOrigin = fOrigin;
  canvas.fIsAlpha = fIsAlpha;
  // The canvas takes this bitmap's layout and fIsAlpha, so the fill and the move treat it like
  // this bitmap.
  if (!canvas.Allocate(newWidth, newHeight, fPixelFormat)) {
    FreeImage(true);
    return;
  }
  int srcX, dstX, srcY, dstY;
  AlignBand(fWidth, newWidth, int(horizAlign), srcX, dstX);
  AlignBand(fHeight, newHeight, int(vertAlign), srcY, dstY);
  // Growing on either axis exposes background, so the result is full only if both the background
  // and the old image are full; a pure crop keeps the old image's state.
  const bool grows = newWidth > fWidth || newHeight > fHeight;
  canvas.Fill(backgroundValue);
  const bool full = grows ? canvas.fFull && fFull : fFull;
  // The copied band is the smaller of old and new size on each axis, placed by the offsets from
  // AlignBand.
  CopyRectTo(canvas, srcX, srcY, dstX, dstY, std::min(fWidth, newWidth), std::min(fHeight, newHeight));
  canvas.fRGBPalette = std::move(fRGBPalette);
  canvas.fPaletteUsed = fPaletteUsed;
  canvas.fDefaultDitherMethod = fDefaultDitherMethod;
  std::unique_ptr<TPxBitmap> alpha = std::move(fAlphaChannel);
  canvas.MoveImageTo(*this);
  fFull = full;
  if (alpha != nullptr) {
    // The alpha channel is padded with alphaValue and aligned the same way, so it stays over the
    // same pixels.
    alpha->Resize(newWidth, newHeight, alphaValue, 0, horizAlign, vertAlign);
    fAlphaChannel = std::move(alpha);
  }
}

// Corners are inclusive and may come in either order; the rectangle is clipped to the image, and
// one wholly outside it does nothing.
void TPxBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty()) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (x1 > x2 || y1 > y2) return;

  bool isMax = false;
  if (fPixelFormat == px1g) {
    // For px1g, any nonzero value sets the bits.
    isMax = value != 0;
    for (int y = y1; y <= y2; ++y) FillBits(ScanLine(y), x1, x2, isMax);
  } else {
    uint8_t pattern[8] = {};
    const int bpp = FillPattern(fPixelFormat, value, pattern, isMax);
    const size_t count = size_t(x2 - x1 + 1);
    for (int y = y1; y <= y2; ++y) {
      uint8_t* p = ScanLine(y) + size_t(x1) * size_t(bpp);
      if (bpp == 1) {
        std::memset(p, pattern[0], count);
        continue;
      }
      // Write one pixel, then double the filled span.
      std::memcpy(p, pattern, size_t(bpp));
      const size_t total = count * size_t(bpp);
      // Each memcpy reads from the already-filled front and never overlaps its target: five 3-byte
      // pixels (15 bytes) take copies of 3, 6 and then 3 bytes.
      for (size_t done = size_t(bpp); done < total;) {
        const size_t n = std::min(done, total - done);
        std::memcpy(p + done, p, n);
        done += n;
      }
    }
  }
  // A non-maximum value clears fFull; the maximum never sets it, since the rest of the image may
  // not be full.
  if (!isMax) fFull = false;
}

void TPxBitmap::Fill(double value) {
  if (IsEmpty()) return;
  FillRect(0, 0, fWidth - 1, fHeight - 1, value);
  // FillPattern runs again only to learn whether the value is the format's maximum, which decides
  // fFull for the whole image.
  bool isMax = value != 0;
  if (fPixelFormat != px1g) {
    uint8_t pattern[8];
    FillPattern(fPixelFormat, value, pattern, isMax);
  }
  fFull = isMax;
}

// --- palette ----------------------------------------------------------------

TRGB TPxBitmap::PaletteColor(int index) const {
  // An index outside the palette reads as a zeroed TRGB; SetPaletteColor ignores such an index.
  if (index < 0 || index >= PaletteLength()) return TRGB{};
  return fRGBPalette[size_t(index)];
}

void TPxBitmap::SetPaletteColor(int index, TRGB color) {
  if (index < 0 || index >= PaletteLength()) return;
  fRGBPalette[size_t(index)] = color;
}

void TPxBitmap::CopyPaletteTo(TPxBitmap& dest) const {
  if (&dest == this) return;
  dest.fRGBPalette = fRGBPalette;
  // A source without a palette sets the destination's used count to 256.
  dest.fPaletteUsed = fRGBPalette.empty() ? 256 : fPaletteUsed;
}

void TPxBitmap::CopyPaletteTo(TPxBaseBitmap& dest) const {
  if (auto* bitmap = dynamic_cast<TPxBitmap*>(&dest)) return CopyPaletteTo(*bitmap);
  // A destination of another storage gets the colours one by one through its own SetPaletteColor.
  for (int i = 0; i < PaletteLength(); ++i) dest.SetPaletteColor(i, fRGBPalette[size_t(i)]);
}

// --- alpha channel ----------------------------------------------------------

TPxBitmap& TPxBitmap::AlphaChannel() {
  // An alpha channel has no alpha channel of its own; it answers for itself.
  if (fIsAlpha) return *this;
  // The channel is created on first use as an opaque px8g image of the current size, so even
  // reading an alpha value can allocate.
  if (fAlphaChannel == nullptr) fAlphaChannel = CreateAsAlphaChannel(fWidth, fHeight);
  return *fAlphaChannel;
}

void TPxBitmap::SetAlphaChannel(std::unique_ptr<TPxBitmap> alpha) {
  // An alpha bitmap refuses a channel, and the passed bitmap is destroyed with the parameter.
  if (fIsAlpha) return;
  fAlphaChannel = std::move(alpha);
  if (fAlphaChannel == nullptr) return;
  TPxBitmap& a = *fAlphaChannel;
  a.fIsAlpha = true;
  a.fAlphaChannel.reset();
  // The channel is made px8g, stripped of any nested channel and fitted to this size: an empty one
  // becomes opaque, and a sized one is cropped or padded by ChangeSize.
  if (!a.IsEmpty() && a.fPixelFormat != px8g) a.SetPixelFormat(px8g);
  if (!IsEmpty()) {
    if (a.IsEmpty()) {
      if (a.Allocate(fWidth, fHeight, px8g)) a.Fill(255);
    } else {
      a.ChangeSize(fWidth, fHeight);
    }
  }
}

void TPxBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColor) {
  if (fIsAlpha || fAlphaChannel == nullptr) return;
  // Only px24RGB images are blended; other formats just lose the channel.
  if (merge && fPixelFormat == px24RGB && !fAlphaChannel->IsEmpty()) {
    const TRGB bg = ColorToTRGB(backgroundColor);
    const int back[3] = {bg.b, bg.g, bg.r};
    const int rows = std::min(fHeight, fAlphaChannel->fHeight);
    const int cols = std::min(fWidth, fAlphaChannel->fWidth);
    for (int y = 0; y < rows; ++y) {
      uint8_t* p = ScanLine(y);
      const uint8_t* a = fAlphaChannel->ScanLine(y);
      for (int x = 0; x < cols; ++x, p += 3) {
        // Each channel moves from the background toward the pixel by alpha/256: pixel 100,
        // background 200 and alpha 128 give 200 + ((-100 x 128) >> 8) = 150, and alpha 0 gives the
        // background.
        const int alpha = a[x];
        // >> on a negative product rounds toward minus infinity (floor).
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(back[c] + (((p[c] - back[c]) * alpha) >> 8));
      }
    }
  }
  fAlphaChannel.reset();
}

// --- pixel access -----------------------------------------------------------

bool TPxBitmap::Pixel1g(int x, int y) const { return GetBit(ScanLine(y), x); }
// Accessors check neither bounds nor format; x and y must lie inside an image of the matching
// format. Setters clear fFull on a non-maximum value and never set it.
void TPxBitmap::SetPixel1g(int x, int y, bool value) {
  PutBit(ScanLine(y), x, value);
  if (!value) fFull = false;
}

// Serves px8g, px8p and the alpha channel alike.
uint8_t TPxBitmap::Pixel8(int x, int y) const { return ScanLine(y)[x]; }
void TPxBitmap::SetPixel8(int x, int y, uint8_t value) {
  ScanLine(y)[x] = value;
  if (value != 255) fFull = false;
}

uint16_t TPxBitmap::Pixel16g(int x, int y) const { return LoadLE16(ScanLine(y) + ptrdiff_t(x) * 2); }
void TPxBitmap::SetPixel16g(int x, int y, uint16_t value) {
  StoreLE16(ScanLine(y) + ptrdiff_t(x) * 2, value);
  if (value != 65535) fFull = false;
}

float TPxBitmap::Pixel32f(int x, int y) const {
  float v;
  std::memcpy(&v, ScanLine(y) + ptrdiff_t(x) * 4, 4);
  return v;
}
void TPxBitmap::SetPixel32f(int x, int y, float value) {
  std::memcpy(ScanLine(y) + ptrdiff_t(x) * 4, &value, 4);
  if (value != 1.0f) fFull = false;
}

uint32_t TPxBitmap::Pixel32(int x, int y) const { return LoadLE32(ScanLine(y) + ptrdiff_t(x) * 4); }
void TPxBitmap::SetPixel32(int x, int y, uint32_t value) {
  StoreLE32(ScanLine(y) + ptrdiff_t(x) * 4, value);
  if (value != 0xFFFFFFFF) fFull = false;
}

TRGB TPxBitmap::Pixel24(int x, int y) const {
  // Bytes come in stored order, blue first, as SetPixel24 writes them.
  const uint8_t* p = ScanLine(y) + ptrdiff_t(x) * 3;
  return TRGB{p[0], p[1], p[2]};
}
void TPxBitmap::SetPixel24(int x, int y, TRGB value) {
  uint8_t* p = ScanLine(y) + ptrdiff_t(x) * 3;
  p[0] = value.b;
  p[1] = value.g;
  p[2] = value.r;
  if (value.b != 255 || value.g != 255 || value.r != 255) fFull = false;
}

TPxBitmap::TRGB48 TPxBitmap::Pixel48(int x, int y) const {
  const uint8_t* p = ScanLine(y) + ptrdiff_t(x) * 6;
  return TRGB48{LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4)};
}
void TPxBitmap::SetPixel48(int x, int y, TRGB48 value) {
  uint8_t* p = ScanLine(y) + ptrdiff_t(x) * 6;
  StoreLE16(p, value.r);
  StoreLE16(p + 2, value.g);
  StoreLE16(p + 4, value.b);
  if (value.r != 65535 || value.g != 65535 || value.b != 65535) fFull = false;
}

// Goes through AlphaChannel, so reading or writing alpha creates an opaque channel when none
// exists.
uint8_t TPxBitmap::Alpha(int x, int y) { return AlphaChannel().Pixel8(x, y); }
void TPxBitmap::SetAlpha(int x, int y, uint8_t value) { AlphaChannel().SetPixel8(x, y, value); }

TRGB TPxBitmap::GetPixelRGB(int x, int y) const {
  const uint8_t* row = ScanLine(y);
  switch (fPixelFormat) {
    case px1g:
      return GetBit(row, x) ? MakeTRGB(255, 255, 255) : TRGB{};
    case px8p:
      return PaletteColor(row[x]);
    case px8g:
      return MakeTRGB(row[x], row[x], row[x]);
    case px16g: {
      // The high byte of the little-endian sample gives the 8-bit gray level.
      const uint8_t v = row[ptrdiff_t(x) * 2 + 1];
      return MakeTRGB(v, v, v);
    }
    case px24RGB: {
      const uint8_t* p = row + ptrdiff_t(x) * 3;
      return TRGB{p[0], p[1], p[2]};
    }
    case px32RGB: {
      const uint8_t* p = row + ptrdiff_t(x) * 4;
      // The fourth byte is ignored.
      return TRGB{p[0], p[1], p[2]};
    }
    case px32f: {
      float v;
      std::memcpy(&v, row + ptrdiff_t(x) * 4, 4);
      // 0..1 maps to 0..255 by truncation, so 0.5 gives 127; values outside that range are
      // clamped.
      const uint8_t g = uint8_t(ClampToRange(double(v) * 255.0, 0, 255));
      return MakeTRGB(g, g, g);
    }
    case pxCMYK: {
      const uint8_t* p = row + ptrdiff_t(x) * 4;
      return CMYKToRGB(p[0], p[1], p[2], p[3]);
    }
    case px48RGB: {
      const uint8_t* p = row + ptrdiff_t(x) * 6;
      // Takes the high byte of each little-endian 16-bit channel.
      return MakeTRGB(p[1], p[3], p[5]);
    }
    case pxCIELab: {
      const uint8_t* p = row + ptrdiff_t(x) * 3;
      return LabToRGB(p[0], int8_t(p[1]), int8_t(p[2]));
    }
    default:
      return TRGB{};
  }
}

// --- tests ------------------------------------------------------------------

bool TPxBitmap::IsGrayScale() const {
  if (fPixelFormat == px8p) {
    // Every palette entry counts, used or not.
    for (const TRGB& c : fRGBPalette)
      if (c.r != c.g || c.g != c.b) return false;
    return true;
  }
  const int step = fPixelFormat == px24RGB ? 3 : fPixelFormat == px48RGB ? 6 : fPixelFormat == px32RGB ? 4 : 0;
  // Formats other than px8p, px24RGB, px32RGB and px48RGB, and empty images, report true without
  // any pixel being read.
  if (step == 0 || IsEmpty()) return true;
  const int channelStep = fPixelFormat == px48RGB ? 2 : 1;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* p = ScanLine(y);
    const uint8_t* end = p + ptrdiff_t(fWidth) * step;
    for (; p < end; p += step) {
      if (channelStep == 1) {
        if (p[0] != p[1] || p[1] != p[2]) return false;
      } else if (LoadLE16(p) != LoadLE16(p + 2) || LoadLE16(p + 2) != LoadLE16(p + 4)) {
        return false;
      }
    }
  }
  return true;
}

bool TPxBitmap::IsAllBlack() const {
  // Only the bytes holding pixels are tested; row padding is ignored.
  const size_t used = size_t(UsedRowBytes());
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* p = ScanLine(y);
    for (size_t i = 0; i < used; ++i)
      if (p[i] != 0) return false;
  }
  return true;
}

bool TPxBitmap::AllBitsSet() const {
  if (IsEmpty()) return true;
  // For px1g only the bits that hold pixels count in the last byte.
  const size_t whole = fPixelFormat == px1g ? size_t(fWidth / 8) : size_t(UsedRowBytes());
  const int tailBits = fPixelFormat == px1g ? fWidth % 8 : 0;
  // Width 13 gives one whole byte and 5 tail bits; 0xFF00 >> 5 is 0x7F8, whose low byte 0xF8
  // selects the top five bits.
  const uint8_t tailMask = uint8_t(0xFF00 >> tailBits);
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* p = ScanLine(y);
    for (size_t i = 0; i < whole; ++i)
      if (p[i] != 255) return false;
    if (tailBits != 0 && (p[whole] & tailMask) != tailMask) return false;
  }
  return true;
}

// An empty image is never full, even though AllBitsSet returns true for it.
void TPxBitmap::SyncFull() { fFull = !IsEmpty() && AllBitsSet(); }

void TPxBitmap::SynchronizeRGBA(bool rgbaToAlpha) {
  // Copies between the fourth byte of each px32RGB pixel and the alpha channel, in the direction
  // rgbaToAlpha picks; AlphaChannel creates an opaque channel if there was none.
  if (fPixelFormat != px32RGB || IsEmpty()) return;
  TPxBitmap& alpha = AlphaChannel();
  if (alpha.IsEmpty()) return;
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* p = ScanLine(y);
    uint8_t* a = alpha.ScanLine(y);
    for (int x = 0; x < fWidth; ++x) {
      if (rgbaToAlpha)
        a[x] = p[4 * x + 3];
      else
        p[4 * x + 3] = a[x];
    }
  }
  // Only the alpha channel's fFull is recomputed; writing the fourth bytes leaves this bitmap's
  // fFull as it was.
  if (rgbaToAlpha) alpha.SyncFull();
}

}  // namespace glassmere
