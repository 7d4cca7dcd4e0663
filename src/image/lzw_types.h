// The pluggable LZW coders carried by the parameter record, and the
// process-wide defaults that the I/O module installs at start.
#pragma once

#include <cstdint>

namespace glassmere {

class TStream;

// GIF coder. FData is Height x Width bytes, one palette index per pixel, rows
// of Width bytes without padding, top row first; the caller owns it.
//
// The decoder starts on the frame's minimum code size byte. It leaves the
// stream after the block terminator when decoding ended normally or ran out of
// data, and back on the minimum code size byte when the data is invalid.
using TGIFLZWDecompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced,
                                   uint8_t* FData);
// The encoder writes the minimum code size byte, the data sub-blocks and the
// block terminator at the stream position. BitsPerPixel is the palette depth
// (1..8); every byte of FData is below 2^max(BitsPerPixel, 2).
using TGIFLZWCompFunc = void (*)(TStream& Stream, int Height, int Width, bool Interlaced,
                                 const uint8_t* FData, int BitsPerPixel);

// TIFF (most-significant-bit-first) decoder, called once per row of a strip
// with the same CompBuf/CompSize; returns LineSize decoded bytes owned by the
// state in Id, or nullptr on failure. Id is nullptr before the first row. A
// final call with CompBuf nullptr and LineSize 0 frees the state and returns
// nullptr. CompSize bounds every read from CompBuf.
using TTIFFLZWDecompFunc = const uint8_t* (*)(const uint8_t* CompBuf, int64_t CompSize,
                                              int LineSize, void*& Id, int FillOrder);
// TIFF encoder: compresses one strip of Size bytes and writes it at the stream
// position (most-significant-bit-first codes, Clear first, End of
// information last). Returns the number of bytes written.
using TTIFFLZWCompFunc = int64_t (*)(const uint8_t* Data, int64_t Size, TStream& Stream);

// Process-wide defaults, null until the I/O module sets them. The parameter
// record copies them into its fields when it takes its defaults; an
// application that sets one to null disables that direction.
TGIFLZWDecompFunc& DefaultGIFLZWDecompFunc();
TGIFLZWCompFunc& DefaultGIFLZWCompFunc();
TTIFFLZWDecompFunc& DefaultTIFFLZWDecompFunc();
TTIFFLZWCompFunc& DefaultTIFFLZWCompFunc();

}  // namespace glassmere
