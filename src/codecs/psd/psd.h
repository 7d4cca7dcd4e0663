// Photoshop documents (version 1): reader and writer.
//
// The reader takes the merged (composite) image as the picture and can hand
// the layers to the caller; the writer stores a list of layers, each with its
// transparency as the layer's -1 channel, followed by a merged image without
// transparency. All numbers in the file are big-endian. Pixel data is written
// PackBits-compressed; raw and PackBits data are read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/io_params.h"
#include "image/px_bitmap.h"
#include "image/px_layer.h"
#include "base/progress.h"
#include "base/stream.h"

namespace glassmere {

// Reads the document at the stream's position into `bitmap` (the merged
// image) and appends the layers it reads to `layers` (owned by the caller).
// Layers are read when `loadLayers` is set or when the document has a single
// layer (its transparency becomes the picture's alpha in the I/O component);
// with `layers` null none are read. `bitmap` may be null (then only the
// parameters and layers are filled).
//
// Fills fWidth, fHeight, fOriginalWidth, fOriginalHeight, fBitsPerSample,
// fSamplesPerPixel, the resolution, the image count (1), fEXIF_Bitmap, the
// IPTC list, fInputICC and fXMP_Info. Unless params.IsNativePixelFormat is
// set, every bitmap but px1g ones and mask layers ends as px24RGB.
//
// Alpha comes from a layer's -1 channel and from the channel after the colour
// channels (RGB 3, CMYK 4, gray 1, ...). A Multichannel document's channels
// are all inks: it reads as gray from channel 0, opaque, unless its layer
// count is negative, which marks channel 1 of the merged image as alpha.
//
// Failure (bad header, unsupported mode and depth, unknown compression,
// truncated data) is reported only through progress.Abort(); what was decoded
// so far stays in the bitmap, pixels never reached are 0.
void ReadPSD(TStream& stream, TPxBitmap* bitmap, TIOParamsVals& params, TPxLayerList* layers,
             bool loadLayers, TProgressRec& progress);

// Writes a document from a layer list and a merged image (either may be
// empty / null, not both). The document's mode and depth come from the
// merged image's pixel format (or, without one, from the first layer's);
// pxnull and px32f cannot be written (progress.Abort(), nothing written).
// Neither the layers nor the merged image are modified. Reads fDpiX, fDpiY,
// the IPTC list, fInputICC, fEXIF_Bitmap and fXMP_Info.
void WritePSD(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TPxLayerList& layers,
              const TPxBitmap* merged);

// True when the first 26 bytes from the current position read as a header
// with signature "8BPS", version 1, 1..24 channels, depth 1..16 and mode
// below 10. The position is restored.
bool IsPSDStream(TStream& stream);

// PackBits as the document stores it.
// Appends the encoding of one row to `out`: runs of 4..128 equal bytes become
// (1 - run, byte); everything else goes into literal blocks of at most 128
// bytes (so runs of 2 or 3 stay inside literals).
void PSDPackBitsEncode(std::span<const uint8_t> row, std::vector<uint8_t>& out);
// Expands `in` into `out`, never writing past out.size(): a byte b < 128 is
// followed by b + 1 literals, b >= 128 repeats the next byte 257 - b times.
// Returns the number of bytes written.
size_t PSDPackBitsDecode(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace glassmere
