// JPEG 2000 writer: the image's samples go to OpenJPEG as components, the
// record's options become its coding parameters, and its output comes to
// our stream.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/endian.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/jpeg2000/jpeg2000_library.h"

namespace glassmere {

namespace {

using namespace j2k;

// ---- output stream adapter --------------------------------------------------

// OpenJPEG writes from the stream position at entry (`base`) on. The JP2
// writer seeks back to fill in box lengths.
struct TStreamSink {
  TStream* stream;
  int64_t base;
  bool shortWrite = false;
};

OPJ_SIZE_T WriteCallback(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* sink = static_cast<TStreamSink*>(user);
  if (sink->shortWrite || !sink->stream->WriteExact(buffer, int64_t(count))) {
    sink->shortWrite = true;
    return OPJ_SIZE_T(-1);
  }
  return count;
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T count, void* user) {
  auto* sink = static_cast<TStreamSink*>(user);
  const int64_t pos = sink->stream->Position();
  if (pos + count < sink->base) return OPJ_OFF_T(-1);
  sink->stream->SetPosition(pos + count);
  return count;
}

OPJ_BOOL SeekCallback(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<TStreamSink*>(user);
  if (offset < 0) return OPJ_FALSE;
  sink->stream->SetPosition(sink->base + offset);
  return OPJ_TRUE;
}

// ---- what goes into the file ----------------------------------------------------

// The image in a pixel format the components are taken from directly:
// px1g, px8g, px16g, px24RGB or px48RGB.
struct TSource {
  std::optional<TPxBitmap> converted;
  const TPxBitmap* image = nullptr;
  const TPxBitmap* alpha = nullptr;
  int colourComponents = 0;
  int precision = 8;
};

bool IsGray(TPxPixelFormat f) { return f == px1g || f == px8g || f == px16g; }

// A bilevel image with alpha goes as 8-bit gray, so that its alpha keeps
// its 256 levels (components share one precision here).
TPxPixelFormat TargetFormat(TPxPixelFormat f, TIOJ2000ColorSpace space, bool alpha) {
  const bool wide = f == px16g || f == px48RGB;
  if (f == px1g) return alpha ? px8g : px1g;
  if (space == ioJ2000_GRAYLEV) return wide ? px16g : px8g;
  if (IsGray(f) || f == px24RGB || f == px48RGB) return f;
  return px24RGB;
}

// Takes the bitmap as it is, or a copy converted to the format the record's
// colour space asks for.
void PrepareSource(const TPxBitmap& bitmap, TIOJ2000ColorSpace space, TSource& s) {
  const TPxPixelFormat target = TargetFormat(bitmap.PixelFormat(), space, bitmap.HasAlphaChannel());
  s.image = &bitmap;
  if (target != bitmap.PixelFormat()) {
    s.converted.emplace();
    s.converted->AssignImage(bitmap);
    s.converted->SetPixelFormat(target);
    s.image = &*s.converted;
  }
  s.alpha = bitmap.AlphaChannelIfAny();
  s.colourComponents = IsGray(target) ? 1 : 3;
  s.precision = target == px1g ? 1 : target == px16g || target == px48RGB ? 16 : 8;
}

// Copies the samples into the components, alpha last (widened by 257 for
// 16-bit images).
void FillComponents(const TSource& s, opj_image_t& image) {
  const TPxBitmap& b = *s.image;
  const int w = b.Width();
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    const size_t at = size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x) {
      OPJ_INT32 v[3] = {};
      switch (b.PixelFormat()) {
        case px1g: v[0] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
        case px8g: v[0] = row[x]; break;
        case px16g: v[0] = LoadLE16(row + 2 * x); break;
        case px48RGB:
          for (int c = 0; c < 3; ++c) v[c] = LoadLE16(row + 6 * x + 2 * c);
          break;
        default:
          v[0] = row[3 * x + 2];
          v[1] = row[3 * x + 1];
          v[2] = row[3 * x];
          break;
      }
      for (int c = 0; c < s.colourComponents; ++c) image.comps[c].data[at + size_t(x)] = v[c];
    }
    if (s.alpha != nullptr) {
      const uint8_t* a = s.alpha->ScanLine(y);
      OPJ_INT32* out = image.comps[s.colourComponents].data + at;
      for (int x = 0; x < w; ++x)
        out[x] = s.precision == 16 ? a[x] * 257 : a[x];
    }
  }
}

std::unique_ptr<opj_image_t, TImageDeleter> MakeImage(const TSource& s) {
  const int count = s.colourComponents + (s.alpha != nullptr ? 1 : 0);
  std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(count));
  for (opj_image_cmptparm_t& p : parms) {
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = OPJ_UINT32(s.image->Width());
    p.h = OPJ_UINT32(s.image->Height());
    p.prec = OPJ_UINT32(s.precision);
    p.sgnd = 0;
  }
  std::unique_ptr<opj_image_t, TImageDeleter> image(
      opj_image_create(OPJ_UINT32(count), parms.data(), s.colourComponents == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!image) return image;
  image->x0 = image->y0 = 0;
  image->x1 = OPJ_UINT32(s.image->Width());
  image->y1 = OPJ_UINT32(s.image->Height());
  // The opacity channel: OpenJPEG writes a channel definition box for it
  // into a JP2 file.
  if (s.alpha != nullptr) image->comps[count - 1].alpha = 1;
  FillComponents(s, *image);
  return image;
}

