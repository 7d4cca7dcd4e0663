// Targa reader: footer and extension area, header, colour map, raw and
// run-length rows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/endian.h"
#include "codecs/targa/targa.h"
#include "codecs/targa/targa_format.h"
#include "base/byte_reader.h"
#include "base/checked_math.h"
#include "base/chunk_reader.h"

namespace glassmere {

namespace {

using namespace targa;


std::string TextField(const uint8_t* p, size_t maxLen) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), maxLen));
}

TDateTime Today() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

// The date and time of the extension area, or nothing when a field is out of
// range or the calendar has no such day (30 February).
bool ExtensionDate(const uint8_t* ext, TDateTime& out) {
  using namespace std::chrono;
  const unsigned mo = LoadLE16(ext + kExtMonth), d = LoadLE16(ext + kExtDay), y = LoadLE16(ext + kExtYear);
  const unsigned hh = LoadLE16(ext + kExtHour), mi = LoadLE16(ext + kExtMinute), se = LoadLE16(ext + kExtSecond);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || y < 1 || y > 2499 || hh >= 24 || mi >= 60 || se >= 60) return false;
  const year_month_day ymd{year(int(y)), month(mo), day(d)};
  if (!ymd.ok()) return false;
  out = sys_days(ymd) + hours(hh) + minutes(mi) + seconds(se);
  return true;
}

// Footer and extension area: every field keeps its default unless the file
// (`size` bytes from `start`) ends with a TGA 2.0 footer naming an extension
// area inside the file. Leaves the stream at `start`.
void ReadExtensionFields(TStream& stream, int64_t start, int64_t size, TIOParamsVals& params) {
  params.fTGA_Author.clear();
  params.fTGA_ImageName.clear();
  params.fTGA_Date = Today();
  params.fTGA_Background = TRGB{};
  params.fTGA_AspectRatio = 1.0;
  params.fTGA_Gamma = 2.2;
  if (size < int64_t(kFooterSize)) return;
  uint8_t footer[kFooterSize];
  stream.SetPosition(start + size - int64_t(kFooterSize));
  const bool haveFooter = stream.ReadExact(footer, kFooterSize);
  stream.SetPosition(start);
  if (!haveFooter || TextField(footer + 8, kSignatureSize) != kSignature) return;
  const uint32_t offset = LoadLE32(footer);
  if (offset == 0 || uint64_t(offset) + kExtSize > uint64_t(size)) return;
  uint8_t ext[kExtSize];
  stream.SetPosition(start + int64_t(offset));
  const bool haveExt = stream.ReadExact(ext, kExtSize);
  stream.SetPosition(start);
  if (!haveExt) return;
  params.fTGA_Author = TextField(ext + kExtAuthor, kExtTextSize);
  TDateTime date;
  if (ExtensionDate(ext, date)) params.fTGA_Date = date;
  params.fTGA_ImageName = TextField(ext + kExtJobName, kExtTextSize);
  params.fTGA_Background = MakeTRGB(ext[kExtKeyColor + 1], ext[kExtKeyColor + 2], ext[kExtKeyColor + 3]);
  const unsigned an = LoadLE16(ext + kExtAspect), ad = LoadLE16(ext + kExtAspect + 2);
  if (an != 0 && ad != 0) params.fTGA_AspectRatio = double(an) / double(ad);
  const unsigned gn = LoadLE16(ext + kExtGamma), gd = LoadLE16(ext + kExtGamma + 2);
  if (gn != 0 && gd != 0) params.fTGA_Gamma = double(gn) / double(gd);
}

struct THeader {
  uint8_t idLength, colorMapType, imageType;
  uint16_t firstEntry, mapLength;
  uint8_t entrySize;
  int width, height;
  uint8_t depth, descriptor;
};

struct TPalette {
  std::array<TRGB, 256> colors{};
  std::array<uint8_t, 256> alpha{};
  bool hasAlpha = false;
};

// 15/16-bit colour: five bits a channel, shifted up; bit 15 is ignored.
TRGB Unpack15(uint16_t v) {
  return TRGB{uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t(((v >> 10) & 31) << 3)};
}

