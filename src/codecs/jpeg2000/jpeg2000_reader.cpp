// JPEG 2000 reader: OpenJPEG decodes, this file feeds it our stream, refuses
// headers the file cannot back, and maps the decoded components to px24RGB
// or px1g.
#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/jpeg2000/jpeg2000_library.h"
#include "base/byte_reader.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {

// ---- content tests -----------------------------------------------------------

bool PeekStart(TStream& stream, uint8_t* out, int count) {
  const int64_t pos = stream.Position();
  const bool ok = stream.ReadExact(out, count);
  stream.SetPosition(pos);
  return ok;
}

// ---- YCbCr to RGB tables -------------------------------------------------------

struct TYCbCrTables {
  std::array<int, 256> CrToR{}, CbToB{}, CrToG{}, CbToG{};
};

// Built once from the luma weights held as 32-bit floats.
const TYCbCrTables& YCbCrTables() {
  static const TYCbCrTables tables = [] {
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float crToR = 2 - 2 * kr, cbToB = 2 - 2 * kb;
    const float crToG = kr * crToR / kg, cbToG = kb * cbToB / kg;
    TYCbCrTables t;
    for (int i = 0; i < 256; ++i) {
      const float c = float(i - 128);
      t.CrToR[i] = int(std::lround(crToR * c));
      t.CbToB[i] = int(std::lround(cbToB * c));
      t.CrToG[i] = -int(std::lround(crToG * c));
      t.CbToG[i] = -int(std::lround(cbToG * c));
    }
    return t;
  }();
  return tables;
}

uint8_t Clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// ---- header plausibility ---------------------------------------------------------

// Decoded samples granted to any file, and per byte of file beyond that.
// OpenJPEG holds 4 bytes per sample while decoding; a flat image compresses
// to almost nothing, so the grant per byte is generous.
constexpr uint64_t kFreeSamples = uint64_t(1) << 26;
constexpr uint64_t kSamplesPerByte = uint64_t(1) << 12;
// OpenJPEG keeps a coding-parameter record per tile and component from the
// header on; their product is held to this.
constexpr uint64_t kMaxTileComponents = uint64_t(1) << 18;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Finds the code stream: at the start for a code stream, inside the first
// top-level 'jp2c' box of a JP2 file. Offsets are relative to `base`.
bool FindCodeStream(TStream& stream, int64_t base, int64_t length, bool jp2, int64_t& at) {
  if (!jp2) {
    at = 0;
    return true;
  }
  int64_t pos = 0;
  while (pos + 8 <= length) {
    uint8_t head[16];
    stream.SetPosition(base + pos);
    if (!stream.ReadExact(head, 8)) return false;
    TByteReader r(std::span<const uint8_t>(head, 8));
    uint64_t boxLength = r.U32BE();
    const uint32_t type = r.U32BE();
    int64_t headLength = 8;
    if (boxLength == 1) {
      if (!stream.ReadExact(head + 8, 8)) return false;
      TByteReader x(std::span<const uint8_t>(head + 8, 8));
      boxLength = (uint64_t(x.U32BE()) << 32) | x.U32BE();
      headLength = 16;
    } else if (boxLength == 0) {
      boxLength = uint64_t(length - pos);
    }
    if (type == 0x6A703263) {  // 'jp2c'
      at = pos + headLength;
      return true;
    }
    // Each box moves strictly forward, so the walk ends.
    if (boxLength < uint64_t(headLength) || boxLength > uint64_t(length - pos)) return false;
    pos += int64_t(boxLength);
  }
  return false;
}

