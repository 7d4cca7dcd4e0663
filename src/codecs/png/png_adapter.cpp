#include "codecs/png/png_adapter.h"

#include <csetjmp>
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

void PngReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* stream = static_cast<TStream*>(png_get_io_ptr(png));
  bool complete = false;
  // A stream error must not unwind through libpng's C frames: it becomes a
  // library error once the handler is left.
  try {
    complete = stream->Read(data, int64_t(length)) == int64_t(length);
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
