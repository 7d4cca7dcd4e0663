// Reading Photoshop documents: header, colour mode data, image resources,
// the layer and mask section, and the merged image.
//
// Sections are read into memory one at a time and parsed with the bounded
// byte reader, so that no length or offset from the file can send a read
// outside the data the file really has. Declared sizes far beyond what the
// compressed data could expand to are refused before anything is allocated.
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/stream_reader.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_private.h"
#include "base/byte_reader.h"
#include "base/checked_math.h"

namespace glassmere {

using namespace psd;

namespace {

// What the header and the colour mode data say about the pixels.
struct TDocument {
  int width = 0;
  int height = 0;
  int depth = 0;
  int mode = 0;
  int channels = 0;
  TPxPixelFormat format = pxnull;
  std::vector<TRGB> palette;  // 256 entries when the document has one
  int transparentIndex = -1;  // 0..255, or -1
  // A negative layer count: the first channel after the colour channels of
  // the merged image holds its transparency.
  bool mergedAlphaMarked = false;
};

// The pixel format a document of this mode and depth reads into; pxnull for
// combinations that are not read. An indexed document without a palette
// reads as gray.
TPxPixelFormat FormatOf(int depth, int mode, bool hasPalette) {
  if (depth == 1) return mode == kBitmap ? px1g : pxnull;
  if (depth == 8) {
    switch (mode) {
      case kGrayscale:
      case kMultichannel:
      case kDuotone: return px8g;
      case kIndexed: return hasPalette ? px8p : px8g;
      case kRGB: return px24RGB;
      case kCMYK: return pxCMYK;
      case kLab: return pxCIELab;
      default: return pxnull;
    }
  }
  if (depth == 16) {
    switch (mode) {
      case kGrayscale:
      case kDuotone: return px16g;
      case kRGB: return px48RGB;
      case kCMYK: return pxCMYK;
      case kLab: return pxCIELab;
      default: return pxnull;
    }
  }
  return pxnull;
}

int ColourChannelsOf(TPxPixelFormat format) {
  switch (format) {
    case px24RGB:
    case px48RGB:
    case pxCIELab: return 3;
    case pxCMYK: return 4;
    default: return 1;
  }
}

// The index of the channel (of the merged image, or a layer's id) that
// carries alpha besides a layer's -1 channel; -1 when the format takes its
// alpha from elsewhere (indexed) or has none (1 bit). Every channel of a
// Multichannel document is an ink of its own, so there a second channel is
// alpha only where the file marks it so: in the merged image of a document
// whose layer count is negative.
int AlphaChannelIndexOf(const TDocument& doc, TPxPixelFormat format, bool merged) {
  if (format == px1g || format == px8p) return -1;
  if (doc.mode == kMultichannel && !(merged && doc.mergedAlphaMarked)) return -1;
  return ColourChannelsOf(format);
}

// Bytes of one row of one channel in the file.
int64_t FileRowBytes(int width, int depth) { return (int64_t(width) * depth + 7) / 8; }

// True when `expanded` bytes of pixel data could come out of `available`
// bytes of raw or PackBits data (a PackBits pair expands to 129 bytes at
// most; the slack covers tiny images).
bool Plausible(uint64_t expanded, uint64_t available) {
  return DeclaredSizePlausible(expanded, available, 130, 65536);
}

// Stores one decoded row of channel `id` into `bmp` by the channel rules of
// the document; channels the format does not keep are ignored.
void StoreRow(TPxBitmap& bmp, const TDocument& doc, bool merged, int id, int y, std::span<const uint8_t> row) {
  const TPxPixelFormat format = bmp.PixelFormat();
  const int width = bmp.Width();
  const bool wide = doc.depth == 16;
  const int alphaIndex = AlphaChannelIndexOf(doc, format, merged);
  if (format != px1g && row.size() < size_t(width) * (wide ? 2 : 1)) return;
  // An indexed layer may carry transparency in its -1 channel too (this
  // library's writer stores it there); the merged image takes it from the
  // transparent index.
  if (id == kTransparencyChannel || (alphaIndex >= 0 && id == alphaIndex)) {
    if (format == px1g) return;
    uint8_t* dst = bmp.AlphaChannel().ScanLine(y);
    for (int x = 0; x < width; ++x) dst[x] = row[size_t(x) * (wide ? 2 : 1)];
    return;
  }
  if (id < 0 || id >= ColourChannelsOf(format)) return;
  uint8_t* dst = bmp.ScanLine(y);
  switch (format) {
    case px1g: {
      const size_t n = size_t((width + 7) / 8);
      for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(~row[i]);
      return;
    }
    case px16g:
    case px48RGB: {
      const int step = format == px16g ? 1 : 3;
      for (int x = 0; x < width; ++x) {
        uint8_t* w = dst + (size_t(x) * step + size_t(id)) * 2;
        w[0] = row[size_t(x) * 2 + 1];
        w[1] = row[size_t(x) * 2];
      }
      return;
    }
    default: {
      const int step = bmp.BitCount() / 8;
      const int offset = format == px24RGB ? 2 - id : id;
      const int bias = (format == pxCIELab && id > 0) ? 128 : 0;
      for (int x = 0; x < width; ++x) {
        dst[size_t(x) * step + size_t(offset)] = uint8_t(row[size_t(x) * (wide ? 2 : 1)] - bias);
      }
      return;
    }
  }
}

// Indexed pixels: the palette, and alpha 0 exactly at the transparent index.
void FinishIndexed(TPxBitmap& bmp, const TDocument& doc) {
  if (bmp.PixelFormat() != px8p || bmp.IsEmpty()) return;
  if (doc.transparentIndex < 0) return;
  TPxBitmap& alpha = bmp.AlphaChannel();
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* src = bmp.ScanLine(y);
    uint8_t* dst = alpha.ScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x) dst[x] = src[x] == doc.transparentIndex ? 0 : 255;
  }
}

