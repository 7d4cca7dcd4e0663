// PC Paintbrush (PCX) reader and writer, and multi-page DCX files: the
// page walk of the reader and a one-page writer.
#pragma once

#include <cstdint>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Reads one PCX image that starts at the stream position and occupies `size`
// bytes (cut to what the stream holds). Layouts decoded: 1, 4 or 8 bits in
// one plane, 8 bits in three planes (red, green, blue lines) and 1 bit in
// four planes (16 colours); raw or run-length, with one run-length state
// for the whole image, so that a run may cross lines and planes.
//
// 1 bit in one plane comes out px1g (a set bit is white); everything else
// px24RGB. The 256-colour palette of an 8-bit image is the last 768 bytes of
// the image, its marker byte not checked; an image with fewer than 768 bytes
// after its header has no palette and shows black. Other layouts with a
// valid header (2 bits, 5 to 7 bits, other plane counts) are allocated and
// left black.
//
// Fills the image count (1), the resolution (the process default on both
// axes when either stored value is 0), fBitsPerSample and fSamplesPerPixel
// (4 and 1 for the 16-colour planes), sizes, fPCX_Version and the colour map:
// the 256-colour palette for 8 bits in one plane, the 16-entry header table
// for the 16-colour planes, the first 2^bits entries of that table for
// other depths below 8, none for three-plane true colour. With `options.Preview`
// only the parameters are filled.
//
// Data that ends early leaves the rows it does not reach black (0); this is
// not a failure. Failure only through progress.Abort(): a header that is
// short or not PCX (manufacturer 10, at most 8 bits, encoding 0 or 1), a
// size of 0 or beyond the pixel limit, a declared image the data cannot come
// near to holding, or an allocation that fails.
void ReadPCX(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options, TProgressRec& progress,
             int64_t size);

// Reads page params.fDCX_ImageIndex of the DCX file at the stream position.
// The index is clamped to the pages present and stored back through
// SetImageIndex; the image count becomes the number of pages. A page ends
// at the nearest larger page offset or at the end of the stream. Failure
// through progress.Abort() when the content test fails or the table lists no
// page, and otherwise as ReadPCX.
void ReadDCX(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options, TProgressRec& progress);

// Writes `bitmap` as one run-length coded PCX image (params.fPCX_Compression
// ioPCX_UNCOMPRESSED: plain lines), the file version 5 (or the record's
// fPCX_Version, when it is 0, 2, 3 or 4, for bilevel images), the
// resolution from fDpiX and fDpiY. The layout follows the pixel format:
//   - px1g: 1 bit in one plane, the 16-colour table black then white;
//   - px8p: 8 bits in one plane, the 256-colour palette after the image;
//   - px8g: the same with a gray palette (and palette information 2);
//   - anything else: three 8-bit planes (red, green, blue lines) of a
//     px24RGB copy.
// Lines hold an even number of bytes (padding 0) and runs end at the end of
// each plane line. PCX has no alpha: an alpha channel is left out. The
// bitmap is never changed.
//
// Failure through progress.Fail: an empty image or a side above 65535
// (iosNoWriter, naming the size), a short write (iosIOError).
void WritePCX(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TProgressRec& progress);

// Writes a DCX file of one page: the identifier, a table of 1024 page
// offsets (the first pointing just past the table, the rest 0) and the
// page as WritePCX writes it.
void WriteDCX(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TProgressRec& progress);

// DCX content test: the dword 987654321 at the stream position, and every
// page offset of the table (up to 1024 dwords, ended by 0) before the end of
// the stream. The position is restored.
bool TestDCXStream(TStream& stream);

// PCX content test: manufacturer 10, a known version (0, 2, 3, 4, 5),
// encoding 0 or 1 and 1, 2, 4 or 8 bits per plane. The position is restored.
bool TestPCXStream(TStream& stream);

}  // namespace glassmere
