#include "codecs/lzw/gif_lzw.h"
#include "codecs/lzw/tiff_lzw.h"
#include "codecs/quant/quantizer.h"
#include "io/image_io.h"

namespace glassmere {

void InitializeImageIO() {
  static const bool done = [] {
    DefaultGIFLZWDecompFunc() = DecodeGIFLZW;
    DefaultGIFLZWCompFunc() = EncodeGIFLZW;
    DefaultTIFFLZWDecompFunc() = DecodeTIFFLZW;
    DefaultTIFFLZWCompFunc() = EncodeTIFFLZW;
    FileFormats();  // the format table, built once
    SetPalettizeFunc(PalettizeWithQuantizer);
    return true;
  }();
  (void)done;
}

}  // namespace glassmere
