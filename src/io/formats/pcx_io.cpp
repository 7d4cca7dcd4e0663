// PCX and DCX: the format records and the load methods of TImageIO.
#include "codecs/pcx/pcx.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// A PCX file is read whole: the reader gets the bytes from the stream
// position to its end.
void ReadPCXFile(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
                 const TReadOptions& options) {
  ReadPCX(stream, *io.Bitmap(), io.Params(), options, progress, stream.Size() - stream.Position());
}

void ReadDCXFile(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
                 const TReadOptions& options) {
  ReadDCX(stream, *io.Bitmap(), io.Params(), options, progress);
}

void WritePCXFile(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WritePCX(stream, *io.Bitmap(), io.Params(), progress);
}

void WriteDCXFile(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteDCX(stream, *io.Bitmap(), io.Params(), progress);
}

}  // namespace

// The PCX header has no signature beyond its first byte: its content test is
// tried after the formats that have one.
extern constinit const TFormatRecord kPCXFormat{
    .Id = ftPCX,
    .Name = "pcx",
    .Description = "PaintBrush",
    .Extensions = "PCX",
    .DialogPage = ppPCX,
    .InOpenDialog = true,
    .IsContent = TestPCXStream,
    .Evidence = ceWeak,
    .Steps = {.AbortingStartsFalse = true},
    .Read = ReadPCXFile,
    .Write = WritePCXFile,
};

extern constinit const TFormatRecord kDCXFormat{
    .Id = ftDCX,
    .Name = "dcx",
    .Description = "Multipage PCX",
    .Extensions = "DCX",
    .IsContent = TestDCXStream,
    .Read = ReadDCXFile,
    .Write = WriteDCXFile,
};

void TImageIO::LoadFromFilePCX(const std::filesystem::path& fileName) { LoadFileAs(kPCXFormat, fileName); }
void TImageIO::LoadFromStreamPCX(TStream& stream) { LoadStreamAs(kPCXFormat, stream); }
void TImageIO::LoadFromFileDCX(const std::filesystem::path& fileName) { LoadFileAs(kDCXFormat, fileName); }
void TImageIO::LoadFromStreamDCX(TStream& stream) { LoadStreamAs(kDCXFormat, stream); }

}  // namespace glassmere
