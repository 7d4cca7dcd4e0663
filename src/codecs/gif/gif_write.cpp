// GIF writer: one frame with a global colour table, a graphic control
// extension and a comment extension.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/row_bands.h"
#include "codecs/gif/gif.h"
#include "codecs/lzw/gif_lzw.h"
#include "codecs/quant/quantizer.h"

namespace glassmere {

namespace {

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};
// Below about a megapixel a thread costs more than it saves.
constexpr int64_t kPixelsPerBand = int64_t(1) << 20;
// Bands handed from the mapping threads to the LZW coder: small enough that
// the coder starts early, large enough that handing them over costs little.
constexpr int64_t kPixelsPerPipelineBand = int64_t(1) << 18;

// Writes through to the stream; a short write sets Aborting and writing goes
// on, as every write of the file does.
class TGIFWriter {
 public:
  TGIFWriter(TStream& s, TProgressRec& progress) : s_(s), progress_(progress) {}
  void Bytes(const void* data, size_t n) {
    if (n > 0 && s_.Write(data, int64_t(n)) != int64_t(n)) progress_.Abort();
  }
  void Byte(uint8_t b) { Bytes(&b, 1); }
  void Word(int v) {
    const uint8_t w[2] = {uint8_t(v), uint8_t(v >> 8)};
    Bytes(w, 2);
  }

 private:
  TStream& s_;
  TProgressRec& progress_;
};

int AlphaAt(const TPxBitmap* alpha, int x, int y) { return alpha != nullptr ? alpha->ScanLine(y)[x] : 255; }

// The index buffer and palette of the image, one byte per pixel.
struct TIndexedImage {
  std::vector<uint8_t> indexes;
  TRGB palette[256] = {};  // entries nothing fills stay black
  int background = 0;
  int transparent = 0;
};

// A px1g working image: index = bit (leftmost pixel in the top bit).
void Unpack1g(const TPxBitmap& work, const TPxBitmap* alpha, int transparent, TIndexedImage& out) {
  const int width = work.Width();
  for (int y = 0; y < work.Height(); ++y) {
    const uint8_t* src = work.ScanLine(y);
    uint8_t* dst = out.indexes.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
      if (AlphaAt(alpha, x, y) < 255) dst[x] = uint8_t(transparent);
    }
  }
}

// The index of a colour in the quantizer's palette, or the nearest entry
// when the quantizer has none for it.
int QuantizedIndex(TColorIndexCache& q, const TRGB* palette, int count, TRGB color) {
  const int i = q(color);
  return i >= 0 && i < count ? i : NearestPaletteEntry(palette, count, color);
}

// Maps a px24RGB working image to the indexes of a quantizer's palette.
// Pixels with alpha below 255 take the transparent entry: only the opaque
// colours need entries, so 255 of them and the transparent one are kept
// exactly.
class TRGBIndexer {
 public:
  TRGBIndexer(const TPxBitmap& work, const TPxBitmap* alpha, int colors, TIOParamsVals& params, TIndexedImage& out)
      : work_(work), alpha_(alpha), colors_(colors), out_(out),
        quantizer_(work, std::span<TRGB>(out.palette, 256), colors, AlphaRows(alpha)) {
    TColorIndexCache q(quantizer_);
    out.background = QuantizedIndex(q, out.palette, colors, params.fGIF_Background);
    if (alpha == nullptr) out.transparent = QuantizedIndex(q, out.palette, colors, params.fGIF_TranspColor);
  }

