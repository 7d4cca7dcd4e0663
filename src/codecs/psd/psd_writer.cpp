// Writing Photoshop documents: one layer record per layer of the list, each
// with its transparency as the -1 channel, then a merged image without
// transparency. Every section is built in memory with its lengths filled in
// and then written in one piece, so the stream need not be seekable.
#include <algorithm>

#include "base/row_bands.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_private.h"
#include "image/resample.h"

namespace glassmere {

using namespace psd;

namespace {

class TBytes {
 public:
  std::vector<uint8_t> d;

  size_t Size() const { return d.size(); }
  void U8(uint8_t v) { d.push_back(v); }
  void U16(uint16_t v) {
    d.push_back(uint8_t(v >> 8));
    d.push_back(uint8_t(v));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v >> 16));
    U16(uint16_t(v));
  }
  void Tag(const char* four) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(four[i]));
  }
  void Append(const std::vector<uint8_t>& bytes) { d.insert(d.end(), bytes.begin(), bytes.end()); }
  void PutU16At(size_t pos, uint16_t v) {
    d[pos] = uint8_t(v >> 8);
    d[pos + 1] = uint8_t(v);
  }
  void PutU32At(size_t pos, uint32_t v) {
    PutU16At(pos, uint16_t(v >> 16));
    PutU16At(pos + 2, uint16_t(v));
  }
  // Fills the dword at `pos` with the number of bytes after it.
  void CloseLength(size_t pos) { PutU32At(pos, uint32_t(d.size() - pos - 4)); }
};

// Packed rows are made in bands of about this many bytes.
constexpr size_t kBandBytes = size_t(1) << 20;

struct TDocFormat {
  int mode = -1;
  int depth = 0;
  TPxPixelFormat format = pxnull;  // what every layer and the merged image are written from
};

TDocFormat DocFormatOf(TPxPixelFormat format) {
  switch (format) {
    case px1g: return {kBitmap, 1, px1g};
    case px8p: return {kIndexed, 8, px8p};
    case px8g: return {kGrayscale, 8, px8g};
    case px16g: return {kGrayscale, 16, px16g};
    case px24RGB: return {kRGB, 8, px24RGB};
    // The fourth byte of px32RGB is no colour: the document gets red, green
    // and blue only.
    case px32RGB: return {kRGB, 8, px24RGB};
    case px48RGB: return {kRGB, 16, px48RGB};
    case pxCMYK: return {kCMYK, 8, pxCMYK};
    case pxCIELab: return {kLab, 8, pxCIELab};
    default: return {};
  }
}

int ColourChannels(TPxPixelFormat format) { return format == px1g ? 1 : PixelFormatChannelCount(format); }

// One row of one channel as the file stores it (big-endian words at 16 bits).
// channel -1 is the alpha channel; for 16 bits each alpha byte b becomes b * 257.
void ChannelRow(const TPxBitmap& bmp, int channel, int depth, int y, std::vector<uint8_t>& row) {
  const size_t width = size_t(bmp.Width());
  if (channel == kTransparencyChannel || bmp.PixelFormat() == px8g) {
    const TPxBitmap* plane = channel == kTransparencyChannel ? bmp.AlphaChannelIfAny() : &bmp;
    const uint8_t* src = plane->ScanLine(y);
    if (depth != 16) {
      row.assign(src, src + width);
      return;
    }
    row.resize(width * 2);
    for (size_t x = 0; x < width; ++x) row[2 * x] = row[2 * x + 1] = src[x];
    return;
  }
  const uint8_t* src = bmp.ScanLine(y);
  switch (bmp.PixelFormat()) {
    case px1g: {
      const size_t bytes = (width + 7) / 8;
      row.resize(bytes);
      for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(~src[i]);
      if (width % 8) row.back() &= uint8_t(0xFF00 >> (width % 8));  // padding bits stay 0
      return;
    }
    case px16g:
    case px48RGB: {
      const size_t step = bmp.PixelFormat() == px16g ? 1 : 3;
      row.resize(width * 2);
      for (size_t x = 0; x < width; ++x) {
        const uint8_t* w = src + (x * step + size_t(channel)) * 2;
        row[2 * x] = w[1];
        row[2 * x + 1] = w[0];
      }
      return;
    }
    default: {
      const size_t step = size_t(bmp.BitCount() / 8);
      const size_t offset = size_t(bmp.PixelFormat() == px24RGB ? 2 - channel : channel);
      const uint8_t bias = (bmp.PixelFormat() == pxCIELab && channel > 0) ? 128 : 0;
      row.resize(width);
      for (size_t x = 0; x < width; ++x) row[x] = uint8_t(src[x * step + offset] + bias);
      return;
    }
  }
}

