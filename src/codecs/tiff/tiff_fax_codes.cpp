// The T.4 code lists (tables 2, 3 and 4 of the recommendation and the
// extended make-up codes) and the lookup tables the decoder builds from them
// once.
#include "codecs/tiff/tiff_fax_codes.h"

#include <algorithm>
#include <bit>

namespace glassmere::fax {
namespace {

// A code written as its bits, e.g. C("0111").
consteval TFaxCode C(const char* text) {
  TFaxCode code;
  for (; *text; ++text) {
    code.bits = uint16_t((code.bits << 1) | (*text == '1' ? 1 : 0));
    // Each character shifts the code one bit left and appends its bit, so C("0111") ends with bits
    // 7 and length 4; `bits` holds at most 16 characters, and the longest code listed here has 13.
    ++code.length;
  }
  return code;
}

// Indexed by run length 0 to 63: TerminatingCode reads the entry at the run itself, so the order
// must follow the run lengths.
constexpr TFaxCode kWhiteTerminating[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100"),
};

constexpr TFaxCode kBlackTerminating[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Make-up codes of runs 64, 128, ... 2560: entries 0-26 per colour, then
// the extended codes of 1792-2560 that both colours share.
constexpr int kColourMakeups = 27;
// 2560 / 64 gives 40 make-up runs: 27 with a code per colour, 13 shared.
constexpr int kMakeupCount = kMaxMakeupRun / 64;

// Entry i codes the run 64 * (i + 1), so the last entry, index 26, is the run 1728.
constexpr TFaxCode kWhiteMakeup[kColourMakeups] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),  C("01100100"),
    C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"), C("011010010"), C("011010011"),
    C("011010100"), C("011010101"), C("011010110"), C("011010111"), C("011011000"), C("011011001"), C("011011010"),
    C("011011011"), C("010011000"), C("010011001"), C("010011010"), C("011000"),    C("010011011"),
};

constexpr TFaxCode kBlackMakeup[kColourMakeups] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),  C("000000110011"),
    C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"), C("0000001001010"),
    C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"), C("0000001011011"),
    C("0000001100100"), C("0000001100101"),
};

// 40 - 27 = 13 entries, the runs 1792 to 2560, which MakeupCode returns for either colour.
constexpr TFaxCode kExtendedMakeup[kMakeupCount - kColourMakeups] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111"),
};

// The run tables take the top kFirstBits of the window; a longer code goes
// on through a second table under its first kFirstBits.
constexpr int kFirstBits = 8;
// 3 is none of frInvalid, frTerminating, frMakeup, so LookupRun can tell a pointer from a match;
// in a pointer `run` is the start index of its second-level table and `length` that table's bit
// count.
constexpr uint8_t kSubTable = 3;  // kind of a first-level entry that points on

struct TRunTable {
  std::vector<TFaxRunMatch> entries;  // first level, then the second-level tables
};

