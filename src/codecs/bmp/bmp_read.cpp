// The bitmap reader: file and info headers, palette, and the pixel paths by
// bit count and compression.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_rle.h"
#include "base/byte_reader.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {

// The compression codes as stored in biCompression. Codes 4 and 5 (embedded JPEG and PNG) have no
// decoding path here.
constexpr uint32_t kRGB = 0, kRLE8 = 1, kRLE4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// A read of pixel data larger than this is split into blocks, so that the
// Aborting flag is seen between blocks and row buffers stay small.
constexpr int64_t kBlockBytes = int64_t(1) << 20;

// Everything the headers told, in the form the pixel paths need.
struct TBMPLayout {
  // May hold a negative value from the header until ReadBMPStream rejects it.
  int64_t width = 0;
  // Always positive once parsed: a negative header height is negated and sets topDown.
  int64_t height = 0;
  bool topDown = false;
  int bitCount = 0;
  uint32_t compression = 0;
  // The 5-5-5 layout, used for 16-bit pixels unless bitfield masks are read from the header.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue
  // Indexes past the colour map's end read as black, because the rest of the array stays zero.
  std::array<TRGB, 256> lut{};                   // colour map, black past its end
  // Set only for a two-entry palette of white then black. ReadDirect then inverts the bytes it
  // reads.
  bool whiteBlackPalette = false;
  int64_t rleLength = 0;      // run-length data bytes to read
  // When set, a run-length stream that runs out of data counts as truncated rather than as merely
  // lacking its end marker.
  bool rleCutByStream = false;  // the recorded length was more than the stream holds
};

// Buffer row of the k-th stored row.
inline int DestRow(const TBMPLayout& l, int64_t k) { return int(l.topDown ? k : l.height - 1 - k); }

// Zeros buffer rows fromRow up to, but not including, toRow.
void ClearRows(TPxBitmap& bitmap, int fromRow, int toRow) {
  for (int y = fromRow; y < toRow; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));
}

// Length of the run of 1-bits that starts at the lowest set bit.
int MaskRunLength(uint32_t mask) {
  // Only the first run counts: 0x03E0 shifts down to 0x1F, which gives 5.
  if (mask == 0) return 0;
  mask >>= std::countr_zero(mask);
  return std::countr_one(mask);
}

uint8_t ShiftByte(uint32_t v, int right) {
  // Shifts of 32 bits or more would be undefined behaviour in C++, so they yield 0.
  if (right >= 32 || right <= -32) return 0;
  return uint8_t((right >= 0 ? v >> right : v << -right) & 0xFF);
}

// The 16-bit mapping: red and green are shifted so that their top bit lands
// on bit 7; blue comes from the low byte shifted up. The vacated low bits
// stay 0 (a 5-bit 31 becomes 248).
std::vector<TRGB> Build16BitTable(const uint32_t masks[3]) {
  // Assumes red, green and blue are contiguous runs in that order from the top. For 5-6-5, red
  // shifts right by 6+5-3 = 8, green by 5-2 = 3 and blue left by 3, so 0x1F becomes 0xF8.
  const int r = MaskRunLength(masks[0]);
  const int g = MaskRunLength(masks[1]);
  const int b = MaskRunLength(masks[2]);
  // One entry for each possible 16-bit pixel value, so each pixel converts with a single table
  // lookup.
  std::vector<TRGB> table(65536);
  for (uint32_t p = 0; p < 65536; ++p) {
    table[p].r = ShiftByte(p & masks[0], g + b - (8 - r));
    table[p].g = ShiftByte(p & masks[1], b - (8 - g));
    table[p].b = ShiftByte((p & 0xFF) & (masks[2] & 0xFF), -(8 - b));
  }
  return table;
}

