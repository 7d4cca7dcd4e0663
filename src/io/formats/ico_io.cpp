// Load and save methods of TImageIO for icons, cursors and WBMP.
#include "codecs/ico/ico.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

constexpr TImageIO::TLoadSteps kICOSteps{.FileType = ftICO};
constexpr TImageIO::TLoadSteps kCURSteps{.FileType = ftCUR};
constexpr TImageIO::TLoadSteps kWBMPSteps{.FileType = ftWBMP, .EqualizeAndPassDpi = false};

TImageIO::TReadCall ICOReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>& mask, bool preview) {
    ReadICOStream(s, *io.Bitmap(), io.Params(), preview, progress, mask, false);
  };
}

TImageIO::TReadCall CURReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>& mask, bool preview) {
    ReadCURStream(s, *io.Bitmap(), io.Params(), preview, progress, mask, false);
  };
}

TImageIO::TReadCall WBMPReader(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress, std::unique_ptr<TPxMask>&, bool preview) {
    ReadWBMPStream(s, *io.Bitmap(), io.Params(), preview, progress);
  };
}

TImageIO::TWriteCall ICOWriter(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress) { WriteICOStream(s, *io.Bitmap(), io.Params(), progress); };
}

TImageIO::TWriteCall WBMPWriter(TImageIO& io) {
  return [&io](TStream& s, TProgressRec& progress) { WriteWBMPStream(s, *io.Bitmap(), io.Params(), progress); };
}

}  // namespace

void TImageIO::LoadFromFileICO(const std::filesystem::path& fileName) { LoadFileWith(fileName, kICOSteps, ICOReader(*this)); }

void TImageIO::LoadFromStreamICO(TStream& stream) { LoadStreamWith(stream, kICOSteps, ICOReader(*this)); }

void TImageIO::SaveToFileICO(const std::filesystem::path& fileName) { SaveFileWith(fileName, ftICO, ICOWriter(*this)); }

void TImageIO::SaveToStreamICO(TStream& stream) { SaveStreamWith(stream, ICOWriter(*this)); }

void TImageIO::LoadFromFileCUR(const std::filesystem::path& fileName) { LoadFileWith(fileName, kCURSteps, CURReader(*this)); }

void TImageIO::LoadFromStreamCUR(TStream& stream) { LoadStreamWith(stream, kCURSteps, CURReader(*this)); }

void TImageIO::LoadFromFileWBMP(const std::filesystem::path& fileName) {
  LoadFileWith(fileName, kWBMPSteps, WBMPReader(*this));
}

void TImageIO::LoadFromStreamWBMP(TStream& stream) { LoadStreamWith(stream, kWBMPSteps, WBMPReader(*this)); }

void TImageIO::SaveToFileWBMP(const std::filesystem::path& fileName) { SaveFileWith(fileName, ftWBMP, WBMPWriter(*this)); }

void TImageIO::SaveToStreamWBMP(TStream& stream) { SaveStreamWith(stream, WBMPWriter(*this)); }

bool IsICOContent(TStream& stream) { return TestICOStream(stream); }

bool IsCURContent(TStream& stream) { return TestCURStream(stream); }

bool IsWBMPContent(TStream& stream) { return TestWBMPStream(stream); }

}  // namespace glassmere