// Three passes over every code of one colour: size the second-level tables, append them after the
// 256 first-level entries, then fill in the matches; entries no code reaches keep the default
// frInvalid.
TRunTable BuildRunTable(bool black) {
  struct TItem {
    TFaxCode code;
    uint16_t run;
  };
  std::vector<TItem> items;
  for (int run = 0; run < 64; ++run) items.push_back({TerminatingCode(black, run), uint16_t(run)});
  for (int run = 64; run <= kMaxMakeupRun; run += 64) items.push_back({MakeupCode(black, run), uint16_t(run)});

  TRunTable table;
  table.entries.resize(1 << kFirstBits);
  // Size each second-level table by the longest code under its prefix.
  std::vector<int> subBits(1 << kFirstBits, 0);
  for (const TItem& item : items) {
    // `extra` is the number of bits beyond the first 8; the code's top 8 bits (bits >> extra) pick
    // its first-level slot.
    const int extra = item.code.length - kFirstBits;
    if (extra > 0) {
      int& bits = subBits[item.code.bits >> extra];
      bits = std::max(bits, extra);
    }
  }
  for (int prefix = 0; prefix < (1 << kFirstBits); ++prefix) {
    if (subBits[prefix] == 0) continue;
    // The pointer takes the current end of `entries` as its table start, so it must be written
    // before the resize that appends that table.
    table.entries[prefix] = {uint16_t(table.entries.size()), uint8_t(subBits[prefix]), TFaxRunKind(kSubTable)};
    table.entries.resize(table.entries.size() + (size_t(1) << subBits[prefix]));
  }
  for (const TItem& item : items) {
    const TFaxRunMatch match{item.run, item.code.length, item.run < 64 ? frTerminating : frMakeup};
    const int extra = item.code.length - kFirstBits;
    // Filling relies on the codes of one colour being prefix-free: a short code spanning a pointer
    // slot would overwrite the pointer set above.
    if (extra <= 0) {
      // Every window that starts with the code.
      const size_t first = size_t(item.code.bits) << -extra;
      for (size_t i = 0; i < (size_t(1) << -extra); ++i) table.entries[first + i] = match;
    } else {
      // The code's last `extra` bits, shifted over the `spare` bits the table has beyond them,
      // give its slot; e.g. 4 extra bits in a 5-bit table fill 2 slots. The sizing pass made
      // sub.length at least `extra`.
      const TFaxRunMatch& sub = table.entries[item.code.bits >> extra];
      const int spare = sub.length - extra;
      const size_t first = sub.run + ((size_t(item.code.bits) & ((1u << extra) - 1)) << spare);
      for (size_t i = 0; i < (size_t(1) << spare); ++i) table.entries[first + i] = match;
    }
  }
  return table;
}

struct TTables {
  // run[0] is white and run[1] black, since LookupRun indexes it with the `black` flag.
  TRunTable run[2] = {BuildRunTable(false), BuildRunTable(true)};
  uint8_t mode[1 << kModeLookupBits];
  uint8_t modeLength[1 << kModeLookupBits];
  TTables() {
    // Slots no mode code starts keep fmNone and length 0.
    std::memset(mode, fmNone, sizeof mode);
    std::memset(modeLength, 0, sizeof modeLength);
    for (int m = 0; m < fmModeCount; ++m) {
      const TFaxCode& code = kModeCodes[m];
      // E.g. the one-bit code "1" has 6 spare bits and fills the 64 slots from 1 << 6 = 64 to 127.
      const int spare = kModeLookupBits - code.length;
      for (int i = 0; i < (1 << spare); ++i) {
        mode[(code.bits << spare) + i] = uint8_t(m);
        modeLength[(code.bits << spare) + i] = code.length;
      }
    }
  }
};

// Built on first use, read-only afterwards.
const TTables& Tables() {
  // A function-local static: built once, on the first LookupMode or LookupRun call, with its
  // initialisation synchronised across threads.
  static const TTables tables;
  return tables;
}

}  // namespace

// Must follow the order of TFaxMode: TTables stores each code's index as its mode.
const TFaxCode kModeCodes[fmModeCount] = {
    C("0001"), C("001"), C("0000010"), C("000010"), C("010"), C("1"), C("011"), C("000011"), C("0000011"),
};

const TFaxCode& TerminatingCode(bool black, int run) { return (black ? kBlackTerminating : kWhiteTerminating)[run]; }

const TFaxCode& MakeupCode(bool black, int run) {
  // Run 64 gives index 0, 1728 gives 26, 1792 gives 27 and so the first extended code, 2560 gives
  // 39, the last one.
  const int index = run / 64 - 1;
  if (index >= kColourMakeups) return kExtendedMakeup[index - kColourMakeups];
  return (black ? kBlackMakeup : kWhiteMakeup)[index];
}

TFaxMode LookupMode(uint32_t window, int& length) {
  const TTables& tables = Tables();
  // Only the top 7 bits index the table; the caller advances its window by `length`.
  const uint32_t index = window >> (32 - kModeLookupBits);
  length = tables.modeLength[index];
  return TFaxMode(tables.mode[index]);
}

