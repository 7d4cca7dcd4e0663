// Load and save methods of TImageIO for JPEG.
#include "codecs/jpeg/jpeg.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

constexpr TImageIO::TLoadSteps kJpegLoad{.FileType = ftJPEG, .BufferedRead = true};

TImageIO::TReadCall JpegReadCall(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>&, bool preview) {
    TIOParamsVals& p = io.Params();
    ReadJPEGStream(s, nullptr, *io.Bitmap(), p.IsNativePixelFormat, -1, true, true, false, true, false, preview,
                   progress, p);
  };
}

// The save refreshes the metadata markers from the record, then encodes. The
// buffer itself is never converted: the writer works on a copy when needed.
TImageIO::TWriteCall JpegWriteCall(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress) {
    RefreshJPEGMetadataMarkers(io.Params());
    WriteJPEGStream(s, *io.Bitmap(), io.Params(), progress);
  };
}

}  // namespace

void TImageIO::LoadFromFileJpeg(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, kJpegLoad, JpegReadCall(*this));
}

void TImageIO::LoadFromStreamJpeg(TStream& stream) { LoadStreamWith(stream, kJpegLoad, JpegReadCall(*this)); }

void TImageIO::SaveToFileJpeg(const std::filesystem::path& fileName) {
  SaveFileWith(fileName, ftJPEG, JpegWriteCall(*this));
}

void TImageIO::SaveToStreamJpeg(TStream& stream) { SaveStreamWith(stream, JpegWriteCall(*this)); }

bool IsJPEGContent(TStream& stream) { return TestJPEGStream(stream); }

}  // namespace glassmere