// Compression word 1, the row-size table and the PackBits rows of the given
// channels, all rows of the first channel first. Bands of rows are packed on
// worker threads and joined in order.
void WriteChannels(TBytes& out, const TPxBitmap& bmp, const std::vector<int>& channels, int depth,
                   bool writeCompression, TProgressRec* progress) {
  if (writeCompression) out.U16(1);
  const int height = bmp.Height();
  const int rows = height * int(channels.size());  // height and channel count are both small
  const size_t rowBytes = (size_t(bmp.Width()) * size_t(depth) + 7) / 8;
  const size_t table = out.Size();
  // Room for the table and the longest packing (a header byte per 128
  // bytes), so that the buffer is never copied to grow.
  out.d.reserve(table + size_t(rows) * (2 + rowBytes + (rowBytes + 127) / 128));
  out.d.resize(table + size_t(rows) * 2);
  struct TBand {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> rowSizes;
  };
  const int bandRows = int(std::clamp<size_t>(kBandBytes / std::max<size_t>(rowBytes, 1), 1, size_t(std::max(rows, 1))));
  std::vector<TBand> bands(size_t((rows + bandRows - 1) / bandRows));
  size_t channelsDone = 0;
  ForEachRowBandInOrder(
      rows, bandRows,
      [&](int, int k1, int k2) {
        TBand& band = bands[size_t(k1 / bandRows)];
        band.bytes.reserve(size_t(k2 - k1) * (rowBytes + (rowBytes + 127) / 128));
        std::vector<uint8_t> row;
        for (int k = k1; k < k2; ++k) {
          ChannelRow(bmp, channels[size_t(k / height)], depth, k % height, row);
          const size_t before = band.bytes.size();
          PSDPackBitsEncode(row, band.bytes);
          band.rowSizes.push_back(uint16_t(band.bytes.size() - before));
        }
      },
      [&](int k1, int k2) {
        TBand& band = bands[size_t(k1 / bandRows)];
        for (int k = k1; k < k2; ++k) out.PutU16At(table + size_t(k) * 2, band.rowSizes[size_t(k - k1)]);
        out.Append(band.bytes);
        band = {};
        for (; channelsDone < channels.size() && int(channelsDone + 1) * height <= k2; ++channelsDone)
          if (progress != nullptr) progress->Report(int((channelsDone + 1) * 100 / channels.size()));
      });
}

// The largest row a row-size word can describe after PackBits.
bool RowsFitTable(const TPxBitmap& bmp, int depth) {
  const uint64_t bytes = depth == 1 ? (uint64_t(bmp.Width()) + 7) / 8 : uint64_t(bmp.Width()) * uint64_t(depth / 8);
  return bytes + (bytes + 127) / 128 <= 0xFFFF;
}

// A layer ready to write: its bitmap in the document's format and displayed
// size, and the mask layer that follows it, if any.
struct TPreparedLayer {
  const TPxLayer* layer = nullptr;
  std::unique_ptr<TPxBitmap> own;  // set when the bitmap had to change
  const TPxBitmap* bitmap = nullptr;
  const TPxLayer* mask = nullptr;
  std::unique_ptr<TPxBitmap> ownMask;
  const TPxBitmap* maskBitmap = nullptr;
};

// `filter` rfNone resamples nearest-pixel.
const TPxBitmap* Prepared(const TPxBitmap& source, TPxPixelFormat format, int width, int height,
                          TResampleFilter filter, std::unique_ptr<TPxBitmap>& own) {
  const bool resize = width > 0 && height > 0 && (width != source.Width() || height != source.Height());
  if (source.PixelFormat() == format && !resize) return &source;
  own = std::make_unique<TPxBitmap>(source);
  if (own->PixelFormat() != format && !own->IsEmpty()) own->SetPixelFormat(format);
  if (resize && !own->IsEmpty()) ResampleFiltered(*own, width, height, filter);
  return own.get();
}