bool AllocateFor(TPxBitmap& bmp, const TDocument& doc, int width, int height, TPxPixelFormat format) {
  if (!bmp.Allocate(width, height, format)) return false;
  if (format == px8p) {
    for (int i = 0; i < 256; ++i) bmp.SetPaletteColor(i, doc.palette[size_t(i)]);
  }
  return true;
}

enum class TPlanes { kOk, kShort, kUnknownCompression, kAborted };

// Reads `planes` channels of `height` rows that share one compression word
// (already read) and one row-size table: all channels of the merged image,
// or one channel of a layer. `store` receives each decoded row (zero-filled
// where the data ran out).
TPlanes ReadPlanes(TByteReader& r, int compression, int planes, int width, int height, int depth,
                   TProgressRec& progress, bool report,
                   const std::function<void(int plane, int y, std::span<const uint8_t> row)>& store) {
  if (compression != 0 && compression != 1) return TPlanes::kUnknownCompression;
  if (planes <= 0 || height <= 0 || width <= 0) return TPlanes::kOk;
  const size_t rowBytes = size_t(FileRowBytes(width, depth));
  std::vector<uint16_t> sizes;
  if (compression == 1) {
    const uint64_t count = uint64_t(planes) * uint64_t(height);
    if (count * 2 > r.Remaining()) return TPlanes::kShort;
    sizes.resize(size_t(count));
    for (uint16_t& s : sizes) s = r.U16BE();
  }
  std::vector<uint8_t> row(rowBytes);
  size_t k = 0;
  const int64_t total = int64_t(planes) * height;
  for (int p = 0; p < planes; ++p) {
    for (int y = 0; y < height; ++y, ++k) {
      if (progress.IsAborting()) return TPlanes::kAborted;
      std::fill(row.begin(), row.end(), 0);
      if (compression == 0) {
        r.Read(row.data(), rowBytes);
      } else {
        PSDPackBitsDecode(r.Take(sizes[k]), row);
      }
      store(p, y, row);
      if (r.RanShort()) return TPlanes::kShort;
      if (report) progress.Report(int(int64_t(k + 1) * 100 / total));
    }
  }
  return TPlanes::kOk;
}

