// Load and save methods of TImageIO for Targa.
#include "codecs/targa/targa.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

constexpr TImageIO::TLoadSteps kTGASteps{.FileType = ftTGA};

// A load reads the alpha; a parameters-only read (preview) skips it.
TImageIO::TReadCall TGAReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>& mask, bool preview) {
    ReadTGA(s, *io.Bitmap(), io.Params(), preview, mask, preview, progress);
  };
}

TImageIO::TWriteCall TGAWriter(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress) { WriteTGA(s, *io.Bitmap(), io.Params(), progress); };
}

}  // namespace

void TImageIO::LoadFromFileTGA(const std::filesystem::path& fileName) { LoadFileWith(fileName, kTGASteps, TGAReader(*this)); }

void TImageIO::LoadFromStreamTGA(TStream& stream) { LoadStreamWith(stream, kTGASteps, TGAReader(*this)); }

void TImageIO::SaveToFileTGA(const std::filesystem::path& fileName) { SaveFileWith(fileName, ftTGA, TGAWriter(*this)); }

void TImageIO::SaveToStreamTGA(TStream& stream) { SaveStreamWith(stream, TGAWriter(*this)); }

bool IsTGAContent(TStream& stream) { return TestTGAStream(stream); }

}  // namespace glassmere
