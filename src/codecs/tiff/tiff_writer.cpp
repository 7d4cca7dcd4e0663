// TIFF writer: one page (a whole file, or a page linked into a copy of an
// existing file), its samples laid out from the buffer's pixel format and
// compressed in strips.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <string>
#include <thread>

#include "codecs/jpeg/jpeg.h"
#include "codecs/lzw/tiff_lzw.h"
#include "codecs/quant/quantizer.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_fax.h"
#include "codecs/tiff/tiff_ifd.h"
#include "codecs/tiff/tiff_private.h"

namespace glassmere {

namespace {

// One directory entry to write: integers (RATIONAL as numerator and
// denominator pairs) or text.
struct TOutTag {
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;
  std::string text;
};

// The samples of the page as they go into the file.
struct TOutLayout {
  int spp = 3;
  int bits = 8;
  int photometric = kPhotoRGB;
  bool alpha = false;  // the last sample is unassociated alpha
  int compression = kCompNone;
  int t4Options = 0;
  bool predictor = false;
  std::vector<TRGB> colorMap;
};

int CompressionCode(TIOTIFFCompression c) {
  switch (c) {
    case ioTIFF_CCITT1D: return kCompCCITTRLE;
    case ioTIFF_G3FAX1D:
    case ioTIFF_G3FAX2D: return kCompCCITTFax3;
    case ioTIFF_G4FAX: return kCompCCITTFax4;
    case ioTIFF_LZW: return kCompLZW;
    // Old-style JPEG is not written by anyone any more: both JPEG codes
    // write the current form, which every reader takes.
    case ioTIFF_OLDJPEG:
    case ioTIFF_JPEG: return kCompJPEG;
    case ioTIFF_PACKBITS: return kCompPackBits;
    case ioTIFF_ZIP:
    case ioTIFF_DEFLATE: return kCompDeflate;
    default: return kCompNone;
  }
}

bool HasVisibleAlpha(const TPxBitmap& b) {
  const TPxBitmap* a = b.AlphaChannelIfAny();
  if (a == nullptr) return false;
  for (int y = 0; y < a->Height(); ++y) {
    const uint8_t* row = a->ScanLine(y);
    for (int x = 0; x < a->Width(); ++x)
      if (row[x] != 255) return true;
  }
  return false;
}

// A colour image the record describes as one sample of 2 to 8 bits (read
// from a palette file) goes back to a palette, or to gray when its colours
// are all gray, through the colour quantizer.
bool Palettize(const TPxBitmap& source, const TIOParamsVals& params, TPxBitmap& copy) {
  const int colours = 1 << std::clamp(params.fBitsPerSample, 1, 8);
  std::vector<TRGB> map(256, TRGB{});
  const TPxQuantizer q(source, std::span<TRGB>(map).first(size_t(colours)), colours);
  const bool gray = q.GrayScale();
  if (!copy.Allocate(source.Width(), source.Height(), gray ? px8g : px8p)) return false;
  for (int y = 0; y < source.Height(); ++y) {
    const TRGB* src = reinterpret_cast<const TRGB*>(source.ScanLine(y));
    uint8_t* dst = copy.ScanLine(y);
    for (int x = 0; x < source.Width(); ++x) dst[x] = gray ? src[x].g : uint8_t(std::max(0, q.ColorIndex(src[x])));
  }
  if (!gray)
    for (int i = 0; i < 256; ++i) copy.SetPaletteColor(i, map[size_t(i)]);
  return true;
}

// The image as the page stores it: a copy in a format with a direct row
// layout when the buffer's has none (or the compression or the record asks
// for another).
const TPxBitmap& PrepareImage(const TPxBitmap& source, const TIOParamsVals& params, TOutLayout& l,
                              TPxBitmap& copy) {
  const bool fax = l.compression == kCompCCITTRLE || l.compression == kCompCCITTFax3 || l.compression == kCompCCITTFax4;
  const bool jpeg = l.compression == kCompJPEG;
  // Fax pages are bilevel and JPEG holds no alpha: both drop it.
  l.alpha = !fax && !jpeg && HasVisibleAlpha(source);
  TPxPixelFormat want = source.PixelFormat();
  if (fax) {
    want = px1g;
  } else if (l.alpha) {
    want = px24RGB;
  } else if (jpeg) {
    want = source.PixelFormat() == px8g ? px8g : px24RGB;
  } else if (want != px1g && want != px8g && want != px8p && want != px16g && want != px24RGB && want != px48RGB &&
             want != pxCMYK) {
    want = px24RGB;
  }
  const TPxBitmap* image = &source;
  if (want == px24RGB && !l.alpha && !jpeg && source.PixelFormat() == px24RGB && params.fSamplesPerPixel == 1 &&
      params.fBitsPerSample >= 2 && params.fBitsPerSample <= 8 && Palettize(source, params, copy)) {
    want = copy.PixelFormat();
    image = &copy;
  } else if (want != source.PixelFormat()) {
    copy.Assign(source);
    copy.SetPixelFormat(want);
    image = &copy;
  }
  switch (want) {
    case px1g:
      l.spp = 1, l.bits = 1;
      // Fax rows are coded 1 = white as WhiteIsZero pages; other bilevel
      // rows are stored as they are, 1 = white, under BlackIsZero.
      l.photometric = fax ? kPhotoWhiteIsZero : kPhotoBlackIsZero;
      break;
    case px8g: l.spp = 1, l.bits = 8, l.photometric = kPhotoBlackIsZero; break;
    case px16g: l.spp = 1, l.bits = 16, l.photometric = kPhotoBlackIsZero; break;
    case px8p:
      l.spp = 1, l.bits = 8, l.photometric = kPhotoPalette;
      l.colorMap.assign(image->PaletteBuffer(), image->PaletteBuffer() + image->PaletteLength());
      l.colorMap.resize(256);
      break;
    case px48RGB: l.spp = 3, l.bits = 16, l.photometric = kPhotoRGB; break;
    case pxCMYK: l.spp = 4, l.bits = 8, l.photometric = kPhotoSeparated; break;
    default:
      l.spp = l.alpha ? 4 : 3, l.bits = 8;
      // The JPEG writer codes colour as YCbCr, which the page must say.
      l.photometric = jpeg ? kPhotoYCbCr : kPhotoRGB;
      break;
  }
  l.predictor = (l.compression == kCompLZW || l.compression == kCompDeflate) && l.bits >= 8 &&
                l.photometric != kPhotoPalette;
  return *image;
}

// Row y in file layout: samples in order, 16-bit words little-endian (the
// file is written in the order the record asks; words are swapped there).
void FileRow(const TPxBitmap& image, const TOutLayout& l, int y, uint8_t* out) {
  const uint8_t* src = image.ScanLine(y);
  const int w = image.Width();
  switch (image.PixelFormat()) {
    case px24RGB: {
      const TPxBitmap* a = l.alpha ? image.AlphaChannelIfAny() : nullptr;
      const uint8_t* alpha = a != nullptr ? a->ScanLine(y) : nullptr;
      for (int x = 0; x < w; ++x, src += 3) {
        *out++ = src[2];
        *out++ = src[1];
        *out++ = src[0];
        if (l.alpha) *out++ = alpha != nullptr ? alpha[x] : 255;
      }
      return;
    }
    case pxCMYK:
      for (int i = 0; i < w * 4; ++i) out[i] = uint8_t(255 - src[i]);
      return;
    case px48RGB: std::memcpy(out, src, size_t(w) * 6); return;
    default: std::memcpy(out, src, size_t(image.UsedRowBytes())); return;
  }
}

void ApplyPredictor(const TOutLayout& l, uint8_t* row, int width) {
  const size_t spp = size_t(l.spp);
  const size_t n = size_t(width) * spp;
  if (l.bits == 8) {
    for (size_t i = n; i-- > spp;) row[i] = uint8_t(row[i] - row[i - spp]);
  } else {
    for (size_t i = n; i-- > spp;) {
      uint8_t* p = row + 2 * i;
      const uint8_t* q = p - 2 * spp;
      const uint16_t d = uint16_t((p[0] | (p[1] << 8)) - (q[0] | (q[1] << 8)));
      p[0] = uint8_t(d), p[1] = uint8_t(d >> 8);
    }
  }
}

// PackBits for one row: literal runs of up to 128 bytes, repeats of 2 to
// 128 (a repeat of 2 inside a literal stays literal).
void PackBitsRow(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
    if (run >= 3 || (run == 2 && i + 2 >= n)) {
      out.push_back(uint8_t(257 - run));
      out.push_back(p[i]);
      i += run;
      continue;
    }
    const size_t start = i;
    while (i < n && i - start < 128) {
      if (i + 2 < n && p[i] == p[i + 1] && p[i] == p[i + 2]) break;
      ++i;
    }
    out.push_back(uint8_t(i - start - 1));
    out.insert(out.end(), p + start, p + i);
  }
}

size_t RowBytesFor(const TOutLayout& l, int w) { return size_t((int64_t(w) * l.spp * l.bits + 7) / 8); }

TTIFFLZWCompFunc LZW(const TIOParamsVals& params) {
  return params.fTIFF_LZWCompFunc != nullptr ? params.fTIFF_LZWCompFunc : DefaultTIFFLZWCompFunc();
}

// Codes one strip's rows (already in the file's layout); the error text is
// empty when it worked.
std::string EncodeStrip(const TPxBitmap& image, const TOutLayout& l, const TIOParamsVals& params,
                        const std::vector<uint8_t>& rows, int n, size_t rowBytes, int y0, std::vector<uint8_t>& coded) {
  coded.clear();
  switch (l.compression) {
    case kCompPackBits:
      for (int r = 0; r < n; ++r) PackBitsRow(rows.data() + rowBytes * size_t(r), rowBytes, coded);
      return {};
    case kCompLZW: {
      TMemoryStream m;
      LZW(params)(rows.data(), int64_t(rows.size()), m);
      coded = std::move(m.Data());
      return {};
    }
    case kCompDeflate: {
      uLongf size = compressBound(uLong(rows.size()));
      coded.resize(size);
      const int level = std::clamp(params.fTIFF_ZIPCompression <= 0 ? 6 : params.fTIFF_ZIPCompression, 1, 9);
      if (compress2(coded.data(), &size, rows.data(), uLong(rows.size()), level) != Z_OK) {
        return "TIFF Deflate strip could not be compressed";
      }
      coded.resize(size);
      return {};
    }
    case kCompCCITTRLE:
    case kCompCCITTFax3:
    case kCompCCITTFax4:
      coded = EncodeFaxStrip(rows.data(), rowBytes, image.Width(), n, l.compression, uint32_t(l.t4Options));
      return {};
    case kCompJPEG: {
      TPxBitmap strip(image.Width(), n, image.PixelFormat());
      image.CopyRectTo(strip, 0, y0, 0, 0, image.Width(), n);
      TIOParamsVals jpeg;
      jpeg.fJPEG_Quality = params.fTIFF_JPEGQuality;
      // The stream must match the page: one gray component, or YCbCr
      // with the 2 x 2 chroma subsampling the directory states.
      jpeg.fJPEG_ColorSpace = l.photometric == kPhotoYCbCr ? ioJPEG_YCbCr : ioJPEG_GRAYLEV;
      jpeg.fJPEG_CromaSubsampling = ioJPEG_HIGH;
      jpeg.fDpiX = jpeg.fDpiY = 0;
      std::string why;
      if (!EncodeJPEGToMemory(strip, jpeg, coded, &why))
        return why.empty() ? "TIFF JPEG strip could not be encoded" : "TIFF JPEG strip: " + why;
      return {};
    }
    default: coded = rows; return {};
  }
}

// Strips [first, first + count) of the page, each in the file's layout
// (predictor applied, 16-bit samples in the file's byte order) and coded.
struct TCodedBand {
  std::vector<std::vector<uint8_t>> strips;
  std::string error;
};

TCodedBand CodeBand(const TPxBitmap& image, const TOutLayout& l, const TIOParamsVals& params, bool intel,
                    int rowsPerStrip, int first, int count) {
  TCodedBand band;
  const int w = image.Width(), h = image.Height();
  const size_t rowBytes = RowBytesFor(l, w);
  std::vector<uint8_t> rows;
  for (int strip = first; strip < first + count && band.error.empty(); ++strip) {
    const int y0 = strip * rowsPerStrip;
    const int n = std::min(rowsPerStrip, h - y0);
    rows.assign(rowBytes * size_t(n), 0);
    for (int r = 0; r < n; ++r) {
      FileRow(image, l, y0 + r, rows.data() + rowBytes * size_t(r));
      if (l.predictor) ApplyPredictor(l, rows.data() + rowBytes * size_t(r), w);
    }
    if (!intel && l.bits == 16)
      for (size_t i = 0; i + 1 < rows.size(); i += 2) std::swap(rows[i], rows[i + 1]);
    band.strips.emplace_back();
    band.error = EncodeStrip(image, l, params, rows, n, rowBytes, y0, band.strips.back());
  }
  return band;
}

class TPageWriter {
 public:
  TPageWriter(TStream& s, bool intel, TProgressRec& progress) : s_(s), intel_(intel), progress_(progress) {}

