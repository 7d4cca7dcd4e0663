// JPEG reader and writer around libjpeg (API 62): the stream glue, the
// parameter fields, the markers and the metadata they carry.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/read_options.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// A library error of the JPEG writer, carrying the library's message.
class EJPEGError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The flags of one JPEG read. The defaults are those of opening a JPEG file;
// readers of embedded JPEG data (TIFF strips, the writer's check) turn the
// file-level parts off.
struct TJPEGReadOptions : TReadOptions {
  // Gray and CMYK stay px8g and pxCMYK; otherwise the image is px24RGB.
  bool Native = false;
  // -1 reads every row.
  int MaxRows = -1;
  // Keep the embedded ICC profile in the record.
  bool ReadICC = true;
  // Drop the ICC markers once the profile has been applied to the pixels.
  bool DropICCMarkers = true;
  // Invert the CMYK samples before converting them to RGB.
  bool InvertCMYK = false;
  // Parse EXIF, IPTC and XMP markers into the record.
  bool ReadMetadata = true;
  // Take the components as stored, without the YCbCr to RGB step.
  bool RawYCbCr = false;
};

// Decodes one JPEG image from `stream` (the start marker may follow up to
// 149 bytes of junk) into `bitmap` and fills the JPEG, EXIF, IPTC and XMP
// fields of `params`. `tables` may hold abbreviated tables read before the
// image.
// Failure is reported only through progress.Abort(); the rows decoded so far
// stay. Returns the number of rows stored.
int ReadJPEGStream(TStream& stream, TStream* tables, TPxBitmap& bitmap, const TJPEGReadOptions& options,
                   TProgressRec& progress, TIOParamsVals& params);

// Encodes `bitmap` (any format; converted on a copy) as one JPEG image at
// the stream's position with the record's JPEG options and marker list. A
// short write sets Aborting; a library error sets Aborting and raises
// EJPEGError with the library's message.
void WriteJPEGStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress);

// Small helpers for codecs that embed JPEG data (thumbnails, TIFF strips).
// False on any failure (no exception); `error`, when given, receives the
// library's message (it stays empty when the write was only stopped).
bool EncodeJPEGToMemory(const TPxBitmap& bitmap, TIOParamsVals& params, std::vector<uint8_t>& out,
                        std::string* error = nullptr);
// Default options at `quality`, no resolution, no metadata.
bool EncodeJPEGToMemory(const TPxBitmap& bitmap, int quality, std::vector<uint8_t>& out);
bool DecodeJPEGFromMemory(std::span<const uint8_t> data, TPxBitmap& bitmap);

// True when the stream holds a JPEG start (0xFF 0xD8 0xFF) at its position;
// the position is kept.
bool TestJPEGStream(TStream& stream);

// Refreshes the metadata markers of params.fJPEG_MarkerList before a save:
// the resolution resource of the APP13 block, the IPTC data sets, the EXIF
// block (with the thumbnail in fEXIF_Bitmap) and the XMP packet.
void RefreshJPEGMetadataMarkers(TIOParamsVals& params);

}  // namespace glassmere
