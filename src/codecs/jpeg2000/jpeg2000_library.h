// What the JPEG 2000 reader and writer share around OpenJPEG: owners for
// its objects and its message callbacks. OpenJPEG reports errors through
// callbacks and return values (no longjmp), so plain RAII holds.
#pragma once

#include <openjpeg.h>

#include <string>

namespace glassmere::j2k {

struct TCodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TStreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// The error callback's client: OpenJPEG's first error text, which names
// what it met. The callback runs inside C code, so it never throws: a failed
// allocation of the text leaves the fallback below.
inline void ErrorCallback(const char* message, void* client) noexcept {
  auto& first = *static_cast<std::string*>(client);
  if (!first.empty()) return;
  try {
    first = message != nullptr ? message : "";
    while (!first.empty() && (first.back() == '\n' || first.back() == ' ')) first.pop_back();
    for (char& c : first)
      if (c == '\n') c = ' ';
    if (first.empty()) first = "error";
  } catch (...) {
  }
}
inline void QuietCallback(const char*, void*) {}

// Keeps OpenJPEG's first error in `firstError` and silences its warnings
// and notes.
inline void SetMessageHandlers(opj_codec_t* codec, std::string* firstError) {
  opj_set_error_handler(codec, ErrorCallback, firstError);
  opj_set_warning_handler(codec, QuietCallback, nullptr);
  opj_set_info_handler(codec, QuietCallback, nullptr);
}

}  // namespace glassmere::j2k
