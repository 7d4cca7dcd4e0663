// PNG reader: libpng decodes, this file chooses the transformations, maps
// rows to pixel formats and alpha, and fills the parameter record.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "codecs/png/png_adapter.h"
#include "codecs/png/png_row_expand.h"
#include "codecs/png/png_row_reader.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {

// What the header step learns; plain data only, filled inside the protected
// call.
struct THeader {
  bool nativeRequested = false;  // in: params.IsNativePixelFormat
  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_textp text = nullptr;
  int textCount = 0;
  bool hasBackground = false;
  png_color_16 background{};
  bool native = false;
  int passes = 1;
  png_uint_32 ppmX = 0, ppmY = 0;
  png_colorp palette = nullptr;
  int paletteCount = 0;
  int channels = 0;
  int outDepth = 0;
  size_t rowBytes = 0;
  TPngPixelSource pixels;  // the file's own layout, before any transformation
};

// Taken before the transformations are set: expanding tRNS to alpha clears
// the chunk from the info structure.
TPngPixelSource PixelSourceOf(png_structp png, png_infop info, int colorType, int depth) {
  TPngPixelSource source;
  source.colorType = colorType;
  source.depth = depth;
  png_colorp palette = nullptr;
  int paletteCount = 0;
  if (png_get_PLTE(png, info, &palette, &paletteCount) != 0 && palette != nullptr)
    for (int i = 0; i < paletteCount && i < 256; ++i) {
      source.palette[size_t(i) * 3] = palette[i].red;
      source.palette[size_t(i) * 3 + 1] = palette[i].green;
      source.palette[size_t(i) * 3 + 2] = palette[i].blue;
    }
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  source.hasTransparency = png_get_tRNS(png, info, &alpha, &alphaCount, &key) != 0;
  source.paletteAlpha.fill(255);
  for (int i = 0; alpha != nullptr && i < alphaCount && i < 256; ++i) source.paletteAlpha[size_t(i)] = alpha[i];
  if (key != nullptr) {
    const png_uint_16 samples[3] = {colorType == PNG_COLOR_TYPE_GRAY ? key->gray : key->red, key->green, key->blue};
    for (size_t i = 0; i < 3; ++i) {
      if (depth == 16) {
        source.keyBytes[i * 2] = uint8_t(samples[i] >> 8);
        source.keyBytes[i * 2 + 1] = uint8_t(samples[i]);
      } else {
        source.keyBytes[i] = uint8_t(samples[i]);
      }
    }
  }
  return source;
}

void ReadHeaderBody(png_structp png, png_infop info, void* context) {
  THeader& h = *static_cast<THeader*>(context);
  png_read_info(png, info);
  png_get_IHDR(png, info, &h.width, &h.height, &h.depth, &h.colorType, &h.interlace, nullptr, nullptr);
  h.pixels = PixelSourceOf(png, info, h.colorType, h.depth);
  png_get_text(png, info, &h.text, &h.textCount);
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) != 0 && background != nullptr) {
    h.hasBackground = true;
    h.background = *background;
  }
  const int d = h.depth, t = h.colorType;
  h.native = h.nativeRequested && (d == 8 || d == 16) && (t == PNG_COLOR_TYPE_GRAY || t == PNG_COLOR_TYPE_PALETTE);
  if (h.native) {
    if (d == 16) png_set_swap(png);
  } else {
    if ((t == PNG_COLOR_TYPE_PALETTE && d > 1 && d <= 8) || (t == PNG_COLOR_TYPE_GRAY && d > 1 && d < 8))
      png_set_expand(png);
    if (d == 16) png_set_strip_16(png);
    if (d > 1 && d < 8) png_set_packing(png);
    if ((t == PNG_COLOR_TYPE_GRAY || t == PNG_COLOR_TYPE_GRAY_ALPHA) && d > 1) png_set_gray_to_rgb(png);
    if (d > 1) png_set_bgr(png);
    if (d > 1) png_set_tRNS_to_alpha(png);
  }
  h.passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  h.ppmX = png_get_x_pixels_per_meter(png, info);
  h.ppmY = png_get_y_pixels_per_meter(png, info);
  png_get_PLTE(png, info, &h.palette, &h.paletteCount);
  h.interlace = png_get_interlace_type(png, info);
  h.channels = png_get_channels(png, info);
  h.outDepth = png_get_bit_depth(png, info);
  h.rowBytes = png_get_rowbytes(png, info);
}

void ReadRowBody(png_structp png, png_infop, void* context) {
  png_read_row(png, static_cast<png_bytep>(context), nullptr);
}

