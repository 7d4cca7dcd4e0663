// IDAT encoding for non-interlaced images: rows are filtered and deflated in
// bands on worker threads, each band an independent raw deflate segment that
// ends byte-aligned after an empty stored block (as a full flush leaves it),
// so the segments join into one zlib stream. The Adler-32 of the whole data
// is combined from the bands' own sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <vector>

#include "image/io_params.h"

namespace glassmere {

// One deflated band: its bytes, and the Adler-32 and length of the filtered
// data it holds.
struct TIdatSegment {
  std::vector<uint8_t> bytes;
  uint32_t adler = 1;
  size_t length = 0;
  int rows = 0;
};

class TIdatEncoder {
 public:
  // `sink` receives the zlib stream piece by piece, in order; it returns
  // false when the bytes could not be written (encoding then stops taking
  // bands). `written` hears how many rows each written band held. `bpp` is
  // the filter's byte distance (bytes per pixel, at least 1).
  TIdatEncoder(size_t rowBytes, int height, int bpp, TIOPNGFilter filter, int level,
               std::function<bool(const uint8_t*, size_t)> sink, std::function<void(int)> written);
  ~TIdatEncoder();

  // Where the next unfiltered row goes; call RowDone after filling it.
  uint8_t* Row() { return band_.data() + size_t(rowsInBand_) * rowBytes_; }
  void RowDone();
  // Deflates what is left and writes the Adler-32. False on a failed sink.
  bool Finish();

 private:
  void Dispatch(bool last);
  bool Emit(TIdatSegment segment);

  size_t rowBytes_;
  int height_;
  int bpp_;
  TIOPNGFilter filter_;
  int level_;
  std::function<bool(const uint8_t*, size_t)> sink_;
  std::function<void(int)> written_;
  int rowsPerBand_;
  int rowsInBand_ = 0;
  int rowsDone_ = 0;
  std::vector<uint8_t> band_;
  std::vector<uint8_t> previous_;  // the unfiltered row above the band
  std::deque<std::future<TIdatSegment>> pending_;
  size_t workers_;
  bool headerWritten_ = false;
  bool ok_ = true;
  uint32_t adler_ = 1;
};

// Makes the raw deflate stream in `bytes` (one or more blocks, the last one
// final) continue instead: clears the final bit of its last block and ends
// it with an empty stored block, byte-aligned. False when the stream does not
// parse.
bool MakeDeflateSegmentOpen(std::vector<uint8_t>& bytes);

}  // namespace glassmere
