// The row step of the TIFF reader: one row at a time out of a strip or tile
// held in memory, by compression code, then unpacking and the predictor.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/left_sums.h"
#include "codecs/lzw/tiff_lzw.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_ccitt_step.h"
#include "codecs/tiff/tiff_private.h"
#include "codecs/zlib/inflater.h"

namespace glassmere {

namespace {


void ReverseBits(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = kReversedBits[p[i]];
}

bool IsDeflate(int compression) { return compression == kCompAdobeDeflate || compression == kCompDeflate; }

}  // namespace


int64_t TIFFRowBytes(const TTIFFVars& v, int width, bool planar) {
  if (v.PhotometricInterpretation == kPhotoYCbCr && v.Compression != kCompJPEG && v.Compression != kCompOJPEG &&
      !planar && v.SamplesPerPixel == 3 && v.BitsPerSample == 8) {
    // Subsampled YCbCr: one stored row is a row of h x v luma blocks, each
    // followed by its Cb and Cr.
    const int64_t h = v.YCbCrSubsampling[0], vv = v.YCbCrSubsampling[1];
    const int64_t bytes = (int64_t(width) + h - 1) / h * (h * vv + 2);
    return bytes > INT32_MAX ? 0 : bytes;
  }
  const int64_t samples = planar ? 1 : v.SamplesPerPixel;
  const int64_t bits = int64_t(width) * samples * v.BitsPerSample;
  const int64_t bytes = (bits + 7) / 8;
  return bytes > INT32_MAX ? 0 : bytes;
}

size_t UnpackBitsRow(std::span<const uint8_t> data, size_t& pos, uint8_t* out, size_t outSize, bool reverseBits) {
  auto byteAt = [&](size_t i) { return reverseBits ? kReversedBits[data[i]] : data[i]; };
  size_t produced = 0;
  while (produced < outSize && pos < data.size()) {
    const int n = int(int8_t(byteAt(pos++)));
    if (n >= 0) {
      // A literal run; the bytes the row has no room for are dropped.
      const size_t count = std::min<size_t>(size_t(n) + 1, data.size() - pos);
      const size_t take = std::min(count, outSize - produced);
      for (size_t i = 0; i < take; ++i) out[produced + i] = byteAt(pos + i);
      produced += take;
      pos += count;
    } else if (n != -128) {
      if (pos >= data.size()) break;
      const uint8_t value = byteAt(pos++);
      const size_t take = std::min(size_t(1 - n), outSize - produced);
      std::memset(out + produced, value, take);
      produced += take;
    }
  }
  return produced;
}

// --- the row decoder ---------------------------------------------------------------

TTIFFRowDecoder::TTIFFRowDecoder(const TTIFFVars& vars, std::span<const uint8_t> data, int width, int rows,
                                 bool planar)
    : v_(vars), data_(data), width_(width), rows_(std::max(rows, 1)), planar_(planar) {
  rowBytes_ = size_t(TIFFRowBytes(vars, width, planar));
  // Unpacking writes one byte per sample; 4-bit rows two per stored byte.
  const size_t samples = size_t(width) * size_t(planar ? 1 : vars.SamplesPerPixel);
  row_.assign(std::max({rowBytes_ * 2, samples, size_t(1)}) + 8, 0);
  if (vars.IsFax()) refRow_.assign((size_t(width) + 7) / 8, 0xFF);
}

TTIFFRowDecoder::~TTIFFRowDecoder() {
  if (lzw_ != nullptr && v_.LZWDecompFunc != nullptr) v_.LZWDecompFunc(nullptr, 0, 0, lzw_, v_.FillOrder);
}

TTIFFExpanded ExpandTIFFBlock(const TTIFFVars& v, std::span<const uint8_t> data, size_t want) {
  TTIFFExpanded out;
  // Left uninitialised: only the bytes the coding produced are read.
  out.bytes.reset(new (std::nothrow) uint8_t[std::max<size_t>(want, 1)]);
  if (!out.bytes) {
    out.noMemory = "no memory for a block of " + std::to_string(want) + " bytes";
    return out;
  }
  if (v.Compression == kCompPackBits) {
    size_t pos = 0;
    out.size = UnpackBitsRow(data, pos, out.bytes.get(), want, v.FillOrder == 2);
    return out;
  }
  // The strip inflates at once; its size is known, so the output is sized
  // for the rows it should hold and never grows past them. A strip whose
  // data ends early keeps the rows it has.
  TInflater inflater;
  inflater.SetInput(data.data(), data.size());
  if (inflater.Inflate(out.bytes.get(), want, out.size) == TInflater::irFailed) out.zlibError = inflater.ErrorText();
  return out;
}

bool TTIFFRowDecoder::Expand() {
  expandedReady_ = true;
  TTIFFExpanded block = haveAhead_ ? std::move(ahead_) : ExpandTIFFBlock(v_, data_, rowBytes_ * size_t(rows_));
  if (!block.noMemory.empty()) {
    failure_ = block.noMemory;
    return false;
  }
  if (!block.zlibError.empty()) throw EZDecompressionError(block.zlibError);
  expanded_ = std::move(block.bytes);
  expandedSize_ = block.size;
  return true;
}

bool TTIFFRowDecoder::Decompress(uint8_t* row) {
  switch (v_.Compression) {
    case kCompNone: {
      const size_t got = std::min(rowBytes_, data_.size() - std::min(srcPos_, data_.size()));
      if (got > 0) std::memcpy(row, data_.data() + srcPos_, got);
      if (got < rowBytes_) {
        std::memset(row + got, 0, rowBytes_ - got);
        ranShort_ = true;
      }
      srcPos_ += rowBytes_;
      if (v_.FillOrder == 2 && v_.BitsPerSample <= 8) ReverseBits(row, rowBytes_);
      return true;
    }
    case kCompCCITTRLE:
    case kCompCCITTFax3:
    case kCompCCITTFax4: {
      // A row that starts at the end of the data was cut off: it comes out
      // white, and the strip is reported short.
      const bool atEnd = v_.Compression == kCompCCITTRLE ? srcPos_ >= data_.size() : bitPos_ >= data_.size() * 8;
      if (atEnd) ranShort_ = true;
      if (!DecodeTIFFFaxRow(v_, data_, row, width_, srcPos_, bitPos_, refRow_.data())) {
        failure_ = "compression " + std::to_string(v_.Compression) + " is no fax code";
        return false;
      }
      return true;
    }
    case kCompLZW: {
      const uint8_t* out = v_.LZWDecompFunc(data_.data(), int64_t(data_.size()), int(rowBytes_), lzw_, v_.FillOrder);
      if (out == nullptr) {
        failure_ = "LZW code table overflows or an undefined code follows Clear (row " + std::to_string(rowIndex_) + ")";
        return false;
      }
      std::memcpy(row, out, rowBytes_);
      if (v_.LZWDecompFunc == DecodeTIFFLZW && TIFFLZWRanShort(lzw_)) ranShort_ = true;
      return true;
    }
    case kCompAdobeDeflate:
    case kCompDeflate:
    case kCompPackBits: {
      // The whole block is expanded on the first row and sliced: a PackBits
      // run may cross the row end, the surplus carrying to the next row.
      if (!expandedReady_ && !Expand()) return false;
      const size_t at = size_t(rowIndex_) * rowBytes_;
      const size_t got = at < expandedSize_ ? std::min(rowBytes_, expandedSize_ - at) : 0;
      if (got > 0) std::memcpy(row, expanded_.get() + at, got);
      if (got < rowBytes_) {
        std::memset(row + got, 0, rowBytes_ - got);
        ranShort_ = true;
      }
      return true;
    }
    default: return true;
  }
}

void TTIFFRowDecoder::Unpack(uint8_t* row) const {
  const int bits = v_.BitsPerSample;
  const bool gray = v_.IsGray();
  if (bits == 16) {
    if (!v_.Intel) {
      for (size_t i = 0; i + 1 < rowBytes_; i += 2) std::swap(row[i], row[i + 1]);
    }
    return;
  }
  if (bits >= 8 || bits == 1) return;
  if (v_.IsFax()) return;
  const size_t samples = size_t(width_) * size_t(planar_ ? 1 : v_.SamplesPerPixel);
  // Back to front, so the unpacked bytes never overwrite packed ones not yet read.
  const unsigned mask = (1u << bits) - 1;
  for (size_t i = samples; i-- > 0;) {
    const size_t bit = i * size_t(bits);
    const unsigned word = (unsigned(row[bit / 8]) << 8) | (bit / 8 + 1 < rowBytes_ ? row[bit / 8 + 1] : 0);
    row[i] = uint8_t((word >> (16 - bits - bit % 8)) & mask);
  }
  if (!gray) return;
  int scale = 0;
  if (bits == 4) scale = 17;
  else if (bits == 2) scale = 85;
  else if (bits == 7) scale = 2;
  if (scale == 0) return;
  for (size_t i = 0; i < samples; ++i) row[i] = uint8_t(row[i] * scale);
}

const uint8_t* TTIFFRowDecoder::NextRow() {
  uint8_t* row = row_.data();
  if (!Decompress(row)) return nullptr;
  Unpack(row);
  UndoTIFFPredictor(v_, row, width_, planar_);
  ++rowIndex_;
  return row;
}

void UndoTIFFPredictor(const TTIFFVars& v, uint8_t* row, int pixels, bool planar) {
  // Deflate under either code carries the predictor alike (the format's
  // writers apply it to both), so both undo it.
  if (v.Predictor != 2 || (v.Compression != kCompLZW && !IsDeflate(v.Compression))) return;
  const int samples = planar ? 1 : v.SamplesPerPixel;
  if (v.BitsPerSample == 8) {
    AddLeftNeighbours(row, size_t(pixels) * size_t(samples), size_t(samples));
  } else if (v.BitsPerSample == 16) {
    // On the words in the file's own order, now little-endian.
    const size_t n = size_t(pixels) * size_t(samples);
    for (size_t i = size_t(samples); i < n; ++i) {
      uint8_t* p = row + 2 * i;
      const uint8_t* q = p - 2 * size_t(samples);
      const uint16_t sum = uint16_t((p[0] | (p[1] << 8)) + (q[0] | (q[1] << 8)));
      p[0] = uint8_t(sum);
      p[1] = uint8_t(sum >> 8);
    }
  }
}

}  // namespace glassmere
