// TIFF: the format record and the load and save methods of TImageIO.
#include <memory>

#include "codecs/tiff/tiff.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// Offsets count from where the TIFF data starts in the stream.
void ReadTIFF(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
              const TReadOptions& options) {
  int count = 0;
  TTIFFReadOptions tiff;
  tiff.Preview = options.Preview;
  tiff.SkipAlpha = options.SkipAlpha;
  ReadTIFFStream(*io.Bitmap(), stream, count, io.Params(), progress, tiff, mask);
}

void WriteTIFF(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteTIFFStream(stream, *io.Bitmap(), io.Params(), progress);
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
    .Write = WriteTIFF,
};

int TImageIO::LoadFromFileTIFF(const std::filesystem::path& fileName) {
  LoadFileAs(kTIFFFormat, fileName);
  return fAborting ? 0 : Params().fImageCount;
}

int TImageIO::LoadFromStreamTIFF(TStream& stream) {
  LoadStreamAs(kTIFFFormat, stream);
  return fAborting ? 0 : Params().fImageCount;
}

void TImageIO::SaveToFileTIFF(const std::filesystem::path& fileName) { SaveFileAs(kTIFFFormat, fileName); }
void TImageIO::SaveToStreamTIFF(TStream& stream) { SaveStreamAs(kTIFFFormat, stream); }

// The existing file is read while its replacement is written beside it.
void TImageIO::InsertOrReplaceTIFF(const std::filesystem::path& fileName, bool replace) {
  std::unique_ptr<TFileStream> existing;
  try {
    existing = std::make_unique<TFileStream>(fileName, fmOpenRead);
  } catch (const EStreamError& error) {
    Fail(iosIOError, error.what());
    EndOperation();
    throw;
  }
  SaveFileWith(fileName, ftTIFF, &kTIFFFormat, [&](TStream& stream, TProgressRec& progress) {
    InsertTIFFStream(*existing, stream, *Bitmap(), Params(), progress, replace);
  });
}

void TImageIO::InsertToFileTIFF(const std::filesystem::path& fileName) { InsertOrReplaceTIFF(fileName, false); }
void TImageIO::ReplaceToFileTIFF(const std::filesystem::path& fileName) { InsertOrReplaceTIFF(fileName, true); }

}  // namespace glassmere
