// netpbm writer: PBM, PGM and PPM, plain or raw, and PAM.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/endian.h"
#include "codecs/pxm/pxm.h"
#include "codecs/pxm/pxm_format.h"

namespace glassmere {

namespace {

using namespace pxm;

// Plain rasters keep their lines within 70 characters, as netpbm's own
// writers do.
constexpr size_t kPlainLine = 70;
// The buffer is handed on once it holds at least this many bytes. Rows are appended whole, so one
// piece can run past this by up to a row.
constexpr size_t kFlushBytes = 1 << 16;

// Collects the output and hands it to the stream in large pieces; the first
// short write is remembered and ends the writing.
class TOutput {
 public:
  explicit TOutput(TStream& stream) : stream_(stream) {}

  std::string& Buffer() { return buf_; }
  bool Failed() const { return failed_; }
  int64_t Written() const { return written_; }

  // Returns true without writing while the buffer is below kFlushBytes; otherwise it flushes and
  // reports whether that write was complete.
  bool FlushIfFull() { return buf_.size() < kFlushBytes || Flush(); }
  bool Flush() {
    // After the first short write, nothing more reaches the stream, so every later call returns
    // false.
    if (failed_) return false;
    const int64_t n = stream_.Write(buf_.data(), int64_t(buf_.size()));
    if (n > 0) written_ += n;
    // A negative or short return counts as failure, and only positive returns add to written_. The
    // buffer is cleared either way, so failed bytes are dropped.
    failed_ = n != int64_t(buf_.size());
    buf_.clear();
    return !failed_;
  }

 private:
  TStream& stream_;
  std::string buf_;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Appends decimal values separated by spaces, breaking lines before they
// pass kPlainLine characters.
class TPlainWriter {
 public:
  explicit TPlainWriter(std::string& out) : out_(out) {}
  void Value(unsigned v, bool packed = false) {
    const std::string text = std::to_string(v);
    // The width counts the separating space, except for packed values or at the start of a line.
    // For example, at column 68 the value 255 needs 4, and 72 > 70 starts a new line.
    const size_t need = text.size() + (packed || column_ == 0 ? 0 : 1);
    if (column_ > 0 && column_ + need > kPlainLine) {
      out_ += '\n';
      column_ = 0;
    }
    if (column_ > 0 && !packed) {
      out_ += ' ';
      ++column_;
    }
    out_ += text;
    column_ += text.size();
  }
  // A row with no values writes no newline.
  void EndRow() {
    if (column_ > 0) out_ += '\n';
    column_ = 0;
  }

