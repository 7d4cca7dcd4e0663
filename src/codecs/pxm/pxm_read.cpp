// netpbm reader: the header of P1 to P7, then the raster, plain or raw.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/checked_math.h"
#include "base/endian.h"
#include "codecs/pxm/pxm.h"
#include "codecs/pxm/pxm_format.h"

namespace glassmere {

namespace {

using namespace pxm;

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// What the header says about the image.
struct THeader {
  char magic = 0;        // '1' .. '7'
  uint64_t width = 0, height = 0, depth = 0, maxval = 0;
  TTupleType tuple = ttUnknown;
  bool plain = false;
  size_t rasterStart = 0;
};

// Walks the header bytes: whitespace and "#" comments between the fields
// (the comments are kept), decimal fields, and PAM's keyword lines.
class THeaderScanner {
 public:
  // Starts after the two bytes of the magic number.
  THeaderScanner(std::span<const uint8_t> data, TIOStringList& comments)
      : data_(data), comments_(comments), pos_(2) {}

  size_t Position() const { return pos_; }
  bool AtEnd() const { return pos_ >= data_.size(); }

  void SkipSpaceAndComments() {
    while (pos_ < data_.size()) {
      if (IsSpace(data_[pos_])) {
        ++pos_;
      } else if (data_[pos_] == '#') {
        comments_.push_back(RestOfLine(pos_ + 1));
      } else {
        return;
      }
    }
  }

  // A decimal field after optional whitespace and comments. The digits
  // (or the word found instead) are kept for the message of a bad value.
  std::optional<uint64_t> Number(std::string& text) {
    SkipSpaceAndComments();
    text.clear();
    uint64_t value = 0;
    while (pos_ < data_.size() && IsDigit(data_[pos_])) {
      value = std::min<uint64_t>(value * 10 + (data_[pos_] - '0'), kBeyondAnyField);
      text += char(data_[pos_++]);
    }
    if (!text.empty()) return value;
    for (size_t i = pos_; i < data_.size() && !IsSpace(data_[i]) && text.size() < 16; ++i) text += char(data_[i]);
    if (text.empty()) text = "the end of the file";
    return std::nullopt;
  }

  // The text from `from` to the end of its line, the line break consumed.
  std::string RestOfLine(size_t from) {
    size_t end = from;
    while (end < data_.size() && data_[end] != '\n' && data_[end] != '\r') ++end;
    std::string line(reinterpret_cast<const char*>(data_.data()) + std::min(from, data_.size()),
                     end > from ? end - from : 0);
    pos_ = end;
    if (pos_ < data_.size() && data_[pos_] == '\r') ++pos_;
    if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
    if (!line.empty() && line.front() == ' ' && from > 0 && data_[from - 1] == '#') line.erase(0, 1);
    return line;
  }

  // One PAM header line, leading whitespace and comment lines skipped;
  // nullopt at the end.
  std::optional<std::string> Line() {
    SkipSpaceAndComments();
    if (pos_ >= data_.size()) return std::nullopt;
    return RestOfLine(pos_);
  }

  // Consumes the single whitespace byte that ends a P1..P6 header.
  void EndOfHeader() {
    if (pos_ < data_.size() && IsSpace(data_[pos_])) ++pos_;
  }

  static constexpr uint64_t kBeyondAnyField = uint64_t(1) << 40;

