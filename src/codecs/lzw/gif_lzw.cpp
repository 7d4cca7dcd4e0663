#include "codecs/lzw/gif_lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "base/stream.h"

namespace glassmere {

namespace {

constexpr int kMaxCodeBits = 12;
constexpr uint32_t kTableSize = 1u << kMaxCodeBits;  // 4096 codes

// --- collecting the data sub-blocks -------------------------------------------

// Reads the sub-blocks that follow the code size byte through a local read
// buffer (one stream read per 64 KiB instead of one per sub-block) and leaves
// the stream right after the last byte the sub-block walk used: after the
// terminator, or at the end of the stream.
class TSubBlockCollector {
 public:
  explicit TSubBlockCollector(TStream& stream) : stream_(stream), start_(stream.Position()) {}

  // Appends the data bytes of every sub-block to `data`; stops at a length
  // byte 0 or when the stream ends (a short last sub-block keeps what it has).
  void Collect(std::vector<uint8_t>& data) {
    for (;;) {
      uint8_t length;
      if (!NextByte(length) || length == 0) break;
      size_t want = length;
      while (want > 0) {
        if (pos_ == len_ && !Refill()) break;
        const size_t n = std::min(want, len_ - pos_);
        data.insert(data.end(), buf_.data() + pos_, buf_.data() + pos_ + n);
        pos_ += n;
        want -= n;
      }
      if (want > 0) break;
    }
    stream_.SetPosition(start_ + consumed_ + int64_t(pos_));
  }

 private:
  bool NextByte(uint8_t& b) {
    if (pos_ == len_ && !Refill()) return false;
    b = buf_[pos_++];
    return true;
  }
  bool Refill() {
    consumed_ += int64_t(len_);
    pos_ = 0;
    const int64_t n = stream_.Read(buf_.data(), int64_t(buf_.size()));
    len_ = n > 0 ? size_t(n) : 0;
    return len_ > 0;
  }