// Reads the stored rows in blocks into a work buffer and hands each row, or
// the part of it the stream still held, to `convert(k, row, bytes)`. Returns
// false when the stream ran short or the Aborting flag was set; the rows
// never reached are cleared.
template <typename Convert>
bool PumpRows(TStream& stream, TPxBitmap& bitmap, const TBMPLayout& l, uint64_t stride,
              TProgressRec& progress, Convert&& convert) {
  // At least one row per block, even when a single row is longer than kBlockBytes.
  const int64_t rowsPerBlock = std::max<int64_t>(1, kBlockBytes / int64_t(stride));
  // The buffer is never larger than the image: a 10-row image with a 100-byte stride gets 1000
  // bytes.
  std::vector<uint8_t> block(size_t(std::min<int64_t>(rowsPerBlock, l.height) * int64_t(stride)));
  for (int64_t k = 0; k < l.height;) {
    if (progress.IsAborting()) return false;
    const int64_t rows = std::min(rowsPerBlock, l.height - k);
    const int64_t want = rows * int64_t(stride);
    // A negative result from Read is treated as nothing read.
    const int64_t got = std::max<int64_t>(0, stream.Read(block.data(), want));
    for (int64_t i = 0; i < rows; ++i) {
      progress.Report(int(double(k + i) * progress.per1));
      // The bytes of row i that this read actually delivered. A row cut in two is zeroed first, so
      // its undelivered pixels stay black.
      const int64_t have = std::min<int64_t>(int64_t(stride), got - i * int64_t(stride));
      if (have <= 0) break;
      if (have < int64_t(stride)) std::memset(bitmap.ScanLine(DestRow(l, k + i)), 0, size_t(bitmap.RowLen()));
      convert(k + i, block.data() + i * int64_t(stride), size_t(have));
    }
    if (got < want) {
      // Rows past the end of the stream hold zeros.
      for (int64_t j = k + got / int64_t(stride) + 1; j < l.height; ++j) {
        const int y = DestRow(l, j);
        std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));
      }
      // Returning false makes the caller report the pixel data as cut short.
      return false;
    }
    k += rows;
  }
  return true;
}

// 1- and 24-bit rows have the buffer's own layout: they are read straight
// into the buffer, several rows at a time when the buffer rows lie in file
// order in memory.
bool ReadDirect(TStream& stream, TPxBitmap& bitmap, const TBMPLayout& l, uint64_t stride,
                TProgressRec& progress) {
  const int64_t rowLen = bitmap.RowLen();
  // Only when a buffer row is exactly one stored row long and the stored rows follow each other in
  // memory can a single Read fill several rows.
  const bool contiguous =
      uint64_t(rowLen) == stride &&
      (l.height < 2 || bitmap.ScanLine(DestRow(l, 1)) == bitmap.ScanLine(DestRow(l, 0)) + rowLen);
  const int64_t rowsPerBlock = contiguous ? std::max<int64_t>(1, kBlockBytes / rowLen) : 1;
  for (int64_t k = 0; k < l.height;) {
    if (progress.IsAborting()) return false;
    progress.Report(int(double(k) * progress.per1));
    const int64_t rows = std::min(rowsPerBlock, l.height - k);
    uint8_t* dest = bitmap.ScanLine(DestRow(l, k));
    const int64_t want = rows * int64_t(stride);
    const int64_t got = std::max<int64_t>(0, stream.Read(dest, want));
    if (l.whiteBlackPalette) {
      // A (white, black) palette stores the picture inverted.
      for (int64_t i = 0; i < got; ++i) dest[i] = uint8_t(~dest[i]);
    }
    if (got < want) {
      // The rest of this block and every later row are zeroed before reporting the shortfall.
      std::memset(dest + got, 0, size_t(want - got));
      for (int64_t j = k + rows; j < l.height; ++j)
        std::memset(bitmap.ScanLine(DestRow(l, j)), 0, size_t(rowLen));
      return false;
    }
    k += rows;
  }
  return true;
}

