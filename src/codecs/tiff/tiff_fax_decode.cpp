// CCITT fax row decoders. Codes are looked up in tables by the bits ahead
// (never bit by bit) and each run is painted as whole bytes where it covers
// them.
//
// Damaged data, named once here:
// - Running out of data ends the row; what was not decoded stays white.
// - A code that matches nothing (or a vertical mode that points outside the
//   row) ends the row where it stands. Where the data has end-of-line codes
//   (T.4), decoding resumes at the next one; where it has none (modified
//   Huffman, T.6) the rest of the data is given up: the returned position is
//   the end of the data, so every later row comes out white.
// - An end of line inside a row ends it early; when the row was in a black
//   run, its rest is painted black. The end of line is left for the next row.
// - In T.6 data an end-of-line code can only be the end-of-block mark, so it
//   ends the data.
#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/tiff/tiff_fax.h"
#include "codecs/tiff/tiff_fax_codes.h"

namespace glassmere {
namespace {

using namespace fax;

uint64_t ByteSwap64(uint64_t v) { return __builtin_bswap64(v); }

// Reverses all 64 bits.
uint64_t ReverseBits64(uint64_t v) {
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  return ByteSwap64(v);
}

// Bits of the strip data, most significant bit of each byte first (least
// significant first with fill order 2). Peeking past the end yields 0-bits
// and never touches memory beyond the data; `Has` tells whether bits are
// really there.
class TFaxBitReader {
 public:
  TFaxBitReader(const uint8_t* data, size_t dataBytes, int fillOrder, size_t bitPos)
      : data_(data), bytes_(dataBytes), end_(dataBytes * 8), lsbFirst_(fillOrder == 2), pos_(std::min(bitPos, end_)) {}

  size_t Position() const { return pos_; }
  bool Has(size_t bits) const { return bits <= end_ - pos_; }
  void Skip(size_t bits) { pos_ = std::min(pos_ + bits, end_); }
  void SeekToEnd() { pos_ = end_; }

  // The 32 bits from the current position, the first in the top bit.
  uint32_t Peek() const { return PeekAt(pos_); }

  int ReadBit() {
    const int bit = int(Peek() >> 31);
    Skip(1);
    return bit;
  }

  // The number of 0-bits before the next 1-bit, or the bits left when only
  // 0-bits remain.
  size_t ZerosAhead() const {
    size_t zeros = 0;
    while (pos_ + zeros < end_) {
      const uint32_t window = PeekAt(pos_ + zeros);
      if (window != 0) return std::min(zeros + size_t(std::countl_zero(window)), end_ - pos_);
      zeros += 32;
    }
    return end_ - pos_;
  }

 private:
  uint32_t PeekAt(size_t pos) const {
    const size_t byte = pos >> 3;
    uint64_t little = 0;  // the eight bytes from `byte`, the first in the low bits
    if (byte + 8 <= bytes_) {
      std::memcpy(&little, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::big) little = ByteSwap64(little);
    } else {
      for (size_t i = byte; i < bytes_; ++i) little |= uint64_t(data_[i]) << (8 * (i - byte));
    }
    const uint64_t bits = lsbFirst_ ? ReverseBits64(little) : ByteSwap64(little);
    return uint32_t((bits << (pos & 7)) >> 32);
  }

