// PCX reader and DCX page walk.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "base/endian.h"
#include "codecs/pcx/pcx.h"
#include "codecs/pcx/pcx_format.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {

using namespace pcx;


// Header fields as decoded. Width and height come from the stored window without checks, so they
// can be 0 or negative.
struct TPCXHeader {
  uint8_t manufacturer, version, encoding, bits, planes;
  int width, height;
  int dpiX, dpiY;
  int bytesPerLine;
  std::array<TRGB, 16> table;
};

TPCXHeader ParseHeader(const uint8_t* h) {
  TPCXHeader hd{};
  hd.manufacturer = h[0];
  hd.version = h[1];
  hd.encoding = h[2];
  hd.bits = h[3];
  // The corners are inclusive: xmin 0 and xmax 639 give a width of 640, and an xmax below xmin
  // gives 0 or less.
  hd.width = int(LoadLE16(h + 8)) - int(LoadLE16(h + 4)) + 1;
  hd.height = int(LoadLE16(h + 10)) - int(LoadLE16(h + 6)) + 1;
  hd.dpiX = LoadLE16(h + 12);
  hd.dpiY = LoadLE16(h + 14);
  // Sixteen entries of three bytes each, at offsets 16 to 63.
  for (int i = 0; i < 16; ++i) hd.table[size_t(i)] = MakeTRGB(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
  hd.planes = h[65];
  hd.bytesPerLine = LoadLE16(h + 66);
  return hd;
}

// Decodes plane lines out of the image data. The run-length state belongs to
// the whole image: a run that reaches past the end of a line carries on at
// the start of the next line, whether that is the next plane or the next row.
class TLineDecoder {
 public:
  // Only a reference is kept, so the data vector must outlive the decoder.
  TLineDecoder(const std::vector<uint8_t>& data, bool rle) : data_(data), rle_(rle) {}

  // Fills `count` bytes of `line`; bytes the data does not reach become 0.
  void Decode(uint8_t* line, size_t count) {
    size_t done = 0;
    if (!rle_) {
      done = std::min(count, data_.size() - pos_);
      if (done > 0) std::memcpy(line, data_.data() + pos_, done);
      pos_ += done;
    } else {
      while (done < count) {
        // A run left over from the previous call is paid out first. For example, 63 owed bytes
        // against 40 bytes of line fill the line and carry 23 to the next plane line.
        if (pending_ > 0) {
          const size_t n = std::min(pending_, count - done);
          std::memset(line + done, pendingValue_, n);
          done += n;
          pending_ -= n;
          continue;
        }
        if (pos_ >= data_.size()) break;
        const uint8_t b = data_[pos_++];
        // Bytes of 0xC0 or more are counts, so a literal of that size can only appear as a run of
        // one.
        if (b < 0xC0) {
          line[done++] = b;
          continue;
        }
        // A run: its length in the low six bits, the value in the next byte.
        // A length of 0 consumes the value and writes nothing.
        if (pos_ >= data_.size()) break;
        // For example, 0xC5 followed by 0x20 owes five bytes of 0x20.
        pending_ = b & 0x3F;
        pendingValue_ = data_[pos_++];
      }
    }
    // The rest of the line is zeroed. The row's later plane lines still decode, as zeros, and
    // DecodeRows stops at the next row.
    if (done < count) {
      std::memset(line + done, 0, count - done);
      exhausted_ = true;
    }
  }

  // True once a line ran out of data (the lines after it would be all 0).
  bool Exhausted() const { return exhausted_; }

 private:
  const std::vector<uint8_t>& data_;
  bool rle_;
  size_t pos_ = 0;
  size_t pending_ = 0;
  uint8_t pendingValue_ = 0;
  bool exhausted_ = false;
};

enum class TLayout { Bilevel, Palette8, Nibbles, Rgb3, Planes16, Unsupported };

// Any other pair, such as 2 bits, or four planes of 8 bits, decodes nothing, so its bitmap stays
// black.
TLayout LayoutOf(const TPCXHeader& hd) {
  if (hd.planes == 1 && hd.bits == 1) return TLayout::Bilevel;
  if (hd.planes == 1 && hd.bits == 8) return TLayout::Palette8;
  if (hd.planes == 1 && hd.bits == 4) return TLayout::Nibbles;
  if (hd.planes == 3 && hd.bits == 8) return TLayout::Rgb3;
  if (hd.planes == 4 && hd.bits == 1) return TLayout::Planes16;
  return TLayout::Unsupported;
}

// Runs before the size checks in ReadPCXImpl, so the record is filled even when the read then
// fails.
void FillParams(const TPCXHeader& hd, const std::array<TRGB, 256>& palette, TIOParamsVals& params) {
  params.SetImageCount(1);
  if (hd.dpiX == 0 || hd.dpiY == 0)
    params.SetDpi(DefaultDpi(), DefaultDpi());
  else
    params.SetDpi(hd.dpiX, hd.dpiY);
  params.fBitsPerSample = hd.bits;
  params.fSamplesPerPixel = hd.planes;
  params.fWidth = params.fOriginalWidth = hd.width;
  params.fHeight = params.fOriginalHeight = hd.height;
  params.fPCX_Version = hd.version;
  // A palette that was never read arrives here as 256 black entries.
  if (hd.bits == 8) {
    // Three planes of 8 bits are true colour: no colour map.
    if (hd.planes == 1)
      params.SetColorMap(palette.data(), 256);
    else
      params.FreeColorMap();
  } else if (hd.bits == 1 && hd.planes == 4) {
    params.SetColorMap(hd.table.data(), 16);
    params.fBitsPerSample = 4;
    params.fSamplesPerPixel = 1;
  } else {
    // 1 bit gives 2 entries, 2 bits give 4, and 4 to 7 bits give 16.
    params.SetColorMap(hd.table.data(), std::min(1 << hd.bits, 16));
  }
}

// Bytes of one decoded plane line that the pixel conversion reads.
size_t NeededLineBytes(TLayout layout, int width) {
  // A width of 10 at 1 bit needs 2 bytes, a width of 5 at 4 bits needs 3, and 8-bit planes need
  // one byte per pixel.
  switch (layout) {
    case TLayout::Bilevel:
    case TLayout::Planes16: return (size_t(width) + 7) / 8;
    case TLayout::Nibbles: return (size_t(width) + 1) / 2;
    default: return size_t(width);
  }
}

// True when `available` bytes of data could come near to holding the decoded
// planes: run-length data packs at most 63 bytes into 2. A plane line counts
// at least the bytes its pixels take, so that a bytes-per-line of 0 cannot
// make a huge image look cheap.
bool Plausible(const TPCXHeader& hd, uint64_t available) {
  const uint64_t pixelBytes = (uint64_t(hd.width) * std::max<uint8_t>(hd.bits, 1) + 7) / 8;
  const uint64_t lineBytes = std::max(uint64_t(hd.bytesPerLine), pixelBytes);
  const auto decoded = CheckedMul(lineBytes, uint64_t(std::max<int>(hd.planes, 1)), uint64_t(hd.height));
  // A product beyond 64 bits counts as implausible.
  if (!decoded) return false;
  // For example, 640 x 480 at 8 bits in one plane, with 640 bytes per line, decodes to 307200
  // bytes; run-length data then passes on (307200 + 62) / 63 * 2 = 9754.
  const uint64_t minimal = hd.encoding == 1 ? (*decoded + 62) / 63 * 2 : *decoded;
  return DeclaredSizePlausible(minimal, available, 64, 64 * 64);
}

void DecodeRows(const TPCXHeader& hd, TLayout layout, const std::vector<uint8_t>& data,
                const std::array<TRGB, 256>& palette, TPxBitmap& bitmap, TProgressRec& progress) {
  // Each plane line decodes bytesPerLine bytes but is stored at a stride of at least what the
  // conversion reads, so a small bytesPerLine cannot send the conversion past the buffer.
  const size_t bpl = size_t(hd.bytesPerLine);
  const size_t lineBytes = std::max(bpl, NeededLineBytes(layout, hd.width));
  const int lines = layout == TLayout::Rgb3 ? 3 : layout == TLayout::Planes16 ? 4 : 1;
  // One buffer per plane; the bytes past bytesPerLine stay 0.
  std::vector<uint8_t> buffer(lineBytes * size_t(lines), 0);
  TLineDecoder decoder(data, hd.encoding == 1);
  const int w = hd.width;
  for (int y = 0; y < hd.height; ++y) {
    progress.Report(int(int64_t(y) * 100 / hd.height));
    // Rows not reached keep the zeros ReadPCXImpl wrote, so an early end of data or an abort
    // leaves the bottom of the image black.
    if (progress.IsAborting() || decoder.Exhausted()) return;
    for (int k = 0; k < lines; ++k) decoder.Decode(buffer.data() + size_t(k) * lineBytes, bpl);
    const uint8_t* line = buffer.data();
    uint8_t* row = bitmap.ScanLine(y);
    switch (layout) {
      case TLayout::Bilevel: std::memcpy(row, line, (size_t(w) + 7) / 8); break;
      case TLayout::Palette8:
        for (int x = 0; x < w; ++x) std::memcpy(row + 3 * x, &palette[line[x]], 3);
        break;
      case TLayout::Nibbles:
        for (int x = 0; x < w; ++x) {
          // The high nibble is the left pixel: x 0 takes b >> 4 and x 1 takes b & 15.
          const uint8_t b = line[x >> 1];
          std::memcpy(row + 3 * x, &hd.table[(x & 1) ? (b & 15) : (b >> 4)], 3);
        }
        break;
      case TLayout::Rgb3: {
        const uint8_t* red = line;
        const uint8_t* green = line + lineBytes;
        const uint8_t* blue = line + 2 * lineBytes;
        for (int x = 0; x < w; ++x) {
          // px24RGB holds blue, green, red, so the red plane's byte goes last.
          row[3 * x] = blue[x];
          row[3 * x + 1] = green[x];
          row[3 * x + 2] = red[x];
        }
        break;
      }
      case TLayout::Planes16:
        for (int x = 0; x < w; ++x) {
          // Bit 7 is the leftmost pixel, and plane k gives bit k of the index. For example, x 9
          // reads bit 6 of byte 1, and planes 0 and 2 set give entry 5.
          const unsigned bit = 7 - unsigned(x & 7);
          unsigned index = 0;
          for (int k = 0; k < 4; ++k) index |= ((line[size_t(k) * lineBytes + size_t(x >> 3)] >> bit) & 1u) << k;
          std::memcpy(row + 3 * x, &hd.table[index], 3);
        }
        break;
      case TLayout::Unsupported: break;
    }
  }
}

void ReadPCXImpl(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool preview, TProgressRec& progress,
                 int64_t size) {
  const int64_t start = stream.Position();
  // For example, a start of 100 in a 1000-byte stream with a size of 5000 leaves 900.
  size = std::min(size, std::max<int64_t>(0, stream.Size() - start));
  uint8_t h[kHeaderSize];
  if (size < kHeaderSize || !stream.ReadExact(h, kHeaderSize)) {
    progress.Fail(iosTruncated, "PCX header needs " + std::to_string(kHeaderSize) + " bytes; " +
                                    std::to_string(std::max<int64_t>(size, 0)) + " are present");
    return;
  }
  const TPCXHeader hd = ParseHeader(h);
  // Plane count and version are not checked here.
  if (hd.manufacturer != kManufacturer || hd.bits > 8 || hd.encoding > 1) {
    progress.Fail(hd.manufacturer != kManufacturer ? iosCorrupt : iosUnsupported,
                  "PCX header: manufacturer " + std::to_string(hd.manufacturer) + ", " + std::to_string(hd.bits) +
                      " bits per pixel, encoding " + std::to_string(hd.encoding));
    return;
  }
  const int64_t dataSize = size - kHeaderSize;
  std::array<TRGB, 256> palette{};
  // The marker byte is not checked. A failed read leaves the palette black, and the position
  // always returns to the start of the data.
  if (hd.planes == 1 && hd.bits > 4 && dataSize >= kPaletteBytes) {
    uint8_t raw[kPaletteBytes];
    stream.SetPosition(start + size - kPaletteBytes);
    if (stream.ReadExact(raw, kPaletteBytes))
      for (int i = 0; i < 256; ++i) palette[size_t(i)] = MakeTRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
    stream.SetPosition(start + kHeaderSize);
  }
  FillParams(hd, palette, params);
  // A size that ImageSizeAcceptable refuses is reported as corrupt; an accepted size that the data
  // cannot come near holding is reported as truncated.
  if (!ImageSizeAcceptable(hd.width, hd.height) || !Plausible(hd, uint64_t(dataSize))) {
    progress.Fail(ImageSizeAcceptable(hd.width, hd.height) ? iosTruncated : iosCorrupt,
                  "PCX declares " + std::to_string(hd.width) + " x " + std::to_string(hd.height) + " pixels in " +
                      std::to_string(int(hd.planes)) + " planes; " + std::to_string(dataSize) +
                      " bytes of data are present");
    return;
  }
  // A preview reads no data and allocates no bitmap.
  if (preview) return;

  // Holds everything after the header, the palette included. A short read shrinks the buffer, and
  // a negative count empties it.
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  data.resize(size_t(std::max<int64_t>(0, stream.Read(data.data(), dataSize))));
  const TLayout layout = LayoutOf(hd);
  if (!bitmap.Allocate(hd.width, hd.height, layout == TLayout::Bilevel ? px1g : px24RGB)) {
    progress.Fail(iosTooLarge, "PCX image of " + std::to_string(hd.width) + " x " + std::to_string(hd.height) +
                                   " pixels cannot be allocated");
    return;
  }
  // Zeroed first, so unreached rows and Unsupported layouts come out black.
  for (int y = 0; y < hd.height; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));
  DecodeRows(hd, layout, data, palette, bitmap, progress);
}

}  // namespace

