// Truevision Targa (TGA) reader and writer.
#pragma once

#include <memory>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_mask.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Reads the Targa image that starts at the stream position (the rest of the
// stream is read into memory once). Colour-mapped, true-colour and gray
// images of 1, 8, 16, 24 or 32 bits, raw or run-length (a packet may cross
// the end of a row); rows bottom-up unless descriptor bit 5, mirrored when
// descriptor bit 4 (1-bit rows bit by bit).
//
// Pixel format: px1g for 1 bit, px24RGB otherwise. 8-bit pixels go through
// a 256-entry palette: an 8x8x4 colour cube overwritten by the colour map
// from its first entry index on (entries past 255 are cut; entry sizes
// other than 15, 16, 24 and 32 are skipped by their byte size), or the gray
// ramp when there is no colour map. 15/16-bit values give 5 bits a channel
// shifted up (31 -> 248); bit 15 is ignored. 16-bit gray pixels (types 3
// and 11) are a gray byte and an alpha byte.
//
// Unless ignoreAlpha, the alpha of 32-bit pixels, of 32-bit colour-map
// entries for 8-bit pixels, or of 16-bit gray pixels whose descriptor
// declares alpha bits (its low four bits not 0), comes back in `alphaMask` (created when empty,
// 8 bits); a mask that is 0 everywhere is dropped again.
//
// Parameters: sizes, resolution (the process default), image count 1, bits
// and samples by depth (1/1, 8/1, 5/3, 8/3, 8/4; 16-bit gray 8/2, or 8/1
// without alpha bits), the colour map (the
// palette as the pixel values index it, up to the map's last entry; none
// without a map), and every Targa field, the extension area's (author, date
// with a calendar check, job name, key colour from bytes 471..473, aspect
// ratio, gamma) where the file has a TGA 2.0 footer, defaults otherwise.
// With `options.Preview` only the parameters are filled.
//
// Failure only through progress.Abort(): a short header, an image type other
// than 1, 2, 3, 9, 10, 11, a pixel depth other than 1, 8, 16, 24, 32 (4 bits
// included: no decoding is defined for it), a size of 0 or beyond the pixel
// limit, a declared image the data cannot come near to holding, and data
// that ends before the last row: the image stops there, the rows and alpha
// not reached are 0, and the mask read so far is returned.
void ReadTGA(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
             std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress);

// Writes `bitmap` as an uncompressed or run-length (fTGA_Compressed) Targa
// file, rows bottom-up: 32-bit BGRA when the image has an alpha channel,
// 8-bit gray (type 3/11) for px8g, 24-bit BGR otherwise (other formats are
// converted pixel by pixel). Run-length packets end at the end of each row.
// The image ID is fTGA_Descriptor (at most 255 bytes), the origin fTGA_XPos,
// fTGA_YPos; a TGA 2.0 extension area carries fTGA_Author, fTGA_Date,
// fTGA_ImageName, fTGA_Background (bytes 471..473 red, green, blue),
// fTGA_AspectRatio and fTGA_Gamma (as fractions of 16-bit numbers), followed
// by the footer. The bitmap is never changed. Failure through
// progress.Abort(): an empty image, a side over 65535, a short write.
void WriteTGA(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Targa content test (kept strict, as Targa has no signature at its start):
// a colour map type of 0 or 1, an image type and pixel depth the reader
// decodes, a non-zero size, the reserved descriptor bits clear, a colour map
// for colour-mapped types with a known entry size, and a stream long enough
// for the header, ID and colour map. The position is restored.
bool TestTGAStream(TStream& stream);

}  // namespace glassmere
