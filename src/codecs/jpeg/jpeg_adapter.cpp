/*
 * Connects libjpeg to TStream and keeps its errors from escaping as C++ exceptions or printed
 * output. JpegInitErrorMgr replaces the library's error callbacks: a fatal error records its text,
 * sets the shared aborting flag and longjmps back to the setjmp in JpegProtectedCall, while
 * warnings are only counted. JpegAttachSource and JpegAttachDest install managers that move data
 * between the stream and a fixed buffer inside each manager, catching stream exceptions so none
 * unwind through library frames. Each callback recovers its manager by casting the library's
 * pointer, which works because the library record is the first member of every manager struct.
 */
#include "codecs/jpeg/jpeg_adapter.h"

#include <cstring>

namespace glassmere {

namespace {

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
  // A decoder that stops early is told so when it finishes; that is no error.
  if (err->pub.msg_code == JERR_TOO_LITTLE_DATA) return;
  if (err->aborting != nullptr) *err->aborting = true;
  // Library text is used only for codes in its own table, formatted by the routine saved in
  // JpegInitErrorMgr, because pub.format_message now writes an empty string; any other code gives
  // "Corrupted".
  if (err->pub.msg_code > 0 && err->pub.msg_code < err->pub.last_jpeg_message && err->standardFormat != nullptr) {
    err->standardFormat(cinfo, err->message);
  } else {
    std::strcpy(err->message, "Corrupted");
  }
  // Jumps to the setjmp in JpegProtectedCall, which then returns false.
  std::longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
  // Level -1 is a warning: it is counted and its code kept in lastWarning, so FillInputBuffer's
  // end-of-data warning shows up there. Trace levels are ignored, and nothing is ever printed.
  if (level == -1) {
    ++cinfo->err->num_warnings;
    reinterpret_cast<TJpegErrorMgr*>(cinfo->err)->lastWarning = cinfo->err->msg_code;
  }
}

void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
  reinterpret_cast<TJpegErrorMgr*>(cinfo->err)->lastWarning = 0;
}

// --- source ---------------------------------------------------------------------

void InitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<TJpegSourceMgr*>(cinfo->src)->startOfFile = true;
}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TJpegSourceMgr*>(cinfo->src);
  int64_t got = 0;
  // A stream error must not unwind through the library's C frames.
  try {
    got = src->stream->Read(src->buffer, int64_t(sizeof(src->buffer)));
  } catch (...) {
    got = 0;
  }
  // At end of data a fake end-of-image marker lets the library finish with what it has instead of
  // suspending, and TRUE is always returned; only an empty first fill marks the read as aborted.
  if (got <= 0) {
    if (src->startOfFile && src->aborting != nullptr) *src->aborting = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = JOCTET(0xFF);
    src->buffer[1] = JOCTET(JPEG_EOI);
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = size_t(got);
  src->startOfFile = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count) {
  auto* src = reinterpret_cast<TJpegSourceMgr*>(cinfo->src);
  if (count <= 0) return;
  // Skips past the buffer by refilling it. At end of stream each refill yields the 2 marker bytes,
  // so the loop still ends. Skipping 70,000 bytes with 1,000 buffered refills twice and drops
  // 3,464 bytes of the third buffer.
  while (count > long(src->pub.bytes_in_buffer)) {
    count -= long(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

// --- destination ------------------------------------------------------------------

void WriteOut(TJpegDestMgr* dest, size_t count) {
  bool complete = false;
  try {
    complete = dest->stream->Write(dest->buffer, int64_t(count)) == int64_t(count);
  } catch (...) {
    complete = false;
  }
  // A short write only sets the flag; the library keeps running, and the failure is visible only
  // through that flag.
  if (!complete && dest->aborting != nullptr) *dest->aborting = true;
}

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDestMgr*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof(dest->buffer);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDestMgr*>(cinfo->dest);
  WriteOut(dest, sizeof(dest->buffer));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof(dest->buffer);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TJpegDestMgr*>(cinfo->dest);
  // Flushes the partly filled last buffer; the used length is the buffer size minus
  // free_in_buffer.
  WriteOut(dest, sizeof(dest->buffer) - dest->pub.free_in_buffer);
}

}  // namespace

jpeg_error_mgr* JpegInitErrorMgr(TJpegErrorMgr& err, bool* aborting) {
  jpeg_std_error(&err.pub);
  // The library's formatter is saved before FormatMessage replaces it, because ErrorExit still
  // needs it for real messages.
  err.standardFormat = err.pub.format_message;
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.format_message = FormatMessage;
  err.pub.reset_error_mgr = ResetErrorMgr;
  err.aborting = aborting;
  err.message[0] = 0;
  err.lastWarning = 0;
  return &err.pub;
}

bool JpegProtectedCall(TJpegErrorMgr& err, TJpegBody body, void* context) {
  // setjmp returns nonzero only when ErrorExit longjmps back here.
  if (setjmp(err.jump)) return false;
  body(context);
  return true;
}

void JpegAttachSource(j_decompress_ptr cinfo, TJpegSourceMgr& src, TStream& stream, bool* aborting) {
  src.pub.init_source = InitSource;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  // An empty buffer makes the library's first read call FillInputBuffer.
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  src.stream = &stream;
  src.aborting = aborting;
  src.startOfFile = true;
  cinfo->src = &src.pub;
}

void JpegAttachDest(j_compress_ptr cinfo, TJpegDestMgr& dest, TStream& stream, bool* aborting) {
  dest.pub.init_destination = InitDestination;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.stream = &stream;
  dest.aborting = aborting;
  cinfo->dest = &dest.pub;
}

}  // namespace glassmere
