// The fax part of the TIFF row step: compression 2 (modified Huffman rows,
// each starting on a byte), 3 (T.4, one- or two-dimensional by bit 0 of
// T4Options) and 4 (T.6), through the fax row decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/tiff/tiff_private.h"

namespace glassmere {

// Decodes the next row of `width` pixels (1 = white) from the strip's data.
// `srcPos` (bytes, code 2) and `bitPos` (bits, codes 3 and 4) carry the
// position from row to row; `refRow` is the previous row (all white at the
// start of a strip). False for a code other than 2, 3 and 4.
bool DecodeTIFFFaxRow(const TTIFFVars& v, std::span<const uint8_t> data, uint8_t* row, int width, size_t& srcPos,
                      uint64_t& bitPos, uint8_t* refRow);

}  // namespace glassmere
