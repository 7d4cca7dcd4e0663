// GIF (87a and 89a) reader and single-frame writer.
#pragma once

#include <memory>
#include <optional>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/rgb.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Reads frame params.fGIF_ImageIndex of the GIF at the stream position into
// `bitmap` and counts the frames of the file into `imageCount` (also stored
// through params.SetImageCount). Fills the GIF fields of `params`, the frame's
// colour table (fColorMap, fBitsPerSample = table bits) and the default
// resolution.
//
// Pixel format: px1g for a two-entry black, white table; otherwise px8p when
// params.IsNativePixelFormat, else px24RGB. Indexes beyond the frame's colour
// table read as black; pixels the data does not reach are index 0.
//
// Transparency: when the frame's graphic control names a transparent index
// and ignoreTransparency is false, `alphaMask` becomes an 8-bit mask of the
// frame (0 at the pixels of that index, 255 elsewhere); it is reset again
// when no pixel has that index. With paramsOnly the parameters are filled
// and no pixel is decoded.
//
// Failure only through progress.Abort(): a signature other than "GIF", a file
// that ends before the first block, invalid LZW data or no decoder, a frame
// the data cannot possibly fill (more pixels than its compressed size can
// produce) or one that cannot be allocated. The end of the stream counts as
// the trailer; a wanted frame beyond the last leaves the bitmap empty.
void ReadGIF(TStream& stream, TPxBitmap& bitmap, int& imageCount, TIOParamsVals& params, TProgressRec& progress,
             bool paramsOnly, std::unique_ptr<TPxMask>& alphaMask, bool ignoreTransparency);

// Writes `bitmap` (with its alpha channel) as a single-frame GIF at the
// stream position: header (signature from fGIF_Version), a global colour table
// of 2^fBitsPerSample entries, a graphic control extension, the image and,
// when fGIF_Comments holds text, one comment extension (one sub-block per
// line, lines over 255 bytes in several). The image is
// reduced to 2^b colours (b = fBitsPerSample kept to 1..8) exactly when it has
// that few, else with TPxQuantizer; with an alpha channel the last entry is
// the transparent one and only the opaque pixels' colours count (255 of them
// and the transparent entry are kept exactly at b = 8), every pixel with alpha below 255 takes it and
// params.fGIF_FlagTranspColor becomes true. A 1-bit image with an alpha
// channel is written with 2 bits per pixel (its two colours and the
// transparent entry). Entries the palette does not fill are black.
// The bitmap is not changed; other pixel formats are converted on a copy.
// Failure (no encoder, short writes) through progress.Abort().
void WriteGIF(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// The two-colour conversion: when `source` holds exactly two distinct colours,
// a px1g image of its size with bit 0 at the darker colour (gray with the
// process-wide weights; equal grays keep the top-left pixel's colour as 0) and
// the two colours, index 0 first. Nothing for one colour or three and more.
struct TTwoColorImage {
  TPxBitmap image;
  TRGB colors[2];
};
std::optional<TTwoColorImage> ConvertTwoColorsTo1g(const TPxBitmap& source);

// The first of entries 0 .. count-1 with the smallest sum of absolute channel
// differences below 1000; 0 when none is.
int NearestPaletteEntry(const TRGB* palette, int count, TRGB color);

// The most pixels `bytes` of GIF LZW data can produce (every code takes at
// least 3 bits and stands for at most 4096 pixels): frames, and the logical
// screen of an animated file, larger than the file could describe are
// refused before anything is allocated.
uint64_t GIFMaxPixelsFromData(int64_t bytes);

// True when the stream (from its position, which is kept) starts with "GIF8".
bool IsGIFStream(TStream& stream);

}  // namespace glassmere
