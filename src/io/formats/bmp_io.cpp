// Load and save methods of TImageIO for BMP.
#include "codecs/bmp/bmp.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

constexpr TImageIO::TLoadSteps kBMPSteps{.FileType = ftBMP, .AbortingStartsFalse = true};

// The alpha byte of 32-bit pixels is taken only when fBMP_HandleTransparency
// asks for it.
TImageIO::TReadCall BMPReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>& mask, bool preview) {
    ReadBMPStream(s, *io.Bitmap(), 0, io.Params(), progress, preview, false, mask,
                  !io.Params().fBMP_HandleTransparency);
  };
}

TImageIO::TWriteCall BMPWriter(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress) { WriteBMPStream(s, *io.Bitmap(), io.Params(), progress); };
}

}  // namespace

void TImageIO::LoadFromFileBMP(const std::filesystem::path& fileName) { LoadFileWith(fileName, kBMPSteps, BMPReader(*this)); }

void TImageIO::LoadFromStreamBMP(TStream& stream) { LoadStreamWith(stream, kBMPSteps, BMPReader(*this)); }

void TImageIO::SaveToFileBMP(const std::filesystem::path& fileName) { SaveFileWith(fileName, ftBMP, BMPWriter(*this)); }

void TImageIO::SaveToStreamBMP(TStream& stream) { SaveStreamWith(stream, BMPWriter(*this)); }

bool IsBMPContent(TStream& stream) {
  uint8_t h[2] = {};
  if (PeekBytes(stream, h, 2) < 2) return false;
  return h[0] == 'B' && h[1] == 'M';
}

}  // namespace glassmere
