// Feeds arbitrary bytes to one format's stream load. Built once per format
// (GLASSMERE_FUZZ_EXT names it) as a libFuzzer target, and as a plain replay
// program that runs the saved inputs of that format under the test suite.
#include <cstddef>
#include <cstdint>

#include "io/image_io.h"

namespace {

int FormatUnderTest() {
  static const int fileType = [] {
    const glassmere::TPxFileFormatInfo* info = glassmere::FindFormatByExtension(GLASSMERE_FUZZ_EXT);
    return info != nullptr ? info->FileType : 0;
  }();
  return fileType;
}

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glassmere::TPxBitmap image;
  glassmere::TImageIO io(&image);
  glassmere::TMemoryStream stream(data, size);
  try {
    io.LoadFromStreamOfType(FormatUnderTest(), stream);
  } catch (const std::exception&) {
    // Raised errors are a reader's documented way out; crashes are not.
  }
  volatile unsigned sink = TouchPixels(image);
  (void)sink;
  return 0;
}