// The colour map replaces the cube from its first entry index on. Entries
// that would land past 255 are read and dropped; entries of a size without
// a colour rule are skipped by their byte size, so that the pixel data that
// follows is found where it is.
void ReadColorMap(TByteReader& r, const THeader& h, TPalette& pal) {
  const size_t entryBytes = (size_t(h.entrySize) + 7) / 8;
  const bool known = h.entrySize == 15 || h.entrySize == 16 || h.entrySize == 24 || h.entrySize == 32;
  if (!known) {
    r.Skip(size_t(h.mapLength) * entryBytes);
    return;
  }
  for (size_t i = 0; i < h.mapLength; ++i) {
    const auto e = r.Take(entryBytes);
    if (e.size() < entryBytes) return;
    const size_t index = size_t(h.firstEntry) + i;
    if (index > 255) continue;
    if (entryBytes == 2) {
      pal.colors[index] = Unpack15(LoadLE16(e.data()));
    } else {
      pal.colors[index] = TRGB{e[0], e[1], e[2]};
      if (entryBytes == 4) {
        pal.alpha[index] = e[3];
        pal.hasAlpha = true;
      }
    }
  }
}

// Fills the Targa fields and the colour map from the header, ID field and
// colour map, leaving the reader at the pixel data. False (nothing past the
// origin and the extension fields set) for an image type or depth that
// cannot be decoded.
bool ReadHeader(TByteReader& r, TIOParamsVals& params, THeader& h, TPalette& pal) {
  if (r.Size() < kHeaderSize) return false;
  h.idLength = r.U8();
  h.colorMapType = r.U8();
  h.imageType = r.U8();
  h.firstEntry = r.U16LE();
  h.mapLength = r.U16LE();
  h.entrySize = r.U8();
  params.fTGA_XPos = r.U16LE();
  params.fTGA_YPos = r.U16LE();
  h.width = r.U16LE();
  h.height = r.U16LE();
  h.depth = r.U8();
  h.descriptor = r.U8();
  const bool typeOk = h.imageType == 1 || h.imageType == 2 || h.imageType == 3 || h.imageType == 9 ||
                      h.imageType == 10 || h.imageType == 11;
  // Depth 4 passes the format's own header rules but has no pixel decoding.
  const bool depthOk = h.depth == 1 || h.depth == 8 || h.depth == 16 || h.depth == 24 || h.depth == 32;
  if (!typeOk || !depthOk) return false;

  const auto id = r.Take(h.idLength);
  params.fTGA_Descriptor.assign(reinterpret_cast<const char*>(id.data()), id.size());

  for (int v = 0; v < 256; ++v)
    pal.colors[size_t(v)] = MakeTRGB(uint8_t((v / 32) * 32 + 28), uint8_t(((v / 4) % 8) * 32 + 28),
                                     uint8_t((v % 4) * 64 + 60));
  pal.alpha.fill(255);
  if (h.colorMapType == 1) {
    ReadColorMap(r, h, pal);
    // fColorMap[i] is the colour of pixel value i, up to the map's last entry.
    const int count = h.mapLength == 0 ? 0 : std::min(int(h.firstEntry) + int(h.mapLength), 256);
    params.SetColorMap(pal.colors.data(), count);
    params.fTGA_GrayLevel = false;
  } else {
    params.FreeColorMap();
    if (h.depth == 8) {
      for (int v = 0; v < 256; ++v) pal.colors[size_t(v)] = MakeTRGB(uint8_t(v), uint8_t(v), uint8_t(v));
      params.fTGA_GrayLevel = true;
    }
  }
  params.fTGA_Compressed = h.imageType >= 9;
  return true;
}

// Gray types (3 and 11) of 16 bits: a gray byte, then an alpha byte.
bool GrayAlpha16(const THeader& h) { return h.depth == 16 && (h.imageType == 3 || h.imageType == 11); }

// The descriptor's attribute bits count the alpha bits of each pixel; a
// 16-bit gray pixel whose file declares none has an unused second byte.
bool GrayAlphaDeclared(const THeader& h) { return GrayAlpha16(h) && (h.descriptor & 0x0F) != 0; }

void FillSizeParams(const THeader& h, TIOParamsVals& params) {
  params.fWidth = params.fOriginalWidth = h.width;
  params.fHeight = params.fOriginalHeight = h.height;
  params.SetDpi(DefaultDpi(), DefaultDpi());
  params.SetImageCount(1);
  switch (h.depth) {
    case 1: params.fBitsPerSample = 1, params.fSamplesPerPixel = 1; break;
    case 8: params.fBitsPerSample = 8, params.fSamplesPerPixel = 1; break;
    case 16:
      if (GrayAlpha16(h)) {
        params.fBitsPerSample = 8, params.fSamplesPerPixel = GrayAlphaDeclared(h) ? 2 : 1;
      } else {
        params.fBitsPerSample = 5, params.fSamplesPerPixel = 3;
      }
      break;
    case 24: params.fBitsPerSample = 8, params.fSamplesPerPixel = 3; break;
    case 32: params.fBitsPerSample = 8, params.fSamplesPerPixel = 4; break;
    default: break;
  }
}

