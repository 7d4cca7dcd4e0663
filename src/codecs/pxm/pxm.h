// The netpbm formats: PBM, PGM, PPM (plain and raw) and PAM, read and
// written.
#pragma once

#include <cstdint>
#include <memory>

#include "base/progress.h"
#include "base/stream.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/read_options.h"

namespace glassmere {

// Which netpbm form a writer produces. pxmAuto picks by the image: PAM when
// it has an alpha channel, else PBM for px1g, PGM for px8g and px16g, PPM
// for everything else.
enum TPXMKind : uint8_t { pxmAuto, pxmPBM, pxmPGM, pxmPPM, pxmPAM };

// The form a lower-case file extension (".pbm", ".pgm", ".ppm", ".pam")
// names; pxmAuto for any other (".pxm").
TPXMKind PXMKindOfExtension(const std::string& lowerExtension);

// Reads the first netpbm image at the stream position (the rest of the
// stream is read into memory once): P1 to P6 with any maxval from 1 to
// 65535, and P7 (PAM) with a depth of 1 to 4 (BLACKANDWHITE, GRAYSCALE,
// RGB, with or without _ALPHA; an unknown or missing TUPLTYPE is taken from
// the depth). Header comments ("#" to the end of the line) go into
// fPXM_Comments, one entry per comment line without the "#" and one space
// after it.
//
// Pixel format: px1g for PBM and for BLACKANDWHITE (set bit = white, as in
// px1g; PBM's 1 is black); otherwise px24RGB, or with
// params.IsNativePixelFormat the file's own layout: px8g or px16g for gray,
// px24RGB or px48RGB for colour (16-bit formats for a maxval above 255).
// Samples are scaled from maxval to the full 8 or 16 bits, rounded; a
// sample above maxval counts as maxval. Alpha (the last PAM channel of an
// _ALPHA tuple type, or depth 2 and 4) comes back in `alphaMask` as an 8-bit
// mask, unless `ignoreAlpha`.
//
// Fills the image count (1), the default resolution, fBitsPerSample (the
// bits maxval needs), fSamplesPerPixel (channels, alpha included), the
// sizes, an empty colour map and fPXM_Comments. With `options.Preview` only the
// parameters are filled.
//
// Failure through progress.Fail with a message naming the value: no
// netpbm magic number, a header field that is missing or not a number, a
// width, height, maxval or depth out of range (iosCorrupt; a PAM depth
// above 4 is iosUnsupported), a declared image the data cannot come near
// to holding (iosTooLarge), and raster data that ends before the last row
// (iosTruncated: the rows not reached are 0, alpha included).
void ReadPXMStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
                   std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress);

// Writes `bitmap` as one netpbm image of the form `kind` (pxmAuto: see
// TPXMKind), raw unless `plain` (P1, P2, P3; PAM has no plain form and is
// always raw). 16-bit images (px16g, px48RGB) are written with maxval
// 65535, 1-bit PBM with none, everything else with maxval 255; a PAM of a
// px1g image without alpha is BLACKANDWHITE with maxval 1. The image is
// converted on a copy where the form needs it (to gray for PGM, to px1g by
// the buffer's own rule for PBM); PBM, PGM and PPM carry no alpha, so an
// alpha channel is left out of them, while PAM keeps it as its last
// channel (_ALPHA tuple types; a 16-bit image's alpha is widened by 257).
// Each entry of fPXM_Comments becomes a "# " line after the magic number
// (an entry with line breaks, one line each). The bitmap is never changed.
//
// Failure through progress.Fail: an empty image (iosNoWriter), a short
// write (iosIOError).
void WritePXMStream(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TPXMKind kind,
                    bool plain, TProgressRec& progress);

// Content test: "P1" to "P7" followed by whitespace. The position is
// restored.
bool TestPXMStream(TStream& stream);

}  // namespace glassmere
