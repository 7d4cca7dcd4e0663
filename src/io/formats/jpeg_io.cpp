// Load and save methods of TImageIO for JPEG.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFileJpeg(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamJpeg(TStream&) { NoReader(); }

void TImageIO::SaveToFileJpeg(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamJpeg(TStream&) { NoWriter(); }

bool IsJPEGContent(TStream& stream) {
  uint8_t h[3] = {};
  if (PeekBytes(stream, h, 3) < 3) return false;
  return h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

}  // namespace glassmere
