// Targa writer: raw or run-length rows, TGA 2.0 extension area and footer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "base/endian.h"
#include "codecs/targa/targa.h"
#include "codecs/targa/targa_format.h"

namespace glassmere {

namespace {

using namespace targa;


// Copies at most fieldSize - 1 bytes and writes no terminator: the target must already be zeroed,
// so the field's last byte stays 0. A 50-character author keeps its first 40 characters.
void PutText(uint8_t* p, const std::string& text, size_t fieldSize) {
  std::memcpy(p, text.data(), std::min(text.size(), fieldSize - 1));
}

// The closest fraction with both terms in 1..65535 (continued fraction
// convergents); 0/0, which readers take as "not given", for values that
// are not positive or too large.
void ToFraction(double value, unsigned& num, unsigned& den) {
  num = den = 0;
  // The negated test also turns away NaN, which fails every comparison.
  if (!(value > 0) || value > 65535) return;
  // Seeds the convergent recurrence with 0/1 and 1/0, so the first step yields floor(value)/1.
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = value;
  for (int i = 0; i < 32; ++i) {
    const double a = std::floor(x);
    const uint64_t ai = uint64_t(a);
    const uint64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    // Stops before a term passes the 16-bit field limit and keeps the previous convergent. For
    // 2.2: 2/1, then x = 5 gives 11/5, and the remainder of about 0 ends the loop.
    if (p2 > 65535 || q2 > 65535) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    // An exact fraction ends the loop here, which also keeps 1/(x - a) from dividing by zero.
    if (x - a < 1e-9) break;
    x = 1.0 / (x - a);
  }
  // A value below 1 first yields 0/1; when the next term would push the denominator past 65535, p1
  // is still 0.
  if (p1 == 0 || q1 == 0) {  // below 1/65535
    return;
  }
  num = unsigned(p1);
  den = unsigned(q1);
}

std::vector<uint8_t> ExtensionArea(const TIOParamsVals& params, bool hasAlpha) {
  using namespace std::chrono;
  // Zero-filled, so fields never written, such as the date of an out-of-range year or the software
  // version, stay 0.
  std::vector<uint8_t> ext(kExtSize, 0);
  // The area's first two bytes hold its own size, 495.
  StoreLE16(&ext[0], unsigned(kExtSize));
  PutText(&ext[kExtAuthor], params.fTGA_Author, kExtTextSize);
  const sys_days day = floor<days>(params.fTGA_Date);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> time(params.fTGA_Date - day);
  // The year bounds match the reader's 1..2499 check. Otherwise the month stays 0, and the reader
  // rejects the date and uses today.
  if (ymd.ok() && int(ymd.year()) >= 1 && int(ymd.year()) <= 2499) {
    StoreLE16(&ext[kExtMonth], unsigned(ymd.month()));
    StoreLE16(&ext[kExtDay], unsigned(ymd.day()));
    StoreLE16(&ext[kExtYear], unsigned(int(ymd.year())));
    StoreLE16(&ext[kExtHour], unsigned(time.hours().count()));
    StoreLE16(&ext[kExtMinute], unsigned(time.minutes().count()));
    StoreLE16(&ext[kExtSecond], unsigned(time.seconds().count()));
  }
  PutText(&ext[kExtJobName], params.fTGA_ImageName, kExtTextSize);
  PutText(&ext[kExtSoftwareId], "Glassmere", kExtTextSize);
  ext[kExtKeyColor + 1] = params.fTGA_Background.r;
  ext[kExtKeyColor + 2] = params.fTGA_Background.g;
  ext[kExtKeyColor + 3] = params.fTGA_Background.b;
  unsigned num, den;
  ToFraction(params.fTGA_AspectRatio, num, den);
  StoreLE16(&ext[kExtAspect], num);
  StoreLE16(&ext[kExtAspect + 2], den);
  ToFraction(params.fTGA_Gamma, num, den);
  StoreLE16(&ext[kExtGamma], num);
  StoreLE16(&ext[kExtGamma + 2], den);
  ext[kExtAttributes] = hasAlpha ? 3 : 0;  // 3: the alpha is real
  return ext;
}

// One row of `bitmap` as file values: gray bytes, BGR or BGRA.
void FileRow(const TPxBitmap& bitmap, int y, size_t valueBytes, uint8_t* out) {
  const int w = bitmap.Width();
  if (valueBytes == 1) {
    std::memcpy(out, bitmap.ScanLine(y), size_t(w));
    return;
  }
  // The reader copies 24-bit file bytes straight into px24RGB rows, so such rows already have the
  // file's byte order.
  if (valueBytes == 3 && bitmap.PixelFormat() == px24RGB) {
    std::memcpy(out, bitmap.ScanLine(y), size_t(w) * 3);
    return;
  }
  // vb is 4 only when HasAlphaChannel was true.
  const uint8_t* alpha = valueBytes == 4 ? bitmap.AlphaChannelIfAny()->ScanLine(y) : nullptr;
  for (int x = 0; x < w; ++x) {
    const TRGB c = bitmap.PixelFormat() == px24RGB ? *reinterpret_cast<const TRGB*>(bitmap.ScanLine(y) + 3 * x)
                                                   : bitmap.GetPixelRGB(x, y);
    uint8_t* p = out + size_t(x) * valueBytes;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    if (alpha != nullptr) p[3] = alpha[x];
  }
}

// Run-length packets of one row: runs of two or more equal values become run
// packets, everything else literal packets, at most 128 values each.
void EncodeRLE(const uint8_t* row, size_t count, size_t vb, std::vector<uint8_t>& out) {
  auto same = [&](size_t a, size_t b) { return std::memcmp(row + a * vb, row + b * vb, vb) == 0; };
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), row + i * vb, row + (i + 1) * vb);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < count && lit < 128 && !(i + lit + 1 < count && same(i + lit, i + lit + 1))) ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), row + i * vb, row + (i + lit) * vb);
    i += lit;
  }
}

