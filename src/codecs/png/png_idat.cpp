// Parallel IDAT encoding (see png_idat.h). The deflater compresses each band
// to a complete raw deflate stream; a small block walker then finds where the
// last block starts and ends, so the band can be reopened and joined.
#include "codecs/png/png_idat.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <thread>

#include "codecs/png/png_filter.h"

namespace glassmere {

namespace {

// Bands hold about this many bytes of filtered data: large enough that the
// lost match history at each join costs next to nothing (about 0.1 % on a
// photo), small enough that the bands in flight add little to the peak
// memory of a save.
constexpr size_t kBandBytes = size_t(1) << 20;

// --- the block walker -------------------------------------------------------

// LSB-first bit reader over a buffer the encoder made; reads past the end
// give zeros (the caller checks the position).
class TBits {
 public:
  TBits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void Refill() {
    if (count_ <= 56 && next_ + 8 <= size_) {
      // Whole bytes that fit beside the bits held, from one 8-byte load.
      uint64_t word;
      std::memcpy(&word, data_ + next_, 8);
      bits_ |= le64toh(word) << count_;
      next_ += size_t(63 - count_) / 8;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      bits_ |= byte << count_;
      count_ += 8;
    }
  }
  uint32_t Peek(int n) const { return uint32_t(bits_ & ((uint64_t(1) << n) - 1)); }
  void Drop(int n) {
    bits_ >>= n;
    count_ -= n;
  }
  uint32_t Take(int n) {
    Refill();
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  size_t Position() const { return next_ * 8 - size_t(count_); }
  void SeekByte(size_t byte) {
    next_ = byte;
    bits_ = 0;
    count_ = 0;
  }
  bool Overrun() const { return Position() > size_ * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Symbol and code length for every window of the longest code's length
// (bits in stream order).
struct TDecodeTable {
  std::vector<uint32_t> entries;
  int bits = 0;
  // False for an over-subscribed set of lengths.
  bool Build(const uint8_t* lengths, int count) {
    int lengthCount[16] = {};
    for (int i = 0; i < count; ++i) ++lengthCount[lengths[i]];
    lengthCount[0] = 0;
    int code = 0, next[16] = {};
    for (int len = 1; len < 16; ++len) {
      code = (code + lengthCount[len - 1]) << 1;
      next[len] = code;
      if (next[len] + lengthCount[len] > (1 << len)) return false;
    }
    bits = 1;
    for (int len = 1; len < 16; ++len)
      if (lengthCount[len] > 0) bits = len;
    entries.assign(size_t(1) << bits, 0);
    for (int symbol = 0; symbol < count; ++symbol) {
      const int len = lengths[symbol];
      if (len == 0) continue;
      uint32_t c = uint32_t(next[len]++), reversed = 0;
      for (int i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1);
      for (uint32_t i = reversed; i < entries.size(); i += uint32_t(1) << len)
        entries[i] = uint32_t(symbol) << 4 | uint32_t(len);
    }
    return true;
  }
  // The next symbol, or -1 for a window no code matches.
  int Decode(TBits& in) const {
    const uint32_t e = entries[in.Peek(bits)];
    if ((e & 15) == 0) return -1;
    in.Drop(int(e & 15));
    return int(e >> 4);
  }
};

int LengthExtraBits(int symbol) { return symbol < 265 || symbol == 285 ? 0 : (symbol - 261) / 4; }
int DistanceExtraBits(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

bool ReadDynamicTables(TBits& bits, TDecodeTable& lit, TDecodeTable& dist) {
  static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  const int litCount = int(bits.Take(5)) + 257, distCount = int(bits.Take(5)) + 1, codeCount = int(bits.Take(4)) + 4;
  uint8_t codeLengths[19] = {};
  for (int i = 0; i < codeCount; ++i) codeLengths[kOrder[i]] = uint8_t(bits.Take(3));
  TDecodeTable codes;
  if (!codes.Build(codeLengths, 19)) return false;
  std::array<uint8_t, 320> lengths{};
  for (int i = 0; i < litCount + distCount;) {
    bits.Refill();
    const int symbol = codes.Decode(bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[size_t(i++)] = uint8_t(symbol);
      continue;
    }
    int repeat = 0;
    uint8_t value = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[size_t(i - 1)];
      repeat = 3 + int(bits.Take(2));
    } else {
      repeat = symbol == 17 ? 3 + int(bits.Take(3)) : 11 + int(bits.Take(7));
    }
    if (i + repeat > litCount + distCount) return false;
    while (repeat-- > 0) lengths[size_t(i++)] = value;
  }
  return lit.Build(lengths.data(), litCount) && dist.Build(lengths.data() + litCount, distCount);
}

void FixedTables(TDecodeTable& lit, TDecodeTable& dist) {
  uint8_t lengths[288];
  std::fill_n(lengths, 144, 8);
  std::fill_n(lengths + 144, 112, 9);
  std::fill_n(lengths + 256, 24, 7);
  std::fill_n(lengths + 280, 8, 8);
  lit.Build(lengths, 288);
  uint8_t distLengths[30];
  std::fill_n(distLengths, 30, 5);
  dist.Build(distLengths, 30);
}

// Skips the compressed symbols of one block up to its end code.
bool SkipSymbols(TBits& bits, const TDecodeTable& lit, const TDecodeTable& dist) {
  for (;;) {
    bits.Refill();  // 57 bits or more: one length/distance pair at most 48
    const int symbol = lit.Decode(bits);
    if (symbol < 0 || symbol > 285) return false;
    if (symbol < 256) continue;
    if (symbol == 256) return !bits.Overrun();
    bits.Drop(LengthExtraBits(symbol));
    const int d = dist.Decode(bits);
    if (d < 0 || d > 29) return false;
    bits.Drop(DistanceExtraBits(d));
    if (bits.Overrun()) return false;
  }
}

// Bit positions where the final block starts and where it ends.
bool FindFinalBlock(const std::vector<uint8_t>& bytes, size_t& start, size_t& end) {
  TBits bits(bytes.data(), bytes.size());
  TDecodeTable lit, dist;
  for (;;) {
    start = bits.Position();
    const bool final = bits.Take(1) != 0;
    const uint32_t type = bits.Take(2);
    if (type == 0) {
      const size_t byte = (bits.Position() + 7) / 8;
      if (byte + 4 > bytes.size()) return false;
      const size_t length = size_t(bytes[byte]) | size_t(bytes[byte + 1]) << 8;
      bits.SeekByte(byte + 4 + length);
    } else if (type == 1 || type == 2) {
      if (type == 1)
        FixedTables(lit, dist);
      else if (!ReadDynamicTables(bits, lit, dist))
        return false;
      if (!SkipSymbols(bits, lit, dist)) return false;
    } else {
      return false;
    }
    if (bits.Overrun()) return false;
    if (final) {
      end = bits.Position();
      return true;
    }
  }
}

// --- filtering --------------------------------------------------------------

void FilterRow(TIOPNGFilter filter, const uint8_t* row, const uint8_t* above, size_t n, size_t bpp, uint8_t* out) {
  switch (filter) {
    case ioPNG_FILTER_SUB:
      *out++ = 1;
      std::copy_n(row, std::min(bpp, n), out);
      for (size_t i = bpp; i < n; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
      break;
    case ioPNG_FILTER_PAETH: {
      *out++ = 4;
      // Left of the row start a and c are zero, so Paeth picks the byte above.
      for (size_t i = 0; i < std::min(bpp, n); ++i) out[i] = uint8_t(row[i] - above[i]);
      for (size_t i = bpp; i < n; ++i) {
        out[i] = uint8_t(row[i] - PaethPredictor(row[i - bpp], above[i], above[i - bpp]));
      }
      break;
    }
    default:
      *out++ = 0;
      std::copy_n(row, n, out);
      break;
  }
}

struct TCompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

TIdatSegment EncodeBand(std::vector<uint8_t> rows, std::vector<uint8_t> above, size_t rowBytes, size_t bpp,
                        TIOPNGFilter filter, int level, bool last) {
  const size_t count = rows.size() / rowBytes;
  std::vector<uint8_t> filtered(count * (rowBytes + 1));
  for (size_t y = 0; y < count; ++y) {
    const uint8_t* row = rows.data() + y * rowBytes;
    FilterRow(filter, row, y == 0 ? above.data() : row - rowBytes, rowBytes, bpp, filtered.data() + y * (rowBytes + 1));
  }
  rows = {};
  TIdatSegment segment;
  segment.length = filtered.size();
  segment.rows = int(count);
  segment.adler = uint32_t(libdeflate_adler32(1, filtered.data(), filtered.size()));
  std::unique_ptr<libdeflate_compressor, TCompressorDeleter> compressor(libdeflate_alloc_compressor(level));
  if (!compressor) return segment;  // empty bytes: the caller reports it
  segment.bytes.resize(libdeflate_deflate_compress_bound(compressor.get(), filtered.size()) + 8);
  const size_t size = libdeflate_deflate_compress(compressor.get(), filtered.data(), filtered.size(),
                                                  segment.bytes.data(), segment.bytes.size());
  segment.bytes.resize(size);
  segment.bytes.shrink_to_fit();
  if (size == 0 || (!last && !MakeDeflateSegmentOpen(segment.bytes))) segment.bytes.clear();
  return segment;
}

}  // namespace

bool MakeDeflateSegmentOpen(std::vector<uint8_t>& bytes) {
  size_t start = 0, end = 0;
  if (!FindFinalBlock(bytes, start, end)) return false;
  bytes[start / 8] &= uint8_t(~(1u << (start % 8)));
  // An empty stored block: three zero header bits after the end code, zero
  // padding to the byte, then LEN 0 and NLEN 0xFFFF.
  const size_t headerEnd = end + 3;
  bytes.resize((headerEnd + 7) / 8, 0);
  if (end % 8 != 0) bytes[end / 8] &= uint8_t((1u << (end % 8)) - 1);
  for (size_t byte = (end + 7) / 8; byte < bytes.size(); ++byte) bytes[byte] = 0;
  bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
  return true;
}

TIdatEncoder::TIdatEncoder(size_t rowBytes, int height, int bpp, TIOPNGFilter filter, int level,
                           std::function<bool(const uint8_t*, size_t)> sink, std::function<void(int)> written)
    : rowBytes_(rowBytes), height_(height), bpp_(std::max(bpp, 1)), filter_(filter),
      level_(std::clamp(level, 0, 9)), sink_(std::move(sink)), written_(std::move(written)) {
  rowsPerBand_ = int(std::clamp<size_t>(kBandBytes / std::max<size_t>(rowBytes_, 1), 1, size_t(std::max(height_, 1))));
  band_.resize(size_t(rowsPerBand_) * rowBytes_);
  previous_.assign(rowBytes_, 0);
  workers_ = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
}

TIdatEncoder::~TIdatEncoder() {
  for (auto& f : pending_) f.wait();
}

void TIdatEncoder::RowDone() {
  ++rowsInBand_;
  ++rowsDone_;
  if (rowsInBand_ == rowsPerBand_ && rowsDone_ < height_) Dispatch(false);
}

void TIdatEncoder::Dispatch(bool last) {
  std::vector<uint8_t> rows(band_.begin(), band_.begin() + ptrdiff_t(size_t(rowsInBand_) * rowBytes_));
  std::vector<uint8_t> above = previous_;
  if (rowsInBand_ > 0) std::copy_n(rows.end() - ptrdiff_t(rowBytes_), rowBytes_, previous_.begin());
  rowsInBand_ = 0;
  pending_.push_back(std::async(std::launch::async, EncodeBand, std::move(rows), std::move(above), rowBytes_,
                                size_t(bpp_), filter_, level_, last));
  while (ok_ && pending_.size() > workers_) {
    TIdatSegment segment = pending_.front().get();
    pending_.pop_front();
    ok_ = Emit(std::move(segment));
  }
}

bool TIdatEncoder::Emit(TIdatSegment segment) {
  if (segment.bytes.empty()) return false;
  if (!headerWritten_) {
    // CMF: deflate, 32K window; FLG: the level class, check bits so that the
    // pair is a multiple of 31.
    const int levelClass = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
    uint8_t header[2] = {0x78, uint8_t(levelClass << 6)};
    header[1] = uint8_t(header[1] + (31 - (header[0] * 256 + header[1]) % 31) % 31);
    if (!sink_(header, 2)) return false;
    headerWritten_ = true;
  }
  adler_ = uint32_t(adler32_combine(adler_, segment.adler, z_off_t(segment.length)));
  if (!sink_(segment.bytes.data(), segment.bytes.size())) return false;
  if (written_) written_(segment.rows);
  return true;
}

bool TIdatEncoder::Finish() {
  if (ok_) Dispatch(true);
  while (!pending_.empty()) {
    TIdatSegment segment = pending_.front().get();
    pending_.pop_front();
    if (ok_) ok_ = Emit(std::move(segment));
  }
  if (!ok_) return false;
  const uint8_t trailer[4] = {uint8_t(adler_ >> 24), uint8_t(adler_ >> 16), uint8_t(adler_ >> 8), uint8_t(adler_)};
  return sink_(trailer, 4);
}

}  // namespace glassmere