  const uint8_t* data_;
  size_t bytes_;
  size_t end_;
  bool lsbFirst_;
  size_t pos_;
};

// How reading a code or a row ended.
enum TFaxStatus : uint8_t {
  fsOk,            // the code or the row is complete
  fsEol,           // an end-of-line code lies ahead (not consumed)
  fsUncompressed,  // an extension code into uncompressed mode was consumed
  fsBad,           // the bits ahead match no code (not consumed)
  fsOut,           // the data ended
};

// Runs past any width a row can have are held at this, so that a stream of
// make-up codes cannot overflow the sum.
constexpr int kRunCap = 1 << 30;

bool IsEolAhead(const TFaxBitReader& in) {
  const size_t zeros = in.ZerosAhead();
  return zeros >= size_t(kEolZeros) && in.Has(zeros + 1);
}

// Sorts out bits that start with more zeros than a table code: an end of
// line, an extension code (T.4 annex: 0000001 in two-dimensional and
// 000000001 in one-dimensional coding, then 111 for uncompressed mode, which
// is consumed), only fill bits up to the end, or no code.
TFaxStatus ClassifyZeros(TFaxBitReader& in, size_t extensionZeros) {
  const size_t zeros = in.ZerosAhead();
  if (!in.Has(zeros + 1)) return fsOut;
  if (zeros >= size_t(kEolZeros)) return fsEol;
  if (zeros == extensionZeros && in.Has(zeros + 4) && ((in.Peek() << (zeros + 1)) >> 29) == 7) {
    in.Skip(zeros + 4);
    return fsUncompressed;
  }
  return fsBad;
}

constexpr size_t kOneDExtensionZeros = 8;
constexpr size_t kTwoDExtensionZeros = 6;

// Reads one run of the colour: make-up codes and the terminating code.
TFaxStatus ReadRun(TFaxBitReader& in, bool black, int& run) {
  run = 0;
  for (;;) {
    const TFaxRunMatch match = LookupRun(black, in.Peek());
    if (match.kind == frInvalid) {
      const TFaxStatus status = ClassifyZeros(in, kOneDExtensionZeros);
      // An extension can only stand where a run begins.
      return status == fsUncompressed && run > 0 ? fsBad : status;
    }
    if (!in.Has(match.length)) return fsOut;
    in.Skip(match.length);
    run = std::min(run + int(match.run), kRunCap);
    if (match.kind == frTerminating) return fsOk;
  }
}

// The changing elements of a row as it is decoded: the pixel where each run
// ends and the next begins, runs of length zero included. Even entries start
// black runs and odd entries white ones, so the count's parity is the colour
// from the last entry on.
class TChanges {
 public:
  explicit TChanges(std::vector<int>& list) : list_(list) { list_.clear(); }
  bool Black() const { return (list_.size() & 1) != 0; }
  void Toggle(int x) { list_.push_back(x); }
  void SetColour(int x, bool black) {
    if (black != Black()) Toggle(x);
  }

