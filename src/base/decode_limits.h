// Limits on what one load may allocate for an image, so that a small file
// declaring a huge picture is refused at once instead of decoded for
// seconds into gigabytes. The I/O component opens a TDecodeLimitScope around
// every load; while it lives, image allocations on this thread are weighed
// against the limits and a refusal is recorded as the load's failure.
#pragma once

#include <cstdint>
#include <string>

#include "base/progress.h"

namespace glassmere {

struct TDecodeLimits {
  // The default area: 256 megapixels (16384 x 16384), above what photographs
  // and scans reach and far below what a decompression bomb declares.
  static constexpr uint64_t kDefaultMaxPixels = uint64_t(256) << 20;
  // The default size of one pixel block: 4 GiB.
  static constexpr uint64_t kDefaultMaxBlockBytes = uint64_t(4) << 30;

  uint64_t MaxPixels = kDefaultMaxPixels;
  uint64_t MaxBlockBytes = kDefaultMaxBlockBytes;
};

class TDecodeLimitScope {
 public:
  TDecodeLimitScope(const TDecodeLimits& limits, TIOFailure& failure)
      : limits_(limits), failure_(failure), outer_(current_) {
    current_ = this;
  }
  ~TDecodeLimitScope() { current_ = outer_; }
  TDecodeLimitScope(const TDecodeLimitScope&) = delete;
  TDecodeLimitScope& operator=(const TDecodeLimitScope&) = delete;

  // True when an image of width x height pixels in blockBytes bytes may be
  // allocated: always outside a scope; inside one, within its limits, and
  // otherwise the refusal is recorded with the limit and how to raise it.
  static bool Admit(uint64_t width, uint64_t height, uint64_t blockBytes) {
    return current_ == nullptr || current_->Check(width, height, blockBytes);
  }

 private:
  bool Check(uint64_t width, uint64_t height, uint64_t blockBytes) const {
    const uint64_t pixels = width * height;  // both below 2^31: no overflow
    if (pixels > limits_.MaxPixels) {
      failure_.Set(iosTooLarge, std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                                    std::to_string(pixels) + ") is above the limit of " +
                                    std::to_string(limits_.MaxPixels) +
                                    " pixels; raise it with glassmere-cli --max-pixels N or MaxPixels in the "
                                    "settings file");
      return false;
    }
    if (blockBytes > limits_.MaxBlockBytes) {
      failure_.Set(iosTooLarge, "an image block of " + std::to_string(blockBytes) + " bytes is above the limit of " +
                                    std::to_string(limits_.MaxBlockBytes) + " bytes");
      return false;
    }
    return true;
  }

  const TDecodeLimits& limits_;
  TIOFailure& failure_;
  const TDecodeLimitScope* outer_;
  static thread_local const TDecodeLimitScope* current_;
};

}  // namespace glassmere
