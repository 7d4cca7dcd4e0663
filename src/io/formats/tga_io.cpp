// Load and save methods of TImageIO for Targa.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFileTGA(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamTGA(TStream&) { NoReader(); }

void TImageIO::SaveToFileTGA(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamTGA(TStream&) { NoWriter(); }

bool IsTGAContent(TStream& stream) {
  uint8_t h[18] = {};
  if (PeekBytes(stream, h, 18) < 18) return false;
  return h[1] <= 1 && (h[2] == 1 || h[2] == 2 || h[2] == 3 || h[2] == 9 || h[2] == 10 || h[2] == 11) &&
         (h[16] == 1 || h[16] == 8 || h[16] == 15 || h[16] == 16 || h[16] == 24 || h[16] == 32);
}

}  // namespace glassmere
