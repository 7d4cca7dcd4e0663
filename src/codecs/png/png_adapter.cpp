/*
 * Connects libpng to the program's streams. PngProtectedCall runs a body under setjmp;
 * PngErrorExit, used as the error handler, keeps the message and jumps back, so the call returns
 * false. Reads pass through TPngReadSource, which follows the chunk headers as bytes go by and
 * refuses a chunk other than IDAT that is longer than what the stream has left. Writes either flag
 * a short write through an aborting pointer or, in TPngChunkWriter, wrap compressed data in IDAT
 * chunks and close with IEND. Text keys and values are converted between Latin-1 and UTF-8.
 */
#include "codecs/png/png_adapter.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>

#include <zlib.h>

namespace glassmere {

// When the handler longjmps, setjmp returns nonzero and the call reports false. The jump skips C++
// unwinding, so body must not hold objects with destructors across libpng calls.
bool PngProtectedCall(png_structp png, png_infop info, TPngBody body, void* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  body(png, info, context);
  return true;
}

// The message is cut to the buffer's size, and png_longjmp does not return.
void PngErrorExit(png_structp png, png_const_charp message) {
  if (auto* kept = static_cast<TPngErrorText*>(png_get_error_ptr(png)); kept != nullptr && message != nullptr)
    std::snprintf(kept->text, sizeof(kept->text), "%s", message);
  png_longjmp(png, 1);
}

void PngIgnoreWarning(png_structp, png_const_charp) {}

TPngReadSource::TPngReadSource(TStream& stream)
    : stream_(stream), start_(stream.Position()), size_(stream.Size()) {}

bool TPngReadSource::Read(uint8_t* data, size_t length) {
  if (stream_.Read(data, int64_t(length)) != int64_t(length)) return false;
  const uint64_t from = offset_;
  offset_ += length;
  return TakeHeaderBytes(data, from, offset_);
}

// Bytes [from, to) of the PNG have just passed through `data`; every chunk
// header completed among them is checked, and the next one located.
bool TPngReadSource::TakeHeaderBytes(const uint8_t* data, uint64_t from, uint64_t to) {
  // Header bytes may arrive split over several reads and gather in header_. For example, with
  // nextHeader_ 33 and a read covering 37 to 41, the bytes land in header_[4] to header_[7].
  while (nextHeader_ < to) {
    const uint64_t headerEnd = nextHeader_ + 8;
    for (uint64_t o = std::max(from, nextHeader_); o < std::min(to, headerEnd); ++o)
      header_[o - nextHeader_] = data[o - from];
    if (to < headerEnd) return true;  // the rest of the header comes later
    const uint64_t chunkLength = uint64_t(header_[0]) << 24 | uint64_t(header_[1]) << 16 |
                                 uint64_t(header_[2]) << 8 | header_[3];
    const bool idat = std::memcmp(header_ + 4, "IDAT", 4) == 0;
    // Skipped when the stream size is not positive; IDAT lengths are left to libpng. For example,
    // with start 0, size 1000, the header ending at 50 and a declared length of 2000, the read
    // fails.
    if (size_ > 0 && !idat) {
      const int64_t left = size_ - (start_ + int64_t(headerEnd));
      if (left < 0 || chunkLength > uint64_t(left)) return false;
    }
    // For example, headerEnd 41 with length 13 puts the next header at 58.
    nextHeader_ = headerEnd + chunkLength + 4;  // data and CRC
  }
  return true;
}

void PngReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<TPngReadSource*>(png_get_io_ptr(png));
  bool complete = false;
  // A stream error must not unwind through libpng's C frames: it becomes a
  // library error once the handler is left.
  try {
    complete = source->Read(data, length);
  } catch (...) {
    complete = false;
  }
  // png_error does not return, so libpng stops reading here.
  if (!complete) png_error(png, kPngEndOfStream);
}

void PngWriteToStream(png_structp png, png_bytep data, size_t length) {
  auto* target = static_cast<TPngWriteTarget*>(png_get_io_ptr(png));
  bool complete = false;
  try {
    complete = target->stream->Write(data, int64_t(length)) == int64_t(length);
  } catch (...) {
    complete = false;
  }
  // There is no png_error here: libpng goes on writing, and only the flag shows that bytes were
  // lost.
  if (!complete && target->aborting != nullptr) *target->aborting = true;
}

