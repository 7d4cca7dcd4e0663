#include <iterator>

#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

struct TContentTest {
  int fileType;
  bool (*test)(TStream&);
};

// Formats with a signature come first; the weak tests (Targa, WBMP, which
// have almost none) last, so that they only answer what nothing else claims.
constexpr TContentTest kContentTests[] = {
    {ftPNG, IsPNGContent},   {ftJPEG, IsJPEGContent}, {ftGIF, IsGIFContent},
    {ftTIFF, IsTIFFContent}, {ftPSD, IsPSDContent},   {ftJP2, IsJP2Content},
    {ftJ2K, IsJ2KContent},   {ftBMP, IsBMPContent},   {ftDCX, IsDCXContent},
    {ftICO, IsICOContent},   {ftCUR, IsCURContent},   {ftPCX, IsPCXContent},
    {ftTGA, IsTGAContent},   {ftWBMP, IsWBMPContent},
};

}  // namespace

int PeekBytes(TStream& stream, uint8_t* out, int count) {
  const int64_t pos = stream.Position();
  const int got = int(stream.Read(out, count));
  stream.SetPosition(pos);
  return got;
}

int FindFileFormat(TStream& stream) {
  const int64_t pos = stream.Position();
  for (const TContentTest& entry : kContentTests) {
    const bool match = entry.test(stream);
    stream.SetPosition(pos);
    if (match) return entry.fileType;
  }
  return ftUnknown;
}

}  // namespace glassmere
