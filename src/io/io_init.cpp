#include "codecs/lzw/gif_lzw.h"
#include "codecs/lzw/tiff_lzw.h"
#include "codecs/quant/quantizer.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// TPxBitmap's creation from a file name: a load through a component of its
// own, the caller's parameter record going in and coming back.
bool ReadBitmapFile(TPxBitmap& bitmap, const std::filesystem::path& fileName, TIOParamsVals* params) {
  TImageIO io(&bitmap);
  if (params != nullptr) io.Params().Assign(*params);
  io.LoadFromFile(fileName);
  if (params != nullptr) params->Assign(io.Params());
  return !io.fAborting;
}

}  // namespace

void InitializeImageIO() {
  static const bool done = [] {
    DefaultGIFLZWDecompFunc() = DecodeGIFLZW;
    DefaultGIFLZWCompFunc() = EncodeGIFLZW;
    DefaultTIFFLZWDecompFunc() = DecodeTIFFLZW;
    DefaultTIFFLZWCompFunc() = EncodeTIFFLZW;
    FileFormats();  // the format table, built once
    SetPalettizeFunc(PalettizeWithQuantizer);
    SetBitmapReadFunc(ReadBitmapFile);
    return true;
  }();
  (void)done;
}

}  // namespace glassmere
