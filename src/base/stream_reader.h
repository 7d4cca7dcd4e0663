// A bounded reader straight over a stream, for the fixed fields between the
// sections of a file that is not read into memory whole. Like TByteReader,
// a short read yields zeros and sets a sticky flag that the caller checks;
// a read error of the stream is told apart from the end of the data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/endian.h"
#include "base/stream.h"

namespace glassmere {

class TStreamReader {
 public:
  explicit TStreamReader(TStream& stream) : s_(stream), size_(stream.Size()) {}

  int64_t Position() { return s_.Position(); }
  int64_t Size() const { return size_; }
  // Bytes between the position and the end of the stream.
  int64_t Left() {
    const int64_t pos = Position();
    return size_ > pos ? size_ - pos : 0;
  }
  bool RanShort() const { return short_; }
  // The stream failed a read (not merely ended).
  bool ReadFailed() const { return s_.LastError() != 0; }

  uint8_t U8() {
    uint8_t b = 0;
    Fill(&b, 1);
    return b;
  }
  uint16_t U16BE() { return Field<2>(LoadBE16); }
  uint32_t U32BE() { return Field<4>(LoadBE32); }
  uint16_t U16LE() { return Field<2>(LoadLE16); }
  uint32_t U32LE() { return Field<4>(LoadLE32); }

  // Reads n bytes, fewer (and the flag) when the stream ends first. Callers
  // compare n with Left() before asking, so that a declared size never
  // sizes the buffer beyond what the stream holds.
  std::vector<uint8_t> Bytes(int64_t n) {
    std::vector<uint8_t> out;
    if (n <= 0) return out;
    out.resize(size_t(std::min(n, Left())));
    const int64_t got = s_.Read(out.data(), int64_t(out.size()));
    if (got != n) {
      short_ = true;
      out.resize(size_t(std::max<int64_t>(got, 0)));
    }
    return out;
  }
  // Moves forward by n bytes; false (and the flag) when the stream ends first.
  bool Skip(int64_t n) {
    if (n > Left()) {
      short_ = true;
      s_.Seek(0, soEnd);
      return false;
    }
    s_.Seek(n, soCurrent);
    return true;
  }
  void Seek(int64_t pos) { s_.SetPosition(std::min(pos, size_)); }

 private:
  void Fill(uint8_t* out, int64_t n) {
    if (s_.Read(out, n) != n) short_ = true;
  }
  template <int N, typename T>
  T Field(T (*load)(const uint8_t*)) {
    uint8_t b[N] = {};
    Fill(b, N);
    return load(b);
  }

  TStream& s_;
  int64_t size_;
  bool short_ = false;
};

}  // namespace glassmere
