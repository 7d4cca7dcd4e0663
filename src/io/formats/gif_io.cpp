// Load and save methods of TImageIO for GIF.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

int TImageIO::LoadFromFileGIF(const std::filesystem::path&) {
  NoReader();
  return 0;
}

int TImageIO::LoadFromStreamGIF(TStream&) {
  NoReader();
  return 0;
}

void TImageIO::SaveToFileGIF(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamGIF(TStream&) { NoWriter(); }

bool IsGIFContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  return h[0] == 'G' && h[1] == 'I' && h[2] == 'F' && h[3] == '8';
}

}  // namespace glassmere