bool ReadPixels(TStream& stream, TPxBitmap& bitmap, const TBMPLayout& l, bool native,
                TProgressRec& progress, std::unique_ptr<TPxMask>& alphaMask, bool skipAlpha,
                bool& decodedAll) {
  // Rows are padded to 4 bytes: a width of 3 at 24 bits gives (72 + 31) / 32 x 4 = 12 bytes.
  const uint64_t stride = BMPRowStride(uint64_t(l.width), uint64_t(l.bitCount));
  const int width = int(l.width);
  decodedAll = true;
  switch (l.bitCount) {
    case 1:
    case 24:
      // Truncation is reported through decodedAll. The true return only says that a decoding path
      // existed.
      decodedAll = ReadDirect(stream, bitmap, l, stride, progress);
      return true;
    case 4:
    case 8:
      if (l.compression == kRGB) {
        const int bits = l.bitCount;
        decodedAll = PumpRows(stream, bitmap, l, stride, progress,
                              [&](int64_t k, const uint8_t* src, size_t bytes) {
          uint8_t* dst = bitmap.ScanLine(DestRow(l, k));
          // A partial row converts only the pixels it fully holds: 3 bytes of a 4-bit row give 6
          // pixels.
          const int count = int(std::min<uint64_t>(uint64_t(width), bytes * 8 / uint64_t(bits)));
          if (bits == 8) {
            if (native) {
              std::memcpy(dst, src, size_t(count));
            } else {
              auto* rgb = reinterpret_cast<TRGB*>(dst);
              for (int x = 0; x < count; ++x) rgb[x] = l.lut[src[x]];
            }
          } else {
            for (int x = 0; x < count; ++x) {
              // The high nibble is the left pixel of each byte.
              const uint8_t index = (x & 1) == 0 ? uint8_t(src[x >> 1] >> 4) : uint8_t(src[x >> 1] & 15);
              if (native) {
                dst[x] = index;
              } else {
                reinterpret_cast<TRGB*>(dst)[x] = l.lut[index];
              }
            }
          }
        });
        return true;
      }
      {
        std::vector<uint8_t> data;
        try {
          // The recorded length can be large, so an allocation failure is caught and reported as
          // failure instead of escaping.
          data.resize(size_t(std::max<int64_t>(0, l.rleLength)));
        } catch (const std::bad_alloc&) {
          return false;
        }
        // The buffer shrinks to what the stream delivered, which the decoder then takes as the
        // whole run-length data.
        data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), int64_t(data.size())))));
        // Run-length data can skip pixels or end early, and the skipped pixels must read as 0, so
        // the whole buffer is cleared first.
        ClearRows(bitmap, 0, bitmap.Height());
        const TRLEPut put = [&](int storedRow, int x, std::span<const uint8_t> indexes) {
          uint8_t* dst = bitmap.ScanLine(DestRow(l, storedRow));
          if (native) {
            std::memcpy(dst + x, indexes.data(), indexes.size());
          } else {
            TRGB* colours = reinterpret_cast<TRGB*>(dst) + x;
            for (size_t i = 0; i < indexes.size(); ++i) colours[i] = l.lut[indexes[i]];
          }
        };
        const TRLEEnd end = l.bitCount == 8 ? DecodeBMPRLE8(data, width, int(l.height), progress, put)
                                            : DecodeBMPRLE4(data, width, int(l.height), progress, put);
        // Data that simply lacks its end-of-bitmap pair is accepted; data the
        // file was cut short of is a truncation.
        decodedAll = end != TRLEEnd::Aborted &&
                     !(end == TRLEEnd::DataUsedUp && (l.rleCutByStream || data.size() < size_t(l.rleLength)));
        return true;
      }
    case 16: {
      // Built anew for each image from its masks, whether those came from the header or are the
      // 5-5-5 default.
      const std::vector<TRGB> table = Build16BitTable(l.masks);
      decodedAll = PumpRows(stream, bitmap, l, stride, progress, [&](int64_t k, const uint8_t* src, size_t bytes) {
        auto* dst = reinterpret_cast<TRGB*>(bitmap.ScanLine(DestRow(l, k)));
        const int count = int(std::min<uint64_t>(uint64_t(width), bytes / 2));
        // Pixels are little-endian: the bytes 0x1F, 0x7C give the value 0x7C1F.
        for (int x = 0; x < count; ++x) dst[x] = table[src[2 * x] | (src[2 * x + 1] << 8)];
      });
      return true;
    }
    case 32: {
      TPxMask* mask = nullptr;
      if (!skipAlpha) {
        // Reuses the caller's mask when there is one, so AllocateBits resizes it to this image.
        if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
        // Zero-filled: pixels the stream never delivers stay transparent.
        if (!alphaMask->AllocateBits(width, int(l.height), 8)) return false;
        mask = alphaMask.get();
      }
      bool allZero = true, allOpaque = true;
      decodedAll = PumpRows(stream, bitmap, l, stride, progress, [&](int64_t k, const uint8_t* src, size_t bytes) {
        const int y = DestRow(l, k);
        auto* dst = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
        const int count = int(std::min<uint64_t>(uint64_t(width), bytes / 4));
        for (int x = 0; x < count; ++x) {
          // Stored order is blue, green, red, then the alpha byte.
          dst[x].b = src[4 * x];
          dst[x].g = src[4 * x + 1];
          dst[x].r = src[4 * x + 2];
        }
        if (mask != nullptr) {
          uint8_t* alpha = mask->ScanLine(y);
          for (int x = 0; x < count; ++x) {
            const uint8_t a = src[4 * x + 3];
            alpha[x] = a;
            // Both flags cover only the pixels actually delivered. When nothing was delivered,
            // both stay true and the mask is dropped.
            allZero &= a == 0;
            allOpaque &= a == 255;
          }
          // Pixels of a partial row get alpha 0, matching the zeroed colour.
          if (count < width) std::memset(alpha + count, 0, size_t(width - count));
        }
      });
      if (mask != nullptr) {
        if (allZero || allOpaque) {
          // A uniform alpha channel carries no information, so the caller gets an empty mask
          // pointer.
          alphaMask.reset();
        } else {
          mask->SyncRect();
          mask->SyncFull();
        }
      }
      return true;
    }
    default:
      // The bit count has no pixel path. ReadBMPStream checks HasPixelPath beforehand, so this
      // mostly guards against new cases.
      return false;
  }
}