void ReadEndBody(png_structp png, png_infop info, void*) { png_read_end(png, info); }

// Frees the libpng read structures on every path out of the reader.
struct TReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~TReadStructs() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

int FileChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

int DpiFromPixelsPerMetre(png_uint_32 ppm) { return int(std::lround(double(ppm) / 100.0 * 2.54)); }

// A low-depth gray background is a sample of `depth` bits; spread it over
// 0..255 like the pixels.
uint8_t BackgroundByte(png_uint_16 value, int depth) {
  if (depth == 16) return uint8_t(value >> 8);
  if (depth < 8) {
    const int maxValue = (1 << depth) - 1;
    return uint8_t(std::min<int>(value, maxValue) * 255 / maxValue);
  }
  return uint8_t(value);
}

void FillParams(const THeader& h, TIOParamsVals& params) {
  params.fPNG_TextKeys.clear();
  params.fPNG_TextValues.clear();
  for (int i = 0; i < h.textCount; ++i) {
    const png_text& text = h.text[i];
    params.fPNG_TextKeys.push_back(text.key != nullptr ? Latin1ToUtf8(text.key, std::strlen(text.key)) : std::string());
    // tEXt and zTXt are Latin-1; iTXt text is UTF-8 already.
    const bool international = text.compression >= PNG_ITXT_COMPRESSION_NONE;
    std::string value;
    if (text.text != nullptr)
      value = international ? std::string(text.text, text.itxt_length) : Latin1ToUtf8(text.text, text.text_length);
    params.fPNG_TextValues.push_back(std::move(value));
  }
  if (h.hasBackground) {
    const int depth = h.colorType == PNG_COLOR_TYPE_PALETTE ? 8 : h.depth;
    params.fPNG_Background = MakeTRGB(BackgroundByte(h.background.red, depth), BackgroundByte(h.background.green, depth),
                                      BackgroundByte(h.background.blue, depth));
  }
  params.SetImageCount(1);
  params.fWidth = params.fOriginalWidth = int(h.width);
  params.fHeight = params.fOriginalHeight = int(h.height);
  params.fBitsPerSample = h.depth;
  params.fSamplesPerPixel = FileChannels(h.colorType);
  const int dpiX = DpiFromPixelsPerMetre(h.ppmX), dpiY = DpiFromPixelsPerMetre(h.ppmY);
  params.SetDpiX(dpiX != 0 ? dpiX : DefaultDpi());
  params.SetDpiY(dpiY != 0 ? dpiY : DefaultDpi());
  params.FreeColorMap();
  if (h.colorType == PNG_COLOR_TYPE_PALETTE && h.palette != nullptr && h.paletteCount > 0) {
    std::vector<TRGB> map(size_t(h.paletteCount));
    for (int i = 0; i < h.paletteCount; ++i) map[size_t(i)] = MakeTRGB(h.palette[i].red, h.palette[i].green, h.palette[i].blue);
    params.SetColorMap(map.data(), int(map.size()));
  }
  params.fPNG_Interlaced = h.interlace != PNG_INTERLACE_NONE;
}

// How decoded rows reach the buffer.
enum TRowMode : uint8_t { rmDirect, rmWithAlpha, rmPalette1 };

// Progress of the reader: per row, trunc(val x per1), reported when it
// changed within the pass and always on the first row of a pass.
class TRowProgress {
 public:
  TRowProgress(TProgressRec& progress, int height, int passes) : progress_(progress) {
    progress_.per1 = 100.0 / (double(height) * passes);
    progress_.val = 0;
  }
  void StartPass() { last_ = -1; }
  void RowDone() {
    ++progress_.val;
    if (!progress_.fOnProgress) return;
    const int percent = int(progress_.val * progress_.per1);
    if (percent != last_) {
      last_ = percent;
      progress_.fOnProgress(progress_.Sender, percent);
    }
  }

 private:
  TProgressRec& progress_;
  int last_ = -1;
};

