// The image data of a non-interlaced PNG read without libpng: the IDAT
// chunks are taken from the stream piece by piece, inflated with a fast
// streaming inflater and unfiltered row by row. Only a window of rows in the
// file's own layout is held at a time, never the whole filtered image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/progress.h"
#include "base/stream.h"
#include "codecs/zlib/inflater.h"

namespace glassmere {

class TPngRowReader {
 public:
  // `stream` stands at the first IDAT chunk's header. `rowBytes` is the
  // size of one unfiltered row, `bpp` the filter's byte distance (bytes per
  // pixel, at least 1) and `height` the number of rows. `checkCrc`
  // verifies each chunk's CRC.
  TPngRowReader(TStream& stream, size_t rowBytes, int bpp, int height, bool checkCrc);
  ~TPngRowReader();

  // The next unfiltered row, valid until the next call; nullptr when the
  // data fails, with Status() and Error() saying why.
  const uint8_t* NextRow();
  // After the last row: reads on to the end of the compressed data, so that
  // its checksum is verified, and past the remaining chunks to IEND, so
  // that a file cut short anywhere fails like one cut inside the rows.
  bool Finish();

  TIOStatus Status() const { return status_; }
  const std::string& Error() const { return error_; }

 private:
  bool FillWindow();
  bool Inflate(uint8_t* out, size_t count, bool surplus, size_t& produced);
  bool ReadInput();
  bool NextChunk();
  bool Fail(TIOStatus status, std::string message);
  bool FailTruncated();

  TStream& stream_;
  size_t rowBytes_;
  int bpp_;
  bool checkCrc_;
  size_t rowsLeft_;
  TInflater inflater_;
  std::vector<uint8_t> input_;
  uint32_t chunkLeft_ = 0;   // data bytes of the current IDAT not yet read
  uint32_t chunkCrc_ = 0;    // running CRC of the current chunk
  bool inChunk_ = false;     // between an IDAT header and its CRC
  bool inputEnded_ = false;  // no IDAT chunk follows
  uint8_t endingHeader_[8] = {};  // the header of the chunk after the last IDAT
  std::vector<uint8_t> window_;  // filter byte + row, rowsInWindow_ times
  std::vector<uint8_t> prior_;   // the unfiltered row above the window
  size_t rowsInWindow_ = 0;
  size_t nextInWindow_ = 0;
  TIOStatus status_ = iosOK;
  std::string error_;
};

}  // namespace glassmere
