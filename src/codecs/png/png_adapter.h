// The one place where libpng's setjmp/longjmp error exit lives. libpng
// reports errors by longjmp from its error callback; every call sequence
// into the library runs inside PngProtectedCall, whose body is a plain
// function holding no object with a destructor, so the jump never crosses a
// C++ object. Callers turn a false result into the codec's contract.
#pragma once

#include <png.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/stream.h"

namespace glassmere {

using TPngBody = void (*)(png_structp png, png_infop info, void* context);

// Runs body(png, info, context). False when libpng raised an error inside
// (the libpng structures must then only be destroyed).
bool PngProtectedCall(png_structp png, png_infop info, TPngBody body, void* context);

// Where the error callback keeps libpng's text when a reader passes one as
// the error pointer (the message names what failed: "IHDR: CRC error").
struct TPngErrorText {
  char text[200] = {};
};
// Error callback: keeps the text (see TPngErrorText) and leaves through the
// protected call. Warning callback: none.
void PngErrorExit(png_structp png, png_const_charp message);
void PngIgnoreWarning(png_structp png, png_const_charp message);

// What the read callback reads from: a TStream at the start of a PNG
// (signature included). libpng allocates a chunk's declared length before
// it reads the data, so the source follows the chunk layout as the bytes
// pass and refuses, as a short read, the header of a chunk that declares more
// bytes than the stream still holds: nothing is allocated for it. IDAT is
// let through, as libpng streams it and a truncated file keeps the rows its
// data reaches.
class TPngReadSource {
 public:
  explicit TPngReadSource(TStream& stream);
  // False when fewer than `length` bytes were there, or when they complete a
  // chunk header whose length reaches past the end of the stream.
  bool Read(uint8_t* data, size_t length);

 private:
  bool TakeHeaderBytes(const uint8_t* data, uint64_t from, uint64_t to);

  TStream& stream_;
  int64_t start_;
  int64_t size_;               // of the stream; 0 or less when unknown
  uint64_t offset_ = 0;        // bytes passed so far
  uint64_t nextHeader_ = 8;    // where the next chunk header starts
  uint8_t header_[8] = {};
};

// Read callback: the io pointer is a TPngReadSource. A short or refused read
// is a library error with the text kPngEndOfStream.
inline constexpr char kPngEndOfStream[] = "unexpected end of stream";
void PngReadFromStream(png_structp png, png_bytep data, size_t length);

// Write callback: the io pointer is a TPngWriteTarget. A short write sets
// the Aborting flag and writing goes on; the row loop stops on the flag.
struct TPngWriteTarget {
  TStream* stream;
  bool* aborting;
};
void PngWriteToStream(png_structp png, png_bytep data, size_t length);
void PngFlushNothing(png_structp png);

// Writes the compressed image data as IDAT chunks of up to 1 MiB (a small
// piece waits to join the next), then IEND,
// straight to the stream. A short write sets the Aborting flag, as above.
class TPngChunkWriter {
 public:
  TPngChunkWriter(TStream& stream, bool* aborting) : target_{&stream, aborting} {}
  // False once a write came up short.
  bool Add(const uint8_t* data, size_t length);
  void End();

 private:
  bool WriteChunk(const char* type, std::span<const uint8_t> first, std::span<const uint8_t> second);

  TPngWriteTarget target_;
  std::vector<uint8_t> pending_;
  bool failed_ = false;
};

// Text chunks are Latin-1; strings here are UTF-8.
std::string Latin1ToUtf8(const char* text, size_t length);
// Characters outside Latin-1 become '?'.
std::string Utf8ToLatin1(const std::string& text);

}  // namespace glassmere
