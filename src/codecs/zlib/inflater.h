// zlib streams (PNG image data, TIFF Deflate strips) inflated with ISA-L's
// streaming inflater, which runs about twice as fast as zlib's. The input
// may come in pieces and the output goes wherever the caller points it, so
// nothing needs to hold the whole inflated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct inflate_state;

namespace glassmere {

class TInflater {
 public:
  // The stream starts with a zlib header; its Adler-32 is checked when the
  // end is reached.
  TInflater();
  ~TInflater();

  void SetInput(const uint8_t* data, size_t size);
  size_t InputLeft() const;

  enum TResult : uint8_t {
    irOutputFull,  // `out` is full
    irNeedInput,   // all input is used and the stream goes on
    irEnded,       // the stream (with its checksum) is complete
    irFailed,      // the data is invalid; ErrorText says why
  };
  // Inflates into out[0, size); `produced` receives the bytes written.
  TResult Inflate(uint8_t* out, size_t size, size_t& produced);
  bool Ended() const;
  const char* ErrorText() const { return error_; }

 private:
  std::unique_ptr<inflate_state> state_;
  const char* error_ = "";
};

}  // namespace glassmere
