// Windows and OS/2 device-independent bitmaps: the reader, the writer and the
// small helpers the icon, cursor and wireless-bitmap codecs share with them.
#pragma once

#include <cstdint>
#include <memory>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// The flags of one bitmap read.
struct TBMPReadOptions : TReadOptions {
  // The stream starts at the info header (icon entries, clipboard bitmaps).
  bool NoFileHeader = false;
};

// Reads one bitmap from `stream`, positioned at the 14-byte "BM" file header
// (or at the info header when `options.NoFileHeader` or `ioParams.fIsResource`
// holds; offsets are then counted from there and the pixel data follows the
// palette). `size` is the bitmap's byte count in the stream, or <= 0 when
// unknown (the file header's size field then serves); it bounds the
// run-length data together with what the stream really holds.
//
// Fills the parameter record (size, version, compression, resolution, colour
// map, bits and samples, image count 1). With `options.Preview` only the headers and
// the palette are read. Unless `options.SkipAlpha`, the fourth byte of 32-bit pixels
// comes back in `alphaMask` (created when empty; emptied again when every
// byte was 0 or every byte was 255).
//
// 1-bit images come out px1g; 4- and 8-bit ones px8p with the colour map as
// palette when ioParams.IsNativePixelFormat, else px24RGB; every other depth
// px24RGB. Pixels that the data never reaches are 0 (black; alpha 0 in a
// kept mask). A palette index beyond the colour map gives black.
//
// Failure is reported only through progress.Abort(): no "BM" signature, an
// unreadable header, a bit count or compression without a decoding path
// (embedded JPEG or PNG, OS/2 Huffman or RLE24, 2- or 64-bit pixels), a size
// that cannot be allocated or that the stream cannot come near to holding,
// and pixel data cut short by the end of the stream (the rows read so far
// stay in the buffer).
void ReadBMPStream(TStream& stream, TPxBitmap& bitmap, int64_t size, TIOParamsVals& ioParams,
                   TProgressRec& progress, const TBMPReadOptions& options, std::unique_ptr<TPxMask>& alphaMask);

// Writes `bitmap` as a bitmap file: the 14-byte header, an info header of 12
// (fBMP_Version ioBMP_BMOS2V1), 64 (ioBMP_BMOS2V2) or 40 bytes, rows bottom
// first. Bit count: 1 when fBitsPerSample is 1, 4 when it is 4, 8 when
// fSamplesPerPixel is 1, 32 when the image has an alpha channel, else 24.
// 4- and 8-bit output is run-length coded when fBMP_Compression is
// ioBMP_RLE (not with the OS/2 version 1 header). 32-bit pixels carry the
// alpha channel when fBMP_HandleTransparency, else 255. The caller's image is
// never changed. A short write or an image that cannot be expressed sets the
// Aborting flag.
void WriteBMPStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& ioParams, TProgressRec& progress);

// --- helpers shared with the icon and cursor codecs ----------------------------

// Dots per inch from pels per metre: ppm / 100 x 2.54, rounded to the nearest
// integer with ties to even (2835 -> 72, 3780 -> 96, 11811 -> 300).
int BMPDpiFromPelsPerMeter(int32_t pelsPerMeter);
// Pels per metre from dots per inch: dpi / 2.54 x 100, rounded.
int32_t BMPPelsPerMeterFromDpi(int dpi);
// The smallest n with 2^n >= count (2 -> 1, 16 -> 4, 3 -> 2, 255 -> 8).
int BitsForColorCount(uint32_t count);
// Bytes of one stored row: ((width x bitCount + 31) div 32) x 4.
uint64_t BMPRowStride(uint64_t width, uint64_t bitCount);

// The 40 bytes of the Windows info header (BITMAPINFOHEADER).
struct TBMPInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
// Decodes the header from 40 little-endian bytes.
TBMPInfoHeader ParseBMPInfoHeader(const uint8_t* bytes40);
// Encodes it into 40 bytes.
void StoreBMPInfoHeader(const TBMPInfoHeader& header, uint8_t* bytes40);

}  // namespace glassmere