 private:
  std::vector<int>& list_;
};

// Uncompressed mode (T.4 annex), entered at pixel x: k 0-bits and a 1-bit
// stand for k white pixels and a black one (k up to 4) or five white pixels
// (k = 5); k from 6 to 10 gives k - 6 white pixels and leaves the mode, and
// the bit after it is the colour from there on (that of the next run).
TFaxStatus DecodeUncompressed(TFaxBitReader& in, uint8_t* row, int width, int& x, TChanges& changes) {
  for (;;) {
    const size_t zeros = in.ZerosAhead();
    if (!in.Has(zeros + 1)) return fsOut;
    if (zeros >= size_t(kEolZeros)) return fsEol;
    if (zeros > 10) return fsBad;
    in.Skip(zeros + 1);
    const int k = int(zeros);
    const int whites = k <= 5 ? k : k - 6;
    if (whites > 0) {
      changes.SetColour(x, false);
      x = std::min(x + whites, width);
    }
    if (k <= 4) {
      changes.SetColour(x, true);
      PaintBlack(row, x, std::min(x + 1, width));
      x = std::min(x + 1, width);
    } else if (k > 5) {
      if (!in.Has(1)) return fsOut;
      changes.SetColour(x, in.ReadBit() == 1);
      return fsOk;
    }
  }
}

// One-dimensional runs from pixel x to the end of the row.
TFaxStatus DecodeRuns(TFaxBitReader& in, uint8_t* row, int width, int& x, TChanges& changes) {
  while (x < width) {
    const bool black = changes.Black();
    int run;
    const TFaxStatus status = ReadRun(in, black, run);
    if (status == fsUncompressed) {
      // The mode ends with the colour of the next run set.
      const TFaxStatus after = DecodeUncompressed(in, row, width, x, changes);
      if (after != fsOk) return after;
      continue;
    }
    if (status != fsOk) return status;
    const int end = int(std::min<int64_t>(int64_t(x) + run, width));
    if (black) PaintBlack(row, x, end);
    x = end;
    changes.Toggle(end);
  }
  return fsOk;
}

void SkipEols(TFaxBitReader& in) {
  while (IsEolAhead(in)) in.Skip(in.ZerosAhead() + 1);
}

// Moves to the start of the next end of line (its fill bits included), or
// to the end of the data.
void SeekEol(TFaxBitReader& in) {
  for (;;) {
    const size_t zeros = in.ZerosAhead();
    if (!in.Has(zeros + 1)) {
      in.SeekToEnd();
      return;
    }
    if (zeros >= size_t(kEolZeros)) return;
    in.Skip(zeros + 1);
  }
}

// Ends a row that stopped early at pixel x (see the notes at the top of the
// file).
void FinishRow(TFaxStatus status, TFaxBitReader& in, uint8_t* row, int width, int x, TChanges& changes,
               bool haveEols) {
  switch (status) {
    case fsOk:
    case fsUncompressed:
      return;
    case fsEol:
      if (!haveEols) {
        in.SeekToEnd();
      } else if (changes.Black()) {
        PaintBlack(row, x, width);
        return;
      }
      break;
    case fsBad:
      if (haveEols) {
        SeekEol(in);
      } else {
        in.SeekToEnd();
      }
      break;
    case fsOut:
      in.SeekToEnd();
      break;
  }
  changes.SetColour(x, false);  // the rest stays white
}

void DecodeOneDimensional(TFaxBitReader& in, uint8_t* row, int width, bool haveEols, TChanges& changes) {
  SkipEols(in);
  int x = 0;
  const TFaxStatus status = DecodeRuns(in, row, width, x, changes);
  FinishRow(status, in, row, width, x, changes, haveEols);
}

// Two-dimensional codes of one row against the reference row's changing
// elements.
TFaxStatus DecodeModes(TFaxBitReader& in, uint8_t* row, const std::vector<int>& ref, int width, int& a0,
                       TChanges& changes) {
  size_t hint = 0;
  while (a0 < width) {
    if (!in.Has(1)) return fsOut;
    const bool black = changes.Black();
    const int start = std::max(a0, 0);
    int length;
    const TFaxMode mode = LookupMode(in.Peek(), length);
    if (mode == fmNone) {
      const TFaxStatus status = ClassifyZeros(in, kTwoDExtensionZeros);
      if (status != fsUncompressed) return status;
      int x = start;
      const TFaxStatus after = DecodeUncompressed(in, row, width, x, changes);
      a0 = x;
      if (after != fsOk) return after;
      continue;
    }
    if (!in.Has(size_t(length))) return fsOut;
    if (mode == fmHorizontal) {
      in.Skip(size_t(length));
      int first, second;
      TFaxStatus status = ReadRun(in, black, first);
      if (status == fsOk) status = ReadRun(in, !black, second);
      if (status == fsUncompressed) status = fsBad;
      if (status != fsOk) return status;
      const int a1 = int(std::min<int64_t>(int64_t(start) + first, width));
      const int a2 = int(std::min<int64_t>(int64_t(a1) + second, width));
      PaintBlack(row, black ? start : a1, black ? a1 : a2);
      changes.Toggle(a1);
      changes.Toggle(a2);
      a0 = a2;
      continue;
    }
    const size_t b1 = FindB1(ref, hint, a0, black);
    if (mode == fmPass) {
      in.Skip(size_t(length));
      const int b2 = ref[b1 + 1];
      if (black) PaintBlack(row, start, b2);
      a0 = b2;
      continue;
    }
    const int a1 = ref[b1] + (int(mode) - int(fmV0));
    if (a1 < start || a1 > width) return fsBad;
    in.Skip(size_t(length));
    if (black) PaintBlack(row, start, a1);
    changes.Toggle(a1);
    a0 = a1;
  }
  return fsOk;
}

// The changing elements of the row last decoded on this thread, with what
// identifies the next call of the same strip.
struct TLastRow {
  const uint8_t* data = nullptr;
  size_t dataBytes = 0;
  int fillOrder = 0;
  size_t endPos = 0;
  const uint8_t* refRow = nullptr;
  int width = 0;
  std::vector<uint8_t> bits;  // the row as it was copied into refRow
  std::vector<int> changes;
};

thread_local TLastRow tLastRow;
thread_local std::vector<int> tChanges;

bool ContinuesLastRow(const uint8_t* data, size_t dataBytes, int fillOrder, size_t bitPos, const uint8_t* refRow,
                      int width) {
  const TLastRow& last = tLastRow;
  return last.data == data && last.dataBytes == dataBytes && last.fillOrder == fillOrder && last.endPos == bitPos &&
         last.refRow == refRow && last.width == width &&
         std::memcmp(last.bits.data(), refRow, RowBytes(width)) == 0;
}

}  // namespace

size_t DecodeFax1DRow(uint8_t* row, const uint8_t* data, size_t dataBytes, int fillOrder, size_t bitPos, int width) {
  if (width <= 0) return bitPos;
  std::memset(row, 0xFF, RowBytes(width));
  TFaxBitReader in(data, dataBytes, fillOrder, bitPos);
  TChanges changes(tChanges);
  DecodeOneDimensional(in, row, width, true, changes);
  return in.Position();
}

size_t DecodeFaxMHRow(uint8_t* row, const uint8_t* data, size_t dataBytes, int fillOrder, int width) {
  if (width <= 0) return 0;
  std::memset(row, 0xFF, RowBytes(width));
  TFaxBitReader in(data, dataBytes, fillOrder, 0);
  TChanges changes(tChanges);
  DecodeOneDimensional(in, row, width, false, changes);
  return (in.Position() + 7) / 8;
}

size_t DecodeFax2DRow(uint8_t* row, const uint8_t* data, size_t dataBytes, bool eolAware, int fillOrder, size_t bitPos,
                      uint8_t* refRow, int width) {
  if (width <= 0) return bitPos;
  std::memset(row, 0xFF, RowBytes(width));
  TFaxBitReader in(data, dataBytes, fillOrder, bitPos);
  bool oneDimensional = false;
  if (eolAware) {
    // Every T.4 row starts with an end of line and a tag bit: 1 for a
    // one-dimensionally coded row. A run of them (the return to control
    // after the last row) is passed over.
    while (IsEolAhead(in)) {
      in.Skip(in.ZerosAhead() + 1);
      if (!in.Has(1)) break;
      oneDimensional = in.ReadBit() == 1;
    }
  }
  // The reference row's changing elements: those the last call found when
  // this call continues its strip, since runs of length zero count as
  // changes (some coders write a horizontal mode of two empty runs at the
  // start of a row, and common decoders then take b1 = b2 = 0 on the next
  // row), which the reference row's bits cannot show. Otherwise they are
  // read from the bits.
  std::vector<int>& ref = tLastRow.changes;
  if (!ContinuesLastRow(data, dataBytes, fillOrder, bitPos, refRow, width)) ChangesOfBits(refRow, width, ref);
  TChanges changes(tChanges);
  if (oneDimensional) {
    DecodeOneDimensional(in, row, width, true, changes);
  } else {
    int a0 = -1;
    const TFaxStatus status = DecodeModes(in, row, ref, width, a0, changes);
    FinishRow(status, in, row, width, std::max(a0, 0), changes, eolAware);
  }
  AddSentinels(tChanges, width);
  std::memcpy(refRow, row, RowBytes(width));

  TLastRow& last = tLastRow;
  last.data = data;
  last.dataBytes = dataBytes;
  last.fillOrder = fillOrder;
  last.endPos = in.Position();
  last.refRow = refRow;
  last.width = width;
  last.bits.assign(row, row + RowBytes(width));
  last.changes.swap(tChanges);
  return in.Position();
}

}  // namespace glassmere
