// TIFF reader and writer (fax TIFF included): one page of a TIFF file into
// the image buffer and the parameter record, and one page out.
#pragma once

#include <memory>
#include <stdexcept>

#include "base/progress.h"
#include "base/stream.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/read_options.h"

namespace glassmere {

// Raised with the inflater's message when Deflate data is damaged; it leaves the
// load, which reports it (the rows decoded before it stay).
class EZDecompressionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The flags of one TIFF read. SkipAlpha leaves the alpha samples out.
struct TTIFFReadOptions : TReadOptions {
  // Offsets count from the stream position at entry; otherwise from 0.
  bool UseStreamBase = true;
  // Refuse images above 400 x 400 and clear the buffer first (thumbnails).
  bool SmallImageMode = false;
};

// Reads page fTIFF_ImageIndex (0 = first) of the TIFF data at the stream's
// position. ImageCount receives the number of pages of the main IFD chain
// (also into the record's image count).
//
// Offsets count as options.UseStreamBase says. fTIFF_SubIndex >= 0 reads that SubIFD of the page instead;
// fTIFF_GetTile >= 0 reads that one tile as the whole image.
//
// Pixel format: px1g for one 1-bit sample (not a palette); with
// IsNativePixelFormat px8p (palette), px8g (8-bit gray), px16g, pxCMYK,
// px48RGB where the data is one; px24RGB otherwise. Compressions: none,
// CCITT modified Huffman, T.4, T.6, LZW (fTIFF_LZWDecompFunc or the
// process default), old and new JPEG, Deflate (8 and 32946), PackBits; the
// horizontal predictor. Strips and tiles, chunky and planar.
//
// Alpha (unless options.SkipAlpha) comes back in AlphaMask (8 bits, created when
// empty, 255 where the file has no alpha): the fourth sample of RGBA, the
// second of gray or palette pairs, unassociated or associated extra samples.
// With fTIFF_EnableAdjustOrientation the buffer is turned upright; the
// record keeps the file's orientation.
//
// Every offset, count and size is checked against the stream before use;
// a declared image the data cannot come near to holding is refused before
// allocating. Failure through Progress (Aborting flag and a reason): no
// TIFF header, no readable directory, BitsPerSample differing between
// samples, a size of 0 or too large, a compression or sample layout this
// reader does not convert, no LZW decoder, data that is invalid or ends
// before the image does (the rows not reached are 0, white for fax pages).
// A page index beyond the chain ends the read quietly with the count
// returned and the buffer untouched. With options.Preview only the record is filled.
void ReadTIFFStream(TPxBitmap& Bitmap, TStream& Stream, int& ImageCount, TIOParamsVals& IOParams,
                    TProgressRec& Progress, const TTIFFReadOptions& Options, std::unique_ptr<TPxMask>& AlphaMask);

// Writes `Bitmap` as a one-page TIFF file at the stream position, in the
// byte order fTIFF_ByteOrder names, with the compression fTIFF_Compression
// names: none, CCITT modified Huffman, T.4 one- or two-dimensional, T.6
// (the page made bilevel), LZW through fTIFF_LZWCompFunc or the default
// (none when neither is set), JPEG at fTIFF_JPEGQuality for both JPEG codes
// (YCbCr, or gray for px8g), PackBits, Deflate (code 32946, level
// fTIFF_ZIPCompression). LZW and Deflate use the horizontal predictor on
// 8- and 16-bit samples.
//
// Samples follow the pixel format: px1g bilevel (WhiteIsZero for fax codes,
// else BlackIsZero), px8g and px16g gray, px8p palette, px24RGB RGB,
// px48RGB 16-bit RGB, pxCMYK 8-bit CMYK, others as RGB. An alpha channel
// that is not opaque everywhere is written as a fourth, unassociated sample
// (RGB; not with fax or JPEG codes, which cannot hold it). Tags: size,
// samples, strips of about 64 KiB, resolution from fDpiX and fDpiY (unit
// inch), description, document name. Failure through Progress: an empty
// image, a short write, a strip the encoder refuses.
void WriteTIFFStream(TStream& Stream, const TPxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);

// Writes the whole of the TIFF file `Existing` to `Stream` with `Bitmap` as
// a new page (written as WriteTIFFStream does, in the file's byte order)
// inserted before page fTIFF_ImageIndex (an index past the last page
// appends), or, with Replace, in place of that page. The old pages keep
// their bytes; only the chain's links change. Failure through Progress: no
// TIFF file to insert into, a page to replace that is not there, and the
// writer's failures.
void InsertTIFFStream(TStream& Existing, TStream& Stream, const TPxBitmap& Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Replace);

// True when the stream holds a TIFF header ("II*\0" or "MM\0*") at its
// position; the position is kept.
bool TestTIFFStream(TStream& Stream);

}  // namespace glassmere
