// Targa: the format record and the load and save methods of TImageIO.
#include "codecs/targa/targa.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// A load reads the alpha; a parameters-only read (preview) skips it.
void ReadTarga(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
               const TReadOptions& options) {
  // A preview reads no pixels, so it leaves the alpha channel out as well.
  TReadOptions tga = options;
  tga.SkipAlpha = options.Preview || options.SkipAlpha;
  ReadTGA(stream, *io.Bitmap(), io.Params(), tga, mask, progress);
}

void WriteTarga(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteTGA(stream, *io.Bitmap(), io.Params(), progress);
}

}  // namespace

// Targa has no signature: its content test is tried last. ".win" names are
// written as Targa too.
extern constinit const TFormatRecord kTGAFormat{
    .Id = ftTGA,
    .Name = "tga",
    .Description = "Targa Bitmap",
    .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
    .ExtraSaveExtensions = ".win",
    .DialogPage = ppTGA,
    .InOpenDialog = true,
    .IsContent = TestTGAStream,
    .Evidence = ceWeak,
    .Read = ReadTarga,
    .Write = WriteTarga,
};

void TImageIO::LoadFromFileTGA(const std::filesystem::path& fileName) { LoadFileAs(kTGAFormat, fileName); }
void TImageIO::LoadFromStreamTGA(TStream& stream) { LoadStreamAs(kTGAFormat, stream); }
void TImageIO::SaveToFileTGA(const std::filesystem::path& fileName) { SaveFileAs(kTGAFormat, fileName); }
void TImageIO::SaveToStreamTGA(TStream& stream) { SaveStreamAs(kTGAFormat, stream); }

}  // namespace glassmere