 private:
  std::string& out_;
  size_t column_ = 0;
};

// What goes into the file: the form, the image in a format that form takes
// directly, and the sample layout.
struct TPlan {
  TPXMKind kind = pxmAuto;
  TTupleType tuple = ttUnknown;
  unsigned maxval = 255;
  // image may point into converted, so copying or moving a TPlan leaves the copy's image pointing
  // at the source object's bitmap.
  std::optional<TPxBitmap> converted;  // set when the form needed a conversion
  const TPxBitmap* image = nullptr;
  const TPxBitmap* alpha = nullptr;
};

bool IsGrayFormat(TPxPixelFormat f) { return f == px8g || f == px16g; }
bool IsWide(TPxPixelFormat f) { return f == px16g || f == px48RGB; }

// Uses the bitmap as it is when its format is one of `direct`, else a copy
// converted to `target`.
void UseOrConvert(TPlan& plan, const TPxBitmap& bitmap, std::initializer_list<TPxPixelFormat> direct,
                  TPxPixelFormat target) {
  for (TPxPixelFormat f : direct)
    if (bitmap.PixelFormat() == f) {
      plan.image = &bitmap;
      return;
    }
  plan.converted.emplace();
  plan.converted->AssignImage(bitmap);
  plan.converted->SetPixelFormat(target);
  plan.image = &*plan.converted;
}

void MakePlan(const TPxBitmap& bitmap, TPXMKind kind, TPlan& plan) {
  const TPxPixelFormat f = bitmap.PixelFormat();
  const bool alpha = bitmap.HasAlphaChannel();
  // Automatic choice: any alpha channel gives PAM, 1-bit gives PBM, 8- or 16-bit gray gives PGM,
  // and everything else gives PPM.
  if (kind == pxmAuto) kind = alpha ? pxmPAM : f == px1g ? pxmPBM : IsGrayFormat(f) ? pxmPGM : pxmPPM;
  plan.kind = kind;
  // In PAM, a 1-bit image with alpha is written as gray with alpha rather than as black and white.
  const bool gray = kind == pxmPGM || (kind == pxmPAM && (IsGrayFormat(f) || (f == px1g && alpha)));
  // Conversions keep 16-bit depth across gray and colour: 48-bit RGB becomes 16-bit gray, and
  // 16-bit gray becomes 48-bit RGB. All other sources go to 8 bits.
  const TPxPixelFormat gray16 = f == px48RGB ? px16g : px8g;
  const TPxPixelFormat colour = f == px16g ? px48RGB : px24RGB;
  if (kind == pxmPBM || (kind == pxmPAM && f == px1g && !alpha)) {
    UseOrConvert(plan, bitmap, {px1g}, px1g);
    plan.tuple = ttBlackAndWhite;
    plan.maxval = 1;
  } else if (gray) {
    UseOrConvert(plan, bitmap, {px8g, px16g}, gray16);
    plan.tuple = alpha && kind == pxmPAM ? ttGrayscaleAlpha : ttGrayscale;
  } else {
    UseOrConvert(plan, bitmap, {px24RGB, px48RGB}, colour);
    plan.tuple = alpha && kind == pxmPAM ? ttRGBAlpha : ttRGB;
  }
  if (plan.tuple != ttBlackAndWhite) plan.maxval = IsWide(plan.image->PixelFormat()) ? 65535 : 255;
  // Only alpha tuple types take the alpha channel, so PGM or PPM output of an alpha image drops
  // it.
  if (HasAlpha(plan.tuple)) plan.alpha = bitmap.AlphaChannelIfAny();
}

void AppendComments(std::string& out, const TIOStringList& comments) {
  for (const std::string& comment : comments) {
    size_t start = 0;
    while (true) {
      // Each line of a comment gets its own "# " line, and CRLF counts as one break. For example,
      // "a\r\nb" gives "# a" and "# b". A trailing break yields an empty "# " line. At npos, the
      // substr call takes the rest of the string.
      const size_t end = comment.find_first_of("\r\n", start);
      out += "# " + comment.substr(start, end - start) + "\n";
      if (end == std::string::npos) break;
      start = end + (comment.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
  }
}

std::string Header(const TPlan& plan, const TPxBitmap& image, const TIOStringList& comments, bool plain) {
  const std::string w = std::to_string(image.Width()), h = std::to_string(image.Height());
  std::string out;
  if (plan.kind == pxmPAM) {
    const TTupleInfo& t = *TupleInfo(plan.tuple);
    out = "P7\n";
    AppendComments(out, comments);
    out += "WIDTH " + w + "\nHEIGHT " + h + "\nDEPTH " + std::to_string(t.channels) + "\nMAXVAL " +
           std::to_string(plan.maxval) + "\nTUPLTYPE " + t.name + "\nENDHDR\n";
    return out;
  }
  const char magic = plan.kind == pxmPBM ? '1' : plan.kind == pxmPGM ? '2' : '3';
  // Plain forms use P1 to P3, and raw forms add 3. For example, raw PGM is '2' + 3, which gives
  // "P5".
  out = std::string("P") + char(plain ? magic : magic + 3) + "\n";
  AppendComments(out, comments);
  out += w + " " + h + "\n";
  // PBM has no maxval line.
  if (plan.kind != pxmPBM) out += std::to_string(plan.maxval) + "\n";
  return out;
}

// One row's samples in file order (colour channels, then alpha).
void RowSamples(const TPlan& plan, int y, std::vector<uint16_t>& s) {
  const TPxBitmap& img = *plan.image;
  const uint8_t* row = img.ScanLine(y);
  const uint8_t* alpha = plan.alpha != nullptr ? plan.alpha->ScanLine(y) : nullptr;
  // Alpha bytes are 8-bit. For 16-bit output they are scaled by 257, so 255 becomes 65535.
  const unsigned alphaScale = plan.maxval == 65535 ? 257 : 1;
  size_t i = 0;
  for (int x = 0; x < img.Width(); ++x) {
    switch (img.PixelFormat()) {
      // Pixel x is bit 7 - x%8 of byte x/8, and it is written as stored, without the inversion PBM
      // applies.
      case px1g: s[i++] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
      case px8g: s[i++] = row[x]; break;
      // The bitmap holds 16-bit samples little-endian; AppendSamples writes them high byte first.
      case px16g: s[i++] = LoadLE16(row + 2 * x); break;
      case px48RGB:
        for (int c = 0; c < 3; ++c) s[i++] = LoadLE16(row + 6 * x + 2 * c);
        break;
      // After MakePlan, the non-PBM image is px1g, px8g, px16g, px24RGB or px48RGB, so this branch
      // handles px24RGB.
      default:  // px24RGB: blue, green, red bytes
        s[i++] = row[3 * x + 2];
        s[i++] = row[3 * x + 1];
        s[i++] = row[3 * x];
        break;
    }
    if (alpha != nullptr) s[i++] = uint16_t(alpha[x] * alphaScale);
  }
}

// A PBM row: 1 is black, so px1g's bits are inverted; padding bits are 0.
void AppendPBMRow(const TPxBitmap& img, int y, bool plain, std::string& out) {
  const uint8_t* row = img.ScanLine(y);
  const int w = img.Width();
  if (plain) {
    TPlainWriter p(out);
    // Plain PBM digits are packed with no spaces, and lines still break at 70 characters.
    for (int x = 0; x < w; ++x) p.Value(((row[x >> 3] >> (7 - (x & 7))) & 1) ^ 1, true);
    p.EndRow();
    return;
  }
  const int bytes = img.UsedRowBytes();
  for (int i = 0; i < bytes; ++i) {
    uint8_t b = uint8_t(~row[i]);
    // The padding bits of the last byte are cleared after the inversion. For example, with w = 10
    // the mask is 0xFF00 >> 2, which is 0xC0 as a byte, keeping two bits.
    if (i == bytes - 1 && w % 8 != 0) b &= uint8_t(0xFF00 >> (w % 8));
    out += char(b);
  }
}

void AppendSamples(const std::vector<uint16_t>& s, unsigned maxval, bool plain, std::string& out) {
  if (plain) {
    TPlainWriter p(out);
    for (uint16_t v : s) p.Value(v);
    p.EndRow();
  } else if (maxval < 256) {
    for (uint16_t v : s) out += char(v);
  } else {
    for (uint16_t v : s) {
      out += char(v >> 8);
      out += char(v & 0xFF);
    }
  }
}

void WritePXMImpl(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TPXMKind kind, bool plain,
                  TProgressRec& progress) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Fail(iosNoWriter, "PXM writer: the image is empty");
    return;
  }
  TPlan plan;  // holds the converted copy that plan.image may point at
  MakePlan(bitmap, kind, plan);
  // A failed conversion shows up as an empty converted bitmap.
  if (plan.image->IsEmpty()) {
    progress.Fail(iosTooLarge, "PXM writer: no memory for the converted image");
    return;
  }
  // PAM has only a raw form, so the plain flag is ignored.
  if (plan.kind == pxmPAM) plain = false;
  const TPxBitmap& img = *plan.image;
  TOutput out(stream);
  out.Buffer() = Header(plan, img, params.fPXM_Comments, plain);
  // The buffer is sized to one row of samples and reused for each row; RowSamples fills exactly
  // this many.
  std::vector<uint16_t> samples(size_t(img.Width()) * TupleInfo(plan.tuple)->channels);
  const bool pbm = plan.kind == pxmPBM;
  for (int y = 0; y < img.Height(); ++y) {
    if (pbm) {
      AppendPBMRow(img, y, plain, out.Buffer());
    } else {
      RowSamples(plan, y, samples);
      AppendSamples(samples, plan.maxval, plain, out.Buffer());
    }
    // After a short write the loop stops. The final Flush then returns false and reports the
    // failure.
    if (!out.FlushIfFull()) break;
    // The int64 product avoids overflow. For example, a height of 3 reports 33, 66 and 100.
    progress.Report(int(int64_t(y + 1) * 100 / img.Height()));
    // When aborting, the rest of the buffer is not written and no failure is reported.
    if (progress.IsAborting()) return;
  }
  if (!out.Flush()) progress.Fail(iosIOError, "PXM writer: short write after " + std::to_string(out.Written()) + " bytes");
}

}  // namespace

// Expects a lowercase extension with its dot; anything else gives pxmAuto.
TPXMKind PXMKindOfExtension(const std::string& lowerExtension) {
  if (lowerExtension == ".pbm") return pxmPBM;
  if (lowerExtension == ".pgm") return pxmPGM;
  if (lowerExtension == ".ppm") return pxmPPM;
  if (lowerExtension == ".pam") return pxmPAM;
  return pxmAuto;
}

void WritePXMStream(TStream& stream, const TPxBitmap& bitmap, const TIOParamsVals& params, TPXMKind kind,
                    bool plain, TProgressRec& progress) {
  // Allocation failures from conversion, strings or vectors become a reported failure; other
  // exceptions propagate.
  try {
    WritePXMImpl(stream, bitmap, params, kind, plain, progress);
  } catch (const std::bad_alloc&) {
    progress.Fail(iosTooLarge, "PXM writer: out of memory");
  }
}

}  // namespace glassmere