// One layer record of the layer and mask section.
struct TLayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<std::pair<int, uint32_t>> channels;  // id, data length
  uint8_t opacity = 255, clipping = 0, flags = 0;
  bool hasMask = false;
  int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
  std::string name;
};

// Minimal bytes of a layer record: rectangle, channel count, signature,
// blend key, four bytes, extra data length.
constexpr size_t kMinRecordBytes = 34;

bool ReadLayerRecord(TByteReader& r, TLayerRecord& rec) {
  rec.top = r.I32BE();
  rec.left = r.I32BE();
  rec.bottom = r.I32BE();
  rec.right = r.I32BE();
  const int channels = r.U16BE();
  if (size_t(channels) * 6 > r.Remaining()) return false;
  for (int c = 0; c < channels; ++c) {
    const int id = r.I16BE();
    rec.channels.emplace_back(id, r.U32BE());
  }
  r.Skip(4);  // "8BIM"
  r.Skip(4);  // blend mode key (not used)
  rec.opacity = r.U8();
  rec.clipping = r.U8();
  rec.flags = r.U8();
  r.Skip(1);
  const uint32_t extra = r.U32BE();
  const size_t extraStart = r.Position();
  if (extra > r.Remaining()) return false;
  const size_t extraEnd = extraStart + extra;
  const uint32_t maskLen = r.U32BE();
  if (maskLen > 0 && maskLen <= extraEnd - std::min(extraEnd, r.Position())) {
    const size_t maskStart = r.Position();
    if (maskLen >= 16) {
      rec.hasMask = true;
      rec.maskTop = r.I32BE();
      rec.maskLeft = r.I32BE();
      rec.maskBottom = r.I32BE();
      rec.maskRight = r.I32BE();
    }
    r.Seek(maskStart + maskLen);
  }
  if (r.Position() + 4 <= extraEnd) {
    const uint32_t blendLen = r.U32BE();
    r.Skip(std::min<size_t>(blendLen, extraEnd - std::min(extraEnd, r.Position())));
  }
  if (r.Position() < extraEnd) {
    const size_t nameLen = std::min<size_t>(r.U8(), extraEnd - std::min(extraEnd, r.Position()));
    auto name = r.Take(nameLen);
    rec.name.assign(name.begin(), name.end());
  }
  // Additional information blocks follow; none is used.
  r.Seek(extraEnd);
  return !r.RanShort();
}

class TReader {
 public:
  TReader(TStream& stream, TPxBitmap* bitmap, TIOParamsVals& params, TPxLayerList* layers, bool loadLayers,
          TProgressRec& progress)
      : in_(stream), bitmap_(bitmap), params_(params), layers_(layers), loadLayers_(loadLayers),
        progress_(progress) {}

  void Run();

 private:
  bool ReadHeader();
  bool ReadColourModeData();
  bool ReadResources();
  void HandleResource(int id, std::span<const uint8_t> data);
  bool ReadLayerSection(bool& producedLayers);
  bool ReadLayerChannels(TByteReader& r, const std::vector<TLayerRecord>& records, TPxLayerList& out);
  bool ReadMergedImage();
  void Fail() { progress_.Abort(); }
  // Records why the read stops (the first reason stands); gives false.
  bool Fail(TIOStatus status, std::string message) {
    progress_.Fail(status, "PSD " + std::move(message));
    return false;
  }

  TStreamReader in_;
  TPxBitmap* bitmap_;
  TIOParamsVals& params_;
  TPxLayerList* layers_;
  bool loadLayers_;
  TProgressRec& progress_;
  TDocument doc_;
  bool thumbnailTaken_ = false;  // the thumbnail replaced the merged image
};

