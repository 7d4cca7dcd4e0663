// Run-length coding of 4- and 8-bit bitmap data (compressions 2 and 1).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/progress.h"

namespace glassmere {

// Where a decoder is: how it ended, for the caller's truncation check.
enum class TRLEEnd : uint8_t {
  EndOfBitmap,  // the (0, 1) pair
  LastRow,      // an end of line or a delta went past the last stored row
  DataUsedUp,   // the bytes ran out first
  Aborted,      // the Aborting flag was found set
};

// Receives decoded indexes for buffer columns x, x + 1, ... of stored row
// `storedRow` (0 = the first row in the file); they never reach past the
// width. Called once for each run or absolute run, or the part of it that
// lies inside the row.
using TRLEPut = std::function<void(int storedRow, int x, std::span<const uint8_t> indexes)>;

// Decodes pairs (n, c) as the format defines them: encoded runs, end of line,
// end of bitmap, deltas and absolute runs padded to 16 bits. Pixels that
// overshoot the row end are dropped (encoders pad rows with a short run). Progress (per1 x rows done) is reported at every
// end of line and the Aborting flag is checked there.
TRLEEnd DecodeBMPRLE8(std::span<const uint8_t> data, int width, int height, TProgressRec& progress,
                      const TRLEPut& put);
TRLEEnd DecodeBMPRLE4(std::span<const uint8_t> data, int width, int height, TProgressRec& progress,
                      const TRLEPut& put);

// Encodes one row of indexes (one byte per pixel, values < 16 for 4-bit)
// and appends it followed by an end-of-line pair. The caller appends the
// end-of-bitmap pair (0, 1) after the last row.
void EncodeBMPRLE8Row(std::span<const uint8_t> indexes, std::vector<uint8_t>& out);
void EncodeBMPRLE4Row(std::span<const uint8_t> indexes, std::vector<uint8_t>& out);

}  // namespace glassmere