// Reads the image and tile size marker and refuses a header whose image the
// file could not plausibly hold, before OpenJPEG allocates anything for it.
bool HeaderPlausible(TStream& stream, int64_t base, int64_t length, bool jp2) {
  int64_t at = 0;
  if (!FindCodeStream(stream, base, length, jp2, at)) return false;
  constexpr int kFixed = 2 + 2 + 38;  // SOC, SIZ marker, fixed SIZ fields
  std::vector<uint8_t> siz(kFixed);
  stream.SetPosition(base + at);
  if (!stream.ReadExact(siz.data(), kFixed)) return false;
  TByteReader r(siz);
  if (r.U16BE() != 0xFF4F || r.U16BE() != 0xFF51) return false;
  const uint32_t lsiz = r.U16BE();
  r.U16BE();  // capabilities
  const uint64_t xsiz = r.U32BE(), ysiz = r.U32BE(), xo = r.U32BE(), yo = r.U32BE();
  const uint64_t xt = r.U32BE(), yt = r.U32BE(), xto = r.U32BE(), yto = r.U32BE();
  const uint32_t csiz = r.U16BE();
  if (csiz < 1 || csiz > 16384 || lsiz != 38 + 3 * csiz) return false;
  if (xsiz <= xo || ysiz <= yo || !ImageSizeAcceptable(int64_t(xsiz - xo), int64_t(ysiz - yo))) return false;
  if (xt == 0 || yt == 0 || xto > xo || yto > yo || xto + xt <= xo || yto + yt <= yo) return false;
  const uint64_t tiles = CeilDiv(xsiz - xto, xt) * CeilDiv(ysiz - yto, yt);
  if (tiles > 65535 || tiles * csiz > kMaxTileComponents) return false;

  std::vector<uint8_t> comps(size_t(csiz) * 3);
  if (!stream.ReadExact(comps.data(), int64_t(comps.size()))) return false;
  uint64_t samples = 0;
  for (uint32_t c = 0; c < csiz; ++c) {
    const uint64_t dx = comps[c * 3 + 1], dy = comps[c * 3 + 2];
    if (dx == 0 || dy == 0) return false;
    samples += (CeilDiv(xsiz, dx) - CeilDiv(xo, dx)) * (CeilDiv(ysiz, dy) - CeilDiv(yo, dy));
  }
  const uint64_t backed = std::max(kFreeSamples, uint64_t(length) * kSamplesPerByte);
  return samples <= std::min(kMaxImagePixels, backed);
}

// ---- stream adapter ---------------------------------------------------------------

// OpenJPEG sees the program stream from `base` on, `length` bytes long.
struct TStreamSource {
  TStream* stream;
  int64_t base;
  int64_t length;
};

OPJ_SIZE_T ReadCallback(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* src = static_cast<TStreamSource*>(user);
  const int64_t got = src->stream->Read(buffer, int64_t(std::min<OPJ_SIZE_T>(count, INT64_MAX)));
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T count, void* user) {
  auto* src = static_cast<TStreamSource*>(user);
  const int64_t pos = src->stream->Position() - src->base;
  int64_t target = 0;
  const bool inside = !__builtin_add_overflow(pos, count, &target) && target >= 0 && target <= src->length;
  src->stream->SetPosition(src->base + (inside ? target : (count < 0 ? 0 : src->length)));
  return inside ? count : OPJ_OFF_T(-1);
}

OPJ_BOOL SeekCallback(OPJ_OFF_T offset, void* user) {
  auto* src = static_cast<TStreamSource*>(user);
  if (offset < 0 || offset > src->length) return OPJ_FALSE;
  src->stream->SetPosition(src->base + offset);
  return OPJ_TRUE;
}

using namespace j2k;

// ---- colour space and components ------------------------------------------------------

enum class TJ2kSpace : uint8_t { Gray, RGB, YCbCr, Other };

// The colour space an ICC profile's header names (bytes 16..19).
TJ2kSpace SpaceOfProfile(const opj_image_t& image) {
  if (image.icc_profile_buf == nullptr || image.icc_profile_len < 20) return TJ2kSpace::Other;
  const uint8_t* sig = image.icc_profile_buf + 16;
  if (std::memcmp(sig, "GRAY", 4) == 0) return TJ2kSpace::Gray;
  if (std::memcmp(sig, "RGB ", 4) == 0) return TJ2kSpace::RGB;
  if (std::memcmp(sig, "YCbr", 4) == 0) return TJ2kSpace::YCbCr;
  return TJ2kSpace::Other;
}

