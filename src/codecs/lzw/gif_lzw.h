// The GIF variable-width LZW coder (least-significant-bit-first codes).
//
// Both procedures have the shapes of TGIFLZWDecompFunc and TGIFLZWCompFunc
// (image/lzw_types.h) and are what the process-wide defaults hold.
#pragma once

#include <cstdint>
#include <memory>

#include "image/lzw_types.h"

namespace glassmere {

class TStream;

// Decodes the image data of one frame (minimum code size byte, data
// sub-blocks, block terminator) into FData, Height x Width bytes, rows of
// Width bytes top row first (Interlaced: the data holds the rows in the four
// interlace passes). Never writes outside FData and never reads outside the
// collected data; pixels the data does not reach are 0, data beyond the last
// row is dropped.
//
// The stream ends after the block terminator when decoding ended normally or
// the data ran out, and back on the minimum code size byte when the data is
// invalid: a code size outside 2..9, a code above the next free code, or an
// end code right after a clear code while data remains. That position is the
// caller's only way to learn of the failure. A full table (4096 codes) goes on
// being used until a clear code comes (a deferred clear).
void DecodeGIFLZW(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* FData);

// Writes the minimum code size byte (BitsPerPixel, raised to 2 when lower and
// kept to 8 when higher), the data in sub-blocks of 254 bytes and one shorter
// last one, and the block terminator. Pixels are taken in interlace order when
// Interlaced. Each byte of FData is kept to the low max(BitsPerPixel, 2) bits.
// A clear code is emitted only when the code table is full.
void EncodeGIFLZW(TStream& Stream, int Height, int Width, bool Interlaced, const uint8_t* FData,
                  int BitsPerPixel);

class TGIFEncoder;

// EncodeGIFLZW for rows that come a few at a time, in the order they are
// stored: the bytes of one EncodeGIFLZW call over all of them. A writer can
// then encode the first rows while the later ones are still being made.
// The code size byte and the first clear code are written on construction
// (into a buffer that reaches the stream at the first 64 KB or at Finish).
class TGIFLZWRowEncoder {
 public:
  TGIFLZWRowEncoder(TStream& stream, int bitsPerPixel, int width);
  ~TGIFLZWRowEncoder();
  TGIFLZWRowEncoder(const TGIFLZWRowEncoder&) = delete;
  TGIFLZWRowEncoder& operator=(const TGIFLZWRowEncoder&) = delete;
  // `count` rows of `width` bytes each, one after another.
  void AddRows(const uint8_t* rows, int count);
  // The last code, the end code and the block terminator.
  void Finish();

 private:
  std::unique_ptr<TGIFEncoder> encoder_;
  int width_;
};

// The rows of an image of `height` rows in the order they are stored: top to
// bottom, or the four interlace passes (0, 8, 16, ...; 4, 12, ...; 2, 6, ...;
// 1, 3, ...). Calls row(y) for each.
template <typename F>
void ForEachStoredRow(int height, bool interlaced, F&& row) {
  if (!interlaced) {
    for (int y = 0; y < height; ++y) row(y);
    return;
  }
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) row(y);
  }
}

}  // namespace glassmere
