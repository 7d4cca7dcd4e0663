// Load and save methods of TImageIO for BMP.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFileBMP(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamBMP(TStream&) { NoReader(); }

void TImageIO::SaveToFileBMP(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamBMP(TStream&) { NoWriter(); }

bool IsBMPContent(TStream& stream) {
  uint8_t h[2] = {};
  if (PeekBytes(stream, h, 2) < 2) return false;
  return h[0] == 'B' && h[1] == 'M';
}

}  // namespace glassmere
