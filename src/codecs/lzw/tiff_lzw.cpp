#include "codecs/lzw/tiff_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/stream.h"

namespace glassmere {

namespace {

constexpr int kClear = 256;
constexpr int kEndOfInfo = 257;
constexpr int kFirstFree = 258;
constexpr int kTableSize = 4096;


// One strip's decoder. Every string of the current table lies whole in an
// arena (a new entry copies its prefix's string and adds its byte), so a
// code is written out with one short copy instead of a walk down its prefix
// chain. The arena of one table holds at most 4096 strings of at most 4096
// bytes each; in practice a few kilobytes.
class TTIFFLZWDecoder {
 public:
  TTIFFLZWDecoder(const uint8_t* data, int64_t size, int lineSize, int fillOrder)
      : data_(data), size_(size > 0 ? uint64_t(size) : 0), lineSize_(size_t(lineSize)) {
    old_ = size_ >= 2 && data_[0] == 0 && (data_[1] & 1) != 0;
    if (!old_ && fillOrder == 2) {
      reversed_.resize(size_);
      for (uint64_t i = 0; i < size_; ++i) reversed_[i] = kReversedBits[data_[i]];
      data_ = reversed_.data();
    }
    // A row plus the longest string that may run past its end, plus the
    // slack the wide copies write beyond a string.
    buf_.resize(lineSize_ + kTableSize + 1 + kCopySlack);
    arena_.reserve(size_t(1) << 16);
    Reset();
  }

  bool RanShort() const { return ranShort_; }

  const uint8_t* NextRow() {
    if (consumed_ > 0) {
      std::memmove(buf_.data(), buf_.data() + consumed_, have_ - consumed_);
      have_ -= consumed_;
      consumed_ = 0;
    }
    while (have_ < lineSize_ && !ended_) {
      int code = ReadCode();
      if (code == kClear) {
        while (code == kClear) {
          Reset();
          code = ReadCode();
        }
        if (code < 0 || code == kEndOfInfo) {
          ended_ = true;
          break;
        }
        if (code >= kClear) return nullptr;  // undefined right after Clear
        Output(code);
        prev_ = code;
        continue;
      }
      if (code < 0 || code == kEndOfInfo) {
        ended_ = true;
        break;
      }
      if (code < nextCode_) {
        Output(code);
        if (prev_ >= 0) Add(prev_, FirstByte(code));
      } else if (code == nextCode_ && prev_ >= 0) {
        Add(prev_, FirstByte(prev_));
        Output(code);
      } else {
        ended_ = true;  // a code the table does not hold yet: the data is lost from here
        break;
      }
      prev_ = code;
    }
    if (have_ < lineSize_) {
      ranShort_ = true;
      std::memset(buf_.data() + have_, 0, lineSize_ - have_);
      have_ = lineSize_;
    }
    consumed_ = lineSize_;
    return buf_.data();
  }

 private:
  static constexpr size_t kCopySlack = 16;

  void Reset() {
    nextCode_ = kFirstFree;
    width_ = 9;
    prev_ = -1;
    arena_.resize(256 + kCopySlack);
    for (int i = 0; i < 256; ++i) {
      offset_[size_t(i)] = uint32_t(i);
      arena_[size_t(i)] = uint8_t(i);
      length_[size_t(i)] = 1;
    }
    arenaEnd_ = 256;
  }

  uint8_t FirstByte(int code) const { return arena_[offset_[size_t(code)]]; }

  // The next code, or -1 when the data has no whole code left. The bit
  // buffer holds up to 64 bits; away from the end it refills from one
  // 8-byte load.
  int ReadCode() {
    if (bitPos_ + uint64_t(width_) > size_ * 8) return -1;
    const uint64_t at = bitPos_ >> 3;
    const unsigned shift = unsigned(bitPos_ & 7);
    const uint32_t mask = (1u << width_) - 1;
    bitPos_ += uint64_t(width_);
    if (old_) {
      const uint32_t w = Byte(at) | (Byte(at + 1) << 8) | (Byte(at + 2) << 16);
      return int((w >> shift) & mask);
    }
    uint32_t w;
    if (at + 4 <= size_) {
      uint32_t word;
      std::memcpy(&word, data_ + at, 4);
      w = __builtin_bswap32(word) >> 8;
    } else {
      w = (Byte(at) << 16) | (Byte(at + 1) << 8) | Byte(at + 2);
    }
    return int((w >> (24 - shift - unsigned(width_))) & mask);
  }

  uint32_t Byte(uint64_t i) const { return i < size_ ? data_[i] : 0; }

  // Adds prefix + byte as the next code. The new form widens the codes one
  // code early (at 511, 1023, 2047), the old form when the width no longer
  // holds the next code. Writers that send Clear a little late fill the
  // table: it is then used as it stands until Clear comes (12-bit codes
  // cannot name an entry past it), as other TIFF readers do.
  void Add(int prefix, uint8_t byte) {
    if (nextCode_ >= kTableSize) return;
    const size_t c = size_t(nextCode_);
    const size_t prefixLength = length_[size_t(prefix)];
    const size_t start = arenaEnd_;
    arenaEnd_ = start + prefixLength + 1;
    if (arena_.size() < arenaEnd_ + kCopySlack) arena_.resize(std::max(arena_.size() * 2, arenaEnd_ + kCopySlack));
    // The prefix may end right where the new string starts: the short copy
    // may overlap it, so it moves.
    const uint8_t* from = arena_.data() + offset_[size_t(prefix)];
    if (prefixLength <= kCopySlack)
      std::memmove(arena_.data() + start, from, kCopySlack);
    else
      std::memcpy(arena_.data() + start, from, prefixLength);
    arena_[start + prefixLength] = byte;
    offset_[c] = uint32_t(start);
    length_[c] = uint16_t(prefixLength + 1);
    ++nextCode_;
    const int limit = old_ ? (1 << width_) : (1 << width_) - 1;
    if (nextCode_ >= limit && width_ < 12) ++width_;
  }

