// PNG: the format record and the load and save methods of TImageIO.
#include "codecs/png/png.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// The reader starts from the view's background colour, and a bKGD chunk it
// reads is offered back as the new background, which is taken only when
// fChangeBackground allows it.
void ReadPNG(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
             const TReadOptions& options) {
  io.Params().fPNG_Background = ColorToTRGB(io.Background());
  ReadPNGStream(stream, *io.Bitmap(), io.Params(), options, progress);
  if (io.fChangeBackground) io.SetBackground(TRGBToColor(io.Params().fPNG_Background));
}

void WritePNG(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WritePNGStream(stream, *io.Bitmap(), io.Params(), io.Bitmap()->AlphaChannelIfAny(), progress);
}

}  // namespace

extern constinit const TFormatRecord kPNGFormat{
    .Id = ftPNG,
    .Name = "png",
    .Description = "Portable Network Graphics",
    .Extensions = "PNG",
    .DialogPage = ppPNG,
    .InOpenDialog = true,
    .SaveDialogPosition = 1,
    .IsContent = TestPNGStream,
    .Read = ReadPNG,
    .Write = WritePNG,
};

void TImageIO::LoadFromFilePNG(const std::filesystem::path& fileName) { LoadFileAs(kPNGFormat, fileName); }
void TImageIO::LoadFromStreamPNG(TStream& stream) { LoadStreamAs(kPNGFormat, stream); }
void TImageIO::SaveToFilePNG(const std::filesystem::path& fileName) { SaveFileAs(kPNGFormat, fileName); }
void TImageIO::SaveToStreamPNG(TStream& stream) { SaveStreamAs(kPNGFormat, stream); }

}  // namespace glassmere
