// Run-length decoders and encoders of 4- and 8-bit bitmap data.
#include "codecs/bmp/bmp_rle.h"

#include <algorithm>
#include <cstring>

#include "base/byte_reader.h"

namespace glassmere {

namespace {

// The shared pair loop. `nibbles` selects the 4-bit rules: encoded runs
// alternate the two nibbles of c and absolute runs hold two pixels a byte.
// Pixels past the row end are dropped at both depths: encoders pad a row with
// a short run that overshoots it, and writing those onto the last column
// would paint it in the padding colour.
TRLEEnd DecodeRLE(std::span<const uint8_t> data, int width, int height, TProgressRec& progress,
                  const TRLEPut& put, bool nibbles) {
  TByteReader in(data);
  int row = 0;      // stored row
  int64_t x = 0;    // may run past the width; such pixels are clipped
  uint8_t expanded[256];
  // Hands over the first n indexes, clipped to the row, and moves past all n.
  auto emit = [&](const uint8_t* indexes, int n) {
    if (n > 0 && x < width) put(row, int(x), std::span<const uint8_t>(indexes, size_t(std::min<int64_t>(n, width - x))));
    x += n;
  };
  // The n pixels of a 4-bit byte sequence: high nibble first.
  auto unpackNibbles = [&](const uint8_t* bytes, int n) {
    for (int i = 0; i < n; ++i)
      expanded[i] = (i & 1) == 0 ? uint8_t(bytes[i / 2] >> 4) : uint8_t(bytes[i / 2] & 15);
  };
  while (true) {
    if (in.Remaining() < 2) return TRLEEnd::DataUsedUp;
    const uint8_t n = in.U8();
    const uint8_t c = in.U8();
    if (n > 0) {
      if (nibbles) {
        for (int i = 0; i < n; ++i) expanded[i] = (i & 1) == 0 ? uint8_t(c >> 4) : uint8_t(c & 15);
      } else {
        std::memset(expanded, c, n);
      }
      emit(expanded, n);
      continue;
    }
    switch (c) {
      case 0:  // end of line
        ++row;
        if (row >= height) return TRLEEnd::LastRow;
        x = 0;
        progress.Report(int(row * progress.per1));
        if (progress.IsAborting()) return TRLEEnd::Aborted;
        break;
      case 1:
        return TRLEEnd::EndOfBitmap;
      case 2: {  // delta: dx columns right, dy stored rows onwards
        if (in.Remaining() < 2) return TRLEEnd::DataUsedUp;
        const uint8_t dx = in.U8();
        const uint8_t dy = in.U8();
        x += dx;
        row += dy;
        if (row >= height) return TRLEEnd::LastRow;
        break;
      }
      default: {  // absolute run of c pixels, padded to a 16-bit boundary
        const size_t bytes = nibbles ? (size_t(c) + 1) / 2 : size_t(c);
        const std::span<const uint8_t> lit = in.Take(bytes);
        if (nibbles) {
          // A short literal gives the pixels of its whole bytes.
          const int pixels = std::min(int(c), int(lit.size()) * 2);
          unpackNibbles(lit.data(), pixels);
          emit(expanded, pixels);
        } else {
          emit(lit.data(), int(lit.size()));
        }
        if (lit.size() < bytes) return TRLEEnd::DataUsedUp;
        if ((bytes & 1) != 0) in.Skip(1);
        break;
      }
    }
  }
}

// Length of the run of equal values starting at i, at most 255.
size_t RunLength(std::span<const uint8_t> v, size_t i) {
  size_t j = i + 1;
  while (j < v.size() && j - i < 255 && v[j] == v[i]) ++j;
  return j - i;
}

// Length of the stretch from i that holds no run of two equal values, at
// most 255.
size_t LiteralLength(std::span<const uint8_t> v, size_t i) {
  size_t j = i;
  while (j < v.size() && j - i < 255 && !(j + 1 < v.size() && v[j] == v[j + 1])) ++j;
  return j - i;
}

void EncodeRow(std::span<const uint8_t> v, std::vector<uint8_t>& out, bool nibbles) {
  size_t i = 0;
  while (i < v.size()) {
    const size_t run = RunLength(v, i);
    if (run >= 2) {
      out.push_back(uint8_t(run));
      out.push_back(nibbles ? uint8_t(v[i] << 4 | v[i]) : v[i]);
      i += run;
      continue;
    }
    const size_t lit = LiteralLength(v, i);
    if (lit >= 3) {
      out.push_back(0);
      out.push_back(uint8_t(lit));
      size_t bytes = 0;
      if (nibbles) {
        for (size_t k = 0; k < lit; k += 2) {
          const uint8_t lo = k + 1 < lit ? v[i + k + 1] : 0;
          out.push_back(uint8_t(v[i + k] << 4 | lo));
          ++bytes;
        }
      } else {
        out.insert(out.end(), v.begin() + ptrdiff_t(i), v.begin() + ptrdiff_t(i + lit));
        bytes = lit;
      }
      if ((bytes & 1) != 0) out.push_back(0);
    } else if (nibbles) {
      // One or two single pixels fit one encoded pair.
      out.push_back(uint8_t(lit));
      out.push_back(uint8_t(v[i] << 4 | (lit == 2 ? v[i + 1] : 0)));
    } else {
      for (size_t k = 0; k < lit; ++k) {
        out.push_back(1);
        out.push_back(v[i + k]);
      }
    }
    i += lit;
  }
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

TRLEEnd DecodeBMPRLE8(std::span<const uint8_t> data, int width, int height, TProgressRec& progress,
                      const TRLEPut& put) {
  return DecodeRLE(data, width, height, progress, put, false);
}

TRLEEnd DecodeBMPRLE4(std::span<const uint8_t> data, int width, int height, TProgressRec& progress,
                      const TRLEPut& put) {
  return DecodeRLE(data, width, height, progress, put, true);
}

void EncodeBMPRLE8Row(std::span<const uint8_t> indexes, std::vector<uint8_t>& out) {
  EncodeRow(indexes, out, false);
}

void EncodeBMPRLE4Row(std::span<const uint8_t> indexes, std::vector<uint8_t>& out) {
  EncodeRow(indexes, out, true);
}

}  // namespace glassmere
