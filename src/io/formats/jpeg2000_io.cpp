// Load and save methods of TImageIO for JPEG 2000.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFileJP2(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamJP2(TStream&) { NoReader(); }

void TImageIO::LoadFromFileJ2K(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamJ2K(TStream&) { NoReader(); }

bool IsJP2Content(TStream& stream) {
  uint8_t h[8] = {};
  if (PeekBytes(stream, h, 8) < 8) return false;
  return h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0x0C && h[4] == 'j' && h[5] == 'P' && h[6] == ' ' &&
         h[7] == ' ';
}

bool IsJ2KContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  return h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51;
}

}  // namespace glassmere
