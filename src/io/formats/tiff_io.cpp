// TIFF: the format record and the load methods of TImageIO.
#include "io/format_table.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

bool IsTIFFContent(TStream& stream) {
  uint8_t h[4] = {};
  if (PeekBytes(stream, h, 4) < 4) return false;
  return (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
         (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42);
}

}  // namespace

// Fax files (.fax, .g3n, .g3f) are TIFF files too.
extern constinit const TFormatRecord kTIFFFormat{
    .Id = ftTIFF,
    .Name = "tiff",
    .Description = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .DialogPage = ppTIFF,
    .InOpenDialog = true,
    .IsContent = IsTIFFContent,
    .Steps = {.BufferedRead = true, .AbortingStartsFalse = true},
};

int TImageIO::LoadFromFileTIFF(const std::filesystem::path& fileName) {
  LoadFileAs(kTIFFFormat, fileName);
  return fAborting ? 0 : Params().fImageCount;
}

int TImageIO::LoadFromStreamTIFF(TStream& stream) {
  LoadStreamAs(kTIFFFormat, stream);
  return fAborting ? 0 : Params().fImageCount;
}

}  // namespace glassmere
