// JPEG 2000: the format records of JP2 files and code streams, which share
// one reader (only the file type stored afterwards differs), and the load
// methods of TImageIO.
#include "codecs/jpeg2000/jpeg2000.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// kJP2Format and kJ2KFormat both use this reader. It passes the options whole and ignores the mask
// slot.
void ReadJ2000(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
               const TReadOptions& options) {
  ReadJ2000Stream(stream, *io.Bitmap(), io.Params(), options, progress);
}

// WriteJP2 and WriteJ2K differ only in the fourth argument to WriteJ2000Stream: true here, false
// in WriteJ2K.
void WriteJP2(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteJ2000Stream(stream, *io.Bitmap(), io.Params(), true, progress);
}

void WriteJ2K(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteJ2000Stream(stream, *io.Bitmap(), io.Params(), false, progress);
}

}  // namespace

extern constinit const TFormatRecord kJP2Format{
    .Id = ftJP2,
    .Name = "jp2",
    .Description = "JPEG2000",
    .Extensions = "JP2",
    .DialogPage = ppJ2000,
    .InOpenDialog = true,
    .IsContent = TestJP2Stream,
    .Read = ReadJ2000,
    .Write = WriteJP2,
};

// kJ2KFormat shares the ppJ2000 dialog page and ReadJ2000 with kJP2Format. It sets no InOpenDialog
// and lists three extensions.
extern constinit const TFormatRecord kJ2KFormat{
    .Id = ftJ2K,
    .Name = "j2k",
    .Description = "JPEG2000 Code Stream",
    .Extensions = "J2K;JPC;J2C",
    .DialogPage = ppJ2000,
    .IsContent = TestJ2KStream,
    .Read = ReadJ2000,
    .Write = WriteJ2K,
};

// Only load methods are defined here. Saving either format goes through its record's Write.
void TImageIO::LoadFromFileJP2(const std::filesystem::path& fileName) { LoadFileAs(kJP2Format, fileName); }
void TImageIO::LoadFromStreamJP2(TStream& stream) { LoadStreamAs(kJP2Format, stream); }
void TImageIO::LoadFromFileJ2K(const std::filesystem::path& fileName) { LoadFileAs(kJ2KFormat, fileName); }
void TImageIO::LoadFromStreamJ2K(TStream& stream) { LoadStreamAs(kJ2KFormat, stream); }

}  // namespace glassmere
