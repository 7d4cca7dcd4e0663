// Icon and cursor readers and their content tests.
#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/png/png.h"
#include "codecs/ico/ico.h"
#include "base/byte_reader.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {

// Reads icon and cursor files by parsing the 6-byte directory header and its 16-byte entries,
// picking one image and reading that image's BMP info header. It then reads the palette and
// decodes the bottom-up colour (XOR) rows and the AND mask into a bitmap and an optional 8-bit
// alpha mask. In icon entries the two 16-bit fields hold planes and bit count; in cursor entries
// they hold the hot spot. ReadICOStream and ReadCURStream share the entry, header-skip, palette,
// size-check and decode helpers, and must call them in file order: each helper reads from wherever
// the previous one left the stream. Icon "BM" files and PNG-compressed entries go to the BMP and
// PNG readers instead. The content tests walk the whole directory and always restore the stream
// position.
struct TDirEntry {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t colorCount = 0;
  uint32_t reserved = 0;
  uint32_t planesOrHotX = 0;
  uint32_t bitCountOrHotY = 0;
  uint32_t bytes = 0;
  uint32_t offset = 0;
};

// Decodes one 16-byte little-endian entry; on a short read it returns false before touching `e`.
bool ReadEntry(TStream& s, TDirEntry& e) {
  uint8_t b[16];
  if (!s.ReadExact(b, 16)) return false;
  TByteReader in({b, 16});
  e.width = in.U8();
  e.height = in.U8();
  e.colorCount = in.U8();
  e.reserved = in.U8();
  e.planesOrHotX = in.U16LE();
  e.bitCountOrHotY = in.U16LE();
  e.bytes = in.U32LE();
  e.offset = in.U32LE();
  return true;
}

// The caller must supply at least 8 bytes; both callers pass the 40-byte header buffer.
bool IsPNGSignature(const uint8_t* b) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return std::memcmp(b, sig, 8) == 0;
}

// What the pixel decoding of an icon or cursor image needs.
struct TIconImage {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  std::array<TRGB, 256> lut{};  // colour map, black past its end
  TRGB background{};
  bool native = false;
};

// Tests bit x of a row, leftmost pixel in the top bit: x = 10 reads byte 1, shift 5.
bool AllBits(const uint8_t* andRow, int x) { return (andRow[x >> 3] >> (7 - (x & 7))) & 1; }

