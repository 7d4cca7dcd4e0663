// CCITT fax row encoders: runs are found a word at a time in the bit row and
// coded with the same T.4 code lists the decoder reads.
#include <cstdlib>
#include <cstring>

#include "codecs/tiff/tiff_fax.h"
#include "codecs/tiff/tiff_fax_codes.h"

namespace glassmere {
namespace {

using namespace fax;

// In two-dimensional T.4 every this many rows, starting with the first, is
// coded one-dimensionally, so that a damaged row spoils at most the rows up
// to the next of them (T.4 suggests 2 for standard and 4 for fine
// resolution; scans are fine).
constexpr int kT4RowsPerOneDimensionalRow = 4;

void Put(TFaxBitWriter& out, const TFaxCode& code) { out.Put(code.bits, code.length); }

// One run of the colour: make-up codes as needed, then a terminating code.
void PutRun(TFaxBitWriter& out, bool black, int run) {
  while (run >= kMaxMakeupRun + 64) {
    Put(out, MakeupCode(black, kMaxMakeupRun));
    run -= kMaxMakeupRun;
  }
  if (run >= 64) Put(out, MakeupCode(black, run & ~63));
  Put(out, TerminatingCode(black, run & 63));
}

}  // namespace

void TFaxBitWriter::Put(uint32_t bits, int count) {
  acc_ = (acc_ << count) | (count == 32 ? bits : bits & ((uint32_t(1) << count) - 1));
  pending_ += count;
  while (pending_ >= 8) {
    pending_ -= 8;
    bytes_.push_back(uint8_t(acc_ >> pending_));
  }
}

void TFaxBitWriter::PadToByte() {
  if (pending_ > 0) Put(0, 8 - pending_);
}

std::vector<uint8_t> TFaxBitWriter::Finish() {
  PadToByte();
  std::vector<uint8_t> bytes = std::move(bytes_);
  bytes_.clear();
  acc_ = 0;
  return bytes;
}

void EncodeFax1DRow(TFaxBitWriter& out, const uint8_t* row, int width) {
  bool black = false;
  for (int x = 0; x < width;) {
    const int next = NextPixel(row, x, !black, width);
    PutRun(out, black, next - x);
    x = next;
    black = !black;
  }
}

void EncodeFaxMHRow(TFaxBitWriter& out, const uint8_t* row, int width) {
  EncodeFax1DRow(out, row, width);
  out.PadToByte();
}

void EncodeFax2DRow(TFaxBitWriter& out, const uint8_t* row, uint8_t* refRow, int width) {
  std::vector<int> ref, coding;
  ChangesOfBits(refRow, width, ref);
  ChangesOfBits(row, width, coding);
  size_t hint = 0;
  size_t next = 0;   // index of a1 in `coding`
  int a0 = -1;       // the imaginary white pixel before the row
  bool black = false;
  while (a0 < width) {
    while (coding[next] <= a0) ++next;
    const int a1 = coding[next];
    const size_t b1 = FindB1(ref, hint, a0, black);
    const int b2 = ref[b1 + 1];
    if (b2 < a1) {
      Put(out, kModeCodes[fmPass]);
      a0 = b2;
    } else if (std::abs(a1 - ref[b1]) <= 3) {
      Put(out, kModeCodes[fmV0 + (a1 - ref[b1])]);
      a0 = a1;
      black = !black;
    } else {
      const int a2 = coding[next + 1];
      Put(out, kModeCodes[fmHorizontal]);
      PutRun(out, black, a1 - std::max(a0, 0));
      PutRun(out, !black, a2 - a1);
      a0 = a2;
    }
  }
  std::memcpy(refRow, row, RowBytes(width));
}

void EncodeFaxEol(TFaxBitWriter& out, bool byteAligned) {
  if (byteAligned) {
    const int fill = int((8 - (out.BitCount() + kEolLength) % 8) % 8);
    if (fill > 0) out.Put(0, fill);
  }
  out.Put(1, kEolLength);
}

std::vector<uint8_t> EncodeFaxStrip(const uint8_t* rows, size_t stride, int width, int height, int compression,
                                    uint32_t t4Options) {
  if (width <= 0 || height <= 0 || compression < 2 || compression > 4) return {};
  TFaxBitWriter out;
  std::vector<uint8_t> ref(RowBytes(width), 0xFF);
  const bool twoDimensional = (t4Options & 1) != 0;
  const bool byteAligned = (t4Options & 4) != 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows + stride * size_t(y);
    if (compression == 2) {
      EncodeFaxMHRow(out, row, width);
    } else if (compression == 4) {
      EncodeFax2DRow(out, row, ref.data(), width);
    } else {
      EncodeFaxEol(out, byteAligned);
      if (!twoDimensional) {
        EncodeFax1DRow(out, row, width);
      } else if (y % kT4RowsPerOneDimensionalRow == 0) {
        out.Put(1, 1);
        EncodeFax1DRow(out, row, width);
        std::memcpy(ref.data(), row, ref.size());
      } else {
        out.Put(0, 1);
        EncodeFax2DRow(out, row, ref.data(), width);
      }
    }
  }
  if (compression == 4) {
    // The end-of-facsimile-block mark: two ends of line.
    EncodeFaxEol(out, false);
    EncodeFaxEol(out, false);
  }
  return out.Finish();
}

}  // namespace glassmere