  TStream& stream_;
  const int64_t start_;
  int64_t consumed_ = 0;  // bytes of earlier buffer fills
  std::array<uint8_t, 65536> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

// --- decoding -----------------------------------------------------------------

enum class TDecodeEnd : uint8_t { Done, Invalid };

// The string table: for each code the code of its string without the last
// byte (prefix), the last byte, the first byte and the length. Codes below the
// clear code are the single bytes.
struct TDecodeTable {
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];
};

// Decodes the collected data into `out` (`cap` bytes in stored-row order:
// rows follow each other as the data holds them). The position of the output
// keeps counting beyond `cap` so that the rest of the data is still checked.
TDecodeEnd DecodeCodes(const uint8_t* data, size_t dataSize, int minCodeSize, uint8_t* out, size_t cap,
                       size_t& produced) {
  auto owner = std::make_unique<TDecodeTable>();
  TDecodeTable& t = *owner;

  const uint32_t clear = 1u << minCodeSize;
  const uint32_t end = clear + 1;
  for (uint32_t c = 0; c < clear; ++c) {
    t.prefix[c] = 0;
    t.suffix[c] = uint8_t(c);
    t.first[c] = uint8_t(c);
    t.length[c] = 1;
  }

  const uint64_t totalBits = uint64_t(dataSize) * 8;
  uint64_t bitPos = 0;
  int width = minCodeSize + 1;
  uint32_t mask = (1u << width) - 1;
  uint32_t next = end + 1;       // next free code
  uint32_t limit = 1u << width;  // doubles with each width increase
  size_t pos = 0;

  // `data` carries 8 zero bytes after dataSize, so a 32-bit load never leaves
  // it; whether the code's bits are all there is checked before reading.
  auto haveCode = [&] { return totalBits - bitPos >= uint64_t(width); };
  auto readCode = [&] {
    uint32_t v;
    std::memcpy(&v, data + (bitPos >> 3), 4);
    const uint32_t code = (v >> (bitPos & 7)) & mask;
    bitPos += uint64_t(width);
    return code;
  };
  // Bytes of the collected data not yet touched by the bit reader.
  auto bytesRemain = [&] { return (bitPos + 7) / 8 < dataSize; };
  auto endAt = [&](bool invalidIfBytesRemain) {
    produced = pos;
    return invalidIfBytesRemain && bytesRemain() ? TDecodeEnd::Invalid : TDecodeEnd::Done;
  };
  auto resetTable = [&] {
    width = minCodeSize + 1;
    mask = (1u << width) - 1;
    next = end + 1;
    limit = 1u << width;
  };
  // A full table takes no more entries: an encoder may go on using it with
  // 12-bit codes and send its clear code later (or never), as the format
  // allows.
  auto addEntry = [&](uint32_t old, uint8_t k) {
    if (next >= kTableSize) return;
    t.prefix[next] = uint16_t(old);
    t.suffix[next] = k;
    t.first[next] = t.first[old];
    t.length[next] = uint16_t(t.length[old] + 1);
    ++next;
    if (next >= limit && width < kMaxCodeBits) {
      limit <<= 1;
      ++width;
      mask = (1u << width) - 1;
    }
  };
  // Writes the string of `code` backwards from its last byte, straight into
  // the output; the part beyond `cap` is dropped.
  auto emit = [&](uint32_t code) {
    const size_t len = t.length[code];
    if (pos + len <= cap) {
      uint8_t* p = out + pos + len - 1;
      while (code >= clear) {
        *p-- = t.suffix[code];
        code = t.prefix[code];
      }
      *p = uint8_t(code);
    } else if (pos < cap) {
      size_t at = pos + len - 1;
      while (code >= clear) {
        if (at < cap) out[at] = t.suffix[code];
        --at;
        code = t.prefix[code];
      }
      out[at] = uint8_t(code);
    }
    pos += len;
  };

  if (!haveCode()) return endAt(false);
  uint32_t code = readCode();
  // A stream that does not open with a clear code starts from the cleared
  // table as well: its first code adds no entry.
  bool afterClear = true;
  uint32_t old = 0;
  while (code != end) {
    if (code == clear || afterClear) {
      if (code == clear) {
        resetTable();
        do {
          if (!haveCode()) return endAt(false);
          code = readCode();
        } while (code == clear);
        if (code == end) return endAt(true);
      }
      afterClear = false;
      if (code >= next) code = 0;
      emit(code);
      old = code;
    } else if (code < next) {
      emit(code);
      addEntry(old, t.first[code]);
      old = code;
    } else if (code == next && next < kTableSize) {
      // The string being defined: the previous string and its own first byte.
      addEntry(old, t.first[old]);
      emit(code);
      old = code;
    } else {
      produced = pos;
      return TDecodeEnd::Invalid;
    }
    if (!haveCode()) return endAt(false);
    code = readCode();
  }
  return endAt(false);
}

// --- encoding -----------------------------------------------------------------

constexpr int kHashSize = 5003;  // a prime a little above 4096 x 1.2
constexpr int kHashShift = 4;    // 8 minus the doublings that take 5003 to 65536

}  // namespace

class TGIFEncoder {
 public:
  TGIFEncoder(TStream& stream, int bits) : stream_(stream) {
    initBits_ = bits + 1;
    clearCode_ = 1u << bits;
    endCode_ = clearCode_ + 1;
    next_ = clearCode_ + 2;
    nBits_ = initBits_;
    maxCode_ = (1u << nBits_) - 1;
    pixelMask_ = uint8_t(clearCode_ - 1);
    out_.reserve(kFlushAt + 512);
    out_.push_back(uint8_t(bits));
    ClearHash();
    Emit(clearCode_);
  }

  void AddRow(const uint8_t* row, int width) {
    int x = 0;
    if (!started_ && width > 0) {
      ent_ = row[0] & pixelMask_;
      started_ = true;
      x = 1;
    }
    uint32_t ent = ent_;
    for (; x < width; ++x) ent = AddPixel(ent, row[x] & pixelMask_);
    ent_ = ent;
  }

  void Finish() {
    if (started_) Emit(ent_);
    Emit(endCode_);
    out_.push_back(0);  // block terminator
    Flush();
  }

 private:
  static constexpr size_t kFlushAt = 65536;

  uint32_t AddPixel(uint32_t ent, uint32_t c) {
    const int32_t key = int32_t((c << kMaxCodeBits) + ent);
    int i = int((c << kHashShift) ^ ent);
    if (hashKey_[i] == key) return hashCode_[i];
    if (hashKey_[i] >= 0) {
      const int disp = i == 0 ? 1 : kHashSize - i;
      do {
        i -= disp;
        if (i < 0) i += kHashSize;
        if (hashKey_[i] == key) return hashCode_[i];
      } while (hashKey_[i] > 0);
    }
    Emit(ent);
    if (next_ < kTableSize) {
      hashCode_[i] = uint16_t(next_++);
      hashKey_[i] = key;
    } else {
      ClearHash();
      next_ = clearCode_ + 2;
      clearFlag_ = true;
      Emit(clearCode_);
    }
    return c;
  }

  void ClearHash() { std::fill(std::begin(hashKey_), std::end(hashKey_), -1); }