bool TReader::ReadHeader() {
  const auto bytes = in_.Bytes(kHeaderSize);
  if (bytes.size() != kHeaderSize)
    return Fail(iosTruncated, "header needs " + std::to_string(kHeaderSize) + " bytes; " +
                                  std::to_string(bytes.size()) + " are present");
  TByteReader r(bytes);
  const uint32_t signature = r.U32BE();
  const int version = r.U16BE();
  r.Skip(6);
  doc_.channels = r.U16BE();
  const uint32_t height = r.U32BE();
  const uint32_t width = r.U32BE();
  doc_.depth = r.U16BE();
  doc_.mode = r.U16BE();
  // The large document format and 32-bit (floating point) samples are
  // valid documents this reader does not take, not damaged ones.
  if (signature == 0x38425053 && version == 2) return Fail(iosUnsupported, "large document format (version 2) is not supported");
  if (signature == 0x38425053 && version == 1 && doc_.depth == 32)
    return Fail(iosUnsupported, "depth 32 (floating-point samples) is not supported");
  if (signature != 0x38425053 || version != 1 || doc_.channels < 1 || doc_.channels > kMaxChannels ||
      doc_.depth < 1 || doc_.depth > 16 || doc_.mode > 9) {
    return Fail(iosCorrupt, "header: signature " + std::to_string(signature) + ", version " + std::to_string(version) +
                                ", " + std::to_string(doc_.channels) + " channels, depth " +
                                std::to_string(doc_.depth) + ", mode " + std::to_string(doc_.mode));
  }
  if (!ImageSizeAcceptable(width, height))
    return Fail(iosCorrupt, "size " + std::to_string(width) + " x " + std::to_string(height) + " is not allowed");
  doc_.width = int(width);
  doc_.height = int(height);
  params_.SetImageCount(1);
  params_.fWidth = params_.fOriginalWidth = doc_.width;
  params_.fHeight = params_.fOriginalHeight = doc_.height;
  params_.fBitsPerSample = doc_.depth;
  params_.fSamplesPerPixel = doc_.channels;
  params_.SetDpi(96, 96);
  return true;
}

bool TReader::ReadColourModeData() {
  const uint32_t len = in_.U32BE();
  if (in_.RanShort() || len > uint64_t(in_.Left()))
    return Fail(iosTruncated, "colour mode data declares " + std::to_string(len) + " bytes; " +
                                  std::to_string(in_.Left()) + " are left");
  if (len == 768) {
    const auto data = in_.Bytes(768);
    if (data.size() != 768) return Fail(iosTruncated, "colour table ends early");
    doc_.palette.resize(256);
    for (int i = 0; i < 256; ++i) doc_.palette[size_t(i)] = MakeTRGB(data[size_t(i)], data[size_t(256 + i)], data[size_t(512 + i)]);
    return true;
  }
  return in_.Skip(len);
}

void TReader::HandleResource(int id, std::span<const uint8_t> data) {
  TByteReader r(data);
  switch (id) {
    case kResResolution: {
      if (data.size() < 12) return;
      const uint32_t h = r.U32BE();
      r.Skip(4);
      const uint32_t v = r.U32BE();
      params_.SetDpi(int(h >> 16), int(v >> 16));
      return;
    }
    case kResIPTC: params_.fIPTC_Info = IPTCFromBinary(std::vector<uint8_t>(data.begin(), data.end())); return;
    case kResICC: params_.fInputICC.assign(data.begin(), data.end()); return;
    case kResTransparentIndex: {
      if (data.size() < 2) return;
      const int index = r.U16BE();
      doc_.transparentIndex = index <= 255 ? index : -1;
      return;
    }
    case kResXMP: params_.fXMP_Info.assign(data.begin(), data.end()); return;
    case kResThumbnail: {
      if (data.size() <= 28) return;
      if (!params_.fEXIF_Bitmap) params_.fEXIF_Bitmap = std::make_unique<TPxBitmap>();
      if (!DecodeJPEGFromMemory(data.subspan(28), *params_.fEXIF_Bitmap)) params_.fEXIF_Bitmap->FreeImage();
      if (params_.fGetThumbnail && bitmap_ != nullptr && !params_.fEXIF_Bitmap->IsEmpty()) {
        bitmap_->Assign(*params_.fEXIF_Bitmap);
        thumbnailTaken_ = true;
      }
      return;
    }
    default: return;
  }
}