  // Writes the page's strips and directory at the end of the stream (which
  // holds `base`-relative data from `base` on) and returns the directory's
  // offset; 0 on failure (reported).
  uint32_t WritePage(const TPxBitmap& source, TIOParamsVals& params, int64_t base) {
    base_ = base;
    TOutLayout l;
    l.compression = CompressionCode(params.fTIFF_Compression);
    if (l.compression == kCompLZW && LZW(params) == nullptr) l.compression = kCompNone;
    if (params.fTIFF_Compression == ioTIFF_G3FAX2D) l.t4Options = 1;
    TPxBitmap copy;
    const TPxBitmap& image = PrepareImage(source, params, l, copy);
    const int w = image.Width(), h = image.Height();
    const size_t rowBytes = RowBytesFor(l, w);
    int rowsPerStrip = h;
    if (l.compression == kCompJPEG) rowsPerStrip = std::min(h, 64);
    else if (l.compression != kCompCCITTFax3 && l.compression != kCompCCITTFax4 && l.compression != kCompCCITTRLE)
      rowsPerStrip = int(std::clamp<size_t>((size_t(1) << 16) / std::max<size_t>(rowBytes, 1), 1, size_t(h)));
    // Bands of strips (about a megabyte of rows each) are coded on worker
    // threads, a few bands ahead of the writing, and written in order.
    const int strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    const int stripsPerBand =
        int(std::clamp<size_t>((size_t(1) << 20) / std::max<size_t>(rowBytes * size_t(rowsPerStrip), 1), 1, size_t(strips)));
    const size_t ahead = std::max(2u, std::thread::hardware_concurrency());
    std::deque<std::future<TCodedBand>> pending;
    int dispatched = 0, written = 0;
    std::vector<uint32_t> offsets, counts;
    while (written < strips) {
      while (pending.size() < ahead && dispatched < strips) {
        const int count = std::min(stripsPerBand, strips - dispatched);
        pending.push_back(std::async(std::launch::async, CodeBand, std::cref(image), std::cref(l), std::cref(params),
                                     intel_, rowsPerStrip, dispatched, count));
        dispatched += count;
      }
      TCodedBand band = pending.front().get();
      pending.pop_front();
      if (!band.error.empty()) {
        progress_.Fail(iosNoWriter, band.error);
        return 0;
      }
      for (const std::vector<uint8_t>& coded : band.strips) {
        offsets.push_back(Offset());
        counts.push_back(uint32_t(coded.size()));
        if (!Put(coded)) return 0;
      }
      written += int(band.strips.size());
      progress_.Report(int(std::min<int64_t>(int64_t(written) * rowsPerStrip, h) * 100 / h));
      if (progress_.IsAborting()) return 0;
    }
    std::vector<TOutTag> tags = {
        {kTagSubfile, 4, {0}, {}},
        {kTagImageWidth, 4, {uint32_t(w)}, {}},
        {kTagImageLength, 4, {uint32_t(h)}, {}},
        {kTagBitsPerSample, 3, std::vector<uint32_t>(size_t(l.spp), uint32_t(l.bits)), {}},
        {kTagCompression, 3, {uint32_t(l.compression)}, {}},
        {kTagPhotometric, 3, {uint32_t(l.photometric)}, {}},
        {kTagStripOffsets, 4, offsets, {}},
        {kTagSamplesPerPixel, 3, {uint32_t(l.spp)}, {}},
        {kTagRowsPerStrip, 4, {uint32_t(rowsPerStrip)}, {}},
        {kTagStripByteCounts, 4, counts, {}},
        {kTagXResolution, 5, {uint32_t(std::max(params.fDpiX, 1)), 1}, {}},
        {kTagYResolution, 5, {uint32_t(std::max(params.fDpiY, 1)), 1}, {}},
        {kTagPlanarConfig, 3, {1}, {}},
        {kTagResolutionUnit, 3, {2}, {}},
    };
    if (!params.fTIFF_DocumentName.empty()) tags.push_back({kTagDocumentName, 2, {}, params.fTIFF_DocumentName});
    if (!params.fTIFF_ImageDescription.empty()) tags.push_back({kTagImageDescription, 2, {}, params.fTIFF_ImageDescription});
    if (l.compression == kCompCCITTFax3) tags.push_back({kTagT4Options, 4, {uint32_t(l.t4Options)}, {}});
    if (l.predictor) tags.push_back({kTagPredictor, 3, {2}, {}});
    if (!l.colorMap.empty()) {
      std::vector<uint32_t> map(768);
      for (size_t i = 0; i < 256; ++i) {
        map[i] = l.colorMap[i].r * 257u;
        map[256 + i] = l.colorMap[i].g * 257u;
        map[512 + i] = l.colorMap[i].b * 257u;
      }
      tags.push_back({kTagColorMap, 3, map, {}});
    }
    if (l.alpha) tags.push_back({kTagExtraSamples, 3, {2}, {}});
    if (l.photometric == kPhotoYCbCr) tags.push_back({kTagYCbCrSubsampling, 3, {2, 2}, {}});
    return WriteDirectory(tags);
  }

