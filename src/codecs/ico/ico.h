// Windows icons and cursors, and wireless bitmaps (WBMP type 0).
#pragma once

#include <memory>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Reads entry fICO_ImageIndex of an icon directory (entries of size 0, that
// is 256 pixels, are not counted; an index no entry matches reads the last
// entry). With fIsResource the stream holds a bare image without a
// directory. A file that is really a bitmap ("BM") goes to ReadBMPStream
// with its alpha; a PNG entry goes to the PNG reader with its own alpha.
// Fills ICO_Sizes and ICO_BitCount for the first 16 entries, the size,
// bits, samples, resolution and colour map. The palette and the colour rows
// follow the info header's own stated size (40, 108 or 124 bytes); a header
// size beyond the end of the stream fails.
//
// 1-bit images come out px1g, the rest px24RGB (px8p for 4 and 8 bits with
// IsNativePixelFormat). Transparent pixels of 4- and 8-bit true-colour
// output take fICO_Background. Unless options.SkipAlpha, transparency (the AND mask,
// or the alpha byte of 32-bit images) comes back in alphaMask, emptied again
// when every pixel is opaque.
//
// An index outside the directory returns at once without touching anything.
// Failures set the Aborting flag: an unreadable directory or header, a bit
// count that cannot be found or has no decoding path, a size that cannot be
// allocated, colour rows cut short, a PNG entry the PNG reader fails on. In native format a bit count other than 1, 4, 8, 24 or 32 raises
// std::runtime_error("Unsupported pixel format").
void ReadICOStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& ioParams, const TReadOptions& options,
                   TProgressRec& progress, std::unique_ptr<TPxMask>& alphaMask);

// Reads entry fCUR_ImageIndex of a cursor directory (width or height 0 is
// 256), its hot spot into fCUR_XHotSpot / fCUR_YHotSpot. With fIsResource the
// stream holds the two 16-bit hot-spot values and a bare image. Output is
// px1g for a two-colour palette, else px24RGB with fCUR_Background on the
// transparent pixels of 4- and 8-bit images; a built mask is always
// returned. Failures as for icons.
void ReadCURStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& ioParams, const TReadOptions& options,
                   TProgressRec& progress, std::unique_ptr<TPxMask>& alphaMask);

// Reads a WBMP of type 0 into a px1g buffer (1 = white). Only the low 8 bits
// of the width and height count. A non-zero type or fixed header, a zero
// side, or rows cut short set the Aborting flag.
void ReadWBMPStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& ioParams, bool preview,
                    TProgressRec& progress);

// Content tests: an icon (type 1) or cursor (type 2) directory whose every
// entry has reserved byte 0, a non-zero byte count and an offset past its
// own end. The stream position is restored.
bool TestICOStream(TStream& stream);
bool TestCURStream(TStream& stream);
// A WBMP type-0 header with non-zero sides and enough bytes for the rows.
bool TestWBMPStream(TStream& stream);

// Writes an icon file of one entry: 32-bit pixels with the alpha channel
// (255 without one) and the AND mask (1 where alpha is 0). An image of 256
// pixels or more on a side is stored PNG-compressed (8-bit colour with the
// alpha); a failure of the PNG writer sets the Aborting flag. The caller's image is not
// changed.
void WriteICOStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& ioParams, TProgressRec& progress);

// Writes a WBMP of type 0: white where the gray value is 128 or more. An
// image wider or taller than 255 pixels, which the format's reader cannot
// take, is scaled down (nearest pixel) to fit 255 x 255 with its aspect
// ratio kept.
void WriteWBMPStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& ioParams, TProgressRec& progress);

}  // namespace glassmere
