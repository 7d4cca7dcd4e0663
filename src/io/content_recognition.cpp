#include "io/format_table.h"
#include "io/formats/content_tests.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// Tries the content tests of the given evidence in table order.
int FirstMatch(TStream& stream, TContentEvidence evidence) {
  const int64_t pos = stream.Position();
  for (const TFormatRecord* format : FormatRecords()) {
    if (format->IsContent == nullptr || format->Evidence != evidence) continue;
    const bool match = format->IsContent(stream);
    stream.SetPosition(pos);
    if (match) return format->Id;
  }
  return ftUnknown;
}

}  // namespace

int PeekBytes(TStream& stream, uint8_t* out, int count) {
  const int64_t pos = stream.Position();
  const int got = int(stream.Read(out, count));
  stream.SetPosition(pos);
  return got;
}

// Formats with a signature are tried first; the weak tests (PCX, Targa,
// WBMP, which have almost none) only answer what nothing else claims.
int FindFileFormat(TStream& stream) {
  const int signature = FirstMatch(stream, ceSignature);
  return signature != ftUnknown ? signature : FirstMatch(stream, ceWeak);
}

}  // namespace glassmere