// Quality layers and progression from the record. fJ2000_Rate is the part
// of the uncompressed size kept (compression ratio 1 / rate); 1 or more is
// lossless, with the reversible wavelet. Scalable by rate: three quality
// layers (a quarter, half and all of the rate) in layer-first order; by
// resolution: one layer, resolution-first.
void SetCoding(const TIOParamsVals& params, const TSource& s, opj_cparameters_t& cp) {
  opj_set_default_encoder_parameters(&cp);
  const bool lossless = params.fJ2000_Rate >= 1.0;
  const double ratio = lossless ? 1.0 : 1.0 / params.fJ2000_Rate;
  cp.irreversible = lossless ? 0 : 1;
  cp.cp_disto_alloc = 1;
  if (params.fJ2000_ScalableBy == ioJ2000_Rate) {
    cp.prog_order = OPJ_LRCP;
    cp.tcp_numlayers = 3;
    cp.tcp_rates[0] = float(4 * ratio);
    cp.tcp_rates[1] = float(2 * ratio);
    cp.tcp_rates[2] = lossless ? 0.0f : float(ratio);  // 0: everything, lossless
  } else {
    cp.prog_order = OPJ_RPCL;
    cp.tcp_numlayers = 1;
    cp.tcp_rates[0] = lossless ? 0.0f : float(ratio);
  }
  // Colour in YCbCr: the component transform (reversible with the 5/3
  // wavelet, irreversible with the 9/7); RGB: the components as they are.
  cp.tcp_mct = s.colourComponents == 3 && params.fJ2000_ColorSpace == ioJ2000_YCbCr ? 1 : 0;
  // Each resolution level halves the image; the smallest side must keep a
  // pixel at the coarsest one.
  const int side = std::min(s.image->Width(), s.image->Height());
  int levels = 1;
  while (levels < 6 && (side >> levels) >= 1) ++levels;
  cp.numresolution = levels;
}

void WriteJ2000Impl(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, bool jp2,
                    TProgressRec& progress) {
  const char* name = jp2 ? "JPEG 2000 (JP2)" : "JPEG 2000 code stream";
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Fail(iosNoWriter, std::string(name) + " writer: the image is empty");
    return;
  }
  if (!(params.fJ2000_Rate > 0)) {
    progress.Fail(iosNoWriter, std::string(name) + " writer: rate " + std::to_string(params.fJ2000_Rate) +
                                   " is not above 0 (1 is lossless)");
    return;
  }
  TSource source;
  PrepareSource(bitmap, params.fJ2000_ColorSpace, source);
  if (source.image->IsEmpty()) {
    progress.Fail(iosTooLarge, std::string(name) + " writer: no memory for the converted image");
    return;
  }
  auto image = MakeImage(source);
  opj_cparameters_t cp;
  SetCoding(params, source, cp);
  std::unique_ptr<opj_codec_t, TCodecDeleter> codec(opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  std::unique_ptr<opj_stream_t, TStreamDeleter> out(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  if (!image || !codec || !out) {
    progress.Fail(iosTooLarge, std::string(name) + " writer: out of memory");
    return;
  }
  std::string error;
  SetMessageHandlers(codec.get(), &error);
  TStreamSink sink{&stream, stream.Position()};
  opj_stream_set_write_function(out.get(), WriteCallback);
  opj_stream_set_skip_function(out.get(), SkipCallback);
  opj_stream_set_seek_function(out.get(), SeekCallback);
  opj_stream_set_user_data(out.get(), &sink, nullptr);
  progress.Report(10);
  const bool ok = opj_setup_encoder(codec.get(), &cp, image.get()) &&
                  opj_start_compress(codec.get(), image.get(), out.get()) && opj_encode(codec.get(), out.get()) &&
                  opj_end_compress(codec.get(), out.get());
  if (sink.shortWrite) {
    progress.Fail(iosIOError, std::string(name) + " writer: short write");
  } else if (!ok || !error.empty()) {
    progress.Fail(iosNoWriter, std::string(name) + " encoder refused the image: " +
                                   (error.empty() ? std::string("no reason given") : error));
  } else {
    progress.Report(100);
  }
}

}  // namespace

void WriteJ2000Stream(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, bool jp2,
                      TProgressRec& progress) {
  try {
    WriteJ2000Impl(stream, bitmap, params, jp2, progress);
  } catch (const std::bad_alloc&) {
    progress.Fail(iosTooLarge, "JPEG 2000 writer: out of memory");
  }
}

}  // namespace glassmere
