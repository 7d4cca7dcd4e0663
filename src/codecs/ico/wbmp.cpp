// Wireless bitmaps (type 0): reader, writer and content test.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/ico/ico.h"

namespace glassmere {

namespace {

// A multi-byte integer: up to 4 bytes of 7 bits each, a set high bit
// meaning another byte follows. False when the stream ends inside it.
bool ReadMultiByte(TStream& s, uint32_t& value) {
  // Each byte shifts the value up 7 bits. The loop stops at the first byte with a clear high bit,
  // and a fourth byte ends it regardless, so at most 28 bits are read.
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!s.ReadExact(&b, 1)) return false;
    value = (value << 7) + (b & 0x7F);
    if ((b & 0x80) == 0) break;
  }
  return true;
}

// Writes the inverse of ReadMultiByte: 7-bit groups are collected low first, then emitted high
// first with the continuation bit set on all but the last. For 300 the groups are 44 and 2, giving
// bytes 0x82 and 0x2C. Five groups cover all 32 bits.
void WriteMultiByte(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 0) {
    --n;
    out.push_back(uint8_t(groups[n] | (n > 0 ? 0x80 : 0)));
  }
}

// Holds the four multi-byte header values in the order ReadHeader reads them; fields are
// zero-initialized, so a field whose read never starts stays 0.
struct TWBMPHeader {
  uint32_t type = 0, fixed = 0, width = 0, height = 0;
};

bool ReadHeader(TStream& s, TWBMPHeader& h) {
  if (!ReadMultiByte(s, h.type) || !ReadMultiByte(s, h.fixed) || !ReadMultiByte(s, h.width) ||
      !ReadMultiByte(s, h.height))
    return false;
  // Only the low 8 bits of each value count.
  h.type &= 0xFF;
  h.fixed &= 0xFF;
  // A width written as 300 therefore reads back as 44.
  h.width &= 0xFF;
  h.height &= 0xFF;
  return true;
}

}  // namespace

void ReadWBMPStream(TStream& s, TPxBitmap& bitmap, TIOParamsVals& p, const TReadOptions& options,
                    TProgressRec& progress) {
  const bool preview = options.Preview;
  TWBMPHeader h;
  if (!ReadHeader(s, h) || h.type != 0 || h.fixed != 0 || h.width == 0 || h.height == 0) {
    progress.Fail(h.width == 0 || h.height == 0 || h.type != 0 || h.fixed != 0 ? iosCorrupt : iosTruncated,
                  "WBMP header: type " + std::to_string(h.type) + ", fixed header " + std::to_string(h.fixed) +
                      ", size " + std::to_string(h.width) + " x " + std::to_string(h.height));
    return;
  }
  p.fBitsPerSample = 1;
  p.fSamplesPerPixel = 1;
  p.fWidth = p.fOriginalWidth = int(h.width);
  p.fHeight = p.fOriginalHeight = int(h.height);
  p.SetDpi(DefaultDpi(), DefaultDpi());
  p.FreeColorMap();
  // A preview stops here, after the size and 1-bit gray format are recorded, without allocating or
  // reading any pixels.
  if (preview) return;
  progress.per1 = 100.0 / double(h.height);
  if (!bitmap.Allocate(int(h.width), int(h.height), px1g)) {
    progress.Fail(iosTooLarge, "WBMP image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                   " pixels cannot be allocated");
    return;
  }
  // Each row packs 8 pixels to a byte and is padded to a whole byte (width 10 gives 2 bytes); it
  // is read straight into the px1g scan line.
  const int64_t rowBytes = (h.width + 7) / 8;
  for (int y = 0; y < int(h.height); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    // A negative result from Read counts as zero bytes.
    const int64_t got = std::max<int64_t>(0, s.Read(row, rowBytes));
    if (got < rowBytes) {
      // Rows the stream never delivered stay black.
      std::memset(row + got, 0, size_t(bitmap.RowLen() - got));
      for (int j = y + 1; j < int(h.height); ++j) std::memset(bitmap.ScanLine(j), 0, size_t(bitmap.RowLen()));
      progress.Fail(iosTruncated, "WBMP data ends in row " + std::to_string(y) + " of " + std::to_string(h.height));
      return;
    }
    progress.Report(int(y * progress.per1));
  }
}

bool TestWBMPStream(TStream& s) {
  // The header must parse and the stream must still hold at least height rows of packed bytes; the
  // position goes back to start either way, so a following reader sees the whole file.
  const int64_t start = s.Position();
  TWBMPHeader h;
  const bool ok = ReadHeader(s, h) && h.type == 0 && h.fixed == 0 && h.width != 0 && h.height != 0 &&
                  s.Size() - s.Position() >= int64_t((h.width + 7) / 8) * h.height;
  s.SetPosition(start);
  return ok;
}

void WriteWBMPStream(TStream& s, const TPxBitmap& bitmap, TIOParamsVals& p, TProgressRec& progress) {
  (void)p;
  const int srcW = bitmap.Width(), srcH = bitmap.Height();
  if (bitmap.IsEmpty() || srcW <= 0 || srcH <= 0) {
    progress.Abort();
    return;
  }
  // The reader keeps only the low 8 bits of each side, so a larger image is
  // scaled down, nearest pixel, to fit 255 x 255 with its aspect ratio.
  int w = srcW, h = srcH;
  if (w > 255 || h > 255) {
    if (w >= h) {
      // For example, 600 x 300 becomes 255 x 127 (300 * 255 / 600, truncated); max keeps a very
      // thin image from shrinking to a side of 0.
      h = std::max(1, int(int64_t(h) * 255 / w));
      w = 255;
    } else {
      w = std::max(1, int(int64_t(w) * 255 / h));
      h = 255;
    }
  }
  // The two leading zero bytes are the type and fixed-header fields, each written as a one-byte
  // multi-byte integer.
  std::vector<uint8_t> out = {0, 0};
  WriteMultiByte(out, uint32_t(w));
  WriteMultiByte(out, uint32_t(h));
  const size_t rowBytes = size_t(w + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  progress.per1 = 100.0 / double(h);
  for (int y = 0; y < h; ++y) {
    // Everything is buffered in out, so stopping here writes nothing to the stream.
    if (progress.IsAborting()) return;
    std::fill(row.begin(), row.end(), 0);
    // Source coordinates come from integer division, so without scaling sy = y and sx = x.
    const int sy = int(int64_t(y) * srcH / h);
    for (int x = 0; x < w; ++x) {
      const int sx = int(int64_t(x) * srcW / w);
      // A set bit means white: px1g pixels are copied as they are, and other formats are white
      // when their gray value is at least 128.
      const bool white = bitmap.PixelFormat() == px1g ? bitmap.Pixel1g(sx, sy)
                                                      : TRGBToGray(bitmap.GetPixelRGB(sx, sy)) >= 128;
      if (white) row[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    out.insert(out.end(), row.begin(), row.end());
    progress.Report(int(y * progress.per1));
  }
  if (!s.WriteExact(out.data(), int64_t(out.size()))) progress.Abort();
}

}  // namespace glassmere
