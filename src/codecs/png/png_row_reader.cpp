#include "codecs/png/png_row_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/endian.h"
#include "base/left_sums.h"
#include "codecs/png/png_filter.h"

namespace glassmere {

namespace {

constexpr size_t kInputPiece = size_t(1) << 18;
constexpr size_t kWindowBytes = size_t(1) << 17;
// Compressed data past the last row is read for its checksum; more than
// this much surplus output is not worth inflating.
constexpr size_t kSurplusLimit = size_t(1) << 16;

// Undoes one row's filter in place; `prior` is the unfiltered row above
// (zeros for the first). False for a filter type PNG does not define.
bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t count, size_t bpp) {
  const size_t head = std::min(bpp, count);
  switch (filter) {
    case 0:
      return true;
    case 1:
      AddLeftNeighbours(row, count, bpp);
      return true;
    case 2:
      for (size_t i = 0; i < count; ++i) row[i] = uint8_t(row[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < head; ++i) row[i] = uint8_t(row[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < head; ++i) row[i] = uint8_t(row[i] + prior[i]);
      for (size_t i = bpp; i < count; ++i) row[i] = uint8_t(row[i] + PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default:
      return false;
  }
}

}  // namespace

TPngRowReader::TPngRowReader(TStream& stream, size_t rowBytes, int bpp, int height, bool checkCrc)
    : stream_(stream),
      rowBytes_(rowBytes),
      bpp_(std::max(bpp, 1)),
      checkCrc_(checkCrc),
      rowsLeft_(size_t(std::max(height, 0))),
      input_(kInputPiece),
      prior_(rowBytes, 0) {
  const size_t rowsPerWindow = std::max<size_t>(1, kWindowBytes / (rowBytes + 1));
  window_.resize(std::min(rowsPerWindow, std::max<size_t>(rowsLeft_, 1)) * (rowBytes + 1));
}

TPngRowReader::~TPngRowReader() = default;

bool TPngRowReader::Fail(TIOStatus status, std::string message) {
  status_ = status;
  error_ = std::move(message);
  return false;
}

bool TPngRowReader::FailTruncated() {
  return Fail(iosTruncated, "PNG image data ends early: the stream has " + std::to_string(stream_.Size()) + " bytes");
}

// Reads the next chunk's header; a chunk other than IDAT ends the input.
bool TPngRowReader::NextChunk() {
  uint8_t header[8];
  if (!stream_.ReadExact(header, 8))
    return FailTruncated();
  if (std::memcmp(header + 4, "IDAT", 4) != 0) {
    std::memcpy(endingHeader_, header, 8);
    inputEnded_ = true;
    return true;
  }
  const uint32_t length = LoadBE32(header);
  if (length > 0x7FFFFFFFu) return Fail(iosCorrupt, "PNG IDAT chunk length " + std::to_string(length) + " is not allowed");
  chunkLeft_ = length;
  chunkCrc_ = uint32_t(crc32(0, header + 4, 4));
  inChunk_ = true;
  return true;
}

// Gives the inflater the next piece of compressed data, crossing chunk
// boundaries (and checking each chunk's CRC) as needed. True with no input
// given when no IDAT chunk follows.
bool TPngRowReader::ReadInput() {
  while (!inputEnded_) {
    if (inChunk_ && chunkLeft_ == 0) {
      uint8_t stored[4];
      if (!stream_.ReadExact(stored, 4))
        return FailTruncated();
      if (checkCrc_ && LoadBE32(stored) != chunkCrc_) return Fail(iosCorrupt, "PNG image data: IDAT: CRC error");
      inChunk_ = false;
    }
    if (!inChunk_) {
      if (!NextChunk()) return false;
      continue;
    }
    if (chunkLeft_ == 0) continue;
    // A short read still gives its bytes: the rows they complete come out
    // before the truncation is reported on the next read.
    const int64_t piece = stream_.Read(input_.data(), int64_t(std::min<size_t>(chunkLeft_, input_.size())));
    if (piece <= 0) return FailTruncated();
    chunkLeft_ -= uint32_t(piece);
    chunkCrc_ = uint32_t(crc32(chunkCrc_, input_.data(), uInt(piece)));
    inflater_.SetInput(input_.data(), size_t(piece));
    return true;
  }
  return true;
}

// Inflates `count` bytes into `out`; `produced` tells how many came. With
// `surplus` the output is thrown away, and running out of input or reaching
// the end is not an error.
bool TPngRowReader::Inflate(uint8_t* out, size_t count, bool surplus, size_t& produced) {
  produced = 0;
  while (produced < count) {
    size_t made = 0;
    const TInflater::TResult result = inflater_.Inflate(out + produced, count - produced, made);
    produced += made;
    switch (result) {
      case TInflater::irOutputFull:
        break;
      case TInflater::irFailed:
        return Fail(iosCorrupt, std::string("PNG image data: ") + inflater_.ErrorText());
      case TInflater::irEnded:
        return surplus || Fail(iosCorrupt, "PNG image data holds fewer rows than the header declares");
      case TInflater::irNeedInput:
        if (inputEnded_) return surplus || Fail(iosCorrupt, "PNG image data ends before the last row");
        if (!ReadInput()) return false;
        break;
    }
  }
  return true;
}

// Inflates the next window of rows. When the data fails part way, the rows
// that arrived whole are still served before the failure is reported.
bool TPngRowReader::FillWindow() {
  const size_t stride = rowBytes_ + 1;
  if (rowsInWindow_ > 0) std::memcpy(prior_.data(), window_.data() + (rowsInWindow_ - 1) * stride + 1, rowBytes_);
  const size_t wanted = std::min(window_.size() / stride, rowsLeft_);
  nextInWindow_ = 0;
  size_t produced = 0;
  Inflate(window_.data(), wanted * stride, false, produced);
  rowsInWindow_ = produced / stride;
  return rowsInWindow_ > 0;
}

const uint8_t* TPngRowReader::NextRow() {
  if (rowsLeft_ == 0) return nullptr;
  if (nextInWindow_ == rowsInWindow_ && (status_ != iosOK || !FillWindow())) return nullptr;
  const size_t stride = rowBytes_ + 1;
  uint8_t* row = window_.data() + nextInWindow_ * stride;
  const uint8_t* prior = nextInWindow_ == 0 ? prior_.data() : row - stride + 1;
  if (!Unfilter(row[0], row + 1, prior, rowBytes_, size_t(bpp_))) {
    Fail(iosCorrupt, "PNG filter type " + std::to_string(row[0]) + " is not defined");
    rowsInWindow_ = nextInWindow_;
    return nullptr;
  }
  ++nextInWindow_;
  --rowsLeft_;
  return row + 1;
}

bool TPngRowReader::Finish() {
  if (status_ != iosOK) return false;
  // The compressed data to its end, so that its checksum is verified.
  std::vector<uint8_t> surplus(4096);
  size_t produced = 0;
  for (size_t inflated = 0; inflated < kSurplusLimit && !inflater_.Ended() && (inflater_.InputLeft() > 0 || !inputEnded_);
       inflated += produced)
    if (!Inflate(surplus.data(), surplus.size(), true, produced)) return false;
  // Then the chunks up to IEND, as a file that ends before it is cut short.
  while (!inputEnded_) {
    if (!ReadInput()) return false;
    inflater_.SetInput(nullptr, 0);
  }
  while (std::memcmp(endingHeader_ + 4, "IEND", 4) != 0) {
    const int64_t skip = int64_t(LoadBE32(endingHeader_)) + 4;
    const int64_t size = stream_.Size(), position = stream_.Position();
    if (size >= 0 && position >= 0 && skip > size - position) return FailTruncated();
    stream_.Seek(skip, soCurrent);
    if (!stream_.ReadExact(endingHeader_, 8)) return FailTruncated();
  }
  uint8_t crc[4];
  return stream_.ReadExact(crc, 4) || FailTruncated();
}

}  // namespace glassmere