void PngFlushNothing(png_structp) {}

namespace {
constexpr size_t kIdatChunkBytes = size_t(1) << 20;
constexpr size_t kSmallPiece = 64;
void PutBigEndian32(uint8_t* out, uint32_t v) {
  out[0] = uint8_t(v >> 24);
  out[1] = uint8_t(v >> 16);
  out[2] = uint8_t(v >> 8);
  out[3] = uint8_t(v);
}
}  // namespace

// One chunk whose data is `first` followed by `second`.
bool TPngChunkWriter::WriteChunk(const char* type, std::span<const uint8_t> first, std::span<const uint8_t> second) {
  uint8_t head[8], tail[4];
  PutBigEndian32(head, uint32_t(first.size() + second.size()));
  std::memcpy(head + 4, type, 4);
  // The CRC covers the type and the data, not the length.
  uLong crc = crc32(0, head + 4, 4);
  // (zlib answers a null buffer with the initial value, so empty parts are
  // skipped.)
  if (!first.empty()) crc = crc32_z(crc, first.data(), first.size());
  if (!second.empty()) crc = crc32_z(crc, second.data(), second.size());
  PutBigEndian32(tail, uint32_t(crc));
  const auto put = [&](const uint8_t* bytes, size_t n) {
    try {
      return n == 0 || target_.stream->Write(bytes, int64_t(n)) == int64_t(n);
    } catch (...) {
      return false;
    }
  };
  // Once a write has failed, nothing more is written; an empty part counts as written without
  // calling the stream.
  if (!failed_ && !(put(head, 8) && put(first.data(), first.size()) && put(second.data(), second.size()) &&
                    put(tail, 4))) {
    failed_ = true;
    if (target_.aborting != nullptr) *target_.aborting = true;
  }
  return !failed_;
}

bool TPngChunkWriter::Add(const uint8_t* data, size_t length) {
  // Small pieces (the stream header) wait for the next one; everything else
  // is written at once, so that a short write shows while rows still come.
  if (pending_.size() + length < kSmallPiece) {
    pending_.insert(pending_.end(), data, data + length);
    return !failed_;
  }
  // Pending bytes go in front of the first piece, so one chunk may exceed 1 MiB by less than 64
  // bytes. For example, 2.5 MiB after 10 pending bytes gives chunks of 10 bytes + 1 MiB, 1 MiB and
  // 0.5 MiB.
  std::span<const uint8_t> rest(data, length);
  const size_t take = std::min(rest.size(), kIdatChunkBytes);
  WriteChunk("IDAT", pending_, rest.first(take));
  pending_.clear();
  rest = rest.subspan(take);
  while (!rest.empty() && !failed_) {
    const size_t n = std::min(rest.size(), kIdatChunkBytes);
    WriteChunk("IDAT", rest.first(n), {});
    rest = rest.subspan(n);
  }
  return !failed_;
}

void TPngChunkWriter::End() {
  // After a failure, these calls write nothing.
  if (!pending_.empty()) WriteChunk("IDAT", pending_, {});
  pending_.clear();
  WriteChunk("IEND", {}, {});
}

std::string Latin1ToUtf8(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
      // For example, 0xE9 becomes C3 A9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Utf8ToLatin1(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t length = 1;
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    } else if (c >= 0x80) {
      code = '?';  // a stray continuation byte
    }
    if (length > 1) {
      // A sequence cut off at the end uses up what is left and yields one '?'.
      if (i + length > text.size()) {
        code = '?';
        length = text.size() - i;
      } else {
        // The lead-byte masks are 0x1F for two bytes, 0x0F for three and 0x07 for four;
        // continuation bytes are not validated.
        code = c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    // For example, E2 82 AC gives 0x20AC, which is above 0xFF and becomes '?'.
    out += code <= 0xFF ? char(code) : '?';
    i += length;
  }
  return out;
}

}  // namespace glassmere
