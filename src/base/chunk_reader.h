// A forward reader over a stream through a buffer of about a megabyte, with
// the calls of TByteReader that a row decoder uses: the rows are decoded as
// the file is read, without holding the whole file in memory. Like
// TByteReader, a short read yields zeros (Read, U8) or fewer bytes (Take);
// callers compare Remaining() with what they need first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/stream.h"

namespace glassmere {

class TChunkReader {
 public:
  // Reads from the stream's position to its end as it stands now.
  explicit TChunkReader(TStream& stream) : s_(stream) {
    const int64_t pos = stream.Position(), size = stream.Size();
    unread_ = size > pos ? uint64_t(size - pos) : 0;
  }

  // Bytes between the position and the end of the stream.
  uint64_t Remaining() const { return unread_ + (end_ - pos_); }

  uint8_t U8() {
    if (pos_ == end_ && !Refill(1)) return 0;
    return buffer_[pos_++];
  }

  // A view of the next n bytes (fewer when short), advancing past them. The
  // view lasts until the next call.
  std::span<const uint8_t> Take(size_t n) {
    if (end_ - pos_ < n) Refill(n);
    const size_t got = std::min(n, end_ - pos_);
    const std::span<const uint8_t> view(buffer_.data() + pos_, got);
    pos_ += got;
    return view;
  }

  // Copies up to n bytes; the rest of dest is zero-filled when short.
  size_t Read(void* dest, size_t n) {
    const auto bytes = Take(n);
    if (!bytes.empty()) std::memcpy(dest, bytes.data(), bytes.size());
    if (bytes.size() < n) std::memset(static_cast<uint8_t*>(dest) + bytes.size(), 0, n - bytes.size());
    return bytes.size();
  }

 private:
  static constexpr size_t kChunk = size_t(1) << 20;

  // Keeps the unread bytes and reads more behind them, so that at least
  // `need` bytes are held when the stream has them. A stream that gives
  // fewer bytes than its size promised counts as ended there.
  bool Refill(size_t need) {
    const size_t held = end_ - pos_;
    if (unread_ == 0) return held >= need;
    if (held > 0) std::memmove(buffer_.data(), buffer_.data() + pos_, held);
    pos_ = 0;
    end_ = held;
    if (buffer_.size() < std::max(need, kChunk)) buffer_.resize(std::max(need, kChunk));
    const size_t want = size_t(std::min<uint64_t>(buffer_.size() - held, unread_));
    const int64_t got = s_.Read(buffer_.data() + held, int64_t(want));
    if (got < int64_t(want)) {
      unread_ = 0;
    } else {
      unread_ -= want;
    }
    end_ += size_t(std::max<int64_t>(got, 0));
    return end_ >= need;
  }

  TStream& s_;
  uint64_t unread_ = 0;  // bytes of the stream not yet in the buffer
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, end_ = 0;
};

}  // namespace glassmere