bool TReader::ReadResources() {
  const uint32_t len = in_.U32BE();
  if (in_.RanShort() || len > uint64_t(in_.Left()))
    return Fail(iosTruncated, "image resources declare " + std::to_string(len) + " bytes; " +
                                  std::to_string(in_.Left()) + " are left");
  const int64_t sectionStart = in_.Position();
  const auto section = in_.Bytes(len);
  if (section.size() != len) return Fail(iosTruncated, "image resources end early");
  TByteReader r(section);
  while (r.Remaining() > 0) {
    // Resources start at even positions of the stream (data is padded).
    if ((sectionStart + int64_t(r.Position())) & 1) r.Skip(1);
    if (r.Remaining() < 4) break;
    if (r.U32BE() != 0x3842494D) break;  // "8BIM"
    const int id = r.U16BE();
    // The name: a length byte and characters, padded to an even size.
    const size_t nameLen = r.U8();
    r.Skip(nameLen + ((nameLen + 1) & 1));
    const uint32_t size = r.U32BE();
    if (r.RanShort() || size > r.Remaining()) break;
    HandleResource(id, r.Take(size));
  }
  return true;
}

bool TReader::ReadLayerSection(bool& producedLayers) {
  producedLayers = false;
  const uint32_t sectionLen = in_.U32BE();
  if (in_.RanShort() || sectionLen > uint64_t(in_.Left()))
    return Fail(iosTruncated, "layer section declares " + std::to_string(sectionLen) + " bytes; " +
                                  std::to_string(in_.Left()) + " are left");
  if (sectionLen == 0) return true;
  const int64_t sectionStart = in_.Position();
  const int64_t sectionEnd = sectionStart + sectionLen;
  // Look at the layer count before reading the section into memory.
  int count = 0;
  if (sectionLen >= 6) {
    const uint32_t infoLen = in_.U32BE();
    const int declared = infoLen >= 2 ? int(int16_t(in_.U16BE())) : 0;
    doc_.mergedAlphaMarked = declared < 0;
    count = std::abs(declared);
  }
  const bool read = layers_ != nullptr && count > 0 && (count == 1 || loadLayers_);
  if (!read) {
    in_.Seek(sectionEnd);
    return true;
  }
  const auto section = in_.Bytes(sectionEnd - in_.Position());
  in_.Seek(sectionEnd);
  TByteReader r(section);
  if (uint64_t(count) * kMinRecordBytes > r.Remaining())
    return Fail(iosTruncated,
                std::to_string(count) + " layer records cannot fit in " + std::to_string(r.Remaining()) + " bytes");
  std::vector<TLayerRecord> records(static_cast<size_t>(count));
  for (TLayerRecord& rec : records) {
    if (!ReadLayerRecord(r, rec))
      return Fail(iosTruncated, "layer record " + std::to_string(&rec - records.data()) + " of " +
                                    std::to_string(count) + " ends early");
  }
  TPxLayerList read_layers;
  const bool ok = ReadLayerChannels(r, records, read_layers);
  // Layers without pixels go, with a mask layer right after them.
  TPxLayerList kept;
  for (size_t i = 0; i < read_layers.size(); ++i) {
    if (read_layers[i].Bitmap->IsEmpty()) {
      if (i + 1 < read_layers.size() && read_layers[i + 1].IsMask) ++i;
      continue;
    }
    kept.push_back(std::move(read_layers[i]));
  }
  producedLayers = loadLayers_ && !kept.empty();
  for (TPxLayer& layer : kept) layers_->push_back(std::move(layer));
  return ok;
}

