// CCITT Group 3 and Group 4 fax rows (compression codes 2, 3 and 4). Every
// decoder writes one row of ceil(width / 8) bytes, 1 = white, 0 = black,
// leftmost pixel in the most significant bit. `fillOrder` 2 reads the bits
// of each data byte least significant first. Reading never goes past
// `dataBytes`; bits beyond it read as 0.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace glassmere