TFaxRunMatch LookupRun(bool black, uint32_t window) {
  const std::vector<TFaxRunMatch>& entries = Tables().run[black].entries;
  // The top 8 bits pick a first-level entry; anything but a pointer, frInvalid included, is the
  // answer.
  const TFaxRunMatch& first = entries[window >> (32 - kFirstBits)];
  if (first.kind != kSubTable) return first;
  // Shifting out the 8 prefix bits and keeping the next first.length bits gives the offset into
  // the second-level table; the match found there carries the full code length, so the caller
  // consumes only its own code.
  const uint32_t rest = (window << kFirstBits) >> (32 - first.length);
  return entries[first.run + rest];
}

// --- bit rows -------------------------------------------------------------

int NextPixel(const uint8_t* row, int from, bool black, int width) {
  if (from >= width) return width;
  // Look for set bits: the row itself for white, its complement for black.
  const uint8_t flip = black ? 0xFF : 0x00;
  const size_t bytes = RowBytes(width);
  size_t i = size_t(from) >> 3;
  // The mask drops pixels left of `from` in its byte; from = 10 reads byte 1 under 0xFF >> 2 =
  // 0x3F.
  const uint8_t head = uint8_t((row[i] ^ flip) & (0xFF >> (from & 7)));
  // Clamped to `width` because padding bits past it in the last byte may match.
  if (head) return std::min(int(i * 8) + std::countl_zero(head), width);
  ++i;
  const uint64_t flip64 = black ? ~uint64_t(0) : 0;
  // Eight bytes at a time; on little-endian hosts the byte swap puts the first byte in the top
  // bits, so countl_zero still counts pixels from the left.
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, row + i, 8);
    word = (std::endian::native == std::endian::little ? __builtin_bswap64(word) : word) ^ flip64;
    if (word) return std::min(int(i * 8) + std::countl_zero(word), width);
  }
  // The fewer than 8 bytes left after the word loop.
  for (; i < bytes; ++i) {
    const uint8_t byte = uint8_t(row[i] ^ flip);
    if (byte) return std::min(int(i * 8) + std::countl_zero(byte), width);
  }
  return width;
}

void ChangesOfBits(const uint8_t* row, int width, std::vector<int>& changes) {
  changes.clear();
  bool black = false;  // the colour from the last change on
  // The search starts as if after a white pixel, looking for black, so entry 0 starts a black run
  // as the even/odd rule wants; a row with no change gives only the sentinels.
  for (int x = NextPixel(row, 0, true, width); x < width; x = NextPixel(row, x, !black, width)) {
    changes.push_back(x);
    black = !black;
  }
  AddSentinels(changes, width);
}

size_t FindB1(const std::vector<int>& ref, size_t& hint, int a0, bool black) {
  size_t i = hint;
  while (i > 0 && ref[i - 1] > a0) --i;
  while (ref[i] <= a0) ++i;
  // Even entries start black runs, so a0 white needs an even index and a0 black an odd one; the
  // extra step still lands on a sentinel. E.g. ref {3, 7, w, w, w} with a0 = -1, white: b1 = 3, b2
  // = 7.
  if ((i & 1) != (black ? 1u : 0u)) ++i;
  hint = i;
  return i;
}

void PaintBlack(uint8_t* row, int from, int to) {
  if (from >= to) return;
  const int firstByte = from >> 3;
  const int lastByte = (to - 1) >> 3;
  const uint8_t headMask = uint8_t(0xFF >> (from & 7));
  // E.g. from = 3, to = 6: one byte, 0x1F & 0xFC = 0x1C, so pixels 3, 4 and 5 are cleared.
  const uint8_t tailMask = uint8_t(0xFF << (7 - ((to - 1) & 7)));
  if (firstByte == lastByte) {
    row[firstByte] &= uint8_t(~(headMask & tailMask));
    return;
  }
  row[firstByte] &= uint8_t(~headMask);
  // Clears only the bytes strictly between the first and last; for adjacent bytes the count is
  // zero.
  std::memset(row + firstByte + 1, 0, size_t(lastByte - firstByte - 1));
  row[lastByte] &= uint8_t(~tailMask);
}

}  // namespace glassmere::fax
