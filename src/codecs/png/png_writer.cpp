// PNG writer: chooses the kind of output from the parameter record and the
// alpha mask, builds each row in that layout and lets libpng encode it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "codecs/png/png_adapter.h"
#include "codecs/png/png_idat.h"
#include "codecs/quant/quantizer.h"

namespace glassmere {

namespace {

const char kWriteError[] = "Error on creating PNG";

enum TOutput : uint8_t {
  outGray1,          // 1-bit gray from a px1g image
  outPalette,        // PLTE of 256 quantizer colours (or the image's own palette)
  outPaletteMasked,  // entry 0 transparent background, then the quantizer colours
  outGray,           // gray at depth 8 or 16 from a gray px24RGB image
  outColor,          // 8-bit RGB
  outColorAlpha,     // 8-bit RGBA
};

// Everything the header step hands to libpng; plain data only, used inside
// the protected call.
struct TWriteHeader {
  png_uint_32 width = 0, height = 0;
  int depth = 8, colorType = PNG_COLOR_TYPE_RGB, interlace = PNG_INTERLACE_NONE;
  png_color palette[256] = {};
  int paletteCount = 0;
  png_byte transparent[1] = {0};
  int transparentCount = 0;
  png_uint_32 ppmX = 0, ppmY = 0;
  int filter = PNG_FILTER_NONE;
  bool hasBackground = false;
  png_color_16 background{};
  int level = 5;
  png_textp texts = nullptr;
  int textCount = 0;
  int passes = 1;  // out
};

void WriteHeaderBody(png_structp png, png_infop info, void* context) {
  TWriteHeader& h = *static_cast<TWriteHeader*>(context);
  png_set_IHDR(png, info, h.width, h.height, h.depth, h.colorType, h.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (h.paletteCount > 0) png_set_PLTE(png, info, h.palette, h.paletteCount);
  if (h.transparentCount > 0) png_set_tRNS(png, info, h.transparent, h.transparentCount, nullptr);
  png_set_pHYs(png, info, h.ppmX, h.ppmY, PNG_RESOLUTION_METER);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, h.filter);
  if (h.hasBackground) png_set_bKGD(png, info, &h.background);
  png_set_compression_level(png, h.level);
  if (h.textCount > 0) png_set_text(png, info, h.texts, h.textCount);
  png_write_info(png, info);
  h.passes = png_set_interlace_handling(png);
}

void WriteRowBody(png_structp png, png_infop, void* context) {
  png_write_row(png, static_cast<png_const_bytep>(context));
}

void WriteEndBody(png_structp png, png_infop info, void*) { png_write_end(png, info); }

struct TWriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TWriteStructs() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

png_uint_32 PixelsPerMetre(int dpi) { return png_uint_32(std::max(0L, std::lround(double(dpi) * 100.0 / 2.54))); }

int LibpngFilter(TIOPNGFilter filter) {
  switch (filter) {
    case ioPNG_FILTER_SUB: return PNG_FILTER_SUB;
    case ioPNG_FILTER_PAETH: return PNG_FILTER_PAETH;
    default: return PNG_FILTER_NONE;
  }
}

int RoundedGray(TRGB c) {
  const TGrayWeights& w = GrayWeights();
  return int(std::lround((w.red * c.r + w.green * c.g + w.blue * c.b) / 100.0));
}

// The 1-bit working image: a two-colour image keeps its two colours apart
// (the lighter one white, on a tie the colour met first black); any other
// image goes through the pixel-format conversion.
std::unique_ptr<TPxBitmap> MakeBilevel(const TPxBitmap& source) {
  TRGB colours[2];
  int found = 0;
  for (int y = 0; y < source.Height() && found <= 2; ++y)
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB c = source.GetPixelRGB(x, y);
      if ((found > 0 && c == colours[0]) || (found > 1 && c == colours[1])) continue;
      if (found == 2) {
        found = 3;
        break;
      }
      colours[found++] = c;
    }
  auto bilevel = std::make_unique<TPxBitmap>();
  if (found != 2) {
    bilevel->AssignImage(source);
    bilevel->SetPixelFormat(px1g);
    return bilevel;
  }
  const TRGB white = RoundedGray(colours[1]) > RoundedGray(colours[0]) ? colours[1] : colours[0];
  if (!bilevel->Allocate(source.Width(), source.Height(), px1g)) return bilevel;
  for (int y = 0; y < source.Height(); ++y)
    for (int x = 0; x < source.Width(); ++x) bilevel->SetPixel1g(x, y, source.GetPixelRGB(x, y) == white);
  return bilevel;
}

std::unique_ptr<TPxBitmap> ConvertedCopy(const TPxBitmap& source, TPxPixelFormat format) {
  auto copy = std::make_unique<TPxBitmap>();
  copy->AssignImage(source);
  copy->SetPixelFormat(format);
  return copy;
}

// Palette index of each pixel of a px24RGB row.
template <typename F>
void MapRow(const uint8_t* src, int width, TColorIndexCache& index, F&& store) {
  for (int x = 0; x < width; ++x, src += 3) store(x, index(TRGB{src[0], src[1], src[2]}));
}

}  // namespace