  // Rows y1 .. y2 - 1, with the cache of the calling thread.
  void MapRows(TColorIndexCache& q, int y1, int y2) const {
    const int width = work_.Width();
    if (width <= 0) return;
    TRGB last;
    std::memcpy(&last, work_.ScanLine(y1), 3);
    int lastIndex = QuantizedIndex(q, out_.palette, colors_, last);
    for (int y = y1; y < y2; ++y) {
      const uint8_t* src = work_.ScanLine(y);
      const uint8_t* a = alpha_ != nullptr ? alpha_->ScanLine(y) : nullptr;
      uint8_t* dst = out_.indexes.data() + size_t(y) * size_t(width);
      for (int x = 0; x < width; ++x) {
        if (a != nullptr && a[x] < 255) {
          dst[x] = uint8_t(out_.transparent);
          continue;
        }
        TRGB c;
        std::memcpy(&c, src + size_t(x) * 3, 3);
        if (!(c == last)) {
          last = c;
          lastIndex = QuantizedIndex(q, out_.palette, colors_, c);
        }
        dst[x] = uint8_t(lastIndex);
      }
    }
  }

  // Every row, bands of rows side by side, each with its own cache.
  void MapAll() const {
    ForEachRowBand(work_.Height(), Pixels(), kPixelsPerBand, [&](int, int y1, int y2) {
      TColorIndexCache q(quantizer_);
      MapRows(q, y1, y2);
    });
  }

  // Maps bands of rows on worker threads while the LZW coder takes the bands
  // already mapped, in order, on this thread: the same bytes as MapAll and
  // one EncodeGIFLZW call over the whole buffer.
  void MapAndEncode(TStream& stream, int bits) const {
    const int width = work_.Width();
    std::vector<std::unique_ptr<TColorIndexCache>> caches(std::max(1u, std::thread::hardware_concurrency()));
    TGIFLZWRowEncoder encoder(stream, bits, width);
    const int bandRows = int(std::max<int64_t>(1, kPixelsPerPipelineBand / std::max(width, 1)));
    ForEachRowBandInOrder(
        work_.Height(), bandRows,
        [&](int worker, int y1, int y2) {
          std::unique_ptr<TColorIndexCache>& q = caches[size_t(worker)];
          if (!q) q = std::make_unique<TColorIndexCache>(quantizer_);
          MapRows(*q, y1, y2);
        },
        [&](int y1, int y2) { encoder.AddRows(out_.indexes.data() + size_t(y1) * size_t(width), y2 - y1); });
    encoder.Finish();
  }

  int64_t Pixels() const { return int64_t(work_.Width()) * work_.Height(); }

 private:
  static TAlphaRows AlphaRows(const TPxBitmap* alpha) {
    if (alpha == nullptr) return {};
    return [alpha](int y) { return alpha->ScanLine(y); };
  }

  const TPxBitmap& work_;
  const TPxBitmap* alpha_;
  int colors_;
  TIndexedImage& out_;
  const TPxQuantizer quantizer_;
};

// A px8p image whose indexes all lie below `colors`: the indexes as they are.
bool Index8p(const TPxBitmap& work, const TPxBitmap* alpha, int colors, TIndexedImage& out) {
  const int width = work.Width();
  for (int y = 0; y < work.Height(); ++y) {
    const uint8_t* src = work.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      if (src[x] >= colors && AlphaAt(alpha, x, y) == 255) return false;
    }
  }
  for (int i = 0; i < colors; ++i) out.palette[i] = work.PaletteColor(i);
  for (int y = 0; y < work.Height(); ++y) {
    const uint8_t* src = work.ScanLine(y);
    uint8_t* dst = out.indexes.data() + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) dst[x] = AlphaAt(alpha, x, y) < 255 ? uint8_t(out.transparent) : src[x];
  }
  return true;
}

std::string Signature(const std::string& version) {
  if (version.size() >= 6 && version.compare(0, 3, "GIF") == 0) return version.substr(0, 6);
  return "GIF89a";
}

}  // namespace

