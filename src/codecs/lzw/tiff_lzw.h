// The TIFF LZW coder (compression 5): most-significant-bit-first codes whose
// width grows one code early, and the old least-significant-bit-first form
// that early writers produced. Separate from the GIF coder, whose codes run
// the other way and switch width on time.
//
// Both procedures have the shapes of TTIFFLZWDecompFunc and TTIFFLZWCompFunc
// (image/lzw_types.h) and are what the process-wide defaults hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/lzw_types.h"

namespace glassmere {

// Every byte with its bits in reverse order (fill order 2).
inline constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}();

// Decodes the next row of LineSize bytes of the strip in CompBuf (CompSize
// bytes). Id holds the decoder's state between the calls of one strip: null
// before the first row; a call with CompBuf null and LineSize 0 frees it.
//
// A string that runs past the end of a row carries over to the next row.
// End of information, an undefined code (other than the next free one) or
// the end of the data end the row early: the rest of the row is 0 and every
// later row of the strip is 0 too (TIFFLZWRanShort then tells the two
// apart). Returns nullptr when the data is invalid: an undefined code right
// after Clear. A full table goes on being used until Clear comes.
//
// The old form is recognised by its first bytes (0x00, then a byte with its
// low bit set: a Clear code read least significant bit first); its codes are
// read least significant bit first and widen on time. FillOrder 2 reverses
// the bits of every byte of the new form before use.
const uint8_t* DecodeTIFFLZW(const uint8_t* CompBuf, int64_t CompSize, int LineSize, void*& Id, int FillOrder);

// True when the decoder whose state is `id` stopped before its rows were
// full because the data ended or ended early (End of information or an
// undefined code); false for a null state.
bool TIFFLZWRanShort(const void* id);

// Compresses Size bytes as one strip in the new form (Clear first, End of
// information last, a Clear whenever the table is full) and writes the codes
// at the stream position. Returns the bytes written (fewer than the codes
// take when the stream fails).
int64_t EncodeTIFFLZW(const uint8_t* Data, int64_t Size, TStream& Stream);

}  // namespace glassmere