void WritePNGStream(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, const TPxBitmap* alphaChannel,
                    TProgressRec& progress) {
  const int samples = params.fSamplesPerPixel;
  int bits = params.fBitsPerSample;
  if (samples == 1 && bits != 1 && bits != 8 && bits != 16) {
    bits = 8;
    params.fBitsPerSample = 8;
  }
  // Only an alpha channel with some pixel below 255 needs transparency.
  const bool maskCounts = alphaChannel != nullptr && !alphaChannel->AllBitsSet();
  // Alpha of row y; a channel smaller than the image (which the buffer does
  // not make) would leave the rest opaque.
  std::vector<uint8_t> opaqueRow;
  const auto alphaRow = [&](int y, int width) -> const uint8_t* {
    if (y < alphaChannel->Height() && alphaChannel->Width() >= width) return alphaChannel->ScanLine(y);
    opaqueRow.assign(size_t(width), 255);
    return opaqueRow.data();
  };

  // The working image W and the kind of output. Formats the row step has no
  // rule for are converted to px24RGB on a copy.
  std::unique_ptr<TPxBitmap> copy;
  const TPxBitmap* work = &bitmap;
  auto need24 = [&]() {
    if (work->PixelFormat() != px24RGB) {
      copy = ConvertedCopy(*work, px24RGB);
      work = copy.get();
    }
  };
  std::vector<TRGB> colorMap(256, TRGB{});
  std::unique_ptr<TPxQuantizer> quantizer;
  TOutput output;
  int depth = 8;
  if (samples != 1) {
    need24();
    output = maskCounts ? outColorAlpha : outColor;
  } else if (bits == 1 && !maskCounts) {
    // (A bilevel image with transparency takes the masked palette below:
    // 1-bit gray has no room for it.)
    if (bitmap.PixelFormat() != px1g) {
      copy = MakeBilevel(bitmap);
      work = copy.get();
    }
    output = outGray1;
    depth = 1;
  } else if (maskCounts) {
    need24();
    const int colours = std::min(1 << std::min(bits, 8), 255);
    // Pixels with alpha below 255 go to entry 0: only the opaque colours need
    // entries, so 255 of them and the transparent one are kept exactly.
    const TAlphaRows transparent = [&](int y) { return alphaRow(y, work->Width()); };
    quantizer =
        std::make_unique<TPxQuantizer>(*work, std::span<TRGB>(colorMap).first(size_t(colours)), colours, transparent);
    output = outPaletteMasked;
  } else {
    if (work->PixelFormat() != px8p) need24();
    quantizer = std::make_unique<TPxQuantizer>(*work, colorMap, 256);
    output = outPalette;
    depth = bits;
    if (quantizer->GrayScale()) {
      output = outGray;
      if (work->PixelFormat() != px24RGB) {
        quantizer.reset();
        need24();
        quantizer = std::make_unique<TPxQuantizer>(*work, colorMap, 256);
      }
    }
  }
  if (work->IsEmpty()) throw EInvalidGraphic(kWriteError);

  TWriteHeader h;
  h.width = png_uint_32(work->Width());
  h.height = png_uint_32(work->Height());
  h.depth = depth;
  h.interlace = params.fPNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  h.ppmX = PixelsPerMetre(params.fDpiX);
  h.ppmY = PixelsPerMetre(params.fDpiY);
  h.filter = LibpngFilter(params.fPNG_Filter);
  h.level = std::clamp(params.fPNG_Compression, 0, 9);
  const TRGB background = params.fPNG_Background;
  switch (output) {
    case outGray1:
      h.colorType = PNG_COLOR_TYPE_GRAY;
      h.hasBackground = true;  // gray 0
      break;
    case outGray:
      h.colorType = PNG_COLOR_TYPE_GRAY;
      h.hasBackground = true;
      h.background.gray = png_uint_16(quantizer->ColorIndex(background) * (depth == 16 ? 257 : 1));
      break;
    case outColor:
    case outColorAlpha:
      h.colorType = output == outColor ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
      h.hasBackground = true;
      h.background.red = background.r;
      h.background.green = background.g;
      h.background.blue = background.b;
      break;
    case outPalette: {
      h.colorType = PNG_COLOR_TYPE_PALETTE;
      h.paletteCount = 256;
      for (int i = 0; i < 256; ++i) h.palette[i] = {colorMap[size_t(i)].r, colorMap[size_t(i)].g, colorMap[size_t(i)].b};
      // A background colour missing from an exact colour list has no index.
      const int index = quantizer->ColorIndex(background);
      h.hasBackground = index >= 0 && index < 256;
      h.background.index = png_byte(std::max(index, 0));
      break;
    }
    case outPaletteMasked: {
      h.colorType = PNG_COLOR_TYPE_PALETTE;
      const int colours = std::min(1 << std::min(bits, 8), 255);
      h.paletteCount = std::min(colours + 1, 256);
      h.palette[0] = {background.r, background.g, background.b};
      for (int i = 1; i < h.paletteCount; ++i)
        h.palette[i] = {colorMap[size_t(i - 1)].r, colorMap[size_t(i - 1)].g, colorMap[size_t(i - 1)].b};
      h.transparentCount = 1;  // entry 0 fully transparent
      // Entry 0 holds the background colour itself, so the chunk names it.
      h.hasBackground = true;
      h.background.index = 0;
      break;
    }
  }

  // Text chunks, Latin-1, only pairs with a usable keyword.
  std::vector<std::string> keys, values;
  const size_t pairs = std::min(params.fPNG_TextKeys.size(), params.fPNG_TextValues.size());
  for (size_t i = 0; i < pairs; ++i) {
    std::string key = Utf8ToLatin1(params.fPNG_TextKeys[i]);
    if (key.find_first_not_of(' ') == std::string::npos) continue;
    keys.push_back(std::move(key));
    values.push_back(Utf8ToLatin1(params.fPNG_TextValues[i]));
  }
  std::vector<png_text> texts(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = keys[i].data();
    texts[i].text = values[i].data();
    texts[i].text_length = values[i].size();
  }
  h.texts = texts.data();
  h.textCount = int(texts.size());

  TWriteStructs s;
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorExit, PngIgnoreWarning);
  if (s.png == nullptr) throw EInvalidGraphic(kWriteError);
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) throw EInvalidGraphic(kWriteError);
  TPngWriteTarget target{&stream, progress.Aborting};
  png_set_write_fn(s.png, &target, PngWriteToStream, PngFlushNothing);
  if (!PngProtectedCall(s.png, s.info, WriteHeaderBody, &h)) throw EInvalidGraphic(kWriteError);

  const int width = work->Width(), height = work->Height();
  const int channels = output == outColor ? 3 : output == outColorAlpha ? 4 : 1;
  const size_t rowBytes = (size_t(width) * size_t(channels * depth) + 7) / 8;
  std::unique_ptr<TColorIndexCache> indexCache;
  if (quantizer) indexCache = std::make_unique<TColorIndexCache>(*quantizer);

  // Row y of the file, before filtering, into `dst` (rowBytes bytes).
  const auto buildRow = [&](int y, uint8_t* dst) {
    const uint8_t* src = work->ScanLine(y);
    switch (output) {
      case outGray1: std::copy_n(src, rowBytes, dst); break;
      case outColor:
        for (int x = 0; x < width; ++x, src += 3, dst += 3) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
        }
        break;
      case outPalette:
        if (work->PixelFormat() != px24RGB) {
          std::copy_n(src, rowBytes, dst);
          break;
        }
        MapRow(src, width, *indexCache, [&](int x, int index) { dst[x] = index < 0 ? 255 : uint8_t(index); });
        break;
      case outPaletteMasked: {
        const uint8_t* alpha = alphaRow(y, width);
        MapRow(src, width, *indexCache, [&](int x, int index) {
          dst[x] = alpha[x] == 255 && index >= 0 ? uint8_t(std::min(index + 1, 255)) : 0;
        });
        break;
      }
      case outGray:
        MapRow(src, width, *indexCache, [&](int x, int index) {
          if (depth == 16) {
            dst[size_t(x) * 2] = uint8_t(index);
            dst[size_t(x) * 2 + 1] = 0;
          } else {
            dst[x] = uint8_t(index);
          }
        });
        break;
      case outColorAlpha: {
        const uint8_t* alpha = alphaRow(y, width);
        for (int x = 0; x < width; ++x, src += 3, dst += 4) {
          dst[0] = src[2];
          dst[1] = src[1];
          dst[2] = src[0];
          dst[3] = alpha[x];
        }
        break;
      }
    }
  };

  progress.per1 = 100.0 / (double(height) * h.passes);
  progress.val = 0;
  const auto rowDone = [&]() {
    ++progress.val;
    if (progress.fOnProgress) progress.fOnProgress(progress.Sender, int(progress.val * progress.per1));
  };
  if (h.interlace != PNG_INTERLACE_NONE) {
    // libpng spreads the rows over the seven passes.
    std::vector<uint8_t> row(rowBytes);
    for (int pass = 0; pass < h.passes && !progress.IsAborting(); ++pass) {
      for (int y = 0; y < height && !progress.IsAborting(); ++y) {
        buildRow(y, row.data());
        if (!PngProtectedCall(s.png, s.info, WriteRowBody, row.data())) throw EInvalidGraphic(kWriteError);
        rowDone();
      }
    }
    if (!progress.IsAborting() && !PngProtectedCall(s.png, s.info, WriteEndBody, nullptr))
      throw EInvalidGraphic(kWriteError);
    return;
  }

  // Rows go to the parallel encoder; its stream leaves in IDAT chunks.
  TPngChunkWriter chunks(stream, progress.Aborting);
  TIdatEncoder encoder(rowBytes, height, std::max(1, channels * depth / 8), params.fPNG_Filter, h.level,
                       [&](const uint8_t* data, size_t size) { return chunks.Add(data, size); },
                       [&](int rows) {
                         // Progress counts the rows whose data went out.
                         while (rows-- > 0) rowDone();
                       });
  for (int y = 0; y < height && !progress.IsAborting(); ++y) {
    buildRow(y, encoder.Row());
    encoder.RowDone();
  }
  if (progress.IsAborting()) return;
  if (!encoder.Finish() && !progress.IsAborting()) throw EInvalidGraphic(kWriteError);
  chunks.End();
}

}  // namespace glassmere
