// PNG reader and writer over libpng, reading from and writing to the
// program's streams.
#pragma once

#include <stdexcept>
#include <string>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Raised by the PNG writer when libpng refuses the data ("Error on creating
// PNG") or its structures cannot be created.
class EInvalidGraphic : public std::runtime_error {
 public:
  explicit EInvalidGraphic(const std::string& message) : std::runtime_error(message) {}
};

// Reads one PNG image from the stream's position into `bitmap`:
//   - 1-bit gray: px1g as stored (1 white);
//   - everything else: px24RGB (16-bit samples keep their high byte, gray is
//     spread over the three channels, a 1-bit palette image goes through its
//     first two colour-map entries), with an alpha channel when the file has
//     an alpha channel or a tRNS chunk (not for 1-bit images);
//   - with params.IsNativePixelFormat, 8/16-bit gray and palette files stay
//     px8g, px16g (little-endian) and px8p.
// Fills the size, depth, channel count, resolution (0 when the file has no
// pHYs in metres), colour map, fPNG_Interlaced, fPNG_Background (bKGD) and
// the text keys and values (Latin-1 converted to UTF-8). With `options.Preview` only
// the parameters are filled. Any failure (library error, short stream, size
// refused, a chunk other than IDAT declaring more bytes than the stream
// holds, refused before anything is allocated for it) sets
// progress.Aborting; rows decoded so far stay in the buffer.
void ReadPNGStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
                   TProgressRec& progress);

// Writes `bitmap` as one PNG image at the stream's position. The output is
// chosen from params.fSamplesPerPixel (S) and fBitsPerSample (B) and from
// `alphaChannel` (the buffer's 8-bit alpha channel, 255 opaque, or null),
// which counts when some pixel is below 255. The channel is read in place,
// so that a save holds no second copy of it:
//   - S != 1: 8-bit colour, with alpha when the mask counts;
//   - S == 1, B == 1: 1-bit gray;
//   - S == 1, otherwise: with a counting mask an 8-bit palette whose entry 0
//     is fPNG_Background and fully transparent (pixels with alpha below 255),
//     followed by the opaque pixels' colours, exactly when at most 255 of
//     them occur, else up to 255 quantized colours; without, a 256-colour palette, or gray at depth B when the quantized
//     image is gray. B other than 1, 8 and 16 becomes 8 in the record.
// The caller's bitmap is never changed; conversions are made on a copy. A
// short write sets progress.Aborting and leaves an incomplete file. A library
// error raises EInvalidGraphic("Error on creating PNG").
void WritePNGStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, const TPxBitmap* alphaChannel,
                    TProgressRec& progress);

// True when the stream's next bytes start with the PNG signature; the
// position is restored.
bool TestPNGStream(TStream& stream);

}  // namespace glassmere