// Vector allocation failures (bad_alloc, and length_error for a size beyond the limit) become
// iosTooLarge failures instead of exceptions.
void ReadPCX(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
             TProgressRec& progress, int64_t size) {
  const bool preview = options.Preview;
  try {
    ReadPCXImpl(stream, bitmap, params, preview, progress, size);
  } catch (const std::bad_alloc&) {
    progress.Fail(iosTooLarge, "PCX image data does not fit in memory");
  } catch (const std::length_error&) {
    progress.Fail(iosTooLarge, "PCX image data does not fit in memory");
  }
}

namespace {

// The page offsets of a DCX table (up to the first 0), or none when the
// stream does not start with the DCX identifier or an offset lies at or
// beyond the end of the stream.
bool ReadDCXTable(TStream& stream, std::vector<uint32_t>& offsets) {
  // One read of up to 4100 bytes, with the position restored before any check.
  const int64_t start = stream.Position();
  const int64_t end = stream.Size();
  uint8_t table[4 + 4 * kDCXMaxPages];
  const int64_t got = stream.Read(table, sizeof table);
  stream.SetPosition(start);
  if (got < 4 || LoadLE32(table) != kDCXMagic) return false;
  offsets.clear();
  // Only dwords read in full count, so a table cut off by the end of the stream simply ends the
  // list.
  for (int i = 0; i < kDCXMaxPages && 8 + 4 * i <= got; ++i) {
    const uint32_t offset = LoadLE32(table + 4 + 4 * i);
    if (offset == 0) break;
    // Offsets are relative to start. For example, with start 0, a 5000-byte stream and an offset
    // of 5000, the whole table is rejected.
    if (start + int64_t(offset) >= end) return false;
    offsets.push_back(offset);
  }
  return true;
}

}  // namespace

