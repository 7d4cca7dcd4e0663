// The bitmap writer: header layout by fBMP_Version, bit count by the
// parameter record, palettes, run-length coding and alpha.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/endian.h"
#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_palette.h"
#include "codecs/bmp/bmp_rle.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {


// Bit depth comes from the parameter record first: 1 or 4 bits per sample keep that depth, one
// sample per pixel gives 8, and anything else gives 24, or 32 when the bitmap has an alpha
// channel.
int ChooseBitCount(const TPxBitmap& bitmap, const TIOParamsVals& p) {
  if (p.fBitsPerSample == 1) return 1;
  if (p.fBitsPerSample == 4) return 4;
  if (p.fSamplesPerPixel == 1) return 8;
  return bitmap.HasAlphaChannel() ? 32 : 24;
}

}  // namespace

// Every failure ends in progress.Abort(). The run-length path encodes all rows into memory before
// the header is written, because the header holds the total size.
void WriteBMPStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& p, TProgressRec& progress) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (bitmap.IsEmpty() || width <= 0 || height <= 0) {
    progress.Abort();
    return;
  }
  const bool os2v1 = p.fBMP_Version == ioBMP_BMOS2V1;
  // OS/2 version 1 uses the 12-byte core header, OS/2 version 2 a 64-byte header, and every other
  // version the 40-byte info header, whose width and height the core header keeps in 16-bit
  // fields.
  const uint32_t infoSize = os2v1 ? 12 : p.fBMP_Version == ioBMP_BMOS2V2 ? 64 : 40;
  if (os2v1 && (width > 0xFFFF || height > 0xFFFF)) {
    progress.Abort();
    return;
  }
  const int bitCount = ChooseBitCount(bitmap, p);

  // Indexed output: the palette and one index per pixel, built row by row.
  TBMPPaletteMap palette;
  // The palette gets at most 1 << bitCount entries, e.g. 16 at 4 bits; a false return from
  // BuildBMPPalette aborts.
  if (bitCount <= 8 && !BuildBMPPalette(bitmap, 1 << bitCount, palette)) {
    progress.Abort();
    return;
  }
  // Run-length coding applies only outside OS/2 version 1 and only at 4 or 8 bits; other requests
  // fall back to uncompressed rows.
  const bool rle = !os2v1 && p.fBMP_Compression == ioBMP_RLE && (bitCount == 4 || bitCount == 8);
  const uint64_t stride64 = BMPRowStride(uint64_t(width), uint64_t(bitCount));
  const auto imageBytes = CheckedMul(stride64, uint64_t(height));
  // The 2048-byte margin covers headers and palette, whose largest sum is 14 + 64 + 256 x 4 =
  // 1102, so the file size still fits 32 bits.
  if (!imageBytes || *imageBytes > 0xFFFFFFFFull - 2048) {
    progress.Abort();
    return;
  }
  const size_t stride = size_t(stride64);
  const uint32_t paletteEntries = bitCount <= 8 ? 1u << bitCount : 0;
  // OS/2 version 1 entries take 3 bytes, the others 4; 8 bits with the 40-byte header give a pixel
  // offset of 14 + 40 + 1024 = 1078.
  const uint32_t paletteBytes = paletteEntries * (os2v1 ? 3 : 4);
  const uint32_t pixelOffset = 14 + infoSize + paletteBytes;

  // Without an alpha channel here the fourth byte of each 32-bit pixel is written as 255.
  const TPxBitmap* alpha = bitCount == 32 && p.fBMP_HandleTransparency ? bitmap.AlphaChannelIfAny() : nullptr;
  std::vector<uint8_t> indexes(bitCount <= 8 ? size_t(width) : 0);
  // One stored row (bottom row first) in the file's layout.
  std::vector<uint8_t> row(stride);
  auto makeRow = [&](int y) {
    // Clearing comes first because 1- and 4-bit pixels are ORed in and the row's padding bytes
    // must stay zero.
    std::fill(row.begin(), row.end(), 0);
    if (bitCount <= 8) {
      MapBMPRow(bitmap, y, palette, indexes.data());
      if (bitCount == 8) {
        std::memcpy(row.data(), indexes.data(), size_t(width));
      } else {
        // At 4 bits even columns take the high nibble of byte x / 2; at 1 bit column x sets bit 7
        // - (x & 7) of byte x / 8, e.g. x = 5 shifts by 2 into byte 0.
        for (int x = 0; x < width; ++x) row[size_t(x) >> (bitCount == 4 ? 1 : 3)] |=
            bitCount == 4 ? uint8_t(indexes[size_t(x)] << ((x & 1) == 0 ? 4 : 0))
                          : uint8_t(indexes[size_t(x)] << (7 - (x & 7)));
      }
      return;
    }
    const int bpp = bitCount / 8;
    if (bitmap.PixelFormat() == px24RGB) {
      const auto* src = reinterpret_cast<const TRGB*>(bitmap.ScanLine(y));
      if (bpp == 3) {
        std::memcpy(row.data(), src, size_t(width) * 3);
      } else {
        for (int x = 0; x < width; ++x) std::memcpy(&row[size_t(x) * 4], &src[x], 3);
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const TRGB c = bitmap.GetPixelRGB(x, y);
        std::memcpy(&row[size_t(x) * size_t(bpp)], &c, 3);
      }
    }
    if (bpp == 4) {
      const uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
      for (int x = 0; x < width; ++x) row[size_t(x) * 4 + 3] = a != nullptr ? a[x] : 255;
    }
  };

  // Each finished row adds per1 percent, e.g. 0.5 for a 200-row image.
  progress.per1 = 100.0 / double(height);
  std::vector<uint8_t> rleData;
  if (rle) {
    for (int k = 0; k < height; ++k) {
      if (progress.IsAborting()) return;
      // Stored rows run bottom first: k = 0 maps bitmap row height - 1.
      MapBMPRow(bitmap, height - 1 - k, palette, indexes.data());
      if (bitCount == 8) {
        EncodeBMPRLE8Row(indexes, rleData);
      } else {
        EncodeBMPRLE4Row(indexes, rleData);
      }
    }
    // The last end of line becomes the end of bitmap.
    rleData.back() = 1;
    // The encoded data plus the pixel offset must still fit the 32-bit file size.
    if (rleData.size() > 0xFFFFFFFFull - pixelOffset) {
      progress.Abort();
      return;
    }
  }
  const uint64_t dataBytes = rle ? rleData.size() : *imageBytes;

  std::vector<uint8_t> head(pixelOffset, 0);
  head[0] = 'B';
  head[1] = 'M';
  StoreLE32(&head[2], uint32_t(pixelOffset + dataBytes));
  StoreLE32(&head[10], pixelOffset);
  uint8_t* info = &head[14];
  if (os2v1) {
    StoreLE32(info, 12);
    StoreLE16(info + 4, uint32_t(width));
    StoreLE16(info + 6, uint32_t(height));
    StoreLE16(info + 8, 1);
    StoreLE16(info + 10, uint32_t(bitCount));
  } else {
    TBMPInfoHeader h;
    h.biSize = infoSize;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = uint16_t(bitCount);
    h.biCompression = rle ? (bitCount == 8 ? 1u : 2u) : 0u;
    h.biSizeImage = uint32_t(dataBytes);
    h.biXPelsPerMeter = BMPPelsPerMeterFromDpi(p.fDpiX);
    h.biYPelsPerMeter = BMPPelsPerMeterFromDpi(p.fDpiY);
    h.biClrUsed = paletteEntries;
    StoreBMPInfoHeader(h, info);
  }
  uint8_t* pal = info + infoSize;
  for (uint32_t i = 0; i < paletteEntries; ++i) {
    // Slots past the palette's colours are written as zeroed TRGB values; the fourth byte of each
    // entry stays 0 from head's initialisation.
    const TRGB c = i < palette.colors.size() ? palette.colors[i] : TRGB{};
    uint8_t* e = pal + i * (os2v1 ? 3 : 4);
    e[0] = c.b;
    e[1] = c.g;
    e[2] = c.r;
  }
  if (!stream.WriteExact(head.data(), int64_t(head.size()))) {
    progress.Abort();
    return;
  }
  if (rle) {
    if (!stream.WriteExact(rleData.data(), int64_t(rleData.size()))) progress.Abort();
    // Progress reaches 100 even after a failed write; the failure is carried by the Abort call.
    progress.Report(100);
    return;
  }

  // Uncompressed rows, bottom row first. Rows of a px24RGB image that lie in
  // file order in memory go out in large blocks without a copy.
  const bool direct = bitCount == 24 && bitmap.PixelFormat() == px24RGB && size_t(bitmap.RowLen()) == stride &&
                      (height < 2 || bitmap.ScanLine(height - 2) == bitmap.ScanLine(height - 1) + stride);
  // Blocks hold about 1 MiB of rows, e.g. 349 rows at a stride of 3000, and at least one row when
  // a single row is larger.
  const int rowsPerBlock = direct ? std::max<int>(1, int((1u << 20) / stride)) : 1;
  for (int k = 0; k < height;) {
    if (progress.IsAborting()) return;
    progress.Report(int(double(k) * progress.per1));
    const int y = height - 1 - k;
    bool ok;
    int rows = 1;
    if (direct) {
      rows = std::min(rowsPerBlock, height - k);
      // Reads rows x stride bytes onward from bitmap row y, the lowest row of the block, relying
      // on the memory order tested for direct.
      ok = stream.WriteExact(bitmap.ScanLine(y), int64_t(stride) * rows);
    } else {
      makeRow(y);
      ok = stream.WriteExact(row.data(), int64_t(stride));
    }
    if (!ok) {
      progress.Abort();
      return;
    }
    k += rows;
  }
}

}  // namespace glassmere