// Whether the bit count and compression have a decoding path.
bool HasPixelPath(int bitCount, uint32_t compression) {
  switch (bitCount) {
    case 1: return compression == kRGB;
    case 4: return compression == kRGB || compression == kRLE4;
    case 8: return compression == kRGB || compression == kRLE8;
    case 16:
    case 24: return compression == kRGB || compression == kBitFields;
    case 32: return compression == kRGB || compression == kBitFields || compression == kAlphaBitFields;
    default: return false;
  }
}

}  // namespace

int BMPDpiFromPelsPerMeter(int32_t pelsPerMeter) {
  // std::nearbyint follows the current rounding mode, ties to even by default: 2835 / 100 x 2.54 =
  // 72.009 gives 72.
  return int(std::nearbyint(double(pelsPerMeter) / 100.0 * 2.54));
}

// std::lround rounds halves away from zero: 96 / 2.54 x 100 = 3779.5 gives 3780.
int32_t BMPPelsPerMeterFromDpi(int dpi) { return int32_t(std::lround(double(dpi) / 2.54 * 100.0)); }

int BitsForColorCount(uint32_t count) {
  int n = 0;
  while (n < 32 && (uint64_t(1) << n) < count) ++n;
  return n;
}

// Computed in 64 bits so large widths cannot overflow: width 1 at 1 bit still takes 4 bytes.
uint64_t BMPRowStride(uint64_t width, uint64_t bitCount) { return (width * bitCount + 31) / 32 * 4; }

TBMPInfoHeader ParseBMPInfoHeader(const uint8_t* bytes40) {
  // Reads sequentially, so the fields must be read in header order.
  TByteReader in({bytes40, 40});
  TBMPInfoHeader h;
  h.biSize = in.U32LE();
  h.biWidth = in.I32LE();
  h.biHeight = in.I32LE();
  h.biPlanes = in.U16LE();
  h.biBitCount = in.U16LE();
  h.biCompression = in.U32LE();
  h.biSizeImage = in.U32LE();
  h.biXPelsPerMeter = in.I32LE();
  h.biYPelsPerMeter = in.I32LE();
  h.biClrUsed = in.U32LE();
  h.biClrImportant = in.U32LE();
  return h;
}