// Decodes the colour (XOR) rows and the AND mask that follow the palette.
// Returns false when the colour rows were cut short (what is missing stays
// black and transparent) or the bit count has no path.
bool DecodeIconPixels(TStream& s, TPxBitmap& bitmap, const TIconImage& im, TPxMask* mask) {
  const int w = im.width, h = im.height;
  const size_t xorStride = size_t(BMPRowStride(uint64_t(w), uint64_t(im.bitCount)));
  const size_t andStride = size_t(BMPRowStride(uint64_t(w), 1));
  // Taken before the colour rows are read, so it says whether a full AND mask lies after full
  // colour rows; it goes negative when the colour rows are already short.
  const int64_t remainingAfterXor = s.Size() - s.Position() - int64_t(xorStride) * h;
  std::vector<uint8_t> xorRows(xorStride * size_t(h));
  // A negative result from Read counts as 0 bytes.
  const int64_t gotXor = std::max<int64_t>(0, s.Read(xorRows.data(), int64_t(xorRows.size())));
  const bool xorComplete = gotXor == int64_t(xorRows.size());
  // Pixels past the end of the colour rows stay black and transparent: the
  // rows are cleared and, in a mask, marked 0 below.
  const int64_t fullRows = gotXor / int64_t(xorStride);
  // Only the 24-bit path and the 32-bit AND-mask fallback use this; the paletted paths take
  // whatever AND bytes were read.
  const bool andAvailable = remainingAfterXor >= int64_t(andStride) * h;
  std::vector<uint8_t> andRows(andStride * size_t(h), 0);
  // The AND rows are read only after whole colour rows; otherwise they stay 0, which these paths
  // treat as opaque.
  if (xorComplete) {
    const int64_t gotAnd = std::max<int64_t>(0, s.Read(andRows.data(), int64_t(andRows.size())));
    // Bytes the read did not supply are set to 0, so short AND data counts as opaque.
    if (gotAnd < int64_t(andRows.size())) std::fill(andRows.begin() + gotAnd, andRows.end(), 0);
  }
  auto xorRow = [&](int k) { return xorRows.data() + size_t(k) * xorStride; };
  auto andRow = [&](int k) { return andRows.data() + size_t(k) * andStride; };
  // Every row is cleared first so rows never decoded come out black.
  for (int y = 0; y < h; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));

  bool allAlphaZero = true;
  // File rows run bottom-up: with h = 16, file row k = 0 fills scanline 15 and k = 15 fills
  // scanline 0.
  for (int k = 0; k < fullRows && k < h; ++k) {
    const int y = h - 1 - k;
    uint8_t* dst = bitmap.ScanLine(y);
    const uint8_t* src = xorRow(k);
    const uint8_t* andBits = andRow(k);
    uint8_t* alpha = mask != nullptr ? mask->ScanLine(y) : nullptr;
    switch (im.bitCount) {
      case 1:
        if (bitmap.PixelFormat() == px1g) {
          // Only an exactly white background counts as the white side; any other colour puts
          // transparent pixels on the black side.
          const bool white = im.background == MakeTRGB(255, 255, 255);
          std::memcpy(dst, src, size_t((w + 7) / 8));
          for (int x = 0; x < w; ++x) {
            if (!AllBits(andBits, x)) continue;
            if (alpha != nullptr) alpha[x] = 0;
            // Transparent pixels show the background's side, inverting
            // pixels the other one.
            const bool bit = AllBits(src, x) != white;
            const uint8_t m = uint8_t(0x80 >> (x & 7));
            dst[x >> 3] = bit ? uint8_t(dst[x >> 3] | m) : uint8_t(dst[x >> 3] & ~m);
          }
          break;
        }
        // A 1-bit image not going to a px1g buffer is looked up in the palette like 4- and 8-bit
        // ones.
        [[fallthrough]];
      case 4:
      case 8:
        for (int x = 0; x < w; ++x) {
          uint8_t index;
          if (im.bitCount == 8) {
            index = src[x];
          } else if (im.bitCount == 4) {
            // High nibble first: x = 3 takes the low nibble of byte 1.
            index = (x & 1) == 0 ? uint8_t(src[x >> 1] >> 4) : uint8_t(src[x >> 1] & 15);
          } else {
            index = AllBits(src, x) ? 1 : 0;
          }
          const bool transparent = AllBits(andBits, x);
          if (transparent && alpha != nullptr) alpha[x] = 0;
          // A px8p buffer keeps the raw index, so transparency shows only in the mask, not in the
          // pixel.
          if (im.native) {
            dst[x] = index;
          } else {
            reinterpret_cast<TRGB*>(dst)[x] = transparent ? im.background : im.lut[index];
          }
        }
        break;
      case 24:
        std::memcpy(dst, src, size_t(w) * 3);
        // Without a complete AND mask in the stream, 24-bit alpha stays at whatever the mask held
        // before, 255 from DecodeWithMask.
        if (alpha != nullptr && andAvailable)
          for (int x = 0; x < w; ++x) alpha[x] = AllBits(andBits, x) ? 0 : 255;
        break;
      case 32: {
        auto* rgb = reinterpret_cast<TRGB*>(dst);
        for (int x = 0; x < w; ++x) {
          // The first three bytes are copied as stored; the fourth is alpha, and allAlphaZero
          // stays true only if every decoded alpha byte is 0.
          rgb[x] = TRGB{src[4 * x], src[4 * x + 1], src[4 * x + 2]};
          const uint8_t a = src[4 * x + 3];
          allAlphaZero &= a == 0;
          if (alpha != nullptr) alpha[x] = a;
        }
        break;
      }
      default:
        // Reached on the first decoded row for any other bit count, leaving the remaining rows
        // black; with no full row it is never reached and the result depends only on xorComplete.
        return false;
    }
  }
  if (mask != nullptr) {
    // Scanlines with no colour data are marked fully transparent.
    for (int k = int(std::min<int64_t>(fullRows, h)); k < h; ++k) std::memset(mask->ScanLine(h - 1 - k), 0, size_t(w));
    // A 32-bit image whose alpha bytes are all 0 takes its transparency from
    // the AND mask when there is one.
    if (im.bitCount == 32 && allAlphaZero && andAvailable && xorComplete) {
      // Bit 1 of the AND mask becomes alpha 0 and bit 0 becomes 255, replacing the all-zero alpha
      // bytes.
      for (int k = 0; k < h; ++k) {
        uint8_t* alpha = mask->ScanLine(h - 1 - k);
        for (int x = 0; x < w; ++x) alpha[x] = AllBits(andRow(k), x) ? 0 : 255;
      }
    }
  }
  // Only short colour rows make this false; a short AND mask does not.
  return xorComplete;
}