bool Subsampled(const opj_image_comp_t& c) { return c.dx > 1 || c.dy > 1; }

TJ2kSpace SpaceOf(const opj_image_t& image, const std::vector<int>& colour) {
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: return TJ2kSpace::Gray;
    case OPJ_CLRSPC_SRGB: return TJ2kSpace::RGB;
    case OPJ_CLRSPC_SYCC: return TJ2kSpace::YCbCr;
    case OPJ_CLRSPC_UNKNOWN: return SpaceOfProfile(image);
    case OPJ_CLRSPC_UNSPECIFIED:
      if (colour.size() < 3) return TJ2kSpace::Gray;
      // Chroma sampled more coarsely than luma only makes sense for YCbCr.
      return !Subsampled(image.comps[colour[0]]) && Subsampled(image.comps[colour[1]]) ? TJ2kSpace::YCbCr
                                                                                        : TJ2kSpace::RGB;
    default: return TJ2kSpace::Other;
  }
}

// How one component's samples reach the image: where each image column and
// row falls in the component, and how a sample becomes a byte.
class TComponentMap {
 public:
  // False when the component's geometry or precision cannot be used.
  bool Init(const opj_image_t& image, const opj_image_comp_t& comp) {
    if (comp.dx == 0 || comp.dy == 0 || comp.w == 0 || comp.h == 0 || comp.prec < 1 || comp.prec > 32) return false;
    data_ = comp.data;
    if (data_ == nullptr) return false;
    shift_ = 32 - comp.prec;
    offset_ = comp.sgnd ? uint32_t(1) << (comp.prec - 1) : 0;
    width_ = comp.w;
    cols_ = Axis(image.x0, image.x1, comp.dx, comp.x0, comp.w);
    rows_ = Axis(image.y0, image.y1, comp.dy, comp.y0, comp.h);
    return true;
  }

  const OPJ_INT32* Row(int y) const { return data_ + size_t(rows_[y]) * width_; }
  uint8_t Value(const OPJ_INT32* row, int x) const {
    const uint32_t s = uint32_t(row[cols_[x]]) + offset_;
    return uint8_t((uint64_t(s) << shift_ >> 24) & 0xFF);
  }

 private:
  // Index of the component sample for each image position along one axis: a
  // sample covers `step` positions of the reference grid; positions outside
  // the component use its first sample.
  static std::vector<uint32_t> Axis(uint32_t imageStart, uint32_t imageEnd, uint32_t step, uint32_t compStart,
                                    uint32_t compSize) {
    std::vector<uint32_t> map(imageEnd - imageStart);
    for (uint32_t i = 0; i < map.size(); ++i) {
      const uint64_t at = (uint64_t(imageStart) + i) / step;
      map[i] = at >= compStart && at - compStart < compSize ? uint32_t(at - compStart) : 0;
    }
    return map;
  }

  const OPJ_INT32* data_ = nullptr;
  size_t width_ = 0;
  unsigned shift_ = 0;
  uint32_t offset_ = 0;
  std::vector<uint32_t> cols_, rows_;
};

