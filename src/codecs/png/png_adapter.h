// The one place where libpng's setjmp/longjmp error exit lives. libpng
// reports errors by longjmp from its error callback; every call sequence
// into the library runs inside PngProtectedCall, whose body is a plain
// function holding no object with a destructor, so the jump never crosses a
// C++ object. Callers turn a false result into the codec's contract.
#pragma once

#include <png.h>

#include <cstdint>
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

// Read callback over a TStream (the io pointer is the TStream). A short read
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

// Text chunks are Latin-1; strings here are UTF-8.
std::string Latin1ToUtf8(const char* text, size_t length);
// Characters outside Latin-1 become '?'.
std::string Utf8ToLatin1(const std::string& text);

}  // namespace glassmere
