// Writers of small WMF and EMF files for the tests: each record is given
// by its function or type and its fields, the headers are filled in at the
// end.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace glassmere::test_support {

// Little-endian; only the low 16 bits of v are used, and PutU32 writes its low half first, so
// 0x12345678 becomes 78 56 34 12.
inline void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// A colour value as the records carry it.
constexpr uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (uint32_t(b) << 16); }

// A device-independent bitmap (info header, colour table, rows bottom-up
// unless `topDown`). `rows` holds the packed pixel bytes of each row, top
// row first, without padding.
inline std::vector<uint8_t> MakeDib(int width, int height, int bitCount, const std::vector<uint32_t>& palette,
                                    const std::vector<std::vector<uint8_t>>& rows, bool topDown = false) {
  // A 40-byte info header: size, width, height (negated when topDown), one plane, bit count, no
  // compression, image size, two zero resolutions, the palette size as colours used, and zero
  // important colours.
  std::vector<uint8_t> dib;
  PutU32(dib, 40);
  PutU32(dib, uint32_t(width));
  PutU32(dib, uint32_t(topDown ? -height : height));
  PutU16(dib, 1);
  PutU16(dib, uint32_t(bitCount));
  PutU32(dib, 0);
  // Rows are padded to 4-byte multiples: width 5 at 1 bit gives (5+31)/32*4 = 4 bytes, and width 3
  // at 24 bits gives 12.
  const uint32_t stride = ((uint32_t(width) * bitCount + 31) / 32) * 4;
  PutU32(dib, stride * uint32_t(height));
  PutU32(dib, 0);
  PutU32(dib, 0);
  PutU32(dib, uint32_t(palette.size()));
  PutU32(dib, 0);
  // Palette values in Rgb layout (red in the low byte) are written blue, green, red, zero.
  for (uint32_t c : palette) {  // stored blue, green, red, 0
    dib.push_back(uint8_t(c >> 16));
    dib.push_back(uint8_t(c >> 8));
    dib.push_back(uint8_t(c));
    dib.push_back(0);
  }
  // Bottom-up output writes the last given row first; rows must have height entries, and longer
  // rows are cut to the stride while shorter ones are zero-padded.
  for (int i = 0; i < height; ++i) {
    const auto& row = rows[size_t(topDown ? i : height - 1 - i)];
    std::vector<uint8_t> padded(stride, 0);
    std::memcpy(padded.data(), row.data(), std::min<size_t>(row.size(), stride));
    dib.insert(dib.end(), padded.begin(), padded.end());
  }
  return dib;
}

class TWmfBuilder {
 public:
  // With the placeable header when `inch` > 0.
  TWmfBuilder(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t inch) {
    // The 22-byte placeable header: the key, a zero handle, the bounds, the units per inch, a zero
    // reserved field and a zero last word.
    if (inch > 0) {
      PutU32(head_, 0x9AC6CDD7);
      PutU16(head_, 0);
      for (int16_t v : {left, top, right, bottom}) PutU16(head_, uint16_t(v));
      PutU16(head_, inch);
      PutU32(head_, 0);
      PutU16(head_, 0);
    }
  }

  // A record of 16-bit parameter words.
  TWmfBuilder& Record(uint16_t function, std::initializer_list<int> words) {
    return Record(function, std::vector<int>(words));
  }
  // The size field counts 16-bit words: 3 for the size and function plus the padded parameters, so
  // Select(1) gives a size of 4.
  TWmfBuilder& Record(uint16_t function, const std::vector<int>& words, const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> params;
    for (int w : words) PutU16(params, uint16_t(w));
    params.insert(params.end(), tail.begin(), tail.end());
    if (params.size() % 2) params.push_back(0);
    PutU32(body_, uint32_t(3 + params.size() / 2));
    PutU16(body_, function);
    body_.insert(body_.end(), params.begin(), params.end());
    return *this;
  }
  // Raw bytes of a record whose size field says `sizeWords`.
  TWmfBuilder& RawRecord(uint32_t sizeWords, uint16_t function, const std::vector<uint8_t>& params) {
    PutU32(body_, sizeWords);
    PutU16(body_, function);
    body_.insert(body_.end(), params.begin(), params.end());
    return *this;
  }

  // Common records.
  TWmfBuilder& Window(int x, int y, int w, int h) {
    // WMF parameters run in reverse order: origin y before x, extent height before width, and
    // Rectangle takes bottom, right, top, left.
    return Record(0x020B, {y, x}).Record(0x020C, {h, w});
  }
  TWmfBuilder& Brush(uint32_t color, int style = 0, int hatch = 0) {
    // The colour is split into its low and high 16-bit words.
    return Record(0x02FC, {style, int(color & 0xFFFF), int(color >> 16), hatch});
  }
  TWmfBuilder& Pen(uint32_t color, int style = 0, int width = 0) {
    return Record(0x02FA, {style, width, 0, int(color & 0xFFFF), int(color >> 16)});
  }
  TWmfBuilder& Select(int index) { return Record(0x012D, {index}); }
  TWmfBuilder& Rectangle(int l, int t, int r, int b) { return Record(0x041B, {b, r, t, l}); }

