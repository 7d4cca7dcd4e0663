// CCITT Group 3 and Group 4 fax rows (compression codes 2, 3 and 4). Every
// decoder writes one row of ceil(width / 8) bytes, 1 = white, 0 = black,
// leftmost pixel in the most significant bit. `fillOrder` 2 reads the bits
// of each data byte least significant first. Reading never goes past
// `dataBytes`; bits beyond it read as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glassmere {

// Modified Huffman (code 2): decodes from bit 0 of `data` and returns the
// bytes used, rounded up, so that every row starts on a byte boundary.
size_t DecodeFaxMHRow(uint8_t* row, const uint8_t* data, size_t dataBytes, int fillOrder, int width);

// T.4 one-dimensional: decodes from `bitPos` and returns the bit position
// after the row.
size_t DecodeFax1DRow(uint8_t* row, const uint8_t* data, size_t dataBytes, int fillOrder, size_t bitPos, int width);

// T.4 two-dimensional and T.6: decodes from `bitPos` against `refRow` (the
// previous row, all white at the start of a strip), copies the decoded row
// into `refRow` and returns the bit position after the row. `eolAware`: end
// of line codes are looked for (T.4); T.6 data has none.
size_t DecodeFax2DRow(uint8_t* row, const uint8_t* data, size_t dataBytes, bool eolAware, int fillOrder, size_t bitPos,
                      uint8_t* refRow, int width);

// Damaged data never fails a call and is never read past: a row that runs
// out of data keeps what it decoded and is white beyond it; a code that
// matches nothing ends the row there and decoding resumes at the next end of
// line (T.4), or, in data without end-of-line codes (modified Huffman, T.6),
// the returned position is the end of the data and later rows come out
// white. A returned position at the end of the data while rows remain
// therefore means the strip was cut short or damaged.
//
// DecodeFax2DRow remembers, per thread, the changing elements of the row it
// last decoded, and uses them instead of `refRow`'s bits when the next call
// continues the same strip (same data, the position it returned, the same
// `refRow` holding that row): runs of length zero, which the bits cannot
// show, then count as changes as other decoders count them.

// --- Encoders ---------------------------------------------------------------
// They read rows in the decoders' layout (1 = white, bits beyond `width` in
// the last byte are ignored) and write fill order 1.

// Collects coded bits, most significant bit of each byte first.
class TFaxBitWriter {
 public:
  // Appends the low `count` bits of `bits` (count at most 32), first the
  // highest.
  void Put(uint32_t bits, int count);
  // Appends 0-bits up to the next byte boundary.
  void PadToByte();
  size_t BitCount() const { return bytes_.size() * 8 + size_t(pending_); }
  // Pads to a byte boundary and hands over the bytes; the writer is empty
  // afterwards.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int pending_ = 0;  // bits in acc_ not yet in bytes_ (below 8 between calls)
};

// Modified Huffman (code 2): the row's runs, then 0-bits to a byte boundary.
void EncodeFaxMHRow(TFaxBitWriter& out, const uint8_t* row, int width);

// T.4 one-dimensional: the row's runs, white first, without an end of line.
void EncodeFax1DRow(TFaxBitWriter& out, const uint8_t* row, int width);

// T.4 two-dimensional and T.6: the row coded against `refRow` (all white
// for the first row of a strip), without an end of line; copies the row into
// `refRow`.
void EncodeFax2DRow(TFaxBitWriter& out, const uint8_t* row, uint8_t* refRow, int width);

// An end-of-line code; with `byteAligned` (T4Options bit 2) it is preceded
// by the 0-bits that make it end on a byte boundary.
void EncodeFaxEol(TFaxBitWriter& out, bool byteAligned);

// One strip of `height` rows, `stride` bytes apart, for compression 2, 3 or
// 4 (anything else gives no bytes). Code 3 writes an end of line before
// every row and follows T4Options: bit 0 codes two-dimensionally (the first
// row and every fourth after it one-dimensionally, each end of line followed
// by its tag bit), bit 2 aligns the ends of line to bytes. No return to
// control is written: the reader counts rows. Code 4 ends with the
// end-of-block mark. The strip ends on a byte boundary.
std::vector<uint8_t> EncodeFaxStrip(const uint8_t* rows, size_t stride, int width, int height, int compression,
                                    uint32_t t4Options);

}  // namespace glassmere
