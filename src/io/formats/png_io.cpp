// Load and save methods of TImageIO for PNG.
#include "codecs/png/png.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// The PNG load: the reader starts from the view's background colour, and a
// bKGD chunk it reads is offered back as the new background, which is taken
// only when fChangeBackground allows it.
TImageIO::TReadCall PNGReadCall(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>&, bool preview) {
    io.Params().fPNG_Background = ColorToTRGB(io.Background());
    ReadPNGStream(s, *io.Bitmap(), io.Params(), preview, progress);
    if (io.fChangeBackground) io.SetBackground(TRGBToColor(io.Params().fPNG_Background));
  };
}

// The PNG save: the buffer's alpha channel, when it has one, travels as an
// 8-bit mask whose Full flag says whether any pixel is not opaque.
TImageIO::TWriteCall PNGWriteCall(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress) {
    std::unique_ptr<TPxMask> mask;
    if (const TPxBitmap* alpha = io.Bitmap()->AlphaChannelIfAny()) {
      mask = std::make_unique<TPxMask>();
      alpha->CopyToTPxMask(*mask);
      mask->SyncFull();
    }
    WritePNGStream(s, *io.Bitmap(), io.Params(), mask.get(), progress);
  };
}

}  // namespace

void TImageIO::LoadFromFilePNG(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, {.FileType = ftPNG}, PNGReadCall(*this));
}

void TImageIO::LoadFromStreamPNG(TStream& stream) { LoadStreamWith(stream, {.FileType = ftPNG}, PNGReadCall(*this)); }

void TImageIO::SaveToFilePNG(const std::filesystem::path& fileName) {
  SaveFileWith(fileName, ftPNG, PNGWriteCall(*this));
}

void TImageIO::SaveToStreamPNG(TStream& stream) { SaveStreamWith(stream, PNGWriteCall(*this)); }

bool IsPNGContent(TStream& stream) { return TestPNGStream(stream); }

}  // namespace glassmere
