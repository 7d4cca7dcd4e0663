// BMP: the format record and the load and save methods of TImageIO.
#include "codecs/bmp/bmp.h"
#include "io/format_table.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// The alpha byte of 32-bit pixels is taken only when fBMP_HandleTransparency
// asks for it.
void ReadBMP(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
             const TReadOptions& options) {
  TBMPReadOptions bmp;
  bmp.Preview = options.Preview;
  // The 32-bit alpha byte is skipped unless the parameter asks for transparency.
  bmp.SkipAlpha = !io.Params().fBMP_HandleTransparency;
  // Any alpha the reader finds comes back in mask, which the common load steps then copy into the
  // alpha channel.
  ReadBMPStream(stream, *io.Bitmap(), 0, io.Params(), progress, bmp, mask);
}

void WriteBMP(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteBMPStream(stream, *io.Bitmap(), io.Params(), progress);
}

bool IsBMPContent(TStream& stream) {
  uint8_t h[2] = {};
  // Fewer than two bytes cannot be a BMP. PeekBytes restores the position, as the record's
  // IsContent requires.
  if (PeekBytes(stream, h, 2) < 2) return false;
  return h[0] == 'B' && h[1] == 'M';
}

}  // namespace

// SaveDialogPosition stays 0, so BMP is not offered in the save dialog's filter. The other steps
// keep their defaults: no buffered read, and DPI equalised and passed on.
extern constinit const TFormatRecord kBMPFormat{
    .Id = ftBMP,
    .Name = "bmp",
    .Description = "Windows Bitmap",
    .Extensions = "BMP;DIB;RLE",
    .DialogPage = ppBMP,
    .InOpenDialog = true,
    .IsContent = IsBMPContent,
    .Steps = {.AbortingStartsFalse = true},
    .Read = ReadBMP,
    .Write = WriteBMP,
};

// Each wrapper runs the common load or save steps with this record.
void TImageIO::LoadFromFileBMP(const std::filesystem::path& fileName) { LoadFileAs(kBMPFormat, fileName); }
void TImageIO::LoadFromStreamBMP(TStream& stream) { LoadStreamAs(kBMPFormat, stream); }
void TImageIO::SaveToFileBMP(const std::filesystem::path& fileName) { SaveFileAs(kBMPFormat, fileName); }
void TImageIO::SaveToStreamBMP(TStream& stream) { SaveStreamAs(kBMPFormat, stream); }

}  // namespace glassmere
