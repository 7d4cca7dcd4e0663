// The icon writer: one directory entry holding a 32-bit image with its
// alpha and the AND mask.
#include <cstring>
#include <vector>

#include "base/endian.h"
#include "codecs/bmp/bmp.h"
#include "codecs/ico/ico.h"
#include "codecs/png/png.h"
#include "base/checked_math.h"

namespace glassmere {

namespace {


// An entry of 256 pixels or more on a side, stored as an 8-bit colour PNG
// with the alpha channel (width and height bytes 0 in the directory).
void WritePNGEntry(TStream& s, const TPxBitmap& bitmap, TProgressRec& progress) {
  // The PNG is encoded into memory first because its length must go into the directory entry,
  // which comes before it in the file.
  TMemoryStream png;
  TIOParamsVals q;
  q.fSamplesPerPixel = 3;
  q.fBitsPerSample = 8;
  // An exception from the PNG encoder becomes an abort, so the caller sees only the progress
  // state; nothing has been written to s at that point.
  try {
    WritePNGStream(png, bitmap, q, bitmap.AlphaChannelIfAny(), progress);
  } catch (const std::exception&) {
    progress.Abort();
  }
  if (progress.IsAborting()) return;
  std::vector<uint8_t> out;
  AppendLE16(out, 0);
  AppendLE16(out, 1);
  AppendLE16(out, 1);
  // A side of 256 or more is stored as 0 in its byte, while a smaller side keeps its value: a 300
  // x 100 image gives bytes 0 and 100.
  out.push_back(uint8_t(bitmap.Width() >= 256 ? 0 : bitmap.Width()));
  out.push_back(uint8_t(bitmap.Height() >= 256 ? 0 : bitmap.Height()));
  out.push_back(0);
  out.push_back(0);
  AppendLE16(out, 1);
  AppendLE16(out, 32);
  AppendLE32(out, uint32_t(png.Data().size()));
  // The image data starts at offset 22, which is the 6-byte file header plus the single 16-byte
  // directory entry.
  AppendLE32(out, 22);
  if (!s.WriteExact(out.data(), int64_t(out.size())) ||
      !s.WriteExact(png.Data().data(), int64_t(png.Data().size())))
    progress.Abort();
}

}  // namespace

void WriteICOStream(TStream& s, const TPxBitmap& bitmap, TIOParamsVals& p, TProgressRec& progress) {
  const int w = bitmap.Width(), h = bitmap.Height();
  if (bitmap.IsEmpty() || w <= 0 || h <= 0) {
    progress.Abort();
    return;
  }
  // Entries this large go out as PNG; smaller ones go out as a BMP-style image whose sides each
  // fit in one directory byte.
  if (w >= 256 || h >= 256) {
    WritePNGEntry(s, bitmap, progress);
    return;
  }
  const size_t xorStride = size_t(BMPRowStride(uint64_t(w), 32));
  const size_t andStride = size_t(BMPRowStride(uint64_t(w), 1));
  // The image size counts the 40-byte info header plus h rows of colour data and h rows of the
  // 1-bit AND mask, each row padded to the stride BMPRowStride gives.
  const uint32_t imageBytes = uint32_t(40 + (xorStride + andStride) * size_t(h));

  std::vector<uint8_t> out;
  out.reserve(22 + imageBytes);
  AppendLE16(out, 0);  // reserved
  AppendLE16(out, 1);  // icon
  AppendLE16(out, 1);  // one entry
  out.push_back(uint8_t(w));
  out.push_back(uint8_t(h));
  out.push_back(0);  // colour count: true colour
  out.push_back(0);
  AppendLE16(out, 1);   // planes
  AppendLE16(out, 32);  // bit count
  AppendLE32(out, imageBytes);
  AppendLE32(out, 22);

  TBMPInfoHeader bh;
  bh.biSize = 40;
  bh.biWidth = w;
  bh.biHeight = 2 * h;  // colour and AND rows
  bh.biPlanes = 1;
  bh.biBitCount = 32;
  bh.biSizeImage = uint32_t((xorStride + andStride) * size_t(h));
  bh.biXPelsPerMeter = BMPPelsPerMeterFromDpi(p.fDpiX);
  bh.biYPelsPerMeter = BMPPelsPerMeterFromDpi(p.fDpiY);
  uint8_t hb[40];
  StoreBMPInfoHeader(bh, hb);
  out.insert(out.end(), hb, hb + 40);

  const TPxBitmap* alpha = bitmap.AlphaChannelIfAny();
  const size_t xorStart = out.size();
  // The whole image is built in memory and written with one call, so an abort inside the loop
  // leaves the stream untouched.
  out.resize(xorStart + xorStride * size_t(h), 0);
  const size_t andStart = out.size();
  out.resize(andStart + andStride * size_t(h), 0);
  // For h = 50, each row adds 2 percent.
  progress.per1 = 100.0 / double(h);
  for (int k = 0; k < h; ++k) {
    if (progress.IsAborting()) return;
    const int y = h - 1 - k;  // bottom row first
    uint8_t* px = &out[xorStart + size_t(k) * xorStride];
    uint8_t* andRow = &out[andStart + size_t(k) * andStride];
    const uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      const TRGB c = bitmap.GetPixelRGB(x, y);
      // Without an alpha channel every pixel is opaque (255), and the AND mask stays all zero.
      const uint8_t av = a != nullptr ? a[x] : 255;
      px[4 * x] = c.b;
      px[4 * x + 1] = c.g;
      px[4 * x + 2] = c.r;
      px[4 * x + 3] = av;
      // Fully transparent pixels set their AND bit, most significant bit first: x = 10 sets bit
      // 0x20 of byte 1.
      if (av == 0) andRow[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    progress.Report(int(k * progress.per1));
  }
  if (!s.WriteExact(out.data(), int64_t(out.size()))) progress.Abort();
}

}  // namespace glassmere
