// Load and save methods of TImageIO for icons, cursors and WBMP.
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

void TImageIO::LoadFromFileICO(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamICO(TStream&) { NoReader(); }

void TImageIO::SaveToFileICO(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamICO(TStream&) { NoWriter(); }

void TImageIO::LoadFromFileCUR(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamCUR(TStream&) { NoReader(); }

void TImageIO::LoadFromFileWBMP(const std::filesystem::path&) { NoReader(); }

void TImageIO::LoadFromStreamWBMP(TStream&) { NoReader(); }

void TImageIO::SaveToFileWBMP(const std::filesystem::path&) { NoWriter(); }

void TImageIO::SaveToStreamWBMP(TStream&) { NoWriter(); }

bool IsICOContent(TStream& stream) {
  uint8_t h[6] = {};
  if (PeekBytes(stream, h, 6) < 6) return false;
  return h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0 && (h[4] | h[5]) != 0;
}

bool IsCURContent(TStream& stream) {
  uint8_t h[6] = {};
  if (PeekBytes(stream, h, 6) < 6) return false;
  return h[0] == 0 && h[1] == 0 && h[2] == 2 && h[3] == 0 && (h[4] | h[5]) != 0;
}

bool IsWBMPContent(TStream& stream) {
  uint8_t h[2] = {};
  if (PeekBytes(stream, h, 2) < 2) return false;
  return h[0] == 0 && h[1] == 0;
}

}  // namespace glassmere