// Decodes rows of one pixel depth. A row is L values: pixels, or bytes for
// depth 1. Values land in a 3-byte-a-pixel row (one byte a value at depth 1)
// and, when alpha is read, an alpha row.
template <int Depth>
class TRowDecoder {
 public:
  static constexpr size_t kValueBytes = Depth == 1 ? 1 : size_t(Depth / 8);

  TRowDecoder(TChunkReader& r, const TPalette& pal, bool rle, bool readAlpha, bool gray, size_t length)
      : r_(r), pal_(pal), rle_(rle), readAlpha_(readAlpha), gray_(gray), length_(length) {}

  // Decodes one row; false when the data ended inside it (the rest of the
  // row is 0, its alpha 0).
  bool Decode(uint8_t* row, uint8_t* alpha) {
    const size_t done = rle_ ? DecodeRLE(row, alpha) : DecodeRaw(row, alpha, 0, length_);
    if (done == length_) return true;
    std::memset(row + done * kRowBytes, 0, (length_ - done) * kRowBytes);
    if (readAlpha_) std::memset(alpha + done, 0, length_ - done);
    return false;
  }

 private:
  static constexpr size_t kRowBytes = Depth == 1 ? 1 : 3;

  void Put(const uint8_t* v, uint8_t* row, uint8_t* alpha, size_t x) const {
    if constexpr (Depth == 1) {
      row[x] = v[0];
    } else if constexpr (Depth == 8) {
      std::memcpy(row + 3 * x, &pal_.colors[v[0]], 3);
      if (readAlpha_ && pal_.hasAlpha) alpha[x] = pal_.alpha[v[0]];
    } else if constexpr (Depth == 16) {
      if (gray_) {
        std::memset(row + 3 * x, v[0], 3);
        if (readAlpha_) alpha[x] = v[1];
      } else {
        const TRGB c = Unpack15(LoadLE16(v));
        std::memcpy(row + 3 * x, &c, 3);
      }
    } else {
      std::memcpy(row + 3 * x, v, 3);
      if constexpr (Depth == 32)
        if (readAlpha_) alpha[x] = v[3];
    }
  }

  // Literal values from..from+count-1; returns the index after the last one
  // the data held.
  size_t DecodeRaw(uint8_t* row, uint8_t* alpha, size_t from, size_t count) {
    const auto bytes = r_.Take(size_t(std::min<uint64_t>(count, r_.Remaining() / kValueBytes)) * kValueBytes);
    const size_t n = bytes.size() / kValueBytes;
    if constexpr (Depth == 1 || Depth == 24) {
      if (n > 0) std::memcpy(row + from * kRowBytes, bytes.data(), n * kValueBytes);
    } else {
      for (size_t i = 0; i < n; ++i) Put(bytes.data() + i * kValueBytes, row, alpha, from + i);
    }
    return from + n;
  }

  // A packet that reaches past the row end stays pending with what it still
  // owes and, for a run, its value; the next row takes it up before reading
  // a new header byte.
  size_t DecodeRLE(uint8_t* row, uint8_t* alpha) {
    size_t done = 0;
    while (done < length_) {
      bool run;
      size_t count;
      bool haveValue = false;
      if (pendingCount_ > 0) {
        run = pendingRun_;
        count = pendingCount_;
        haveValue = run;
        pendingCount_ = 0;
      } else {
        if (r_.Remaining() < 1) return done;
        const uint8_t h = r_.U8();
        run = (h & 0x80) != 0;
        count = size_t(h & 0x7F) + 1;
      }
      if (done + count > length_) {
        pendingRun_ = run;
        pendingCount_ = done + count - length_;
        count = length_ - done;
      }
      if (!run) {
        const size_t end = DecodeRaw(row, alpha, done, count);
        if (end < done + count) {
          pendingCount_ = 0;
          return end;
        }
        done = end;
        continue;
      }
      if (!haveValue) {
        if (r_.Remaining() < kValueBytes) {
          pendingCount_ = 0;
          return done;
        }
        r_.Read(pendingValue_, kValueBytes);
      }
      for (size_t i = 0; i < count; ++i) Put(pendingValue_, row, alpha, done + i);
      done += count;
    }
    return done;
  }