// Unless skipAlpha, makes alphaMask an all-255 mask of the image size
// (created when empty) and lets the pixels fill it. False when the mask
// cannot be allocated; `complete` tells whether the colour rows were whole.
bool DecodeWithMask(TStream& s, TPxBitmap& bitmap, const TIconImage& im, std::unique_ptr<TPxMask>& alphaMask,
                    bool skipAlpha, bool& complete) {
  TPxMask* mask = nullptr;
  if (!skipAlpha) {
    if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
    // One byte per pixel, filled with 255 so pixels no decoding path touches stay opaque.
    if (!alphaMask->AllocateBits(im.width, im.height, 8)) return false;
    alphaMask->Fill(255);
    mask = alphaMask.get();
  }
  // `complete` is set even when decoding fails; the return value reports only the mask allocation.
  complete = DecodeIconPixels(s, bitmap, im, mask);
  if (mask != nullptr) {
    mask->SyncRect();
    mask->SyncFull();
  }
  return true;
}

// A bit count of 0 is sized as 1 bit; an overflowing size yields no value and fails.
bool CheckSize(TStream& s, int w, int h, int bitCount) {
  if (!ImageSizeAcceptable(w, h)) return false;
  // A declared image far larger than the data left is refused before
  // anything is allocated.
  const auto bytes = CheckedMul(BMPRowStride(uint64_t(w), uint64_t(std::max(bitCount, 1))), uint64_t(h));
  return bytes && DeclaredSizePlausible(*bytes, uint64_t(std::max<int64_t>(0, s.Size() - s.Position())), 64, 64 * 64);
}

void SetResolution(TIOParamsVals& p, const TBMPInfoHeader& bh) {
  // Zero or negative pixels-per-metre fall back to the default dpi for that axis.
  p.SetDpi(bh.biXPelsPerMeter > 0 ? BMPDpiFromPelsPerMeter(bh.biXPelsPerMeter) : DefaultDpi(),
           bh.biYPelsPerMeter > 0 ? BMPDpiFromPelsPerMeter(bh.biYPelsPerMeter) : DefaultDpi());
}

// Reads `count` 4-byte palette entries into the colour map and the lookup
// table (entries the stream cannot supply are left out of the map).
void ReadPalette(TStream& s, TIOParamsVals& p, int count, TIconImage& im) {
  // Freed first so a count of 0, as for 24- and 32-bit images, leaves no colour map.
  p.FreeColorMap();
  if (count <= 0) return;
  std::vector<uint8_t> raw(size_t(count) * 4);
  // Only whole 4-byte entries count: 16 asked for with 30 bytes available gives 7 entries. The
  // fourth byte of each entry is ignored.
  const int entries = int(std::max<int64_t>(0, s.Read(raw.data(), int64_t(raw.size()))) / 4);
  std::vector<TRGB> map(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    map[size_t(i)] = TRGB{raw[size_t(i) * 4], raw[size_t(i) * 4 + 1], raw[size_t(i) * 4 + 2]};
    im.lut[size_t(i)] = map[size_t(i)];
  }
  p.SetColorMap(map.data(), entries);
}