  // Writes the 8-byte header with a zero link (patched later).
  bool Header() {
    const uint8_t h[8] = {uint8_t(intel_ ? 'I' : 'M'), uint8_t(intel_ ? 'I' : 'M'), uint8_t(intel_ ? 42 : 0),
                          uint8_t(intel_ ? 0 : 42), 0, 0, 0, 0};
    return Put(std::vector<uint8_t>(h, h + 8));
  }

  // Points the link at `at` (an offset from the base) to `target`.
  bool Link(uint32_t at, uint32_t target) {
    std::vector<uint8_t> b;
    Put32(b, target);
    const int64_t end = s_.Position();
    s_.SetPosition(base_ + at);
    const bool ok = s_.WriteExact(b.data(), 4);
    s_.SetPosition(end);
    if (!ok) progress_.Fail(iosIOError, "TIFF directory link could not be written");
    return ok;
  }

  uint32_t nextLinkAt = 0;  // where the last written directory keeps its next offset

 private:


  uint32_t Offset() { return uint32_t(s_.Position() - base_); }

  bool Put(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || s_.WriteExact(bytes.data(), int64_t(bytes.size()))) return true;
    progress_.Fail(iosIOError, "TIFF data could not be written");
    return false;
  }

  void Put16(std::vector<uint8_t>& b, uint32_t v) const {
    if (intel_) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  void Put32(std::vector<uint8_t>& b, uint32_t v) const {
    if (intel_) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }

  std::vector<uint8_t> ValueBytes(const TOutTag& t) const {
    std::vector<uint8_t> b;
    if (t.type == ttASCII) {
      b.assign(t.text.begin(), t.text.end());
      b.push_back(0);
      return b;
    }
    for (uint32_t v : t.values) {
      if (t.type == ttSHORT) Put16(b, v);
      else Put32(b, v);
    }
    return b;
  }

  // Out-of-line values, then the directory, each on a word boundary.
  uint32_t WriteDirectory(std::vector<TOutTag>& tags) {
    std::sort(tags.begin(), tags.end(), [](const TOutTag& a, const TOutTag& b) { return a.tag < b.tag; });
    std::vector<uint32_t> where(tags.size(), 0);
    for (size_t i = 0; i < tags.size(); ++i) {
      std::vector<uint8_t> bytes = ValueBytes(tags[i]);
      if (bytes.size() <= 4) continue;
      if (Offset() % 2 && !Put({0})) return 0;
      where[i] = Offset();
      if (!Put(bytes)) return 0;
    }
    if (Offset() % 2 && !Put({0})) return 0;
    const uint32_t dir = Offset();
    std::vector<uint8_t> d;
    Put16(d, uint32_t(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
      const TOutTag& t = tags[i];
      Put16(d, t.tag);
      Put16(d, t.type);
      Put32(d, t.type == ttASCII ? uint32_t(t.text.size() + 1)
                                 : t.type == ttRATIONAL ? uint32_t(t.values.size() / 2) : uint32_t(t.values.size()));
      std::vector<uint8_t> bytes = ValueBytes(t);
      if (bytes.size() > 4) {
        Put32(d, where[i]);
      } else {
        bytes.resize(4, 0);
        d.insert(d.end(), bytes.begin(), bytes.end());
      }
    }
    nextLinkAt = dir + uint32_t(d.size());
    Put32(d, 0);
    return Put(d) ? dir : 0;
  }

  TStream& s_;
  bool intel_;
  TProgressRec& progress_;
  int64_t base_ = 0;
};

bool CheckSize(const TPxBitmap& bitmap, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(iosNoWriter, "TIFF writer: the image is empty");
    return false;
  }
  return true;
}

}  // namespace