bool TReader::ReadLayerChannels(TByteReader& r, const std::vector<TLayerRecord>& records, TPxLayerList& out) {
  // Each layer and mask must be plausible for its own data, and all of them
  // together for the data of the whole section: the slack for tiny images is
  // granted once, so that thousands of records without data cannot add up
  // to gigabytes of pixels.
  const uint64_t sectionData = r.Remaining();
  uint64_t spent = 0;
  auto affordable = [&](uint64_t expanded, uint64_t available) {
    if (!Plausible(expanded, available) || !Plausible(spent + expanded, sectionData)) return false;
    spent += expanded;
    return true;
  };
  for (size_t i = 0; i < records.size(); ++i) {
    const TLayerRecord& rec = records[i];
    TPxLayer layer;
    layer.PosX = rec.left;
    layer.PosY = rec.top;
    layer.Transparency = rec.opacity;
    layer.Name = rec.name;
    layer.Visible = (rec.flags & 2) == 0;
    layer.Cropped = rec.clipping == 0;
    TPxLayer mask;
    mask.IsMask = true;
    mask.Visible = false;
    mask.PosX = rec.maskLeft;
    mask.PosY = rec.maskTop;
    bool hasMaskLayer = false;

    const int64_t width = int64_t(rec.right) - rec.left;
    const int64_t height = int64_t(rec.bottom) - rec.top;
    const int64_t maskWidth = int64_t(rec.maskRight) - rec.maskLeft;
    const int64_t maskHeight = int64_t(rec.maskBottom) - rec.maskTop;
    uint64_t dataBytes = 0;
    for (const auto& [id, len] : rec.channels) dataBytes += len;
    const TPxPixelFormat format = doc_.format;
    if (ImageSizeAcceptable(width, height) &&
        affordable(uint64_t(FileRowBytes(int(width), doc_.depth)) * uint64_t(height) *
                       uint64_t(ColourChannelsOf(format) + 1),
                   std::min<uint64_t>(dataBytes, r.Remaining()))) {
      AllocateFor(*layer.Bitmap, doc_, int(width), int(height), format);
    }
    bool dropped = false;
    for (const auto& [id, len] : rec.channels) {
      if (len > r.Remaining())
        return Fail(iosTruncated, "layer " + std::to_string(i) + " channel " + std::to_string(id) + " declares " +
                                      std::to_string(len) + " bytes; " + std::to_string(r.Remaining()) + " are left");
      TByteReader ch(r.Take(len));
      if (dropped) continue;
      TPxBitmap* target = nullptr;
      int w = 0, h = 0;
      if (id == kUserMaskChannel) {
        if (rec.hasMask && ImageSizeAcceptable(maskWidth, maskHeight) &&
            affordable(uint64_t(FileRowBytes(int(maskWidth), doc_.depth)) * uint64_t(maskHeight), len) &&
            mask.Bitmap->Allocate(int(maskWidth), int(maskHeight), px8g)) {
          hasMaskLayer = true;
          target = mask.Bitmap.get();
        }
      } else if (!layer.Bitmap->IsEmpty()) {
        target = layer.Bitmap.get();
      }
      if (target == nullptr || len < 2) continue;  // not kept: skipped by its length
      w = target->Width();
      h = target->Height();
      const int compression = ch.U16BE();
      const int storeId = id == kUserMaskChannel ? 0 : id;
      const TPlanes result =
          ReadPlanes(ch, compression, 1, w, h, doc_.depth, progress_, false,
                     [&](int, int y, std::span<const uint8_t> row) { StoreRow(*target, doc_, false, storeId, y, row); });
      if (result == TPlanes::kAborted) return false;
      // A compression this reader does not know: the layer reads as empty
      // and is dropped; the merged image still stands for the document.
      if (result == TPlanes::kUnknownCompression) {
        layer.Bitmap->FreeImage();
        hasMaskLayer = false;
        dropped = true;
      }
      // A channel whose rows ran out keeps what it had; the layer stays.
    }
    if (!layer.Bitmap->HasAlphaChannel()) FinishIndexed(*layer.Bitmap, doc_);
    out.push_back(std::move(layer));
    if (hasMaskLayer) out.push_back(std::move(mask));
    if (progress_.fOnProgress) progress_.Report(int((i + 1) * 100 / records.size()));
  }
  return true;
}