// Moves past the rest of an info header larger than the 40 bytes read (a
// 108- or 124-byte header, which may point to a profile after the pixels):
// the palette and the colour rows follow the header's own stated size.
// False when that size reaches past the end of the stream.
bool SkipRestOfInfoHeader(TStream& s, int64_t imageStart, const TBMPInfoHeader& bh) {
  // The first 40 bytes are already read, so a header of 40 or fewer needs no skip.
  if (bh.biSize <= 40) return true;
  // The stated size is measured against the bytes from the image start to the end of the stream.
  if (int64_t(bh.biSize) > s.Size() - imageStart) return false;
  s.SetPosition(imageStart + int64_t(bh.biSize));
  return true;
}

bool TestDirectory(TStream& s, uint16_t type) {
  const int64_t start = s.Position();
  bool ok = false;
  // 23 bytes is the 6-byte header, one 16-byte entry and at least one byte more.
  if (s.Size() - start >= 23) {
    uint8_t h[6];
    // Bytes 0 and 1 must be zero and bytes 2 and 3 hold the type, little-endian.
    if (s.ReadExact(h, 6) && h[0] == 0 && h[1] == 0 && (h[2] | h[3] << 8) == type) {
      const int count = h[4] | h[5] << 8;
      ok = count != 0;
      for (int i = 0; ok && i < count; ++i) {
        TDirEntry e;
        // The offset must not point back into what has been read so far: after the first entry 22
        // bytes are consumed, so an offset of 22 passes and 21 fails.
        ok = ReadEntry(s, e) && e.reserved == 0 && e.bytes != 0 && int64_t(e.offset) >= s.Position() - start;
      }
    }
  }
  s.SetPosition(start);
  return ok;
}

}  // namespace