void WriteTGAImpl(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  const int w = bitmap.Width(), h = bitmap.Height();
  // Width and height are 16-bit header fields.
  if (bitmap.IsEmpty() || w <= 0 || h <= 0 || w > 65535 || h > 65535) {
    progress.Abort();
    return;
  }
  const bool hasAlpha = bitmap.HasAlphaChannel();
  const bool gray = !hasAlpha && bitmap.PixelFormat() == px8g;
  const size_t vb = hasAlpha ? 4 : gray ? 1 : 3;
  const bool rle = params.fTGA_Compressed;
  const std::string id = params.fTGA_Descriptor.substr(0, 255);

  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = uint8_t(id.size());
  // Type 3 is gray and 2 is true colour; adding 8 selects run-length packets.
  out[2] = uint8_t((gray ? 3 : 2) + (rle ? 8 : 0));
  StoreLE16(&out[8], unsigned(std::clamp(params.fTGA_XPos, 0, 65535)));
  StoreLE16(&out[10], unsigned(std::clamp(params.fTGA_YPos, 0, 65535)));
  StoreLE16(&out[12], unsigned(w));
  StoreLE16(&out[14], unsigned(h));
  out[16] = uint8_t(vb * 8);
  // Bit 0x20 is clear, so the file is bottom-up, which is why the loop starts at row h - 1.
  out[17] = hasAlpha ? 8 : 0;  // alpha bits; rows bottom-up, left to right
  out.insert(out.end(), id.begin(), id.end());
  // Sized for raw data; run-length output may still grow past it.
  out.reserve(out.size() + size_t(w) * size_t(h) * vb + kExtSize + kFooterSize);

  std::vector<uint8_t> row(size_t(w) * vb);
  for (int i = 0; i < h; ++i) {
    FileRow(bitmap, h - 1 - i, vb, row.data());
    if (rle)
      EncodeRLE(row.data(), size_t(w), vb, out);
    else
      out.insert(out.end(), row.begin(), row.end());
    progress.Report(int(int64_t(i + 1) * 100 / h));
    // Everything is buffered in out, so an abort writes nothing to the stream.
    if (progress.IsAborting()) return;
  }

  // The offset counts from the header's first byte, which is where the reader resolves it.
  const size_t extOffset = out.size();
  const auto ext = ExtensionArea(params, hasAlpha);
  out.insert(out.end(), ext.begin(), ext.end());
  uint8_t footer[kFooterSize] = {};
  // Bytes 4..7, another offset, stay 0. The 18-byte signature with its zero byte fills 8..25.
  StoreLE32(footer, uint32_t(extOffset));
  std::memcpy(footer + 8, kSignature, kSignatureSize);
  out.insert(out.end(), footer, footer + kFooterSize);
  if (extOffset > 0xFFFFFFFFu || !stream.WriteExact(out.data(), int64_t(out.size()))) progress.Abort();
}

}  // namespace

// Only allocation failure is caught; any other exception leaves this function.
void WriteTGA(TStream& stream, const TPxBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  try {
    WriteTGAImpl(stream, bitmap, params, progress);
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
}

}  // namespace glassmere