int NearestPaletteEntry(const TRGB* palette, int count, TRGB color) {
  int best = 0, bestDistance = 1000;
  for (int i = 0; i < count; ++i) {
    const int d = std::abs(palette[i].r - color.r) + std::abs(palette[i].g - color.g) +
                  std::abs(palette[i].b - color.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

std::optional<TTwoColorImage> ConvertTwoColorsTo1g(const TPxBitmap& source) {
  if (source.IsEmpty()) return std::nullopt;
  TTwoColorImage result;
  if (!result.image.Allocate(source.Width(), source.Height(), px1g)) return std::nullopt;
  const TRGB first = source.GetPixelRGB(0, 0);
  TRGB second{};
  bool haveSecond = false;
  for (int y = 0; y < source.Height(); ++y) {
    uint8_t* row = result.image.ScanLine(y);
    std::memset(row, 0, size_t(result.image.RowLen()));
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB c = source.GetPixelRGB(x, y);
      if (c == first) continue;
      if (!haveSecond) {
        second = c;
        haveSecond = true;
      } else if (!(c == second)) {
        return std::nullopt;
      }
      row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  if (!haveSecond) return std::nullopt;
  const TGrayWeights& w = GrayWeights();
  auto gray = [&](TRGB c) { return (c.r * w.red + c.g * w.green + c.b * w.blue + 50) / 100; };
  result.colors[0] = first;
  result.colors[1] = second;
  if (gray(second) < gray(first)) {
    for (int y = 0; y < result.image.Height(); ++y) {
      uint8_t* row = result.image.ScanLine(y);
      for (int i = 0; i < result.image.RowLen(); ++i) row[i] = uint8_t(~row[i]);
    }
    std::swap(result.colors[0], result.colors[1]);
  }
  return result;
}

void WriteGIF(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  progress.Report(0);
  if (progress.IsAborting()) return;
  const int width = bitmap.Width(), height = bitmap.Height();
  if (bitmap.IsEmpty() || width > 65535 || height > 65535) {
    progress.Abort();
    return;
  }
  const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  const bool hasAlpha = alpha != nullptr;

  // The working image: the bitmap itself, or a converted copy.
  int bits = std::clamp(params.fBitsPerSample, 1, 8);
  TPxBitmap converted;
  const TPxBitmap* work = &bitmap;
  TIndexedImage out;
  std::optional<TRGBIndexer> indexer;  // for a px24RGB working image
  bool oneBit = false;
  if (bits == 1) {
    oneBit = true;
    out.palette[0] = kBlack;
    out.palette[1] = kWhite;
    if (bitmap.PixelFormat() != px1g) {
      if (auto two = ConvertTwoColorsTo1g(bitmap)) {
        two->image.SwitchTo(converted);
        out.palette[0] = two->colors[0];
        out.palette[1] = two->colors[1];
      } else {
        converted.AssignImage(bitmap);
        converted.SetPixelFormat(px1g);
      }
      work = &converted;
    }
    // Transparent pixels need an entry of their own beside the two colours.
    if (hasAlpha) bits = 2;
  } else if (bitmap.PixelFormat() != px8p && bitmap.PixelFormat() != px24RGB) {
    converted.AssignImage(bitmap);
    converted.SetPixelFormat(px24RGB);
    work = &converted;
  }
  if (work->IsEmpty()) {
    progress.Abort();
    return;
  }

  int colors = 1 << bits;
  if (hasAlpha) {
    --colors;
    params.fGIF_FlagTranspColor = true;
    out.transparent = colors;
  }
  try {
    out.indexes.resize(size_t(width) * size_t(height));
  } catch (const std::bad_alloc&) {
    progress.Abort();
    return;
  }
  if (oneBit) {
    Unpack1g(*work, alpha, out.transparent, out);
  } else if (work->PixelFormat() == px8p && Index8p(*work, alpha, colors, out)) {
    // indexes taken as they are
  } else {
    if (work->PixelFormat() == px8p) {
      // Indexes beyond the colours available: reduce the colours instead.
      converted.AssignImage(*work);
      converted.SetPixelFormat(px24RGB);
      work = &converted;
    }
    indexer.emplace(*work, alpha, colors, params, out);
  }
  if (work->PixelFormat() != px24RGB) {
    out.background = NearestPaletteEntry(out.palette, colors, params.fGIF_Background);
    if (!hasAlpha) out.transparent = NearestPaletteEntry(out.palette, colors, params.fGIF_TranspColor);
  }
  // The built-in coder takes a large image band by band while the later
  // bands are still being mapped; any other coder gets the whole buffer.
  const TGIFLZWCompFunc encode =
      params.fGIF_LZWCompFunc != nullptr ? params.fGIF_LZWCompFunc : DefaultGIFLZWCompFunc();
  const bool mapWhileEncoding =
      indexer && encode == &EncodeGIFLZW && !params.fGIF_Interlaced && indexer->Pixels() >= kPixelsPerBand;
  if (indexer && !mapWhileEncoding) {
    indexer->MapAll();
    indexer.reset();
  }
  if (!indexer) converted.FreeImage();
  progress.Report(30);
  if (progress.IsAborting()) return;

  TGIFWriter w(stream, progress);
  const std::string signature = Signature(params.fGIF_Version);
  w.Bytes(signature.data(), 6);
  w.Word(width);
  w.Word(height);
  w.Byte(uint8_t(0x80 + (bits - 1) * 16 + (bits - 1)));
  w.Byte(uint8_t(out.background));
  w.Byte(0);
  uint8_t table[768];
  const int entries = hasAlpha ? colors + 1 : colors;
  for (int i = 0; i < entries; ++i) {
    table[i * 3] = out.palette[i].r;
    table[i * 3 + 1] = out.palette[i].g;
    table[i * 3 + 2] = out.palette[i].b;
  }
  w.Bytes(table, size_t(entries) * 3);

  const uint8_t control[8] = {0x21,
                              0xF9,
                              4,
                              uint8_t((params.fGIF_FlagTranspColor ? 1 : 0) + (int(params.fGIF_Action) & 7) * 4),
                              uint8_t(params.fGIF_DelayTime),
                              uint8_t(params.fGIF_DelayTime >> 8),
                              uint8_t(out.transparent),
                              0};
  w.Bytes(control, 8);
  w.Byte(0x2C);
  w.Word(std::clamp(params.fGIF_XPos, 0, 65535));
  w.Word(std::clamp(params.fGIF_YPos, 0, 65535));
  w.Word(width);
  w.Word(height);
  w.Byte(params.fGIF_Interlaced ? 0x40 : 0);
  progress.Report(70);
  if (progress.IsAborting()) return;

  if (encode == nullptr) {
    progress.Abort();
    return;
  }
  if (mapWhileEncoding) {
    indexer->MapAndEncode(stream, bits);
    indexer.reset();
    converted.FreeImage();
  } else {
    encode(stream, height, width, params.fGIF_Interlaced, out.indexes.data(), bits);
  }
  out.indexes = {};

  // One sub-block per line; a line longer than 255 bytes takes several, and an
  // empty line (a length byte 0 would end the block) none. Without any text
  // the block is left out: a comment extension with no sub-block is valid,
  // but a widely used decoder library (giflib 5.2) refuses the whole file.
  const bool anyText = std::any_of(params.fGIF_Comments.begin(), params.fGIF_Comments.end(),
                                   [](const std::string& line) { return !line.empty(); });
  if (anyText) {
    w.Byte(0x21);
    w.Byte(0xFE);
    for (const std::string& line : params.fGIF_Comments) {
      for (size_t at = 0; at < line.size(); at += 255) {
        const size_t n = std::min<size_t>(255, line.size() - at);
        w.Byte(uint8_t(n));
        w.Bytes(line.data() + at, n);
      }
    }
    w.Byte(0);
  }
  w.Byte(0x3B);
  if (!progress.IsAborting()) progress.Report(100);
}

}  // namespace glassmere