void ReadICOStream(TStream& s, TPxBitmap& bitmap, TIOParamsVals& p, const TReadOptions& options, TProgressRec& progress,
                   std::unique_ptr<TPxMask>& alphaMask) {
  const bool preview = options.Preview, skipAlpha = options.SkipAlpha;
  const int64_t start = s.Position();
  TDirEntry entry;
  if (!p.fIsResource) {
    uint8_t h[6];
    if (!s.ReadExact(h, 6)) {
      progress.Fail(iosTruncated, "ICO header needs 6 bytes; " + std::to_string(s.Size() - start) + " are present");
      return;
    }
    // The stream is rewound so the BMP reader sees the whole file from its own start.
    if (h[0] == 'B' && h[1] == 'M') {
      s.SetPosition(start);
      ReadBMPStream(s, bitmap, s.Size(), p, progress, TBMPReadOptions{options}, alphaMask);
      return;
    }
    const int count = h[4] | h[5] << 8;
    // An index outside the directory returns without setting any failure.
    if (p.fICO_ImageIndex < 0 || p.fICO_ImageIndex >= count) return;
    p.ICO_Sizes.fill(TICOSize{});
    // ICO_Sizes is cleared and at most the first 16 entries are recorded; entries with width or
    // height 0 leave their slot empty.
    for (int i = 0; i < std::min(count, 16); ++i) {
      TDirEntry e;
      if (!ReadEntry(s, e)) {
        progress.Fail(iosTruncated,
                      "ICO directory entry " + std::to_string(i) + " of " + std::to_string(count) + " ends early");
        return;
      }
      if (e.width == 0 || e.height == 0) continue;
      p.ICO_Sizes[size_t(i)] = TICOSize{int(e.width), int(e.height)};
      // The entry's bit count wins, then one derived from its colour count, then 24.
      p.ICO_BitCount[size_t(i)] = e.bitCountOrHotY != 0 ? int(e.bitCountOrHotY)
                                  : e.colorCount != 0   ? BitsForColorCount(e.colorCount)
                                                        : 24;
    }
    // Rewinds to the first entry and walks the directory again to find the chosen one.
    s.SetPosition(start + 6);
    for (int i = 0; i < count; ++i) {
      if (!ReadEntry(s, entry)) {
        progress.Fail(iosTruncated,
                      "ICO directory entry " + std::to_string(i) + " of " + std::to_string(count) + " ends early");
        return;
      }
      // Stops at entry fICO_ImageIndex only when its width and height are non-zero; otherwise the
      // loop runs out and `entry` holds the last entry.
      if (entry.width != 0 && entry.height != 0 && i == p.fICO_ImageIndex) break;
    }
    // Entry offsets count from the start of the directory header.
    s.SetPosition(start + int64_t(entry.offset));
  }

  const int64_t imageStart = s.Position();
  uint8_t hb[40];
  if (!s.ReadExact(hb, 40)) {
    progress.Fail(iosTruncated, "ICO image header at byte " + std::to_string(imageStart) + " needs 40 bytes; " +
                                    std::to_string(std::max<int64_t>(0, s.Size() - imageStart)) + " are left");
    return;
  }
  // The first 8 of the 40 bytes read decide whether the entry is PNG data.
  if (IsPNGSignature(hb)) {
    // A PNG-compressed entry: the PNG reader fills the buffer and its alpha
    // channel itself, so no mask comes back from here.
    s.SetPosition(imageStart);
    alphaMask.reset();
    ReadPNGStream(s, bitmap, p, false, progress);
    return;
  }
  const TBMPInfoHeader bh = ParseBMPInfoHeader(hb);
  if (!SkipRestOfInfoHeader(s, imageStart, bh)) {
    progress.Abort();
    return;
  }
  // A bare image has no directory, so index 0 and the size come from the header; biHeight covers
  // colour and mask rows, so 64 becomes 32.
  if (p.fIsResource) {
    p.SetImageIndex(0);
    p.ICO_Sizes[0] = TICOSize{bh.biWidth, int(uint32_t(bh.biHeight) / 2)};
    entry.width = uint32_t(bh.biWidth);
    entry.height = uint32_t(bh.biHeight) / 2;
  }
  SetResolution(p, bh);

  TIconImage im;
  im.bitCount = bh.biBitCount != 0 ? bh.biBitCount : int(entry.bitCountOrHotY);
  if (im.bitCount == 0) {
    // A colour count of 1 needs no bits: the bit count stays undetermined.
    im.bitCount = BitsForColorCount(entry.colorCount);
    if (im.bitCount == 0) {
      progress.Fail(iosCorrupt, "ICO image has bit count 0 and colour count " + std::to_string(entry.colorCount));
      return;
    }
  }
  // A width or height of 0 in the entry falls back to the info header.
  int64_t w = entry.width != 0 ? int64_t(entry.width) : int64_t(bh.biWidth);
  int64_t h = entry.height != 0 ? int64_t(entry.height) : int64_t(uint32_t(bh.biHeight) / 2);
  // When both header sides are below 2048 and the header width differs from a non-zero entry
  // width, the header wins: entry 16, biWidth 32, biHeight 64 give 32 x 32.
  if (entry.width != 0 && int64_t(entry.width) != bh.biWidth && bh.biWidth != 0 && uint32_t(bh.biWidth) < 2048 &&
      uint32_t(bh.biHeight) < 2048) {
    w = bh.biWidth;
    h = uint32_t(bh.biHeight) / 2;
  }
  // Palettes are read only for 8 bits or fewer, directly after the header, since the colour rows
  // follow them.
  ReadPalette(s, p, im.bitCount <= 8 ? 1 << im.bitCount : 0, im);
  p.fWidth = p.fOriginalWidth = int(w);
  p.fHeight = p.fOriginalHeight = int(h);
  p.fBitsPerSample = im.bitCount <= 8 ? im.bitCount : 8;
  p.fSamplesPerPixel = im.bitCount <= 8 ? 1 : im.bitCount == 32 ? 4 : 3;
  // A preview stops here with the parameters filled and nothing allocated.
  if (preview) return;

  TPxPixelFormat format = im.bitCount == 1 ? px1g : px24RGB;
  if (p.IsNativePixelFormat) {
    switch (im.bitCount) {
      case 1: format = px1g; break;
      case 4:
      case 8: format = px8p; break;
      case 24:
      case 32: format = px24RGB; break;
      // Reached only in native mode; the default path sends such bit counts on to the decoder,
      // which fails them.
      default: throw std::runtime_error("Unsupported pixel format");
    }
  }
  im.native = format == px8p;
  // The sides are clamped into int range before the plausibility check, which runs before any
  // allocation.
  if (!CheckSize(s, int(std::clamp<int64_t>(w, 0, INT32_MAX)), int(std::clamp<int64_t>(h, 0, INT32_MAX)),
                 im.bitCount) ||
      !bitmap.Allocate(int(w), int(h), format)) {
    progress.Fail(iosCorrupt, "ICO image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels at " +
                                  std::to_string(im.bitCount) + " bits is more than the " + std::to_string(s.Size()) +
                                  "-byte file can hold");
    return;
  }
  im.width = int(w);
  im.height = int(h);
  im.background = p.fICO_Background;
  if (im.native) {
    // All 256 entries are copied; those past the palette read stay black from the lookup table.
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteColor(i, im.lut[size_t(i)]);
    bitmap.SetPaletteUsed(1 << im.bitCount);
  }
  bool ok = false;
  if (!DecodeWithMask(s, bitmap, im, alphaMask, skipAlpha, ok)) {
    progress.Fail(iosTooLarge, "ICO mask of " + std::to_string(im.width) + " x " + std::to_string(im.height) +
                                   " pixels cannot be allocated");
    return;
  }
  // A mask that came out all 255 is dropped, so callers see no alpha for opaque icons.
  if (TPxMask* mask = alphaMask.get(); mask != nullptr && !skipAlpha) {
    bool opaque = true;
    for (int y = 0; y < im.height && opaque; ++y) {
      const uint8_t* row = mask->ScanLine(y);
      opaque = std::all_of(row, row + im.width, [](uint8_t a) { return a == 255; });
    }
    if (opaque) alphaMask.reset();
  }
  // Truncation is reported after the bitmap and mask have been filled as far as the data went.
  if (!ok)
    progress.Fail(iosTruncated, "ICO image data for " + std::to_string(im.width) + " x " + std::to_string(im.height) +
                                    " pixels ends early");
}