void WriteRows(TJ2kSpace space, const std::vector<TComponentMap>& maps, TPxBitmap& bitmap,
               TProgressRec& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const bool bilevel = bitmap.PixelFormat() == px1g;
  const TYCbCrTables& t = YCbCrTables();
  progress.per1 = 100.0 / height;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = bitmap.ScanLine(y);
    if (maps.size() == 1) {
      const OPJ_INT32* g = maps[0].Row(y);
      for (int x = 0; x < width; ++x) {
        const uint8_t v = maps[0].Value(g, x);
        if (bilevel) {
          if (v != 0) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
          out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;
        }
      }
    } else {
      const OPJ_INT32 *c0 = maps[0].Row(y), *c1 = maps[1].Row(y), *c2 = maps[2].Row(y);
      for (int x = 0; x < width; ++x) {
        const uint8_t a = maps[0].Value(c0, x), b = maps[1].Value(c1, x), c = maps[2].Value(c2, x);
        uint8_t* px = out + x * 3;
        if (space == TJ2kSpace::YCbCr) {  // a = Y, b = Cb, c = Cr
          px[0] = Clamp255(a + t.CbToB[b]);
          px[1] = Clamp255(a + t.CbToG[b] + t.CrToG[c]);
          px[2] = Clamp255(a + t.CrToR[c]);
        } else {  // a = R, b = G, c = B
          px[0] = c, px[1] = b, px[2] = a;
        }
      }
    }
    progress.Report(int(y * progress.per1));
    if (progress.IsAborting()) break;
  }
}

// Code blocks are decoded on one thread per core (the pixels are the same);
// a library built without threads decodes on this one. Always true: one
// thread is no failure.
bool UseEveryCore(opj_codec_t* codec) {
  if (opj_has_thread_support()) opj_codec_set_threads(codec, int(std::max(1u, std::thread::hardware_concurrency())));
  return true;
}

}  // namespace

bool TestJP2Stream(TStream& stream) {
  uint8_t h[12];
  if (!PeekStart(stream, h, 12)) return false;
  TByteReader r(h);
  return r.U32BE() == 12 && r.U32BE() == 0x6A502020 && r.U32BE() == 0x0D0A870A;
}

bool TestJ2KStream(TStream& stream) {
  uint8_t h[4];
  if (!PeekStart(stream, h, 4)) return false;
  TByteReader r(h);
  return r.U16BE() == 0xFF4F && r.U16BE() == 0xFF51;
}

