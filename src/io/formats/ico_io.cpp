// Icons, cursors and WBMP: the format records and the load and save methods
// of TImageIO.
#include "codecs/ico/ico.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// ReadICO and ReadCUR match the record's Read signature and pass the caller's mask slot on to
// their stream readers, with io's bitmap and params as the target.
void ReadICO(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
             const TReadOptions& options) {
  ReadICOStream(stream, *io.Bitmap(), io.Params(), options, progress, mask);
}

void ReadCUR(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>& mask,
             const TReadOptions& options) {
  ReadCURStream(stream, *io.Bitmap(), io.Params(), options, progress, mask);
}

// The mask slot is left unnamed and unused, and only the Preview flag of the options reaches the
// WBMP reader, so any other read option has no effect on this format.
void ReadWBMP(TImageIO& io, TStream& stream, TProgressRec& progress, std::unique_ptr<TPxMask>&,
              const TReadOptions& options) {
  ReadWBMPStream(stream, *io.Bitmap(), io.Params(), options.Preview, progress);
}

// Both writers encode io's current bitmap with its params. The shared save path chooses which
// writer runs through the record's Write field.
void WriteICO(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteICOStream(stream, *io.Bitmap(), io.Params(), progress);
}

void WriteWBMP(TImageIO& io, TStream& stream, TProgressRec& progress) {
  WriteWBMPStream(stream, *io.Bitmap(), io.Params(), progress);
}

}  // namespace

// kICOFormat sets both Read and Write, so icons can be loaded and saved. It sets no Evidence,
// unlike kWBMPFormat.
extern constinit const TFormatRecord kICOFormat{
    .Id = ftICO,
    .Name = "ico",
    .Description = "Windows Icon",
    .Extensions = "ICO",
    .InOpenDialog = true,
    .IsContent = TestICOStream,
    .Read = ReadICO,
    .Write = WriteICO,
};

// kCURFormat has no Write and sets TableWrite to tpNone, so cursors are load-only. Only the two
// CUR load methods below use it.
extern constinit const TFormatRecord kCURFormat{
    .Id = ftCUR,
    .Name = "cur",
    .Description = "Windows Cursor",
    .Extensions = "CUR",
    .InOpenDialog = true,
    .TableWrite = tpNone,
    .IsContent = TestCURStream,
    .Read = ReadCUR,
};

// WBMP stores no resolution, so the load neither equalises nor passes one.
extern constinit const TFormatRecord kWBMPFormat{
    .Id = ftWBMP,
    .Name = "wbmp",
    .Description = "Wireless Bitmap",
    .Extensions = "WBMP",
    .InOpenDialog = true,
    .IsContent = TestWBMPStream,
    .Evidence = ceWeak,
    .Steps = {.EqualizeAndPassDpi = false},
    .Read = ReadWBMP,
    .Write = WriteWBMP,
};

// Each public method passes its format record to the shared LoadFileAs, LoadStreamAs, SaveFileAs
// or SaveStreamAs. The record's Read, Write and Steps then decide how that format is handled.
void TImageIO::LoadFromFileICO(const std::filesystem::path& fileName) { LoadFileAs(kICOFormat, fileName); }
void TImageIO::LoadFromStreamICO(TStream& stream) { LoadStreamAs(kICOFormat, stream); }
void TImageIO::SaveToFileICO(const std::filesystem::path& fileName) { SaveFileAs(kICOFormat, fileName); }
void TImageIO::SaveToStreamICO(TStream& stream) { SaveStreamAs(kICOFormat, stream); }
void TImageIO::LoadFromFileCUR(const std::filesystem::path& fileName) { LoadFileAs(kCURFormat, fileName); }
void TImageIO::LoadFromStreamCUR(TStream& stream) { LoadStreamAs(kCURFormat, stream); }
void TImageIO::LoadFromFileWBMP(const std::filesystem::path& fileName) { LoadFileAs(kWBMPFormat, fileName); }
void TImageIO::LoadFromStreamWBMP(TStream& stream) { LoadStreamAs(kWBMPFormat, stream); }
// The WBMP save methods rely on kWBMPFormat.Write being set.
void TImageIO::SaveToFileWBMP(const std::filesystem::path& fileName) { SaveFileAs(kWBMPFormat, fileName); }
void TImageIO::SaveToStreamWBMP(TStream& stream) { SaveStreamAs(kWBMPFormat, stream); }

}  // namespace glassmere
