// What the JPEG 2000 reader and writer share around OpenJPEG: owners for
// its objects and its message callbacks. OpenJPEG reports errors through
// callbacks and return values (no longjmp), so plain RAII holds.
#pragma once

#include <openjpeg.h>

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

// The error callback's client: a flag set on the first error.
inline void ErrorCallback(const char*, void* client) { *static_cast<bool*>(client) = true; }
inline void QuietCallback(const char*, void*) {}

// Sends OpenJPEG's errors to `errorFlag` and silences its warnings and notes.
inline void SetMessageHandlers(opj_codec_t* codec, bool* errorFlag) {
  opj_set_error_handler(codec, ErrorCallback, errorFlag);
  opj_set_warning_handler(codec, QuietCallback, nullptr);
  opj_set_info_handler(codec, QuietCallback, nullptr);
}

}  // namespace glassmere::j2k