void ReadJ2000Stream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
                     TProgressRec& progress) {
  const bool preview = options.Preview;
  const bool jp2 = TestJP2Stream(stream);
  TStreamSource source{&stream, stream.Position(), 0};
  source.length = std::max<int64_t>(0, stream.Size() - source.base);
  if (!jp2 && !TestJ2KStream(stream)) {
    progress.Fail(iosCorrupt,
                  "JPEG 2000 signature not found in a stream of " + std::to_string(source.length) + " bytes");
    return;
  }
  if (!HeaderPlausible(stream, source.base, source.length, jp2)) {
    progress.Fail(iosCorrupt, "JPEG 2000 image header (SIZ) is missing or declares more than the " +
                                  std::to_string(source.length) + " bytes present can hold");
    return;
  }
  stream.SetPosition(source.base);

  std::string libraryError;
  std::unique_ptr<opj_codec_t, TCodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  std::unique_ptr<opj_stream_t, TStreamDeleter> in(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!codec || !in) {
    progress.Fail(iosTooLarge, "JPEG 2000 decoder could not be created");
    return;
  }
  SetMessageHandlers(codec.get(), &libraryError);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_stream_set_read_function(in.get(), ReadCallback);
  opj_stream_set_skip_function(in.get(), SkipCallback);
  opj_stream_set_seek_function(in.get(), SeekCallback);
  opj_stream_set_user_data(in.get(), &source, nullptr);
  opj_stream_set_user_data_length(in.get(), OPJ_UINT64(source.length));

  opj_image_t* header = nullptr;
  const bool headerRead = opj_setup_decoder(codec.get(), &parameters) && UseEveryCore(codec.get()) &&
                          opj_read_header(in.get(), codec.get(), &header);
  std::unique_ptr<opj_image_t, TImageDeleter> image(header);
  if (!headerRead || !libraryError.empty() || !image || image->comps == nullptr || image->x1 <= image->x0 ||
      image->y1 <= image->y0 || !ImageSizeAcceptable(int64_t(image->x1 - image->x0), int64_t(image->y1 - image->y0))) {
    if (!libraryError.empty() || !image)
      progress.Fail(iosCorrupt,
                    "JPEG 2000 header: " + (libraryError.empty() ? std::string("unreadable") : libraryError));
    else
      progress.Fail(iosCorrupt, "JPEG 2000 image area " + std::to_string(image->x0) + "," + std::to_string(image->y0) +
                                    " to " + std::to_string(image->x1) + "," + std::to_string(image->y1) +
                                    " is not allowed");
    return;
  }

  // OpenJPEG applies the JP2 colour space, palette and channel definitions
  // only while decoding; a parameters-only read decodes the top-left pixel.
  const int width = int(image->x1 - image->x0), height = int(image->y1 - image->y0);
  if (preview && !opj_set_decode_area(codec.get(), image.get(), OPJ_INT32(image->x0), OPJ_INT32(image->y0),
                                      OPJ_INT32(image->x0 + 1), OPJ_INT32(image->y0 + 1))) {
    progress.Fail(iosCorrupt,
                  "JPEG 2000: " + (libraryError.empty() ? std::string("decode area refused") : libraryError));
    return;
  }
  if (!opj_decode(codec.get(), in.get(), image.get()) || !opj_end_decompress(codec.get(), in.get()) ||
      !libraryError.empty() || image->comps == nullptr) {
    progress.Fail(iosCorrupt,
                  "JPEG 2000 data: " + (libraryError.empty() ? std::string("decoding failed") : libraryError));
    return;
  }

  // The colour components: every component not marked as opacity.
  std::vector<int> colour;
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
    if (image->comps[i].alpha == 0) colour.push_back(int(i));
  const TJ2kSpace space = colour.empty() ? TJ2kSpace::Other : SpaceOf(*image, colour);
  const size_t used = space == TJ2kSpace::Gray ? 1 : 3;
  if (space == TJ2kSpace::Other || colour.size() < used || image->comps[colour[0]].prec < 1 ||
      image->comps[colour[0]].prec > 32) {
    progress.Fail(iosUnsupported, "JPEG 2000 colour space " + std::to_string(int(image->color_space)) + " with " +
                                      std::to_string(colour.size()) + " colour components of " +
                                      std::to_string(colour.empty() ? 0 : image->comps[colour[0]].prec) +
                                      " bits is not supported");
    return;
  }
  colour.resize(used);

  params.SetImageCount(1);
  params.fBitsPerSample = int(image->comps[colour[0]].prec);
  params.fSamplesPerPixel = int(used);
  params.SetDpi(DefaultDpi(), DefaultDpi());
  params.FreeColorMap();
  params.fWidth = params.fOriginalWidth = width;
  params.fHeight = params.fOriginalHeight = height;
  if (preview) return;

  std::vector<TComponentMap> maps(used);
  for (size_t i = 0; i < used; ++i) {
    if (!maps[i].Init(*image, image->comps[colour[i]])) {
      progress.Fail(iosCorrupt, "JPEG 2000 component " + std::to_string(colour[i]) + " does not cover the " +
                                    std::to_string(width) + " x " + std::to_string(height) + " image");
      return;
    }
  }

  const bool bilevel = params.fBitsPerSample == 1 && used == 1;
  if (!bitmap.Allocate(width, height, bilevel ? px1g : px24RGB)) {
    progress.Fail(iosTooLarge, "JPEG 2000 image of " + std::to_string(width) + " x " + std::to_string(height) +
                                   " pixels cannot be allocated");
    return;
  }
  for (int y = 0; y < height; ++y) std::memset(bitmap.ScanLine(y), 0, size_t(bitmap.RowLen()));
  WriteRows(space, maps, bitmap, progress);
}

}  // namespace glassmere
