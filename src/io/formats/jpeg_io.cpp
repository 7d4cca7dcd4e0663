// JPEG: the format record and the load and save methods of TImageIO.
#include "codecs/jpeg/jpeg.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

void ReadJpeg(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
              const TReadOptions& options) {
  TIOParamsVals& p = io.Params();
  TJPEGReadOptions jpegOptions;
  jpegOptions.Preview = options.Preview;
  jpegOptions.Native = p.IsNativePixelFormat;
  ReadJPEGStream(stream, nullptr, *io.Bitmap(), jpegOptions, progress, p);
}

// The save refreshes the metadata markers from the record, then encodes. The
// buffer itself is never converted: the writer works on a copy when needed.
void WriteJpeg(TImageIO& io, TStream& stream, TProgressRec& progress) {
  RefreshJPEGMetadataMarkers(io.Params());
  WriteJPEGStream(stream, *io.Bitmap(), io.Params(), progress);
}

}  // namespace

extern constinit const TFormatRecord kJPEGFormat{
    .Id = ftJPEG,
    .Name = "jpeg",
    .Description = "JPEG Bitmap",
    .Extensions = "JPG;JPEG;JPE;JIF",
    .DialogPage = ppJPEG,
    .InOpenDialog = true,
    .IsContent = TestJPEGStream,
    .Steps = {.BufferedRead = true},
    .Read = ReadJpeg,
    .Write = WriteJpeg,
};

void TImageIO::LoadFromFileJpeg(const std::filesystem::path& fileName) { LoadFileAs(kJPEGFormat, fileName); }
void TImageIO::LoadFromStreamJpeg(TStream& stream) { LoadStreamAs(kJPEGFormat, stream); }
void TImageIO::SaveToFileJpeg(const std::filesystem::path& fileName) { SaveFileAs(kJPEGFormat, fileName); }
void TImageIO::SaveToStreamJpeg(TStream& stream) { SaveStreamAs(kJPEGFormat, stream); }

}  // namespace glassmere
