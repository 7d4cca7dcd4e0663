// Load methods of TImageIO for JPEG 2000 (JP2 files and code streams share
// one reader; only the file type stored afterwards differs).
#include "codecs/jpeg2000/jpeg2000.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

constexpr TImageIO::TLoadSteps kJP2Steps{.FileType = ftJP2};
constexpr TImageIO::TLoadSteps kJ2KSteps{.FileType = ftJ2K};

TImageIO::TReadCall J2000Reader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>&, bool preview) {
    ReadJ2000Stream(s, *io.Bitmap(), io.Params(), preview, progress);
  };
}

}  // namespace

void TImageIO::LoadFromFileJP2(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, kJP2Steps, J2000Reader(*this));
}

void TImageIO::LoadFromStreamJP2(TStream& stream) { LoadStreamWith(stream, kJP2Steps, J2000Reader(*this)); }

void TImageIO::LoadFromFileJ2K(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, kJ2KSteps, J2000Reader(*this));
}

void TImageIO::LoadFromStreamJ2K(TStream& stream) { LoadStreamWith(stream, kJ2KSteps, J2000Reader(*this)); }

bool IsJP2Content(TStream& stream) { return TestJP2Stream(stream); }

bool IsJ2KContent(TStream& stream) { return TestJ2KStream(stream); }

}  // namespace glassmere