// An empty table passes this test; ReadDCX refuses it.
bool TestDCXStream(TStream& stream) {
  std::vector<uint32_t> offsets;
  return ReadDCXTable(stream, offsets);
}

// Only four header bytes are examined.
bool TestPCXStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[4] = {};
  const int64_t got = stream.Read(h, 4);
  stream.SetPosition(start);
  return got == 4 && h[0] == kManufacturer && (h[1] == 0 || (h[1] >= 2 && h[1] <= 5)) && h[2] <= 1 &&
         (h[3] == 1 || h[3] == 2 || h[3] == 4 || h[3] == 8);
}

void ReadDCX(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
             TProgressRec& progress) {
  const int64_t start = stream.Position();
  std::vector<uint32_t> offsets;
  if (!ReadDCXTable(stream, offsets) || offsets.empty()) {
    progress.Fail(iosCorrupt, "DCX page table is missing or empty in a stream of " +
                                  std::to_string(stream.Size() - start) + " bytes");
    return;
  }
  // For example, -3 becomes 0, and 7 with three pages becomes 2.
  const int index = std::clamp(params.fDCX_ImageIndex, 0, int(offsets.size()) - 1);
  params.SetImageIndex(index);
  const uint32_t offset = offsets[size_t(index)];
  int64_t end = stream.Size();
  // Offsets need not be sorted. With 4100, 20000 and 9000, the first page ends at 9000 and the
  // page at 20000 runs to the end of the stream.
  for (uint32_t other : offsets)
    if (other > offset) end = std::min(end, start + int64_t(other));
  stream.SetPosition(start + offset);
  ReadPCX(stream, bitmap, params, options, progress, end - (start + offset));
  // Set after ReadPCX, whose FillParams sets the count to 1; it is set even when the page read
  // fails.
  params.SetImageCount(int(offsets.size()));
}

}  // namespace glassmere
