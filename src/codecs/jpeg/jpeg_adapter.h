// The one place where libjpeg's setjmp/longjmp error exit lives, and the
// source and destination managers over TStream.
//
// libjpeg leaves an error through the error manager's error_exit, which must
// not return. Here it longjmps back into JpegProtectedCall; every sequence of
// library calls runs inside such a call, in a plain body function that holds
// no object with a destructor, so the jump never crosses a C++ object.
#pragma once

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdint>

#include "image/io_params.h"
#include "base/stream.h"

namespace glassmere {

// The error manager: libjpeg's public record followed by our fields.
struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  bool* aborting;      // set on an error; null while finishing a decode
  std::jmp_buf jump;   // where error_exit returns to
  char message[JMSG_LENGTH_MAX];
  int lastWarning;     // message code of the last warning
  void (*standardFormat)(j_common_ptr, char*);
};

// Installs the error manager on a structure about to be created.
jpeg_error_mgr* JpegInitErrorMgr(TJpegErrorMgr& err, bool* aborting);

using TJpegBody = void (*)(void* context);
// Runs body(context); false when the library raised an error inside (the
// message is in err.message and the structure must only be destroyed).
bool JpegProtectedCall(TJpegErrorMgr& err, TJpegBody body, void* context);

// The library's DCT method for the record's choice.
inline J_DCT_METHOD JpegDctMethod(TIOJPEGDctMethod method) {
  return method == ioJPEG_IFAST ? JDCT_IFAST : method == ioJPEG_FLOAT ? JDCT_FLOAT : JDCT_ISLOW;
}

// The source manager: reads the stream through a 65,536-byte buffer. When
// the stream has nothing more it supplies an end-of-image marker; on the very
// first fill that also sets Aborting.
struct TJpegSourceMgr {
  jpeg_source_mgr pub;
  TStream* stream;
  bool* aborting;
  bool startOfFile;
  JOCTET buffer[65536];
};
void JpegAttachSource(j_decompress_ptr cinfo, TJpegSourceMgr& src, TStream& stream, bool* aborting);

// The destination manager: writes through a 65,536-byte buffer; a short
// write sets Aborting.
struct TJpegDestMgr {
  jpeg_destination_mgr pub;
  TStream* stream;
  bool* aborting;
  JOCTET buffer[65536];
};
void JpegAttachDest(j_compress_ptr cinfo, TJpegDestMgr& dest, TStream& stream, bool* aborting);

}  // namespace glassmere
