/*
 * Inflates a zlib-wrapped deflate stream with ISA-L's igzip inflater, reading from a caller-owned
 * input buffer and writing into caller-owned output buffers. The constructor sets the state to
 * expect the zlib header and Adler-32 trailer. SetInput only points the state at the caller's
 * bytes, so they must stay valid until used up. Inflate keeps calling isal_inflate until the
 * output is full, the stream ends, the data fails or progress stops. On failure a fixed message is
 * kept for ErrorText.
 */
#include "codecs/zlib/inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>

namespace glassmere {

namespace {

const char* InflateErrorText(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK: return "a distance reaches before the start of the data";
    case ISAL_INVALID_WRAPPER: return "invalid zlib header";
    case ISAL_UNSUPPORTED_METHOD: return "the zlib method is not deflate";
    case ISAL_INCORRECT_CHECKSUM: return "the Adler-32 checksum does not match";
    case ISAL_NEED_DICT: return "the data asks for a preset dictionary";
    default: return "the compressed data is invalid";
  }
}

}  // namespace

TInflater::TInflater() : state_(std::make_unique<inflate_state>()) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_ZLIB;
}

TInflater::~TInflater() = default;

void TInflater::SetInput(const uint8_t* data, size_t size) {
  state_->next_in = const_cast<uint8_t*>(data);
  // avail_in is 32-bit, so at most UINT32_MAX bytes are offered; bytes past that are neither used
  // nor counted by InputLeft.
  state_->avail_in = uint32_t(std::min<size_t>(size, UINT32_MAX));
}

size_t TInflater::InputLeft() const { return state_->avail_in; }

bool TInflater::Ended() const { return state_->block_state == ISAL_BLOCK_FINISH; }

TInflater::TResult TInflater::Inflate(uint8_t* out, size_t size, size_t& produced) {
  inflate_state& state = *state_;
  produced = 0;
  while (true) {
    // An end that coincides with a full buffer reports irOutputFull: with size 100 and produced
    // 100 the caller gets irOutputFull, and the next call gets irEnded.
    if (Ended()) return produced == size ? irOutputFull : irEnded;
    // avail_out is 32-bit, so a larger buffer is filled in chunks of at most UINT32_MAX bytes by
    // further passes of the loop.
    const size_t room = std::min<size_t>(size - produced, UINT32_MAX);
    if (room == 0) return irOutputFull;
    state.next_out = out + produced;
    state.avail_out = uint32_t(room);
    const uint32_t inBefore = state.avail_in;
    const int code = isal_inflate(&state);
    const size_t made = room - state.avail_out;
    produced += made;
    // ISAL_NEED_DICT is not negative, so it is caught by name; preset dictionaries are not
    // supported here.
    if (code < 0 || code == ISAL_NEED_DICT) {
      error_ = InflateErrorText(code);
      return irFailed;
    }
    // Without progress the inflater wants input it has not got.
    if (made == 0 && state.avail_in == inBefore && !Ended()) {
      // With no input left this only means the caller must SetInput the next piece and call again.
      if (state.avail_in == 0) return irNeedInput;
      error_ = "the inflater made no progress";
      return irFailed;
    }
  }
}

}  // namespace glassmere