  // Short strings, the common case, go in one 16-byte copy that may write
  // past the string into the slack.
  void Output(int code) {
    const size_t length = length_[size_t(code)];
    const uint8_t* from = arena_.data() + offset_[size_t(code)];
    uint8_t* out = buf_.data() + have_;
    if (length <= kCopySlack)
      std::memcpy(out, from, kCopySlack);
    else
      std::memcpy(out, from, length);
    have_ += length;
  }

  const uint8_t* data_;
  uint64_t size_;
  size_t lineSize_;
  bool old_ = false;
  std::vector<uint8_t> reversed_;  // the data with its bits reversed (fill order 2)
  uint64_t bitPos_ = 0;
  int width_ = 9;
  int nextCode_ = kFirstFree;
  int prev_ = -1;
  bool ended_ = false;
  bool ranShort_ = false;
  std::vector<uint8_t> buf_;
  size_t have_ = 0;
  size_t consumed_ = 0;
  std::vector<uint8_t> arena_;
  size_t arenaEnd_ = 0;
  std::array<uint32_t, kTableSize> offset_{};
  std::array<uint16_t, kTableSize> length_{};
};

// Codes most significant bit first into a growing byte vector.
class TMSBCodeWriter {
 public:
  void Put(int code, int width) {
    acc_ = (acc_ << width) | uint64_t(code);
    bits_ += width;
    while (bits_ >= 8) {
      bits_ -= 8;
      out.push_back(uint8_t(acc_ >> bits_));
    }
  }
  void Flush() {
    if (bits_ > 0) out.push_back(uint8_t(acc_ << (8 - bits_)));
    bits_ = 0;
  }
  std::vector<uint8_t> out;

 private:
  uint64_t acc_ = 0;
  int bits_ = 0;
};

}  // namespace

const uint8_t* DecodeTIFFLZW(const uint8_t* CompBuf, int64_t CompSize, int LineSize, void*& Id, int FillOrder) {
  auto* state = static_cast<TTIFFLZWDecoder*>(Id);
  if (CompBuf == nullptr) {
    delete state;
    Id = nullptr;
    return nullptr;
  }
  if (LineSize <= 0) return nullptr;
  if (state == nullptr) {
    state = new TTIFFLZWDecoder(CompBuf, CompSize, LineSize, FillOrder);
    Id = state;
  }
  return state->NextRow();
}

bool TIFFLZWRanShort(const void* id) {
  return id != nullptr && static_cast<const TTIFFLZWDecoder*>(id)->RanShort();
}

int64_t EncodeTIFFLZW(const uint8_t* Data, int64_t Size, TStream& Stream) {
  // Open addressing over (prefix code, byte) pairs, at most a quarter full
  // so that probe runs stay short. A slot holds its pair with the number of
  // the table it belongs to above it, so a Clear empties the table by
  // counting on instead of refilling every slot.
  constexpr int kHashBits = 14;
  constexpr int kHashSize = 1 << kHashBits;
  constexpr int kPairBits = 20;
  constexpr uint32_t kLastGeneration = (1u << (32 - kPairBits)) - 1;
  std::vector<uint32_t> slots(kHashSize, 0);
  std::vector<uint16_t> codes(kHashSize, 0);
  uint32_t generation = 1;
  TMSBCodeWriter w;
  // Codes are at most 12 bits for every byte, so this never grows.
  w.out.reserve(size_t(std::max<int64_t>(Size, 0)) * 3 / 2 + 16);
  int width = 9;
  int nextCode = kFirstFree;
  w.Put(kClear, width);
  // Counts the entry the decoder adds for the code just written, widening the
  // codes when it no longer fits; a table about to fill is cleared (the
  // decoder, one entry behind, must never add past the table).
  auto countEntry = [&] {
    ++nextCode;
    if (nextCode == kTableSize - 2) {
      w.Put(kClear, width);
      if (++generation > kLastGeneration) {
        std::fill(slots.begin(), slots.end(), 0);
        generation = 1;
      }
      nextCode = kFirstFree;
      width = 9;
    } else if (nextCode > (1 << width) - 1 && width < 12) {
      ++width;
    }
  };
  int ent = -1;
  for (int64_t i = 0; i < Size; ++i) {
    const uint8_t c = Data[i];
    if (ent < 0) {
      ent = c;
      continue;
    }
    const uint32_t key = (generation << kPairBits) | (uint32_t(c) << 12) | uint32_t(ent);
    int h = int((key * 2654435761u) >> (32 - kHashBits));
    while (slots[size_t(h)] >> kPairBits == generation && slots[size_t(h)] != key) h = (h + 1) & (kHashSize - 1);
    if (slots[size_t(h)] == key) {
      ent = codes[size_t(h)];
      continue;
    }
    w.Put(ent, width);
    ent = c;
    slots[size_t(h)] = key;
    codes[size_t(h)] = uint16_t(nextCode);
    countEntry();
  }
  if (ent >= 0) {
    w.Put(ent, width);
    countEntry();
  }
  w.Put(kEndOfInfo, width);
  w.Flush();
  return Stream.Write(w.out.data(), int64_t(w.out.size()));
}

}  // namespace glassmere