void StoreBMPInfoHeader(const TBMPInfoHeader& h, uint8_t* b) {
  // Stores the low byte first (little-endian), matching ParseBMPInfoHeader.
  auto put16 = [&](int at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](int at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  put32(0, h.biSize);
  // The cast keeps the two's-complement bits, so a negative (top-down) height survives the round
  // trip.
  put32(4, uint32_t(h.biWidth));
  put32(8, uint32_t(h.biHeight));
  put16(12, h.biPlanes);
  put16(14, h.biBitCount);
  put32(16, h.biCompression);
  put32(20, h.biSizeImage);
  put32(24, uint32_t(h.biXPelsPerMeter));
  put32(28, uint32_t(h.biYPelsPerMeter));
  put32(32, h.biClrUsed);
  put32(36, h.biClrImportant);
}

void ReadBMPStream(TStream& stream, TPxBitmap& bitmap, int64_t size, TIOParamsVals& p, TProgressRec& progress,
                   const TBMPReadOptions& options, std::unique_ptr<TPxMask>& alphaMask) {
  const bool preview = options.Preview, skipAlpha = options.SkipAlpha;
  // The file header's pixel offset and the recorded size are counted from this position.
  const int64_t start = stream.Position();
  const int64_t streamSize = stream.Size();
  uint32_t pixelOffset = 0;
  if (options.NoFileHeader || p.fIsResource) {
    // With no file header and no given size, the whole stream's size stands in for the bitmap
    // size.
    if (size <= 0) size = streamSize;
  } else {
    uint8_t fh[14];
    // Whether the error is truncation or corruption depends on whether 14 bytes were even present.
    if (!stream.ReadExact(fh, 14) || fh[0] != 'B' || fh[1] != 'M') {
      if (streamSize - start < 14)
        progress.Fail(iosTruncated,
                      "BMP file header needs 14 bytes; " + std::to_string(streamSize - start) + " are present");
      else
        progress.Fail(iosCorrupt,
                      "BMP signature is " + std::to_string(fh[0]) + "," + std::to_string(fh[1]) + ", not \"BM\"");
      return;
    }
    TByteReader in({fh, 14});
    // Skips the signature, and below the 4 reserved bytes before the pixel offset.
    in.Skip(2);
    const uint32_t fileSize = in.U32LE();
    in.Skip(4);
    pixelOffset = in.U32LE();
    // The header's file size is used only when the caller gave no size, and a 0 there is ignored.
    if (size <= 0 && fileSize != 0) size = fileSize;
  }

  // The info header: 12 bytes for OS/2 version 1, otherwise the Windows
  // layout of which at most 64 bytes are looked at.
  const int64_t infoStart = stream.Position();
  // Only peeks at the size field. The position is set back to infoStart before the header itself
  // is read.
  uint8_t hs[4];
  if (!stream.ReadExact(hs, 4)) {
    progress.Fail(iosTruncated, "BMP info header missing: the data ends at byte " + std::to_string(streamSize));
    return;
  }
  const uint32_t headerSize = uint32_t(hs[0]) | uint32_t(hs[1]) << 8 | uint32_t(hs[2]) << 16 | uint32_t(hs[3]) << 24;
  // The declared header must fit in what remains of the stream, for example 40 bytes with only 30
  // left fails as truncated.
  if (headerSize < 12 || int64_t(headerSize) > streamSize - infoStart) {
    if (headerSize < 12)
      progress.Fail(iosCorrupt, "BMP info header size " + std::to_string(headerSize) + " is below 12");
    else
      progress.Fail(iosTruncated, "BMP info header declares " + std::to_string(headerSize) + " bytes; " +
                                      std::to_string(streamSize - infoStart) + " are left");
    return;
  }
  stream.SetPosition(infoStart);
  // Clears any colour map left from an earlier read before a new one is set.
  p.FreeColorMap();

  TBMPLayout l;
  int paletteCount = 0;
  int paletteEntryBytes = 4;
  uint32_t sizeImage = 0;
  uint8_t ih[64] = {};
  // The OS/2 version 1 layout has 16-bit width and height at offsets 4 and 6, the bit count at 10
  // and no resolution fields. Its height is unsigned, so it is never top-down.
  if (headerSize == 12) {
    if (!stream.ReadExact(ih, 12)) {
      progress.Fail(iosTruncated, "BMP info header of 12 bytes ends early");
      return;
    }
    p.fBMP_Version = ioBMP_BMOS2V1;
    l.width = ih[4] | ih[5] << 8;
    l.height = ih[6] | ih[7] << 8;
    l.bitCount = ih[10] | ih[11] << 8;
    p.SetDpi(DefaultDpi(), DefaultDpi());
    paletteEntryBytes = 3;
    if (l.bitCount <= 8) paletteCount = 1 << l.bitCount;
  } else {
    // At most 64 bytes are parsed, and the stream then skips to the header's end whatever its
    // declared size.
    const uint32_t want = std::min<uint32_t>(64, headerSize);
    if (!stream.ReadExact(ih, want)) {
      progress.Fail(iosTruncated, "BMP info header of " + std::to_string(want) + " bytes ends early");
      return;
    }
    stream.SetPosition(infoStart + headerSize);
    // Headers of sizes other than 40 and 64 are all recorded as ioBMP_BM.
    p.fBMP_Version = headerSize == 40 ? ioBMP_BM3 : headerSize == 64 ? ioBMP_BMOS2V2 : ioBMP_BM;
    const TBMPInfoHeader h = ParseBMPInfoHeader(ih);
    l.width = h.biWidth;
    l.height = h.biHeight;
    if (l.height < 0) {
      l.height = -l.height;
      l.topDown = true;
    }
    l.bitCount = h.biBitCount;
    l.compression = h.biCompression;
    sizeImage = h.biSizeImage;
    int dpiX = BMPDpiFromPelsPerMeter(h.biXPelsPerMeter);
    int dpiY = BMPDpiFromPelsPerMeter(h.biYPelsPerMeter);
    // A resolution of 0 pels per metre falls back to the default dpi.
    p.SetDpi(dpiX != 0 ? dpiX : DefaultDpi(), dpiY != 0 ? dpiY : DefaultDpi());
    // A colour count above 256 is ignored. With 8 bits and a count of 0, 256 entries are read;
    // with 24 bits and 0, no palette is read.
    const uint32_t used = h.biClrUsed > 256 ? 0 : h.biClrUsed;
    paletteCount = used != 0 ? int(used) : l.bitCount <= 8 ? 1 << l.bitCount : 0;
    if (l.compression == kBitFields || l.compression == kAlphaBitFields) {
      // The masks sit at offsets 40-51 of the header: inside a larger header,
      // or in the 12 bytes that follow a 40-byte one.
      if (headerSize < 52) {
        // Reads the masks from past the end of a short header, then restores the position so the
        // palette read starts just after the header.
        const int64_t here = stream.Position();
        stream.SetPosition(infoStart + 40);
        stream.Read(ih + 40, 12);
        stream.SetPosition(here);
      }
      TByteReader m({ih + 40, 12});
      for (uint32_t& mask : l.masks) mask = m.U32LE();
    }
  }

  // The palette, in one read.
  if (paletteCount > 0) {
    // 1024 bytes hold the largest palette: 256 entries of 4 bytes.
    uint8_t raw[1024];
    const int64_t got = std::max<int64_t>(0, stream.Read(raw, int64_t(paletteCount) * paletteEntryBytes));
    // A palette cut short keeps only its whole entries, and the rest of the lookup table stays
    // black.
    const int entries = int(got / paletteEntryBytes);
    std::vector<TRGB> map(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i) {
      const uint8_t* e = raw + i * paletteEntryBytes;
      map[size_t(i)] = TRGB{e[0], e[1], e[2]};
      l.lut[size_t(i)] = map[size_t(i)];
    }
    p.SetColorMap(map.data(), entries);
    // Only this exact two-entry palette triggers the inverted 1-bit read.
    l.whiteBlackPalette = entries == 2 && map[0] == MakeTRGB(255, 255, 255) && map[1] == MakeTRGB(0, 0, 0);
  }

  p.SetImageCount(1);
  // Alpha-bitfield data leaves fBMP_Compression as it was.
  if (l.compression == kRGB || l.compression == kBitFields) p.fBMP_Compression = ioBMP_UNCOMPRESSED;
  if (l.compression == kRLE8 || l.compression == kRLE4) p.fBMP_Compression = ioBMP_RLE;
  // Without a file header pixelOffset is 0, so the pixel data is read right after the palette.
  if (pixelOffset != 0) stream.SetPosition(start + int64_t(pixelOffset));

  // Run-length data: what the recorded sizes promise, but never more than
  // the stream still holds.
  const int64_t dataStart = stream.Position();
  // A known size leaves the bytes from the data start to the bitmap's end: a size of 1000 with
  // data at byte 118 gives 882. Otherwise biSizeImage is used, which is 0 for OS/2 version 1.
  l.rleLength = size >= 1 ? size - (dataStart - start) : int64_t(sizeImage);
  const int64_t available = std::max<int64_t>(0, streamSize - dataStart);
  if (l.rleLength > available) {
    l.rleLength = available;
    l.rleCutByStream = true;
  }

  // The dimensions are clamped into int range for the parameter fields. The checks below still use
  // the unclamped values.
  p.fWidth = p.fOriginalWidth = int(std::clamp<int64_t>(l.width, INT32_MIN, INT32_MAX));
  p.fHeight = p.fOriginalHeight = int(std::min<int64_t>(l.height, INT32_MAX));
  switch (l.bitCount) {
    case 1: p.fBitsPerSample = 1; p.fSamplesPerPixel = 1; break;
    case 4: p.fBitsPerSample = 4; p.fSamplesPerPixel = 1; break;
    case 8: p.fBitsPerSample = 8; p.fSamplesPerPixel = 1; break;
    case 16: p.fBitsPerSample = 5; p.fSamplesPerPixel = 3; break;
    case 24: p.fBitsPerSample = 8; p.fSamplesPerPixel = 3; break;
    case 32: p.fBitsPerSample = 8; p.fSamplesPerPixel = 4; break;
    default: break;
  }
  // A preview or a zero dimension stops here, with the parameters filled in and no bitmap
  // allocated.
  if (preview || l.width == 0 || l.height == 0) return;

  if (!HasPixelPath(l.bitCount, l.compression)) {
    progress.Fail(iosUnsupported, "BMP bit count " + std::to_string(l.bitCount) + " with compression " +
                                      std::to_string(l.compression) + " is not supported");
    return;
  }
  // A negative width is refused here. Heights are already positive.
  if (l.width < 0 || !ImageSizeAcceptable(l.width, l.height)) {
    progress.Fail(iosCorrupt,
                  "BMP size " + std::to_string(l.width) + " x " + std::to_string(l.height) + " is not allowed");
    return;
  }
  // A declared image the stream cannot come near to holding is refused
  // before anything is allocated.
  const uint64_t stride = BMPRowStride(uint64_t(l.width), uint64_t(l.bitCount));
  const bool rle = l.compression == kRLE8 || l.compression == kRLE4;
  // Run-length data can compress far below its pixel count, so it is judged against the pixel
  // count with a 4096 ratio. Raw data is judged against the stored byte count with a ratio of 64.
  // An overflowing product is refused.
  const auto declared = rle ? CheckedMul(uint64_t(l.width), uint64_t(l.height)) : CheckedMul(stride, uint64_t(l.height));
  const uint64_t ratio = rle ? 4096 : 64;
  if (!declared || !DeclaredSizePlausible(*declared, uint64_t(available), ratio, 64 * ratio)) {
    progress.Fail(iosTruncated, "BMP declares " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                                    " pixels; " + std::to_string(available) + " bytes of pixel data are present");
    return;
  }

  // Only 4- and 8-bit images keep their indexes, and only when the caller asked for native pixel
  // formats.
  const bool native = p.IsNativePixelFormat && (l.bitCount == 4 || l.bitCount == 8);
  const TPxPixelFormat format = l.bitCount == 1 ? px1g : native ? px8p : px24RGB;
  if (!bitmap.Allocate(int(l.width), int(l.height), format)) {
    progress.Fail(iosTooLarge, "BMP image of " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                                   " pixels cannot be allocated");
    return;
  }
  if (native) {
    // All 256 slots are written, so indexes past the colour map show black. The used count follows
    // the bit count, not the colour map length.
    for (int i = 0; i < 256; ++i) bitmap.SetPaletteColor(i, l.lut[size_t(i)]);
    bitmap.SetPaletteUsed(l.bitCount == 4 ? 16 : 256);
  }
  // Progress per row in percent, for example 0.5 for a 200-row image.
  progress.per1 = 100.0 / double(l.height);
  bool decodedAll = true;
  // Any failed pixel path, whether from allocation or from data cut short, is reported as
  // truncation.
  if (!ReadPixels(stream, bitmap, l, native, progress, alphaMask, skipAlpha, decodedAll) || !decodedAll)
    progress.Fail(iosTruncated, "BMP pixel data for " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                                    " pixels ends early (" + std::to_string(available) + " bytes present)");
}

}  // namespace glassmere