// Decodes the rows into `bitmap`. False on a library error; stops early
// (returning true) when Aborting became set.
bool ReadRows(png_structp png, png_infop info, const THeader& h, TRowMode mode, TPxBitmap& bitmap,
              const TIOParamsVals& params, TProgressRec& progress) {
  const int width = int(h.width), height = int(h.height);
  std::vector<uint8_t> buffer;
  size_t stride = 0;
  TPxBitmap* alpha = nullptr;
  if (mode == rmWithAlpha) {
    stride = size_t(width) * 4;
    alpha = &bitmap.AlphaChannel();
    alpha->SetFull(false);
  } else if (mode == rmPalette1) {
    stride = size_t(width) / 8 + 1;
  }
  if (mode != rmDirect) {
    // Interlaced passes fill the same rows, so the whole image is kept.
    const auto bytes = CheckedMul(stride, h.passes > 1 ? size_t(height) : 1);
    if (!bytes) return false;
    buffer.assign(*bytes, 0);
  }
  std::vector<TRGB> colours(2);
  for (int i = 0; i < 2 && i < params.fColorMapCount && size_t(i) < params.fColorMap.size(); ++i)
    colours[size_t(i)] = params.fColorMap[size_t(i)];

  TRowProgress rowProgress(progress, height, h.passes);
  for (int pass = 0; pass < h.passes; ++pass) {
    rowProgress.StartPass();
    for (int y = 0; y < height; ++y) {
      uint8_t* row = mode == rmDirect ? bitmap.ScanLine(y) : buffer.data() + (h.passes > 1 ? size_t(y) * stride : 0);
      if (!PngProtectedCall(png, info, ReadRowBody, row)) return false;
      if (mode == rmWithAlpha) {
        uint8_t* dst = bitmap.ScanLine(y);
        uint8_t* a = alpha->ScanLine(y);
        const uint8_t* src = row;
        for (int x = 0; x < width; ++x, src += 4, dst += 3) {
          dst[0] = src[0];
          dst[1] = src[1];
          dst[2] = src[2];
          a[x] = src[3];
        }
      } else if (mode == rmPalette1) {
        TRGB* dst = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
        for (int x = 0; x < width; ++x) dst[x] = colours[(row[x >> 3] >> (7 - (x & 7))) & 1];
      }
      rowProgress.RowDone();
      if (progress.IsAborting()) return true;
    }
  }
  return PngProtectedCall(png, info, ReadEndBody, nullptr);
}

// libpng's sequential reader stops right after the first IDAT chunk's
// header; true (with the stream back at that header) when it did.
bool AtFirstImageData(TStream& stream) {
  uint8_t header[8];
  if (stream.Seek(-8, soCurrent) < 0 || !stream.ReadExact(header, 8)) return false;
  stream.Seek(-8, soCurrent);
  return std::memcmp(header + 4, "IDAT", 4) == 0;
}

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckChunkCrc = false;
#else
constexpr bool kCheckChunkCrc = true;
#endif

// Rows of 8 and 16 bits per sample without interlacing, the common case,
// bypass libpng's row machinery: the data is inflated, unfiltered and
// expanded into the buffer's rows in one pass. The chunks after the image
// data are skipped to IEND, not parsed; nothing the picture needs is there.
void ReadRowsDirect(TStream& stream, const THeader& h, const TPngRowExpander& expander, TPxBitmap& bitmap,
                    TProgressRec& progress) {
  const int width = int(h.width), height = int(h.height);
  const int bpp = expander.BytesPerPixel();
  TPngRowReader reader(stream, size_t(width) * size_t(bpp), bpp, height, kCheckChunkCrc);
  TPxBitmap* alpha = nullptr;
  if (expander.HasAlpha()) {
    alpha = &bitmap.AlphaChannel();
    alpha->SetFull(false);
  }
  TRowProgress rowProgress(progress, height, 1);
  rowProgress.StartPass();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = reader.NextRow();
    if (row == nullptr) break;
    expander.Expand(row, width, bitmap.ScanLine(y), alpha != nullptr ? alpha->ScanLine(y) : nullptr);
    rowProgress.RowDone();
    if (progress.IsAborting()) return;
  }
  if (!reader.Finish()) progress.Fail(reader.Status(), reader.Error());
}

// Deflate cannot pack more than about 1032 bytes into one; a declared image
// needing far more than that from what is left of the stream is refused
// before anything is allocated.
bool PlausibleForStream(TStream& stream, const THeader& h) {
  const int64_t size = stream.Size(), position = stream.Position();
  if (size <= 0 || position < 0 || position > size) return true;  // size unknown
  const uint64_t fileRowBytes = (uint64_t(h.width) * uint64_t(h.depth) *
                                     uint64_t(FileChannels(h.colorType)) + 7) / 8 + 1;
  const auto raw = CheckedMul(fileRowBytes, uint64_t(h.height));
  return raw && DeclaredSizePlausible(*raw, uint64_t(size - position), 1100, 1100 * 64);
}

}  // namespace

void ReadPNGStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
                   TProgressRec& progress) {
  const bool preview = options.Preview;
  TPngErrorText error;
  // libpng's text, with a short read told apart as truncation.
  const auto libraryFailure = [&](const char* where) {
    const std::string text = error.text[0] != 0 ? error.text : "error";
    if (text == kPngEndOfStream)
      progress.Fail(iosTruncated, std::string("PNG ") + where + " ends early: the stream has " +
                                      std::to_string(stream.Size()) + " bytes");
    else
      progress.Fail(iosCorrupt, std::string("PNG ") + where + ": " + text);
  };
  try {
    TReadStructs s;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngErrorExit, PngIgnoreWarning);
    if (s.png == nullptr) {
      progress.Fail(iosTooLarge, "PNG decoder could not be created");
      return;
    }
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) {
      progress.Fail(iosTooLarge, "PNG decoder could not be created");
      return;
    }
    TPngReadSource source(stream);
    png_set_read_fn(s.png, &source, PngReadFromStream);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz builds take chunks with a wrong CRC, so that mutated headers and
    // data reach the row paths instead of stopping at the checksum.
    png_set_crc_action(s.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif

    THeader h;
    h.nativeRequested = params.IsNativePixelFormat;
    if (!PngProtectedCall(s.png, s.info, ReadHeaderBody, &h)) {
      libraryFailure("header");
      return;
    }
    FillParams(h, params);
    if (preview) return;

    TPxPixelFormat format = px24RGB;
    TRowMode mode = rmDirect;
    size_t expectedRowBytes = 0;
    const size_t width = h.width;
    if (h.depth == 1 && h.colorType != PNG_COLOR_TYPE_PALETTE) {
      format = px1g;
      expectedRowBytes = (width + 7) / 8;
    } else if (h.native) {
      format = h.colorType == PNG_COLOR_TYPE_PALETTE ? px8p : h.depth == 16 ? px16g : px8g;
      expectedRowBytes = width * size_t(h.depth / 8);
    } else if (h.depth == 1) {
      mode = rmPalette1;
      expectedRowBytes = (width + 7) / 8;
    } else if (h.channels == 4 && h.outDepth == 8) {
      mode = rmWithAlpha;
      expectedRowBytes = width * 4;
    } else if (h.channels == 3 && h.outDepth == 8) {
      expectedRowBytes = width * 3;
    }
    if (expectedRowBytes == 0 || h.rowBytes != expectedRowBytes || !ImageSizeAcceptable(h.width, h.height) ||
        !PlausibleForStream(stream, h) || !bitmap.Allocate(int(h.width), int(h.height), format)) {
      const std::string size = std::to_string(h.width) + " x " + std::to_string(h.height);
      if (expectedRowBytes == 0 || h.rowBytes != expectedRowBytes)
        progress.Fail(iosUnsupported, "PNG colour type " + std::to_string(h.colorType) + " at depth " +
                                          std::to_string(h.depth) + " is not supported");
      else if (!ImageSizeAcceptable(h.width, h.height))
        progress.Fail(iosCorrupt, "PNG size " + size + " is not allowed");
      else if (!PlausibleForStream(stream, h))
        progress.Fail(iosTruncated, "PNG declares " + size + " pixels; " +
                                        std::to_string(stream.Size() - stream.Position()) + " bytes are left");
      else
        progress.Fail(iosTooLarge, "PNG image of " + size + " pixels cannot be allocated");
      return;
    }
    if (format == px8p) {
      bitmap.SetPaletteUsed(1 << h.depth);
      for (int i = 0; i < params.fColorMapCount && size_t(i) < params.fColorMap.size(); ++i)
        bitmap.SetPaletteColor(i, params.fColorMap[size_t(i)]);
    }
    const auto expander = TPngRowExpander::For(h.pixels);
    const bool direct = format == px24RGB && mode != rmPalette1 && h.interlace == PNG_INTERLACE_NONE && expander &&
                        expander->HasAlpha() == (mode == rmWithAlpha) && AtFirstImageData(stream);
    if (direct)
      ReadRowsDirect(stream, h, *expander, bitmap, progress);
    else if (!ReadRows(s.png, s.info, h, mode, bitmap, params, progress))
      libraryFailure("image data");
  } catch (...) {
    // Failed allocations and any other exception end the reading the same
    // way as a library error.
    progress.Fail(iosTooLarge, "PNG image does not fit in memory");
  }
}

bool TestPNGStream(TStream& stream) {
  png_byte signature[8] = {};
  const int64_t got = stream.Read(signature, 8);
  if (got > 0) stream.Seek(-got, soCurrent);
  return got >= 4 && png_sig_cmp(signature, 0, 4) == 0;
}

}  // namespace glassmere