 private:
  std::span<const uint8_t> data_;
  TIOStringList& comments_;
  size_t pos_ = 0;
};

const char* FormName(char magic) {
  switch (magic) {
    case '1': case '4': return "PBM";
    case '2': case '5': return "PGM";
    case '3': case '6': return "PPM";
    default: return "PAM";
  }
}

std::string Named(const THeader& h, const std::string& what) { return std::string(FormName(h.magic)) + " " + what; }

// A header value for a message; the scanner stops counting at 2^40.
std::string FieldText(uint64_t v) {
  return v >= THeaderScanner::kBeyondAnyField ? "more than " + std::to_string(THeaderScanner::kBeyondAnyField - 1)
                                              : std::to_string(v);
}

// The fixed fields of P1 to P6: width, height and (but for PBM) maxval.
bool ParsePNMFields(THeaderScanner& scan, THeader& h, TProgressRec& progress) {
  const bool bitmap = h.magic == '1' || h.magic == '4';
  const char* names[] = {"width", "height", "maxval"};
  uint64_t* fields[] = {&h.width, &h.height, &h.maxval};
  for (int i = 0; i < (bitmap ? 2 : 3); ++i) {
    std::string text;
    const auto value = scan.Number(text);
    if (!value) {
      progress.Fail(iosCorrupt, Named(h, std::string("header: expected a number for the ") + names[i] + ", found \"" +
                                             text + "\""));
      return false;
    }
    *fields[i] = *value;
  }
  if (bitmap) h.maxval = 1;
  h.depth = h.magic == '3' || h.magic == '6' ? 3 : 1;
  h.tuple = bitmap ? ttBlackAndWhite : h.depth == 3 ? ttRGB : ttGrayscale;
  scan.EndOfHeader();
  h.rasterStart = scan.Position();
  return true;
}

// PAM's keyword lines up to ENDHDR.
bool ParsePAMFields(THeaderScanner& scan, THeader& h, TProgressRec& progress) {
  std::string tuple;
  while (true) {
    const auto line = scan.Line();
    if (!line) {
      progress.Fail(iosTruncated, "PAM header ends before its ENDHDR line");
      return false;
    }
    const size_t cut = line->find_first_of(" \t");
    const std::string key = line->substr(0, cut);
    std::string value = cut == std::string::npos ? std::string() : line->substr(cut + 1);
    while (!value.empty() && IsSpace(uint8_t(value.front()))) value.erase(0, 1);
    while (!value.empty() && IsSpace(uint8_t(value.back()))) value.pop_back();
    if (key == "ENDHDR") break;
    if (key == "TUPLTYPE") {
      tuple += tuple.empty() ? value : " " + value;
      continue;
    }
    uint64_t* field = key == "WIDTH" ? &h.width : key == "HEIGHT" ? &h.height : key == "DEPTH" ? &h.depth
                    : key == "MAXVAL" ? &h.maxval : nullptr;
    if (field == nullptr) {
      progress.Fail(iosCorrupt, "PAM header: unknown keyword \"" + key.substr(0, 32) + "\"");
      return false;
    }
    const bool digits = !value.empty() && value.size() <= 12 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return IsDigit(uint8_t(c)); });
    if (!digits) {
      progress.Fail(iosCorrupt, "PAM header: " + key + " \"" + value.substr(0, 32) + "\" is not a number");
      return false;
    }
    *field = std::stoull(value);
  }
  if (h.depth == 0 || h.depth > 4) {
    progress.Fail(h.depth == 0 ? iosCorrupt : iosUnsupported,
                  "PAM depth " + std::to_string(h.depth) + " is not read (1 to 4 channels)");
    return false;
  }
  h.tuple = TupleTypeOf(tuple, unsigned(h.depth));
  if (h.tuple == ttUnknown) {
    progress.Fail(iosCorrupt, "PAM TUPLTYPE " + tuple.substr(0, 32) + " does not have " + std::to_string(h.depth) +
                                  " channels (DEPTH)");
    return false;
  }
  h.rasterStart = scan.Position();
  return true;
}

// The bits a sample of maxval needs (1 for 1, 8 for 255, 16 for 65535).
int BitsOf(uint64_t maxval) {
  int bits = 1;
  while ((uint64_t(1) << bits) <= maxval) ++bits;
  return bits;
}