  void Emit(uint32_t code) {
    accum_ |= code << accumBits_;
    accumBits_ += nBits_;
    while (accumBits_ >= 8) {
      PutByte(uint8_t(accum_));
      accum_ >>= 8;
      accumBits_ -= 8;
    }
    if (next_ > maxCode_ || clearFlag_) {
      if (clearFlag_) {
        nBits_ = initBits_;
        maxCode_ = (1u << nBits_) - 1;
        clearFlag_ = false;
      } else {
        ++nBits_;
        maxCode_ = nBits_ == kMaxCodeBits ? kTableSize : (1u << nBits_) - 1;
      }
    }
    if (code == endCode_) {
      while (accumBits_ > 0) {
        PutByte(uint8_t(accum_));
        accum_ >>= 8;
        accumBits_ = accumBits_ > 8 ? accumBits_ - 8 : 0;
      }
      WritePacket();
    }
  }

  // Sub-blocks of 254 bytes.
  void PutByte(uint8_t b) {
    packet_[packetLen_++] = b;
    if (packetLen_ >= 254) WritePacket();
  }
  void WritePacket() {
    if (packetLen_ == 0) return;
    out_.push_back(uint8_t(packetLen_));
    out_.insert(out_.end(), packet_, packet_ + packetLen_);
    packetLen_ = 0;
    if (out_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (!out_.empty()) stream_.Write(out_.data(), int64_t(out_.size()));
    out_.clear();
  }

  TStream& stream_;
  int initBits_;
  uint32_t clearCode_, endCode_, next_;
  int nBits_;
  uint32_t maxCode_;
  bool clearFlag_ = false;
  uint8_t pixelMask_;
  bool started_ = false;
  uint32_t ent_ = 0;  // the code of the string read so far
  uint32_t accum_ = 0;
  int accumBits_ = 0;
  int32_t hashKey_[kHashSize];
  uint16_t hashCode_[kHashSize];
  uint8_t packet_[256];
  int packetLen_ = 0;
  std::vector<uint8_t> out_;  // sub-blocks not yet written to the stream
};

void DecodeGIFLZW(TStream& Stream, int Height, int Width, bool Interlaced, uint8_t* FData) {
  const size_t cap = (Width > 0 && Height > 0) ? size_t(Width) * size_t(Height) : 0;
  const int64_t start = Stream.Position();
  uint8_t minCodeSize = 0;
  if (Stream.Read(&minCodeSize, 1) != 1 || minCodeSize < 2 || minCodeSize > 9) {
    if (cap > 0) std::memset(FData, 0, cap);
    Stream.SetPosition(start);
    return;
  }

  std::vector<uint8_t> data;
  TSubBlockCollector(Stream).Collect(data);
  const size_t dataSize = data.size();
  data.resize(dataSize + 8, 0);

  // Interlaced data is decoded in stored-row order into a scratch buffer and
  // the rows are moved to their places afterwards.
  std::vector<uint8_t> scratch;
  uint8_t* out = FData;
  if (Interlaced && cap > 0) {
    scratch.resize(cap);
    out = scratch.data();
  }
  size_t produced = 0;
  TDecodeEnd result = TDecodeEnd::Done;
  if (dataSize > 0) result = DecodeCodes(data.data(), dataSize, minCodeSize, out, cap, produced);

  if (cap > 0) {
    if (out == FData) {
      if (produced < cap) std::memset(FData + produced, 0, cap - produced);
    } else {
      int stored = 0;
      const size_t w = size_t(Width);
      ForEachStoredRow(Height, true, [&](int y) {
        std::memcpy(FData + size_t(y) * w, scratch.data() + size_t(stored++) * w, w);
      });
    }
  }
  if (result == TDecodeEnd::Invalid) Stream.SetPosition(start);
}

void EncodeGIFLZW(TStream& Stream, int Height, int Width, bool Interlaced, const uint8_t* FData,
                  int BitsPerPixel) {
  if (Width < 0) Width = 0;
  if (Height < 0) Height = 0;
  TGIFLZWRowEncoder encoder(Stream, BitsPerPixel, Width);
  ForEachStoredRow(Height, Interlaced, [&](int y) { encoder.AddRows(FData + size_t(y) * size_t(Width), 1); });
  encoder.Finish();
}

TGIFLZWRowEncoder::TGIFLZWRowEncoder(TStream& stream, int bitsPerPixel, int width)
    : encoder_(std::make_unique<TGIFEncoder>(stream, std::clamp(bitsPerPixel, 2, 8))), width_(std::max(width, 0)) {}

TGIFLZWRowEncoder::~TGIFLZWRowEncoder() = default;

void TGIFLZWRowEncoder::AddRows(const uint8_t* rows, int count) {
  for (int i = 0; i < count; ++i) encoder_->AddRow(rows + size_t(i) * size_t(width_), width_);
}

void TGIFLZWRowEncoder::Finish() { encoder_->Finish(); }

}  // namespace glassmere
