// Load and save methods of TImageIO for PCX and DCX.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFilePCX(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamPCX(TStream&) { NoReader(); }

void TImageIO::LoadFromFileDCX(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamDCX(TStream&) { NoReader(); }

bool IsPCXContent(TStream& stream) {
  uint8_t h[3] = {};
  if (PeekBytes(stream, h, 3) < 3) return false;
  return h[0] == 0x0A && h[1] <= 5 && h[2] <= 1;
}

bool IsDCXContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  return h[0] == 0xB1 && h[1] == 0x68 && h[2] == 0xDE && h[3] == 0x3A;
}

}  // namespace glassmere
