// Load and save methods of TImageIO for TIFF.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

int TImageIO::LoadFromFileTIFF(const std::filesystem::path&) {
  NoReader();
  return 0;
}

int TImageIO::LoadFromStreamTIFF(TStream&) {
  NoReader();
  return 0;
}

bool IsTIFFContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  return (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42);
}

}  // namespace glassmere
