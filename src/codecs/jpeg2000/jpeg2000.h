// JPEG 2000 reader and writer over OpenJPEG: JP2 files and bare code
// streams, read and written through the program's streams.
#pragma once

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Reads one JPEG 2000 image (JP2 file or code stream, told apart by the
// content tests) from the stream's position into `bitmap`:
//   - gray: px1g when the gray component has 1 bit, else px24RGB with equal
//     channels; a component marked as opacity, or a second component of a
//     code stream, is ignored;
//   - RGB and YCbCr (converted with the CrToR/CbToB/CrToG/CbToG tables):
//     px24RGB from the first three colour components; further components
//     (alpha) are ignored;
//   - samples of p bits become (s << (32 - p)) >> 24 in 32 bits (the p bits
//     moved to the top of the byte); signed samples are first offset by
//     2^(p-1);
//   - sub-sampled components are enlarged by repetition; the image's
//     top-left corner on the reference grid is honoured.
// A code stream without a colour space is gray below three colour
// components, YCbCr when its second component is sub-sampled and its first
// is not, else RGB. A JP2 file with an ICC profile takes the profile's
// colour space. Fills the image count (1), fBitsPerSample (precision of the
// first colour component), fSamplesPerPixel (1 or 3), the default
// resolution, an empty colour map and the sizes; fJ2000_* stay untouched.
// With `options.Preview` only the parameters are filled. Failures (neither content
// test passes, a size the file cannot back, a library error, an unsupported
// colour space or component layout) set progress.Aborting and leave the
// buffer as it was.
void ReadJ2000Stream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
                     TProgressRec& progress);

// Writes `bitmap` as a JP2 file (`jp2`) or a bare code stream at the stream
// position. Components by pixel format: px1g one 1-bit gray component;
// px8g, px16g one gray component of 8 or 16 bits; px24RGB, px48RGB three
// RGB components of 8 or 16 bits; other formats as a px24RGB copy. The
// record's options:
//   - fJ2000_ColorSpace: ioJ2000_GRAYLEV writes colour images as gray (a
//     converted copy); ioJ2000_RGB keeps the components as they are;
//     ioJ2000_YCbCr codes colour with the component transform;
//   - fJ2000_Rate: the part of the uncompressed size kept; 1 (the default)
//     or more is lossless (reversible 5/3 wavelet), below 1 the irreversible
//     9/7 wavelet at a compression ratio of 1 / rate;
//   - fJ2000_ScalableBy: ioJ2000_Rate gives three quality layers (a
//     quarter, half and all of the rate, layer-first order), ioJ2000_Resolution
//     one layer in resolution-first order.
// An alpha channel becomes one more component of the same precision marked
// as opacity (a channel definition box in a JP2 file); a bilevel image with
// alpha is written as 8-bit gray. Up to six resolution levels, fewer for
// images too small for them. The bitmap is never changed.
//
// Failure through progress.Fail: an empty image or a rate not above 0
// (iosNoWriter), an encoder error (iosNoWriter, with OpenJPEG's message),
// a short write (iosIOError).
void WriteJ2000Stream(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, bool jp2,
                      TProgressRec& progress);

// The JP2 signature box: the first 12 bytes are the big-endian words 12,
// "jP  " and 0x0D0A870A. The position is restored.
bool TestJP2Stream(TStream& stream);

// A code stream: start of code stream (0xFF4F) followed by the image and
// tile size marker (0xFF51). The position is restored.
bool TestJ2KStream(TStream& stream);

}  // namespace glassmere