bool ParseHeader(std::span<const uint8_t> data, THeader& h, TIOStringList& comments, TProgressRec& progress) {
  if (data.size() < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '7' || !IsSpace(data[2])) {
    std::string start;
    for (size_t i = 0; i < std::min<size_t>(2, data.size()); ++i) {
      const uint8_t c = data[i];
      start += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : "\\x" + std::to_string(c);
    }
    progress.Fail(data.size() < 3 ? iosTruncated : iosCorrupt,
                  "not a netpbm file: it starts with \"" + start + "\" instead of P1 to P7 and a space");
    return false;
  }
  h.magic = char(data[1]);
  h.plain = h.magic <= '3';
  THeaderScanner scan(data, comments);
  if (!(h.magic == '7' ? ParsePAMFields(scan, h, progress) : ParsePNMFields(scan, h, progress))) return false;
  if (h.width == 0 || h.height == 0 || !ImageSizeAcceptable(int64_t(h.width), int64_t(h.height))) {
    progress.Fail(h.width == 0 || h.height == 0 ? iosCorrupt : iosTooLarge,
                  Named(h, "size " + FieldText(h.width) + " x " + FieldText(h.height) +
                               " is not allowed (1 to " + std::to_string(kMaxImagePixels) + " pixels)"));
    return false;
  }
  const bool bilevelPAM = h.magic == '7' && IsBilevel(h.tuple);
  if (h.maxval == 0 || h.maxval > 65535 || (bilevelPAM && h.maxval != 1)) {
    progress.Fail(iosCorrupt, Named(h, "maxval " + FieldText(h.maxval) +
                                           (bilevelPAM ? " is not 1 (BLACKANDWHITE)" : " is outside 1 to 65535")));
    return false;
  }
  return true;
}

void FillParams(const THeader& h, TIOParamsVals& params) {
  params.SetImageCount(1);
  params.SetDpi(DefaultDpi(), DefaultDpi());
  params.fBitsPerSample = BitsOf(h.maxval);
  params.fSamplesPerPixel = int(h.depth);
  params.fWidth = params.fOriginalWidth = int(h.width);
  params.fHeight = params.fOriginalHeight = int(h.height);
  params.FreeColorMap();
}

// Reads the raster samples row by row: raw bytes (one or two big-endian
// bytes a sample, PBM's bits), or plain decimal fields (PBM's "0" and "1"
// need no space between them).
class TRasterSource {
 public:
  TRasterSource(std::span<const uint8_t> data, const THeader& h) : in_(data), h_(h) {}

  bool RanShort() const { return short_; }
  // The character that stood where a plain sample should (0: none).
  char Stray() const { return stray_; }

  // `count` samples into `out`, each at most maxval; 0 once the data ends.
  void Samples(uint16_t* out, size_t count) {
    if (h_.plain) {
      for (size_t i = 0; i < count; ++i) out[i] = Clamp(PlainValue());
      return;
    }
    if (h_.maxval < 256) {
      const auto bytes = Take(count);
      for (size_t i = 0; i < count; ++i) out[i] = Clamp(i < bytes.size() ? bytes[i] : 0);
      return;
    }
    const auto bytes = Take(count * 2);
    for (size_t i = 0; i < count; ++i) out[i] = Clamp(2 * i + 1 < bytes.size() ? LoadBE16(&bytes[2 * i]) : 0);
  }