bool TReader::ReadMergedImage() {
  const int compression = in_.U16BE();
  if (in_.RanShort()) return Fail(iosTruncated, "merged image missing: the file ends before it");
  // A compression this reader does not know is refused before the document
  // size, which nothing then bounds, is allocated.
  if (compression != 0 && compression != 1)
    return Fail(iosUnsupported, "merged image compression " + std::to_string(compression) + " is not supported");
  // The merged image runs to the end of the file.
  const auto data = in_.Bytes(in_.Left());
  const uint64_t expanded =
      uint64_t(FileRowBytes(doc_.width, doc_.depth)) * uint64_t(doc_.height) * uint64_t(doc_.channels);
  if (!Plausible(expanded, data.size()))
    return Fail(iosTruncated, "merged image of " + std::to_string(doc_.width) + " x " + std::to_string(doc_.height) +
                                  " pixels; " + std::to_string(data.size()) + " bytes of data are present");
  if (!AllocateFor(*bitmap_, doc_, doc_.width, doc_.height, doc_.format))
    return Fail(iosTooLarge, "image of " + std::to_string(doc_.width) + " x " + std::to_string(doc_.height) +
                                 " pixels cannot be allocated");
  TByteReader r(data);
  const TPlanes result = ReadPlanes(r, compression, doc_.channels, doc_.width, doc_.height, doc_.depth, progress_,
                                    true, [&](int plane, int y, std::span<const uint8_t> row) {
                                      StoreRow(*bitmap_, doc_, true, plane, y, row);
                                    });
  FinishIndexed(*bitmap_, doc_);
  if (result == TPlanes::kShort)
    return Fail(iosTruncated, "merged image data of " + std::to_string(data.size()) + " bytes ends early");
  return result == TPlanes::kOk || result == TPlanes::kAborted;
}

void TReader::Run() {
  progress_.Report(0);
  if (!ReadHeader() || !ReadColourModeData()) return Fail();
  doc_.format = FormatOf(doc_.depth, doc_.mode, !doc_.palette.empty());
  if (doc_.format == pxnull) {
    Fail(iosUnsupported,
         "colour mode " + std::to_string(doc_.mode) + " at depth " + std::to_string(doc_.depth) + " is not supported");
    return;
  }
  if (doc_.format != px8p) doc_.palette.clear();
  if (!ReadResources()) return Fail();
  if (thumbnailTaken_) return;  // neither layers nor the merged image
  bool producedLayers = false;
  const size_t firstNew = layers_ != nullptr ? layers_->size() : 0;
  const bool layersOk = ReadLayerSection(producedLayers);
  if (layersOk && !progress_.IsAborting() && bitmap_ != nullptr && !producedLayers) {
    if (!ReadMergedImage()) Fail();
  } else if (!layersOk) {
    Fail();
  }
  if (params_.IsNativePixelFormat) return;
  if (layers_ != nullptr) {
    for (size_t i = firstNew; i < layers_->size(); ++i) {
      TPxBitmap& bmp = *(*layers_)[i].Bitmap;
      if (!(*layers_)[i].IsMask && !bmp.IsEmpty() && bmp.PixelFormat() != px1g) bmp.SetPixelFormat(px24RGB);
    }
  }
  if (bitmap_ != nullptr && !bitmap_->IsEmpty() && bitmap_->PixelFormat() != px1g) bitmap_->SetPixelFormat(px24RGB);
}

}  // namespace

bool IsPSDStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[kHeaderSize] = {};
  const bool complete = stream.Read(h, kHeaderSize) == kHeaderSize;
  stream.SetPosition(start);
  if (!complete) return false;
  TByteReader r(std::span<const uint8_t>(h, kHeaderSize));
  const uint32_t signature = r.U32BE();
  const int version = r.U16BE();
  r.Skip(6);
  const int channels = r.U16BE();
  r.Skip(8);
  const int depth = r.U16BE();
  const int mode = r.U16BE();
  return signature == 0x38425053 && version == 1 && channels >= 1 && channels <= kMaxChannels && depth >= 1 &&
         depth <= 16 && mode < 10;
}

void ReadPSD(TStream& stream, TPxBitmap* bitmap, TIOParamsVals& params, TPxLayerList* layers, bool loadLayers,
             TProgressRec& progress) {
  TBufferedReadStream buffered(stream);
  TReader reader(buffered, bitmap, params, layers, loadLayers, progress);
  reader.Run();
}

}  // namespace glassmere
