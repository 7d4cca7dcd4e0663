#include "codecs/lzw/gif_lzw.h"
#include "io/image_io.h"

namespace glassmere {

void InitializeImageIO() {
  static const bool done = [] {
    DefaultGIFLZWDecompFunc() = DecodeGIFLZW;
    DefaultGIFLZWCompFunc() = EncodeGIFLZW;
    FileFormats();  // the format table, built once
    return true;
  }();
  (void)done;
}

}  // namespace glassmere
