// What the fax decoder and encoder share: the run-length and mode codes of
// ITU-T T.4 (one list serves both directions), the lookup tables built from
// them, and the bit-row helpers that find and paint runs a byte or a word at
// a time. Rows hold 1 = white, 0 = black, leftmost pixel in the top bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace glassmere::fax {

// One code: `length` bits, right-aligned in `bits`.
struct TFaxCode {
  uint16_t bits = 0;
  uint8_t length = 0;
};

// Runs above this are coded as repeated make-up codes of this length.
inline constexpr int kMaxMakeupRun = 2560;

// The terminating code of a run of 0 to 63 pixels.
const TFaxCode& TerminatingCode(bool black, int run);
// The make-up code of a run of 64 to 2560 pixels, a multiple of 64.
const TFaxCode& MakeupCode(bool black, int run);

// Two-dimensional modes, in the order of `kModeCodes`. The vertical modes
// are consecutive so that mode - fmV0 is the offset a1 - b1.
enum TFaxMode : uint8_t { fmPass, fmHorizontal, fmVL3, fmVL2, fmVL1, fmV0, fmVR1, fmVR2, fmVR3, fmModeCount, fmNone = 0xFF };
extern const TFaxCode kModeCodes[fmModeCount];

// Mode codes are at most this long; the window's top bits index the table.
inline constexpr int kModeLookupBits = 7;
// The mode whose code starts the top kModeLookupBits of `window` (fmNone
// when none does: the bits start with seven zeros).
TFaxMode LookupMode(uint32_t window, int& length);

// A run code found in a bit window.
enum TFaxRunKind : uint8_t { frInvalid, frTerminating, frMakeup };
struct TFaxRunMatch {
  uint16_t run = 0;
  uint8_t length = 0;
  TFaxRunKind kind = frInvalid;
};

// The run code at the top of a 32-bit window, read most significant bit
// first. Codes that start with seven or more zeros other than the extended
// make-up codes (end of line, extensions) come back as frInvalid.
TFaxRunMatch LookupRun(bool black, uint32_t window);

// The end-of-line code: eleven 0-bits and a 1, after any number of fill
// 0-bits.
inline constexpr int kEolLength = 12;
inline constexpr int kEolZeros = 11;

// --- bit rows -------------------------------------------------------------

inline size_t RowBytes(int width) { return (size_t(width) + 7) / 8; }

inline bool IsBlack(const uint8_t* row, int x) { return ((row[x >> 3] >> (7 - (x & 7))) & 1) == 0; }

// The first pixel at or after `from` with the given colour, or `width`.
int NextPixel(const uint8_t* row, int from, bool black, int width);

// --- changing elements ----------------------------------------------------
// A row as the pixels where its runs start: even entries start black runs,
// odd entries white ones, followed by kSentinels entries at `width` so that
// b1 and the entry after it always exist.

inline constexpr int kSentinels = 3;

inline void AddSentinels(std::vector<int>& changes, int width) { changes.insert(changes.end(), kSentinels, width); }

// The changing elements of a bit row, sentinels included.
void ChangesOfBits(const uint8_t* row, int width, std::vector<int>& changes);

// The index of b1 in `ref`: the first changing element right of a0 (-1 for
// the imaginary white pixel before the row) that starts a run of the colour
// opposite to `black`; b2 is the entry after it. `hint` is the previous
// answer for the same row: a0 only grows, though a vertical mode to the left
// may need a step back.
size_t FindB1(const std::vector<int>& ref, size_t& hint, int a0, bool black);

// Clears the bits of [from, to) (paints them black); whole bytes at once.
void PaintBlack(uint8_t* row, int from, int to);

}  // namespace glassmere::fax
