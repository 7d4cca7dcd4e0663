// Load and save methods of TImageIO for PSD.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFilePSD(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamPSD(TStream&) { NoReader(); }

void TImageIO::SaveToFilePSD(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamPSD(TStream&) { NoWriter(); }

bool IsPSDContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  return h[0] == '8' && h[1] == 'B' && h[2] == 'P' && h[3] == 'S';
}

}  // namespace glassmere
