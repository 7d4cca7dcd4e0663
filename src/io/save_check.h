// The check after a save: read the written file back and compare it with the
// image that was meant to be written, so that a writer that loses colours or
// transparency is noticed when it happens, not when the file is next opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "image/px_bitmap.h"

namespace glassmere {

enum TSaveCheckResult : uint8_t {
  scSame,        // every pixel reads back as meant
  scDiffers,     // the file holds other pixels; Message says how many and why
  scUnreadable,  // the file cannot be read back; Message gives the reason
  scSkipped,     // a lossy format (JPEG): a difference is what was asked for
};

struct TSaveCheck {
  TSaveCheckResult Result = scSkipped;
  uint64_t DifferentPixels = 0;
  std::string Message;
};

// Compares two images pixel by pixel: colour (as GetPixelRGB gives it) and
// alpha (255 without an alpha channel). Two fully transparent pixels are
// equal whatever their colours, since no file keeps the colour of a pixel
// nobody sees. Message names the first differing pixel and both values.
TSaveCheck CompareImages(const TPxBitmap& meant, const TPxBitmap& written);

// Reads `fileName` back by its extension and compares it with `meant`. When
// they differ and the format reduces the image by design (GIF: at most 256
// colours and no partial transparency), Message says so.
TSaveCheck CheckSavedFile(const std::filesystem::path& fileName, const TPxBitmap& meant);

}  // namespace glassmere