  TChunkReader& r_;
  const TPalette& pal_;
  bool rle_;
  bool readAlpha_;
  bool gray_;  // 16-bit gray with alpha rather than 5-5-5 colour
  size_t length_;
  bool pendingRun_ = false;
  size_t pendingCount_ = 0;
  uint8_t pendingValue_[4] = {};
};

// Reverses the pixel order of a decoded row (and its alpha row).
void MirrorRow(uint8_t* row, uint8_t* alpha, int width, int depth, std::vector<uint8_t>& scratch) {
  const size_t w = size_t(width);
  if (depth == 1) {
    const size_t bytes = (w + 7) / 8;
    scratch.assign(bytes, 0);
    for (size_t x = 0; x < w; ++x) {
      const size_t src = w - 1 - x;
      if ((row[src >> 3] >> (7 - (src & 7))) & 1) scratch[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    std::memcpy(row, scratch.data(), bytes);
    return;
  }
  for (size_t a = 0, b = w - 1; a < b; ++a, --b) {
    std::swap_ranges(row + 3 * a, row + 3 * a + 3, row + 3 * b);
    if (alpha != nullptr) std::swap(alpha[a], alpha[b]);
  }
}

struct TImageJob {
  const THeader& h;
  TPxBitmap& bitmap;
  TPxMask* mask;  // null when alpha is not read
  TProgressRec& progress;
};

// Decodes straight into the buffer's rows and the mask's; rows the data or
// an abort leaves unreached are cleared (alpha 0 after a truncation, 255
// after an abort).
template <int Depth>
void DecodeImage(TChunkReader& r, const TPalette& pal, const TImageJob& job) {
  const THeader& h = job.h;
  const size_t length = Depth == 1 ? (size_t(h.width) + 7) / 8 : size_t(h.width);
  std::vector<uint8_t> scratch;
  TRowDecoder<Depth> decoder(r, pal, h.imageType >= 9, job.mask != nullptr, GrayAlpha16(h), length);
  const bool topDown = (h.descriptor & 0x20) != 0;
  const bool mirrored = (h.descriptor & 0x10) != 0;
  auto rowAt = [&](int i) { return topDown ? i : h.height - 1 - i; };
  job.progress.per1 = 100.0 / h.height;
  job.progress.val = 0;
  int i = 0;
  bool complete = true;
  while (i < h.height && complete) {
    const int y = rowAt(i++);
    uint8_t* row = job.bitmap.ScanLine(y);
    uint8_t* alpha = job.mask != nullptr ? job.mask->ScanLine(y) : nullptr;
    complete = decoder.Decode(row, alpha);
    if (mirrored) MirrorRow(row, alpha, h.width, Depth, scratch);
    ++job.progress.val;
    job.progress.Report(int(job.progress.val * job.progress.per1));
    if (job.progress.IsAborting()) break;
  }
  for (int k = i; k < h.height; ++k) {
    std::memset(job.bitmap.ScanLine(rowAt(k)), 0, size_t(job.bitmap.RowLen()));
    if (job.mask != nullptr) std::memset(job.mask->ScanLine(rowAt(k)), complete ? 255 : 0, size_t(h.width));
  }
  if (!complete)
    job.progress.Fail(iosTruncated,
                      "Targa data ends in row " + std::to_string(i - 1) + " of " + std::to_string(h.height));
}

// True when `available` bytes could come near to holding the image: a
// run-length packet holds at most 128 values.
bool Plausible(const THeader& h, uint64_t available) {
  const size_t valueBytes = h.depth == 1 ? 1 : h.depth / 8;
  const auto values = CheckedMul(h.depth == 1 ? (uint64_t(h.width) + 7) / 8 : uint64_t(h.width), uint64_t(h.height));
  if (!values) return false;
  const uint64_t minimal = h.imageType >= 9 ? (*values + 127) / 128 * (1 + valueBytes) : *values * valueBytes;
  return DeclaredSizePlausible(minimal, available, 64, 64 * 64);
}

void ReadTGAImpl(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool ignoreAlpha,
                 std::unique_ptr<TPxMask>& alphaMask, bool preview, TProgressRec& progress) {
  const int64_t start = stream.Position();
  const int64_t size = std::max<int64_t>(stream.Size() - start, 0);
  ReadExtensionFields(stream, start, size, params);
  // The header, the ID field and the largest colour map; the pixel data is
  // read behind them as it is decoded.
  constexpr int64_t kLongestHead = int64_t(kHeaderSize) + 255 + 65535 * 4;
  std::vector<uint8_t> head(size_t(std::min(size, kLongestHead)));
  head.resize(size_t(std::max<int64_t>(stream.Read(head.data(), int64_t(head.size())), 0)));
  TByteReader r(head);
  THeader h{};
  TPalette pal;
  if (!ReadHeader(r, params, h, pal)) {
    if (head.size() < kHeaderSize)
      progress.Fail(iosTruncated, "Targa header needs " + std::to_string(kHeaderSize) + " bytes; " +
                                      std::to_string(head.size()) + " are present");
    else
      progress.Fail(iosUnsupported, "Targa image type " + std::to_string(h.imageType) + " at depth " +
                                        std::to_string(h.depth) + " is not supported");
    return;
  }
  stream.SetPosition(start + int64_t(r.Position()));
  TChunkReader pixels(stream);
  FillSizeParams(h, params);
  if (!ImageSizeAcceptable(h.width, h.height) || !Plausible(h, pixels.Remaining())) {
    progress.Fail(ImageSizeAcceptable(h.width, h.height) ? iosTruncated : iosCorrupt,
                  "Targa declares " + std::to_string(h.width) + " x " + std::to_string(h.height) + " pixels at " +
                      std::to_string(h.depth) + " bits; " + std::to_string(pixels.Remaining()) + " bytes are left");
    return;
  }
  if (preview) return;
  if (!bitmap.Allocate(h.width, h.height, h.depth == 1 ? px1g : px24RGB)) {
    progress.Fail(iosTooLarge, "Targa image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                   " pixels cannot be allocated");
    return;
  }
  const bool readAlpha =
      !ignoreAlpha && (h.depth == 32 || (h.depth == 8 && pal.hasAlpha) || GrayAlphaDeclared(h));
  if (readAlpha) {
    if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
    if (!alphaMask->AllocateBits(h.width, h.height, 8)) {
      alphaMask.reset();
      progress.Fail(iosTooLarge, "Targa alpha of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                     " pixels cannot be allocated");
      return;
    }
    alphaMask->Full = false;
  }
  const TImageJob job{h, bitmap, readAlpha ? alphaMask.get() : nullptr, progress};
  switch (h.depth) {
    case 1: DecodeImage<1>(pixels, pal, job); break;
    case 8: DecodeImage<8>(pixels, pal, job); break;
    case 16: DecodeImage<16>(pixels, pal, job); break;
    case 24: DecodeImage<24>(pixels, pal, job); break;
    default: DecodeImage<32>(pixels, pal, job); break;
  }
}

}  // namespace

void ReadTGA(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
             std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress) {
  try {
    ReadTGAImpl(stream, bitmap, params, options.SkipAlpha, alphaMask, options.Preview, progress);
  } catch (const std::bad_alloc&) {
    progress.Fail(iosTooLarge, "Targa image does not fit in memory");
  } catch (const std::length_error&) {
    progress.Fail(iosTooLarge, "Targa image does not fit in memory");
  }
  // A mask that holds no visible pixel carries nothing: the image is opaque.
  if (alphaMask) {
    alphaMask->SyncRect();
    if (alphaMask->IsEmpty()) alphaMask.reset();
  }
}

bool TestTGAStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[kHeaderSize] = {};
  const int64_t got = stream.Read(h, kHeaderSize);
  const int64_t size = stream.Size() - start;
  stream.SetPosition(start);
  if (got < int64_t(kHeaderSize)) return false;
  const uint8_t cmapType = h[1], type = h[2], entrySize = h[7], depth = h[16], descriptor = h[17];
  const int width = LoadLE16(h + 12), height = LoadLE16(h + 14), mapLength = LoadLE16(h + 5);
  if (cmapType > 1 || width == 0 || height == 0 || (descriptor & 0xC0) != 0) return false;
  const int base = type & 7;
  if ((type != base && type != base + 8) || base < 1 || base > 3) return false;
  if (depth != 1 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return false;
  int64_t mapBytes = 0;
  if (cmapType == 1) {
    if (entrySize != 15 && entrySize != 16 && entrySize != 24 && entrySize != 32) return false;
    mapBytes = int64_t(mapLength) * ((entrySize + 7) / 8);
  }
  if (base == 1 && (cmapType != 1 || depth != 8)) return false;
  return int64_t(kHeaderSize) + h[0] + mapBytes < size;
}

}  // namespace glassmere