  // One PBM row as file bits (1 = black), most significant bit first.
  void BitRow(uint8_t* out, size_t width) {
    const size_t bytes = (width + 7) / 8;
    if (!h_.plain) {
      const auto got = Take(bytes);
      std::memcpy(out, got.data(), got.size());
      std::memset(out + got.size(), 0, bytes - got.size());
      return;
    }
    std::memset(out, 0, bytes);
    for (size_t x = 0; x < width; ++x) {
      const uint8_t c = NextNonSpace();
      if (c == '1') out[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }

  // The next `count` bytes of raw data of one byte per sample, when all of
  // them are there; empty (and nothing taken) otherwise.
  std::span<const uint8_t> WholeBytes(size_t count) {
    if (h_.plain || h_.maxval > 255 || in_.size() - pos_ < count) return {};
    return Take(count);
  }

 private:
  uint16_t Clamp(uint64_t v) const { return uint16_t(std::min<uint64_t>(v, h_.maxval)); }

  std::span<const uint8_t> Take(size_t n) {
    const size_t got = std::min(n, in_.size() - pos_);
    if (got < n) short_ = true;
    auto view = in_.subspan(pos_, got);
    pos_ += got;
    return view;
  }

  // The next byte that is neither whitespace nor in a comment; 0 at the end.
  uint8_t NextNonSpace() {
    while (pos_ < in_.size()) {
      const uint8_t c = in_[pos_++];
      if (c == '#') {
        while (pos_ < in_.size() && in_[pos_] != '\n') ++pos_;
      } else if (!IsSpace(c)) {
        return c;
      }
    }
    short_ = true;
    return 0;
  }

  uint64_t PlainValue() {
    uint8_t c = NextNonSpace();
    if (!IsDigit(c)) {
      // A stray character ends the data: the rest of the image stays 0.
      if (c != 0 && stray_ == 0) stray_ = char(c);
      pos_ = in_.size();
      short_ = true;
      return 0;
    }
    uint64_t v = c - '0';
    while (pos_ < in_.size() && IsDigit(in_[pos_])) v = std::min<uint64_t>(v * 10 + (in_[pos_++] - '0'), 1u << 20);
    return v;
  }

  std::span<const uint8_t> in_;
  const THeader& h_;
  size_t pos_ = 0;
  bool short_ = false;
  char stray_ = 0;
};

// A sample of maxval scaled to 16 bits, rounded.
uint16_t To16(uint32_t v, uint32_t maxval) { return uint16_t((uint64_t(v) * 65535 + maxval / 2) / maxval); }

TPxPixelFormat OutputFormat(const THeader& h, bool native) {
  if (IsBilevel(h.tuple)) return px1g;
  if (!native) return px24RGB;
  const bool wide = h.maxval > 255;
  return ColourChannels(h.tuple) == 3 ? (wide ? px48RGB : px24RGB) : (wide ? px16g : px8g);
}

// Stores one row of 16-bit samples (colour channels then alpha) into the
// bitmap row and the mask row.
void StoreRow(const uint16_t* s, int width, int channels, bool hasAlpha, TPxBitmap& bitmap, int y, uint8_t* alpha) {
  const int colour = hasAlpha ? channels - 1 : channels;
  const TPxPixelFormat format = bitmap.PixelFormat();
  uint8_t* row = bitmap.ScanLine(y);
  for (int x = 0; x < width; ++x, s += channels) {
    const uint16_t r = s[0], g = colour == 3 ? s[1] : s[0], b = colour == 3 ? s[2] : s[0];
    switch (format) {
      case px1g:
        if (r >= 0x8000) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      case px8g: row[x] = uint8_t(r >> 8); break;
      case px16g: StoreLE16(row + 2 * x, r); break;
      case px48RGB:
        StoreLE16(row + 6 * x, r);
        StoreLE16(row + 6 * x + 2, g);
        StoreLE16(row + 6 * x + 4, b);
        break;
      default:
        row[3 * x] = uint8_t(b >> 8);
        row[3 * x + 1] = uint8_t(g >> 8);
        row[3 * x + 2] = uint8_t(r >> 8);
        break;
    }
    if (alpha != nullptr) alpha[x] = uint8_t(s[colour] >> 8);
  }
}

// A row of bytes with maxval 255 (no scaling to do) into a px24RGB row, the
// common case, without the 16-bit samples of StoreRow.
void StoreByteRow(const uint8_t* p, int width, int channels, bool hasAlpha, uint8_t* row, uint8_t* alpha) {
  const int colour = hasAlpha ? channels - 1 : channels;
  for (int x = 0; x < width; ++x, p += channels, row += 3) {
    row[0] = colour == 3 ? p[2] : p[0];
    row[1] = colour == 3 ? p[1] : p[0];
    row[2] = p[0];
    if (alpha != nullptr) alpha[x] = p[colour];
  }
}

void ReadRaster(std::span<const uint8_t> data, const THeader& h, TPxBitmap& bitmap, TPxMask* mask,
                TProgressRec& progress) {
  const int w = int(h.width), height = int(h.height), channels = int(h.depth);
  const bool pbm = h.magic == '1' || h.magic == '4';
  const bool hasAlpha = HasAlpha(h.tuple);
  TRasterSource source(data.subspan(h.rasterStart), h);
  std::vector<uint16_t> samples(size_t(w) * size_t(channels));
  const uint32_t maxval = uint32_t(h.maxval);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    std::memset(row, 0, size_t(bitmap.UsedRowBytes()));
    if (pbm) {
      source.BitRow(row, size_t(w));
      // PBM's 1 is black, px1g's 1 is white.
      for (int i = 0; i < bitmap.UsedRowBytes(); ++i) row[i] = uint8_t(~row[i]);
      if (w % 8 != 0) row[w / 8] &= uint8_t(0xFF00 >> (w % 8));
    } else if (const auto bytes = h.maxval == 255 && bitmap.PixelFormat() == px24RGB
                                      ? source.WholeBytes(samples.size())
                                      : std::span<const uint8_t>();
               !bytes.empty()) {
      StoreByteRow(bytes.data(), w, channels, hasAlpha, row, mask != nullptr ? mask->ScanLine(y) : nullptr);
    } else {
      source.Samples(samples.data(), samples.size());
      for (uint16_t& s : samples) s = To16(s, maxval);
      StoreRow(samples.data(), w, channels, hasAlpha, bitmap, y, mask != nullptr ? mask->ScanLine(y) : nullptr);
    }
    if (source.RanShort()) {
      // The short row keeps what arrived; the rows below stay 0.
      for (int r = y + 1; r < height; ++r) std::memset(bitmap.ScanLine(r), 0, size_t(bitmap.UsedRowBytes()));
      const std::string row = " in row " + std::to_string(y) + " of " + std::to_string(height);
      if (source.Stray() != 0)
        progress.Fail(iosCorrupt, Named(h, "data: \"" + std::string(1, source.Stray()) + "\" is not a sample" + row));
      else
        progress.Fail(iosTruncated, Named(h, "data ends" + row));
      return;
    }
    progress.Report(int(int64_t(y + 1) * 100 / height));
    if (progress.IsAborting()) return;
  }
}

void ReadPXMImpl(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, bool preview, bool ignoreAlpha,
                 std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress) {
  std::vector<uint8_t> data;
  if (!ReadRest(stream, data)) {
    progress.Fail(iosTooLarge, "PXM file is larger than 4 GiB");
    return;
  }
  THeader h;
  if (!ParseHeader(data, h, params.fPXM_Comments, progress)) return;
  FillParams(h, params);
  if (preview) return;
  // Every pixel takes at least one bit of raw data or one character of
  // plain data; a declared size far beyond that is refused unallocated.
  const uint64_t pixels = h.width * h.height;
  if (!DeclaredSizePlausible(pixels, data.size() - h.rasterStart, 8, 4096)) {
    progress.Fail(iosTooLarge, Named(h, "declares " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                            " pixels in " + std::to_string(data.size()) + " bytes"));
    return;
  }
  if (!bitmap.Allocate(int(h.width), int(h.height), OutputFormat(h, params.IsNativePixelFormat))) {
    progress.Fail(iosTooLarge, Named(h, "image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                            " pixels cannot be allocated"));
    return;
  }
  std::unique_ptr<TPxMask> mask;
  if (HasAlpha(h.tuple) && !ignoreAlpha) {
    mask = std::make_unique<TPxMask>();
    if (!mask->AllocateBits(int(h.width), int(h.height), 8)) {
      progress.Fail(iosTooLarge, "PAM alpha channel cannot be allocated");
      return;
    }
  }
  ReadRaster(data, h, bitmap, mask.get(), progress);
  if (mask) alphaMask = std::move(mask);
}

}  // namespace

void ReadPXMStream(TStream& stream, TPxBitmap& bitmap, TIOParamsVals& params, const TReadOptions& options,
                   std::unique_ptr<TPxMask>& alphaMask, TProgressRec& progress) {
  try {
    ReadPXMImpl(stream, bitmap, params, options.Preview, options.SkipAlpha, alphaMask, progress);
  } catch (const std::bad_alloc&) {
    progress.Fail(iosTooLarge, "PXM image does not fit in memory");
  }
}

bool TestPXMStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[3] = {};
  const bool got = stream.Read(h, 3) == 3;
  stream.SetPosition(start);
  return got && h[0] == 'P' && h[1] >= '1' && h[1] <= '7' && IsSpace(h[2]);
}

}  // namespace glassmere
