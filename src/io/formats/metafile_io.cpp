// WMF and EMF: the format records and the metafile import of TImageIO.
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// Opening a metafile draws it at its own size, with the blank background
// transparent.
void ImportAtOwnSize(TImageIO& io, const std::filesystem::path& fileName) { io.ImportMetafile(fileName, -1, -1, true); }

}  // namespace

extern constinit const TFormatRecord kWMFFormat{
    .Id = ftWMF,
    .Name = "wmf",
    .Description = "Windows Metafile",
    .Extensions = "WMF",
    .InOpenDialog = true,
    .TableWrite = tpNone,
    .LoadFile = ImportAtOwnSize,
};

extern constinit const TFormatRecord kEMFFormat{
    .Id = ftEMF,
    .Name = "emf",
    .Description = "Enhanced Windows Metafile",
    .Extensions = "EMF",
    .TableWrite = tpNone,
    .LoadFile = ImportAtOwnSize,
};

void TImageIO::ImportMetafile(const std::filesystem::path&, int, int, bool) {
  fFailure.Clear();
  Fail(iosNoReader, "metafiles cannot be read: the metafile import has not been built");
  EndOperation();
}

}  // namespace glassmere
