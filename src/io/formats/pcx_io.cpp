// Load methods of TImageIO for PCX and DCX.
#include "codecs/pcx/pcx.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

constexpr TImageIO::TLoadSteps kPCXSteps{.FileType = ftPCX, .AbortingStartsFalse = true};
constexpr TImageIO::TLoadSteps kDCXSteps{.FileType = ftDCX};

// A PCX file is read whole: the reader gets the bytes from the stream
// position to its end.
TImageIO::TReadCall PCXReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>&, bool preview) {
    ReadPCX(s, *io.Bitmap(), io.Params(), preview, progress, s.Size() - s.Position());
  };
}

TImageIO::TReadCall DCXReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>&, bool preview) {
    ReadDCX(s, *io.Bitmap(), io.Params(), preview, progress);
  };
}

}  // namespace

void TImageIO::LoadFromFilePCX(const std::filesystem::path& fileName) { LoadFileWith(fileName, kPCXSteps, PCXReader(*this)); }

void TImageIO::LoadFromStreamPCX(TStream& stream) { LoadStreamWith(stream, kPCXSteps, PCXReader(*this)); }

void TImageIO::LoadFromFileDCX(const std::filesystem::path& fileName) { LoadFileWith(fileName, kDCXSteps, DCXReader(*this)); }

void TImageIO::LoadFromStreamDCX(TStream& stream) { LoadStreamWith(stream, kDCXSteps, DCXReader(*this)); }

bool IsPCXContent(TStream& stream) { return TestPCXStream(stream); }

bool IsDCXContent(TStream& stream) { return TestDCXStream(stream); }

}  // namespace glassmere