void ReadCURStream(TStream& s, TPxBitmap& bitmap, TIOParamsVals& p, const TReadOptions& options, TProgressRec& progress,
                   std::unique_ptr<TPxMask>& alphaMask) {
  const bool preview = options.Preview, skipAlpha = options.SkipAlpha;
  const int64_t start = s.Position();
  TDirEntry entry;
  // A bare cursor image starts with the two little-endian 16-bit hot-spot values.
  if (p.fIsResource) {
    uint8_t hot[4];
    if (!s.ReadExact(hot, 4)) {
      progress.Fail(iosTruncated, "CUR hot spot needs 4 bytes; the data ends at byte " + std::to_string(s.Size()));
      return;
    }
    p.fCUR_XHotSpot = hot[0] | hot[1] << 8;
    p.fCUR_YHotSpot = hot[2] | hot[3] << 8;
  } else {
    uint8_t h[6];
    if (!s.ReadExact(h, 6)) {
      progress.Fail(iosTruncated, "CUR header needs 6 bytes; " + std::to_string(s.Size() - start) + " are present");
      return;
    }
    const int count = h[4] | h[5] << 8;
    if (p.fCUR_ImageIndex < 0 || p.fCUR_ImageIndex >= count) return;
    // Reads entries 0 through the index, leaving the chosen one in `entry`.
    for (int i = 0; i <= p.fCUR_ImageIndex; ++i) {
      if (!ReadEntry(s, entry)) {
        progress.Fail(iosTruncated,
                      "CUR directory entry " + std::to_string(i) + " of " + std::to_string(count) + " ends early");
        return;
      }
    }
    if (entry.width == 0) entry.width = 256;
    if (entry.height == 0) entry.height = 256;
    // Cursor entries hold the hot spot where icon entries hold planes and bit count.
    p.fCUR_XHotSpot = int(entry.planesOrHotX);
    p.fCUR_YHotSpot = int(entry.bitCountOrHotY);
    s.SetPosition(start + int64_t(entry.offset));
  }
  const int64_t imageStart = s.Position();
  uint8_t hb[40];
  if (!s.ReadExact(hb, 40)) {
    progress.Fail(iosTruncated, "CUR image header needs 40 bytes; the data ends at byte " + std::to_string(s.Size()));
    return;
  }
  const TBMPInfoHeader bh = ParseBMPInfoHeader(hb);
  if (!SkipRestOfInfoHeader(s, imageStart, bh)) {
    progress.Abort();
    return;
  }
  if (p.fIsResource) {
    entry.width = uint32_t(bh.biWidth);
    entry.height = uint32_t(bh.biHeight / 2);
  }
  // A colour count of 255 is read as 256.
  const uint32_t colors = entry.colorCount == 255 ? 256 : entry.colorCount;
  TIconImage im;
  im.bitCount = bh.biBitCount != 0 ? bh.biBitCount : colors != 0 ? BitsForColorCount(colors) : 0;
  if (im.bitCount == 0) {
    progress.Fail(iosCorrupt, "CUR image has bit count 0 and colour count " + std::to_string(entry.colorCount));
    return;
  }
  p.fSamplesPerPixel = 1;
  p.fBitsPerSample = im.bitCount;
  SetResolution(p, bh);
  // Without a colour count the palette has 1 << bitCount entries; a 24-bit cursor gives 16777216,
  // which is over 256, so no palette is read.
  const uint64_t paletteCount = colors != 0 ? colors : im.bitCount < 64 ? uint64_t(1) << im.bitCount : ~uint64_t(0);
  p.FreeColorMap();
  if (paletteCount <= 256) ReadPalette(s, p, int(paletteCount), im);
  // Sides are capped at INT32_MAX before they are stored as int.
  p.fWidth = p.fOriginalWidth = int(std::min<uint32_t>(entry.width, INT32_MAX));
  p.fHeight = p.fOriginalHeight = int(std::min<uint32_t>(entry.height, INT32_MAX));
  if (preview) return;

  im.width = p.fWidth;
  im.height = p.fHeight;
  // Two palette entries give a 1-bit buffer; a 1-bit cursor with another
  // palette count shows its palette colours in true colour.
  const TPxPixelFormat format = paletteCount == 2 && im.bitCount == 1 ? px1g : px24RGB;
  if (!CheckSize(s, im.width, im.height, im.bitCount) || !bitmap.Allocate(im.width, im.height, format)) {
    progress.Fail(iosCorrupt, "CUR image of " + std::to_string(im.width) + " x " + std::to_string(im.height) +
                                  " pixels at " + std::to_string(im.bitCount) + " bits is more than the " +
                                  std::to_string(s.Size()) + "-byte file can hold");
    return;
  }
  im.background = p.fCUR_Background;
  // Transparent pixels of 4- and 8-bit cursors take the background whether
  // or not a mask is built; a built mask is returned even when all 255.
  bool ok = false;
  // Transparent pixels of 4- and 8-bit cursors get fCUR_Background in the pixel data whether or
  // not a mask is built.
  if (!DecodeWithMask(s, bitmap, im, alphaMask, skipAlpha, ok)) {
    progress.Fail(iosTooLarge, "CUR mask of " + std::to_string(im.width) + " x " + std::to_string(im.height) +
                                   " pixels cannot be allocated");
    return;
  }
  if (!ok)
    progress.Fail(iosTruncated, "CUR image data for " + std::to_string(im.width) + " x " + std::to_string(im.height) +
                                    " pixels ends early");
}

// Icon directories carry type 1.
bool TestICOStream(TStream& stream) { return TestDirectory(stream, 1); }

// Cursor directories carry type 2.
bool TestCURStream(TStream& stream) { return TestDirectory(stream, 2); }

}  // namespace glassmere