  // Works on copies, so Finish can be called again; the total size in words covers the 18-byte
  // standard header, the records and the 3-word end record, so one Select record gives (18 + 8 +
  // 6) / 2 = 16.
  std::vector<uint8_t> Finish(uint16_t objectCount = 16) {
    std::vector<uint8_t> out = head_;
    std::vector<uint8_t> body = body_;
    PutU32(body, 3);
    PutU16(body, 0);  // end of file
    PutU16(out, 1);
    PutU16(out, 9);
    PutU16(out, 0x0300);
    PutU32(out, uint32_t((18 + body.size()) / 2));
    PutU16(out, objectCount);
    PutU32(out, 0);
    PutU16(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

 private:
  std::vector<uint8_t> head_;
  std::vector<uint8_t> body_;
};

class TEmfBuilder {
 public:
  // The frame in hundredths of a millimetre; the reference device as
  // pixels and millimetres.
  TEmfBuilder(int32_t frameRight, int32_t frameBottom, int32_t devicePx = 1000, int32_t deviceMM = 250)
      : frameRight_(frameRight), frameBottom_(frameBottom), devicePx_(devicePx), deviceMM_(deviceMM) {}

  // A record of 32-bit fields and raw tail bytes.
  TEmfBuilder& Record(uint32_t type, std::initializer_list<int64_t> fields) {
    return Record(type, std::vector<int64_t>(fields));
  }
  // Each field is truncated to 32 bits and the body padded to 4 bytes; the size adds the 8-byte
  // type-and-size prefix, so Select(3) is 12 bytes.
  TEmfBuilder& Record(uint32_t type, const std::vector<int64_t>& fields, const std::vector<uint8_t>& tail = {}) {
    std::vector<uint8_t> body;
    for (int64_t f : fields) PutU32(body, uint32_t(f));
    body.insert(body.end(), tail.begin(), tail.end());
    while (body.size() % 4) body.push_back(0);
    return RawRecord(type, uint32_t(8 + body.size()), body);
  }
  TEmfBuilder& RawRecord(uint32_t type, uint32_t size, const std::vector<uint8_t>& body) {
    PutU32(records_, type);
    PutU32(records_, size);
    records_.insert(records_.end(), body.begin(), body.end());
    // Counted even for raw records, since Finish reports the number of records.
    ++count_;
    return *this;
  }

  TEmfBuilder& Brush(uint32_t index, uint32_t color, uint32_t style = 0, uint32_t hatch = 0) {
    return Record(39, {index, style, color, hatch});
  }
  TEmfBuilder& Pen(uint32_t index, uint32_t color, uint32_t style = 0, int width = 0) {
    return Record(38, {index, style, width, 0, color});
  }
  TEmfBuilder& Select(uint32_t index) { return Record(37, {index}); }
  TEmfBuilder& Rectangle(int l, int t, int r, int b) { return Record(43, {l, t, r, b}); }
  // STRETCHDIBITS of `dib` (40-byte header) onto (x, y, w, h).
  TEmfBuilder& StretchDib(const std::vector<uint8_t>& dib, int x, int y, int w, int h, int srcW, int srcH,
                          uint32_t paletteBytes) {
    // The bitmap info follows an 80-byte fixed part (8-byte prefix plus 18 fields), and the pixel
    // bits follow the info, so their size is the DIB's size minus bmiSize.
    const uint32_t bmiSize = 40 + paletteBytes;
    const uint32_t offBmi = 80;
    const uint32_t offBits = offBmi + bmiSize;
    return Record(81, {0, 0, 0, 0, x, y, 0, 0, srcW, srcH, offBmi, bmiSize, offBits,
                       int64_t(dib.size() - bmiSize), 0, 0x00CC0020, w, h},
                  dib);
  }

  std::vector<uint8_t> Finish(uint16_t handles = 16) {
    std::vector<uint8_t> out;
    const uint32_t headerSize = 108;
    PutU32(out, 1);
    PutU32(out, headerSize);
    for (int32_t v : {0, 0, devicePx_, devicePx_}) PutU32(out, uint32_t(v));              // bounds
    for (int32_t v : {0, 0, frameRight_, frameBottom_}) PutU32(out, uint32_t(v));         // frame
    PutU32(out, 0x464D4520);
    PutU32(out, 0x10000);
    // The total size is the header, the records and the 20-byte end-of-file record; the record
    // count adds 2 for the header and that end record.
    PutU32(out, uint32_t(headerSize + records_.size() + 20));
    PutU32(out, uint32_t(count_ + 2));
    PutU16(out, handles);
    PutU16(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    PutU32(out, 0);
    // The reference device is square, with the same pixel and millimetre values on both axes; the
    // bounds above also reuse devicePx.
    for (int32_t v : {devicePx_, devicePx_, deviceMM_, deviceMM_}) PutU32(out, uint32_t(v));
    while (out.size() < headerSize) out.push_back(0);
    out.insert(out.end(), records_.begin(), records_.end());
    // The end-of-file record: type 14, size 20, no palette entries, an offset of 16 and a trailing
    // size of 20.
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) PutU32(out, v);  // end of file
    return out;
  }

 private:
  int32_t frameRight_, frameBottom_, devicePx_, deviceMM_;
  std::vector<uint8_t> records_;
  int count_ = 0;
};

}  // namespace glassmere::test_support
