// Load and save methods of TImageIO for PNG.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFilePNG(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamPNG(TStream&) { NoReader(); }

void TImageIO::SaveToFilePNG(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamPNG(TStream&) { NoWriter(); }

bool IsPNGContent(TStream& stream) {
  uint8_t h[8] = {};
  if (PeekBytes(stream, h, 8) < 8) return false;
  return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G' && h[4] == 0x0D && h[5] == 0x0A &&
         h[6] == 0x1A && h[7] == 0x0A;
}

}  // namespace glassmere
