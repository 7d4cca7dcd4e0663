// Feeds arbitrary bytes to one format's stream load. As a libFuzzer program
// the format is named by the environment variable GLASSMERE_FUZZ_FORMAT (a
// record's short name: png, gif, ...); GLASSMERE_FUZZ_LIST=1 prints the
// names of the formats that can be fuzzed and exits. The replay program
// sets the format through SetFuzzFormat before each input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_format.h"
#include "io/image_io.h"

namespace {

const glassmere::TFormatRecord* gFormat = nullptr;

// Reads every output byte so that the sanitizers see uninitialised pixels.
unsigned TouchPixels(const glassmere::TPxBitmap& image) {
  unsigned sum = 0;
  const int bytes = (image.Width() * image.BitCount() + 7) / 8;
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < bytes; ++x) sum += row[x];
  }
  if (const glassmere::TPxBitmap* alpha = image.AlphaChannelIfAny()) sum += TouchPixels(*alpha);
  return sum;
}

}  // namespace

const glassmere::TFormatRecord* FuzzFormatNamed(const char* name) {
  for (const glassmere::TFormatRecord* format : glassmere::FormatRecords()) {
    if (format->CanReadStream() && std::strcmp(format->Name, name) == 0) return format;
  }
  return nullptr;
}

void SetFuzzFormat(const glassmere::TFormatRecord* format) { gFormat = format; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  glassmere::InitializeImageIO();
  if (const char* list = std::getenv("GLASSMERE_FUZZ_LIST"); list != nullptr && *list == '1') {
    for (const glassmere::TFormatRecord* format : glassmere::FormatRecords()) {
      if (format->CanReadStream()) std::printf("%s\n", format->Name);
    }
    std::exit(0);
  }
  if (const char* name = std::getenv("GLASSMERE_FUZZ_FORMAT")) {
    gFormat = FuzzFormatNamed(name);
    if (gFormat == nullptr) {
      std::fprintf(stderr, "GLASSMERE_FUZZ_FORMAT=%s names no format with a stream reader\n", name);
      std::exit(2);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (gFormat == nullptr) return 0;
  glassmere::TPxBitmap image;
  glassmere::TImageIO io(&image);
  glassmere::TMemoryStream stream(data, size);
  try {
    io.LoadStreamAs(*gFormat, stream);
  } catch (const std::exception&) {
    // Raised errors are a reader's documented way out; crashes are not.
  }
  volatile unsigned sink = TouchPixels(image);
  (void)sink;
  return 0;
}
