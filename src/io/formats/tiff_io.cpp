// TIFF: the format record and the load methods of TImageIO.
#include "codecs/tiff/tiff.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// Offsets count from where the TIFF data starts in the stream.
void ReadTIFF(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
              const TReadOptions& options) {
  int count = 0;
  ReadTIFFStream(*io.Bitmap(), stream, count, io.Params(), progress, options.Preview, mask, true, options.SkipAlpha,
                 false);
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
    .IsContent = TestTIFFStream,
    .Steps = {.BufferedRead = true, .AbortingStartsFalse = true},
    .Read = ReadTIFF,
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