void WriteTIFFStream(TStream& Stream, const TPxBitmap& Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  if (!CheckSize(Bitmap, Progress)) return;
  TPageWriter w(Stream, IOParams.fTIFF_ByteOrder != ioBigEndian, Progress);
  const int64_t base = Stream.Position();
  if (!w.Header()) return;
  const uint32_t dir = w.WritePage(Bitmap, IOParams, base);
  if (dir != 0) w.Link(4, dir);
}

void InsertTIFFStream(TStream& Existing, TStream& Stream, const TPxBitmap& Bitmap, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Replace) {
  if (!CheckSize(Bitmap, Progress)) return;
  // The existing file is copied whole; the new page goes after it and the
  // chain is relinked around it, so every old page keeps its bytes.
  std::vector<uint8_t> bytes;
  Existing.SetPosition(0);
  if (!ReadRest(Existing, bytes)) {
    Progress.Fail(iosTooLarge, "TIFF file to insert into is too large");
    return;
  }
  TMemoryStream source(bytes);
  TTIFFEnv env;
  env.Stream = &source;
  uint32_t first = 0;
  if (!ReadTIFFHeader(source, env.Intel, first) || first == 0) {
    Progress.Fail(iosCorrupt, "the file to insert into is no TIFF file");
    return;
  }
  // The place of every link of the chain: the header's, then each
  // directory's next-offset field.
  std::vector<uint32_t> linkAt = {4}, dirs;
  bool loaded = false;
  const int count = WalkTIFFChain(env, first, -1, loaded);
  uint32_t offset = first;
  for (int i = 0; i < count; ++i) {
    TTIFFEnv d = env;
    if (!LoadTIFFDirectory(d, offset)) break;
    dirs.push_back(offset);
    linkAt.push_back(offset + 2 + 12 * uint32_t(d.NumTags));
    const uint8_t* p = bytes.data() + linkAt.back();
    offset = env.Intel ? uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24))
                       : uint32_t((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
  }
  const int index = std::clamp(IOParams.fTIFF_ImageIndex, 0, int(dirs.size()));
  if (Replace && index >= int(dirs.size())) {
    Progress.Fail(iosNoWriter, "TIFF page " + std::to_string(IOParams.fTIFF_ImageIndex) + " to replace is not in the " +
                                   std::to_string(dirs.size()) + "-page file");
    return;
  }
  const int64_t base = Stream.Position();
  if (!Stream.WriteExact(bytes.data(), int64_t(bytes.size()))) {
    Progress.Fail(iosIOError, "TIFF data could not be written");
    return;
  }
  TPageWriter w(Stream, env.Intel, Progress);
  const uint32_t dir = w.WritePage(Bitmap, IOParams, base);
  if (dir == 0) return;
  // The new page links to the page it goes before (replace: the one after
  // the replaced page); the link that led there now leads to it.
  const size_t after = size_t(index) + (Replace ? 1 : 0);
  const uint32_t next = after < dirs.size() ? dirs[after] : 0;
  if (w.Link(w.nextLinkAt, next)) w.Link(linkAt[size_t(index)], dir);
}

}  // namespace glassmere
