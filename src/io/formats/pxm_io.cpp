// PXM (the netpbm formats PBM, PGM, PPM and PAM): the format record.
#include "codecs/pxm/pxm.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

void ReadPXM(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
             const TReadOptions& options) {
  ReadPXMStream(stream, *io.Bitmap(), io.Params(), options, mask, progress);
}

// A typed ".pbm", ".pgm", ".ppm" or ".pam" name asks for that form; ".pxm"
// and a caller's stream get the form that fits the image. The raw forms
// are written: they are what the netpbm tools write by default.
void WritePXM(TImageIO& io, TStream& stream, TProgressRec& progress) {
  const TPXMKind kind = PXMKindOfExtension(ExtractLowerExtension(io.SaveTarget().string()));
  WritePXMStream(stream, *io.Bitmap(), io.Params(), kind, false, progress);
}

}  // namespace

// ".pam" is not among the table's extensions, but a typed ".pam" name is
// written as PAM.
extern constinit const TFormatRecord kPXMFormat{
    .Id = ftPXM,
    .Name = "pxm",
    .Description = "Portable Pixmap, GrayMap, BitMap",
    .Extensions = "PXM;PPM;PGM;PBM",
    .ExtraSaveExtensions = ".pam",
    .IsContent = TestPXMStream,
    .Read = ReadPXM,
    .Write = WritePXM,
};

}  // namespace glassmere
