// Bounded readers over bytes that came from a file. Reading past the end
// never touches memory outside the span: it yields zeros and sets a sticky
// "ran short" flag that the caller checks once per row or block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace glassmere {

class TByteReader {
 public:
  explicit TByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return pos_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return data_.size() - pos_; }
  bool RanShort() const { return short_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  void Seek(size_t pos) {
    if (pos > data_.size()) {
      short_ = true;
      pos = data_.size();
    }
    pos_ = pos;
  }
  void Skip(size_t n) {
    if (n > Remaining()) {
      short_ = true;
      pos_ = data_.size();
    } else {
      pos_ += n;
    }
  }

  uint8_t U8() {
    if (pos_ >= data_.size()) {
      short_ = true;
      return 0;
    }
    return data_[pos_++];
  }
  uint16_t U16LE() { uint16_t lo = U8(); return uint16_t(lo | (U8() << 8)); }
  uint16_t U16BE() { uint16_t hi = U8(); return uint16_t((hi << 8) | U8()); }
  uint32_t U32LE() { uint32_t lo = U16LE(); return lo | (uint32_t(U16LE()) << 16); }
  uint32_t U32BE() { uint32_t hi = U16BE(); return (hi << 16) | U16BE(); }
  int16_t I16LE() { return int16_t(U16LE()); }
  int32_t I32LE() { return int32_t(U32LE()); }
  int16_t I16BE() { return int16_t(U16BE()); }
  int32_t I32BE() { return int32_t(U32BE()); }

  // Copies up to n bytes; the rest of dest is zero-filled when short.
  size_t Read(void* dest, size_t n) {
    const size_t got = n < Remaining() ? n : Remaining();
    if (got) std::memcpy(dest, data_.data() + pos_, got);
    if (got < n) {
      std::memset(static_cast<uint8_t*>(dest) + got, 0, n - got);
      short_ = true;
    }
    pos_ += got;
    return got;
  }

  // A view of the next n bytes (fewer when short), advancing past them.
  std::span<const uint8_t> Take(size_t n) {
    const size_t got = n < Remaining() ? n : Remaining();
    if (got < n) short_ = true;
    auto view = data_.subspan(pos_, got);
    pos_ += got;
    return view;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool short_ = false;
};

// Reads bit fields most significant bit first (fax codes, 1-bit rows).
class TBitReaderMSB {
 public:
  explicit TBitReaderMSB(std::span<const uint8_t> data) : data_(data) {}

  bool RanShort() const { return short_; }
  size_t BitPosition() const { return bitpos_; }
  size_t BitsLeft() const { return data_.size() * 8 - bitpos_; }

  uint32_t Bits(unsigned count) {  // count <= 32
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Bit() {
    if (bitpos_ >= data_.size() * 8) {
      short_ = true;
      return 0;
    }
    const uint32_t bit = (data_[bitpos_ >> 3] >> (7 - (bitpos_ & 7))) & 1u;
    ++bitpos_;
    return bit;
  }
  void AlignToByte() { bitpos_ = (bitpos_ + 7) & ~size_t(7); }

 private:
  std::span<const uint8_t> data_;
  size_t bitpos_ = 0;
  bool short_ = false;
};

// Reads bit fields least significant bit first (GIF LZW codes).
class TBitReaderLSB {
 public:
  explicit TBitReaderLSB(std::span<const uint8_t> data) : data_(data) {}

  bool RanShort() const { return short_; }
  size_t BitsLeft() const { return data_.size() * 8 - bitpos_; }

  uint32_t Bits(unsigned count) {  // count <= 24
    uint32_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
      if (bitpos_ >= data_.size() * 8) {
        short_ = true;
        return v;
      }
      v |= uint32_t((data_[bitpos_ >> 3] >> (bitpos_ & 7)) & 1u) << i;
      ++bitpos_;
    }
    return v;
  }

 private:
  std::span<const uint8_t> data_;
  size_t bitpos_ = 0;
  bool short_ = false;
};

}  // namespace glassmere
