#include "codecs/png/png_adapter.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdio>

namespace glassmere {

bool PngProtectedCall(png_structp png, png_infop info, TPngBody body, void* context) {
  if (setjmp(png_jmpbuf(png))) return false;
  body(png, info, context);
  return true;
}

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
  while (nextHeader_ < to) {
    const uint64_t headerEnd = nextHeader_ + 8;
    for (uint64_t o = std::max(from, nextHeader_); o < std::min(to, headerEnd); ++o)
      header_[o - nextHeader_] = data[o - from];
    if (to < headerEnd) return true;  // the rest of the header comes later
    const uint64_t chunkLength = uint64_t(header_[0]) << 24 | uint64_t(header_[1]) << 16 |
                                 uint64_t(header_[2]) << 8 | header_[3];
    const bool idat = std::memcmp(header_ + 4, "IDAT", 4) == 0;
    if (size_ > 0 && !idat) {
      const int64_t left = size_ - (start_ + int64_t(headerEnd));
      if (left < 0 || chunkLength > uint64_t(left)) return false;
    }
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
  if (!complete && target->aborting != nullptr) *target->aborting = true;
}

void PngFlushNothing(png_structp) {}

std::string Latin1ToUtf8(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += char(c);
    } else {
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
      if (i + length > text.size()) {
        code = '?';
        length = text.size() - i;
      } else {
        code = c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      }
    }
    out += code <= 0xFF ? char(code) : '?';
    i += length;
  }
  return out;
}

}  // namespace glassmere