std::vector<TPreparedLayer> PrepareLayers(const TPxLayerList& layers, TPxPixelFormat format) {
  std::vector<TPreparedLayer> out;
  for (size_t i = 0; i < layers.size(); ++i) {
    const TPxLayer& layer = layers[i];
    if (layer.IsMask) continue;
    TPreparedLayer p;
    p.layer = &layer;
    p.bitmap = Prepared(*layer.Bitmap, format, layer.Width, layer.Height,
                        layer.UseResampleFilter ? layer.ResampleFilter : rfNone, p.own);
    if (i + 1 < layers.size() && layers[i + 1].IsMask) {
      p.mask = &layers[i + 1];
      p.maskBitmap = Prepared(*p.mask->Bitmap, px8g, 0, 0, rfNone, p.ownMask);
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Index 255 may be declared transparent only when no visible pixel uses it.
bool Index255Unused(const TPxBitmap& bmp) {
  const TPxBitmap* alpha = bmp.AlphaChannelIfAny();
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    const uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    for (int x = 0; x < bmp.Width(); ++x) {
      if (row[x] == 255 && (a == nullptr || a[x] != 0)) return false;
    }
  }
  return true;
}

void Resource(TBytes& out, size_t sectionStartInFile, int id, const std::vector<uint8_t>& data) {
  if ((sectionStartInFile + out.Size()) & 1) out.U8(0);
  out.Tag("8BIM");
  out.U16(uint16_t(id));
  out.U16(0);  // empty name
  out.U32(uint32_t(data.size()));
  out.Append(data);
}

// The thumbnail resource: a 28-byte header, then the JPEG data written with
// a parameter record at its defaults. Empty when the JPEG cannot be made
// (the document is then written without a thumbnail).
std::vector<uint8_t> ThumbnailResource(const TPxBitmap& thumbnail) {
  TIOParamsVals defaults;
  std::vector<uint8_t> jpeg;
  if (!EncodeJPEGToMemory(thumbnail, defaults, jpeg) || jpeg.empty()) return {};
  const uint32_t w = uint32_t(thumbnail.Width()), h = uint32_t(thumbnail.Height());
  TBytes res;
  res.U32(1);  // format: JPEG
  res.U32(w);
  res.U32(h);
  res.U32(w * 3);
  res.U32(w * h * 3);
  res.U32(uint32_t(jpeg.size()));
  res.U16(24);
  res.U16(1);
  res.Append(jpeg);
  return res.d;
}

void WriteResources(TBytes& out, const TIOParamsVals& params, const TPxBitmap& merged) {
  const size_t lengthPos = out.Size();
  out.U32(0);
  const size_t start = out.Size();
  TBytes res;
  res.U32(uint32_t(params.fDpiX) << 16);
  res.U16(1);
  res.U16(1);
  res.U32(uint32_t(params.fDpiY) << 16);
  res.U16(1);
  res.U16(1);
  Resource(out, start, kResResolution, res.d);
  if (merged.PixelFormat() == px8p && Index255Unused(merged)) Resource(out, start, kResTransparentIndex, {0, 255});
  if (!params.fIPTC_Info.empty()) Resource(out, start, kResIPTC, IPTCToBinary(params.fIPTC_Info));
  if (!params.fInputICC.empty()) Resource(out, start, kResICC, params.fInputICC);
  if (params.fEXIF_Bitmap && !params.fEXIF_Bitmap->IsEmpty()) {
    std::vector<uint8_t> thumb = ThumbnailResource(*params.fEXIF_Bitmap);
    if (!thumb.empty()) Resource(out, start, kResThumbnail, thumb);
  }
  if (!params.fXMP_Info.empty()) {
    Resource(out, start, kResXMP, std::vector<uint8_t>(params.fXMP_Info.begin(), params.fXMP_Info.end()));
  }
  if ((out.Size() - start) & 1) out.U8(0);
  out.CloseLength(lengthPos);
}

void WriteLayerRecord(TBytes& out, const TPreparedLayer& p, int depth, std::vector<int>& channels) {
  const TPxLayer& layer = *p.layer;
  const TPxBitmap& bmp = *p.bitmap;
  channels.clear();
  // A 1-bit document has no place for an 8-bit transparency channel.
  if (bmp.HasAlphaChannel() && depth != 1) channels.push_back(kTransparencyChannel);
  for (int c = 0; c < ColourChannels(bmp.PixelFormat()); ++c) channels.push_back(c);
  if (p.mask != nullptr) channels.push_back(kUserMaskChannel);
  out.U32(uint32_t(layer.PosY));
  out.U32(uint32_t(layer.PosX));
  out.U32(uint32_t(layer.PosY + bmp.Height()));
  out.U32(uint32_t(layer.PosX + bmp.Width()));
  out.U16(uint16_t(channels.size()));
  for (int id : channels) {
    out.U16(uint16_t(int16_t(id)));
    out.U32(0);  // data length, filled in with the channel data
  }
  out.Tag("8BIM");
  out.Tag("norm");
  out.U8(uint8_t(layer.Transparency));
  out.U8(0);
  out.U8(layer.Visible ? 0 : 2);
  out.U8(0);
  const size_t extraPos = out.Size();
  out.U32(0);
  if (p.mask != nullptr) {
    out.U32(20);
    out.U32(uint32_t(p.mask->PosY));
    out.U32(uint32_t(p.mask->PosX));
    out.U32(uint32_t(p.mask->PosY + p.maskBitmap->Height()));
    out.U32(uint32_t(p.mask->PosX + p.maskBitmap->Width()));
    out.U8(0);
    out.U8(0);
    out.U16(0);
  } else {
    out.U32(0);
  }
  out.U32(0);  // blending ranges
  // The length byte cannot describe more than 255 characters.
  const size_t nameLen = std::min<size_t>(layer.Name.size(), 255);
  out.U8(uint8_t(nameLen));
  out.d.insert(out.d.end(), layer.Name.begin(), layer.Name.begin() + ptrdiff_t(nameLen));
  while ((out.Size() - extraPos - 4) % 4 != 0) out.U8(1);
  out.CloseLength(extraPos);
}

void WriteLayerSection(TBytes& out, const std::vector<TPreparedLayer>& layers, int depth, TProgressRec& progress) {
  const size_t sectionPos = out.Size();
  out.U32(0);
  if (layers.empty()) return;
  const size_t infoPos = out.Size();
  out.U32(0);
  out.U16(uint16_t(layers.size()));
  // Records first; remember where each channel's length goes.
  std::vector<std::vector<int>> channels(layers.size());
  std::vector<size_t> lengthPos(layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    lengthPos[i] = out.Size() + 18 + 2;  // rectangle, channel count, first id
    WriteLayerRecord(out, layers[i], depth, channels[i]);
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    const TPreparedLayer& p = layers[i];
    for (size_t c = 0; c < channels[i].size(); ++c) {
      const size_t start = out.Size();
      const int id = channels[i][c];
      if (id == kUserMaskChannel) {
        WriteChannels(out, *p.maskBitmap, {0}, depth == 1 ? 8 : depth, true, nullptr);
      } else {
        WriteChannels(out, *p.bitmap, {id}, depth, true, nullptr);
      }
      out.PutU32At(lengthPos[i] + c * 6, uint32_t(out.Size() - start));
    }
    if (progress.fOnProgress) progress.Report(int((i + 1) * 100 / layers.size()));
  }
  if ((out.Size() - infoPos - 4) & 1) out.U8(0);  // the layer info is padded to even
  out.CloseLength(infoPos);
  out.U32(0);  // global layer mask information
  out.CloseLength(sectionPos);
}

bool Flush(TStream& stream, TBytes& bytes) {
  const bool ok = stream.WriteExact(bytes.d.data(), int64_t(bytes.d.size()));
  bytes.d.clear();
  return ok;
}

}  // namespace

void WritePSD(TStream& stream, TIOParamsVals& params, TProgressRec& progress, const TPxLayerList& layers,
              const TPxBitmap* merged) {
  const TPxLayer* firstLayer = nullptr;
  for (const TPxLayer& layer : layers) {
    if (!layer.IsMask && !layer.Bitmap->IsEmpty()) {
      firstLayer = &layer;
      break;
    }
  }
  if (merged != nullptr && merged->IsEmpty()) merged = nullptr;
  const TPxBitmap* source = merged != nullptr ? merged : firstLayer != nullptr ? firstLayer->Bitmap.get() : nullptr;
  if (source == nullptr) return progress.Abort();
  const TDocFormat doc = DocFormatOf(source->PixelFormat());
  if (doc.format == pxnull) return progress.Abort();

  std::unique_ptr<TPxBitmap> ownMerged;
  const TPxBitmap& image = *Prepared(*source, doc.format, 0, 0, rfNone, ownMerged);
  const std::vector<TPreparedLayer> prepared = PrepareLayers(layers, doc.format);
  bool fits = RowsFitTable(image, doc.depth);
  for (const TPreparedLayer& p : prepared) {
    fits = fits && RowsFitTable(*p.bitmap, doc.depth) && (p.maskBitmap == nullptr || RowsFitTable(*p.maskBitmap, 8));
  }
  if (!fits) return progress.Abort();  // beyond what version 1 of the format can hold

  TBytes out;
  out.Tag("8BPS");
  out.U16(1);
  for (int i = 0; i < 6; ++i) out.U8(0);
  out.U16(uint16_t(ColourChannels(doc.format)));
  out.U32(uint32_t(image.Height()));
  out.U32(uint32_t(image.Width()));
  out.U16(uint16_t(doc.depth));
  out.U16(uint16_t(doc.mode));
  if (doc.format == px8p) {
    out.U32(768);
    for (int part = 0; part < 3; ++part) {
      for (int i = 0; i < 256; ++i) {
        const TRGB c = image.PaletteColor(i);
        out.U8(part == 0 ? c.r : part == 1 ? c.g : c.b);
      }
    }
  } else {
    out.U32(0);
  }
  WriteResources(out, params, image);
  if (!Flush(stream, out)) return progress.Abort();

  WriteLayerSection(out, prepared, doc.depth, progress);
  if (!Flush(stream, out)) return progress.Abort();

  std::vector<int> channels;
  for (int c = 0; c < ColourChannels(doc.format); ++c) channels.push_back(c);
  WriteChannels(out, image, channels, doc.depth, true, progress.fOnProgress ? &progress : nullptr);
  if (!Flush(stream, out)) return progress.Abort();
}

}  // namespace glassmere
