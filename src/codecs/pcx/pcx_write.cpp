// PCX writer and its one-page DCX wrapper.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/endian.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_format.h"

namespace glassmere {

namespace {

using namespace pcx;

// How the image goes into the file.
struct TPCXLayout {
  int bits = 8;
  int planes = 1;
  bool palette256 = false;  // the 256-colour palette follows the image
};

TPCXLayout LayoutFor(TPxPixelFormat format) {
  switch (format) {
    case px1g: return {1, 1, false};
    case px8p:
    case px8g: return {8, 1, true};
    default: return {8, 3, false};
  }
}

// The written version: the record's when it is a PCX version and the
// layout exists in it; the 256-colour palette and three planes need 5.
uint8_t VersionFor(int requested, const TPCXLayout& layout) {
  if (layout.bits == 8) return 5;
  constexpr int kKnown[] = {0, 2, 3, 4, 5};
  return std::find(std::begin(kKnown), std::end(kKnown), requested) != std::end(kKnown) ? uint8_t(requested) : 5;
}

std::array<uint8_t, kHeaderSize> Header(const TPxBitmap& image, const TIOParamsVals& params,
                                        const TPCXLayout& layout, bool rle, int bytesPerLine) {
  std::array<uint8_t, kHeaderSize> h{};
  h[0] = kManufacturer;
  h[1] = VersionFor(params.fPCX_Version, layout);
  h[2] = rle ? 1 : 0;
  h[3] = uint8_t(layout.bits);
  StoreLE16(&h[8], unsigned(image.Width() - 1));
  StoreLE16(&h[10], unsigned(image.Height() - 1));
  StoreLE16(&h[12], unsigned(std::clamp(params.fDpiX, 0, 65535)));
  StoreLE16(&h[14], unsigned(std::clamp(params.fDpiY, 0, 65535)));
  // The 16-colour table: black and white for bilevel images (their pixel
  // values index it), zero otherwise.
  if (layout.bits == 1) std::memset(&h[16 + 3], 0xFF, 3);
  h[65] = uint8_t(layout.planes);
  StoreLE16(&h[66], unsigned(bytesPerLine));
  StoreLE16(&h[68], image.PixelFormat() == px8g ? 2 : 1);  // palette information: gray or colour
  return h;
}

// Appends one plane line run-length coded: runs of up to 63 equal bytes
// become a count byte (0xC0 | n) and the value; a single byte below 0xC0
// stands for itself. Runs stop at the end of the line.
void EncodeLine(const uint8_t* line, size_t count, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < kMaxRun && line[i + run] == line[i]) ++run;
    if (run > 1 || line[i] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
    out.push_back(line[i]);
    i += run;
  }
}

// The plane lines of row y, each bytesPerLine long (padding 0).
void PlaneLines(const TPxBitmap& image, int y, const TPCXLayout& layout, int bytesPerLine, uint8_t* out) {
  std::memset(out, 0, size_t(bytesPerLine) * size_t(layout.planes));
  const uint8_t* row = image.ScanLine(y);
  if (layout.planes == 1) {
    std::memcpy(out, row, size_t(image.UsedRowBytes()));
    return;
  }
  // Three planes: the red line, then green, then blue (px24RGB holds blue,
  // green, red).
  for (int x = 0; x < image.Width(); ++x)
    for (int p = 0; p < 3; ++p) out[size_t(p) * size_t(bytesPerLine) + size_t(x)] = row[3 * x + 2 - p];
}

void AppendPalette(const TPxBitmap& image, std::vector<uint8_t>& out) {
  out.push_back(kPaletteMarker);
  for (int i = 0; i < 256; ++i) {
    const TRGB c = image.PixelFormat() == px8g ? MakeTRGB(uint8_t(i), uint8_t(i), uint8_t(i)) : image.PaletteColor(i);
    out.insert(out.end(), {c.r, c.g, c.b});
  }
}

constexpr size_t kFlushBytes = 1 << 16;

// Hands the collected bytes to the stream; after the first short write
// nothing more is written.
bool Flush(TStream& stream, std::vector<uint8_t>& out, bool& failed) {
  failed = failed || !stream.WriteExact(out.data(), int64_t(out.size()));
  out.clear();
  return !failed;
}

void WritePCXImpl(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TProgressRec& progress) {
  const int w = bitmap.Width(), h = bitmap.Height();
  if (bitmap.IsEmpty() || w <= 0 || h <= 0) {
    progress.Fail(iosNoWriter, "PCX writer: the image is empty");
    return;
  }
  if (w > kMaxSide || h > kMaxSide) {
    progress.Fail(iosNoWriter, "PCX holds at most " + std::to_string(kMaxSide) + " x " + std::to_string(kMaxSide) +
                                   " pixels; this image is " + std::to_string(w) + " x " + std::to_string(h));
    return;
  }
  // PCX has no alpha: an alpha channel is left out. Formats without a
  // layout of their own are written as three planes of a px24RGB copy.
  const TPCXLayout layout = LayoutFor(bitmap.PixelFormat());
  std::optional<TPxBitmap> converted;
  const TPxBitmap* image = &bitmap;
  if (layout.planes == 3 && bitmap.PixelFormat() != px24RGB) {
    converted.emplace();
    converted->AssignImage(bitmap);
    converted->SetPixelFormat(px24RGB);
    image = &*converted;
  }
  const bool rle = params.fPCX_Compression == ioPCX_RLE;
  // Lines hold an even number of bytes.
  const int bytesPerLine = ((w * layout.bits + 7) / 8 + 1) & ~1;
  const auto header = Header(*image, params, layout, rle, bytesPerLine);
  std::vector<uint8_t> out(header.begin(), header.end());
  std::vector<uint8_t> lines(size_t(bytesPerLine) * size_t(layout.planes));
  bool failed = false;
  for (int y = 0; y < h; ++y) {
    PlaneLines(*image, y, layout, bytesPerLine, lines.data());
    if (rle) {
      for (int p = 0; p < layout.planes; ++p) EncodeLine(&lines[size_t(p) * size_t(bytesPerLine)], size_t(bytesPerLine), out);
    } else {
      out.insert(out.end(), lines.begin(), lines.end());
    }
    if (out.size() >= kFlushBytes && !Flush(stream, out, failed)) break;
    progress.Report(int(int64_t(y + 1) * 100 / h));
    if (progress.IsAborting()) return;
  }
  if (layout.palette256) AppendPalette(*image, out);
  if (!Flush(stream, out, failed)) progress.Fail(iosIOError, "PCX writer: short write");
}

}  // namespace

void WritePCX(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TProgressRec& progress) {
  try {
    WritePCXImpl(stream, bitmap, params, progress);
  } catch (const std::bad_alloc&) {
    progress.Fail(iosTooLarge, "PCX writer: out of memory");
  }
}

void WriteDCX(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TProgressRec& progress) {
  // The identifier and a full table of 1024 page offsets, the first page
  // right after it and a 0 ending the list.
  std::vector<uint8_t> table(4 + 4 * kDCXMaxPages, 0);
  StoreLE32(&table[0], kDCXMagic);
  StoreLE32(&table[4], uint32_t(table.size()));
  if (!stream.WriteExact(table.data(), int64_t(table.size()))) {
    progress.Fail(iosIOError, "DCX writer: short write");
    return;
  }
  WritePCX(stream, bitmap, params, progress);
}

}  // namespace glassmere
