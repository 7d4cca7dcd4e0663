/*
 * Turns bitmaps and text carried in metafile records into Qt images and strings. DecodeDib reads
 * the bit depth from the info header and sends 1-bit bitmaps to DecodeBilevel, which keeps both
 * colour-table entries. Every other depth goes through the BMP reader, and its 24-bit result is
 * copied into a 32-bit QImage, with alpha from the reader's mask when asked. DibBottomUp and
 * DibSourceRect let callers turn a record's source rectangle into rows of that top-down image. The
 * text decoders map each 8-bit or 16-bit code through the symbol table or the Windows-1252 high
 * range, both built at compile time.
 */
#include "io/metafile/metafile_support.h"

#include <array>
#include <memory>
#include <vector>

#include "base/byte_reader.h"
#include "base/checked_math.h"
#include "base/stream.h"
#include "codecs/bmp/bmp.h"
#include "image/io_params.h"
#include "image/px_bitmap.h"

namespace glassmere::metafile {

namespace {

// A 1-bit bitmap keeps its two colour-table entries, which the bitmap
// reader's black-and-white px1g cannot carry.
QImage DecodeBilevel(std::span<const uint8_t> info, std::span<const uint8_t> bits) {
  // Both header forms start with their size: 12 marks the core header with 16-bit width and
  // height, any other size the longer header with 32-bit fields.
  TByteReader r(info);
  const uint32_t headerSize = r.U32LE();
  int64_t width = 0, height = 0;
  if (headerSize == 12) {
    width = r.U16LE();
    height = r.I16LE();
  } else {
    width = r.I32LE();
    height = r.I32LE();
  }
  const bool core = headerSize == 12;
  // A negative height marks rows stored top row first; its magnitude is the row count.
  const bool topDown = height < 0;
  height = height < 0 ? -height : height;
  // Refuses a header cut short, a size the image limits reject, or a header size beyond the bytes
  // given, which the colour-table subspan below relies on.
  if (r.RanShort() || !ImageSizeAcceptable(width, height) || headerSize > info.size()) return {};
  const size_t entrySize = core ? 3 : 4;
  // A packed bitmap: with no separate rows, they start after the header and two colour entries,
  // for example 40 + 2 × 4 = 48 bytes into info for a 40-byte header.
  if (bits.empty() && headerSize + 2 * entrySize <= info.size()) bits = info.subspan(headerSize + 2 * entrySize);
  // Rows are padded to whole 32-bit words: width 10 gives 4 bytes, width 33 gives 8.
  const uint64_t stride = ((uint64_t(width) + 31) / 32) * 4;
  // Rows that the record does not hold stay unread: such a bitmap is refused.
  if (!DeclaredSizePlausible(stride * uint64_t(height), bits.size(), 1, 0)) return {};
  // Black and white stay as the colours when the table is cut short.
  std::array<QRgb, 2> colours = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
  TByteReader table(info.subspan(headerSize));
  for (QRgb& c : colours) {
    // Entries are stored blue, green, red; the longer header adds a fourth, unused byte per entry.
    const uint8_t b = table.U8(), g = table.U8(), red = table.U8();
    if (entrySize == 4) table.U8();
    if (!table.RanShort()) c = qRgb(red, g, b);
  }
  QImage image(int(width), int(height), QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int64_t y = 0; y < height; ++y) {
    // For a bottom-up bitmap, image row y reads stored row height − 1 − y, so with height 4 row 0
    // comes from the last stored row.
    const uint8_t* row = bits.data() + size_t((topDown ? y : height - 1 - y) * int64_t(stride));
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    // The most significant bit is the leftmost pixel: x = 10 reads byte 1, shifted right by 5.
    for (int64_t x = 0; x < width; ++x) out[x] = colours[(row[x >> 3] >> (7 - (x & 7))) & 1];
  }
  return image;
}

// U+0000 for codes that show as the same character in the symbol set.
constexpr std::array<char16_t, 256> MakeSymbolTable() {
  // Zero-initialised, so codes left unset read as zero and SymbolChar passes them through.
  std::array<char16_t, 256> t{};
  const char16_t upper[] = u"\u0391\u0392\u03A7\u0394\u0395\u03A6\u0393\u0397\u0399\u03D1\u039A\u039B\u039C"
                           u"\u039D\u039F\u03A0\u0398\u03A1\u03A3\u03A4\u03A5\u03C2\u03A9\u039E\u03A8\u0396";
  const char16_t lower[] = u"\u03B1\u03B2\u03C7\u03B4\u03B5\u03C6\u03B3\u03B7\u03B9\u03D5\u03BA\u03BB\u03BC"
                           u"\u03BD\u03BF\u03C0\u03B8\u03C1\u03C3\u03C4\u03C5\u03D6\u03C9\u03BE\u03C8\u03B6";
  // Each letter takes the entry at its alphabet position in the upper or lower array.
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = upper[i];
    t['a' + i] = lower[i];
  }
  const std::pair<uint8_t, char16_t> others[] = {
      {0x22, 0x2200}, {0x24, 0x2203}, {0x27, 0x220B}, {0x2A, 0x2217}, {0x2D, 0x2212}, {0x40, 0x2245},
      {0x5C, 0x2234}, {0x5E, 0x22A5}, {0x7E, 0x223C}, {0xA2, 0x2032}, {0xA3, 0x2264}, {0xA5, 0x221E},
      {0xA6, 0x0192}, {0xAB, 0x2194}, {0xAC, 0x2190}, {0xAD, 0x2191}, {0xAE, 0x2192}, {0xAF, 0x2193},
      {0xB0, 0x00B0}, {0xB1, 0x00B1}, {0xB2, 0x2033}, {0xB3, 0x2265}, {0xB4, 0x00D7}, {0xB5, 0x221D},
      {0xB6, 0x2202}, {0xB7, 0x2022}, {0xB8, 0x00F7}, {0xB9, 0x2260}, {0xBA, 0x2261}, {0xBB, 0x2248},
      {0xBC, 0x2026}, {0xC5, 0x2295}, {0xC6, 0x2205}, {0xC7, 0x2229}, {0xC8, 0x222A}, {0xCE, 0x2208},
      {0xD1, 0x2207}, {0xD5, 0x220F}, {0xD6, 0x221A}, {0xD7, 0x22C5}, {0xD9, 0x2227}, {0xDA, 0x2228},
      {0xDB, 0x21D4}, {0xDE, 0x21D2}, {0xE1, 0x2329}, {0xE5, 0x2211}, {0xE6, 0x239B}, {0xE7, 0x239C},
      {0xE8, 0x239D}, {0xE9, 0x23A1}, {0xEA, 0x23A2}, {0xEB, 0x23A3}, {0xEC, 0x23A7}, {0xED, 0x23A8},
      {0xEE, 0x23A9}, {0xEF, 0x23AA}, {0xF1, 0x232A}, {0xF2, 0x222B}, {0xF3, 0x2320}, {0xF4, 0x23AE},
      {0xF5, 0x2321}, {0xF6, 0x239E}, {0xF7, 0x239F}, {0xF8, 0x23A0}, {0xF9, 0x23A4}, {0xFA, 0x23A5},
      {0xFB, 0x23A6}, {0xFC, 0x23AB}, {0xFD, 0x23AC}, {0xFE, 0x23AD}};
  // Single codes are written after the letters, into their own slots.
  for (auto [code, ch] : others) t[code] = ch;
  return t;
}
constexpr std::array<char16_t, 256> kSymbol = MakeSymbolTable();

// Windows-1252 at 0x80 ... 0x9F; the rest of the page is Latin-1.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A zero entry falls back to the byte's own value as the character.
char16_t SymbolChar(uint8_t code) { return kSymbol[code] != 0 ? kSymbol[code] : char16_t(code); }

}  // namespace

QImage DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, bool keepAlpha) {
  // Twelve bytes is the smallest header, the core one.
  if (info.size() < 12) return {};
  TByteReader r(info);
  const uint32_t headerSize = r.U32LE();
  // Skips width, height and planes (2 + 2 + 2 in the core header, 4 + 4 + 2 in the longer one) to
  // reach the bit count.
  r.Skip(headerSize == 12 ? 6 : 10);
  const uint16_t bitCount = r.U16LE();
  if (r.RanShort()) return {};
  if (bitCount == 1) return DecodeBilevel(info, bits);
  // The BMP reader is given one stream with the info header, colour table and rows back to back
  // and no file header, so the two spans are joined into one buffer.
  std::vector<uint8_t> dib(info.begin(), info.end());
  dib.insert(dib.end(), bits.begin(), bits.end());
  TMemoryStream stream(std::move(dib));
  TPxBitmap bitmap;
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TPxMask> mask;
  TBMPReadOptions options;
  options.NoFileHeader = true;
  options.SkipAlpha = !keepAlpha;
  ReadBMPStream(stream, bitmap, stream.Size(), params, progress, options, mask);
  // An abort flag set during the read, or any pixel format other than 24-bit RGB, gives a null
  // image.
  if (aborting || bitmap.PixelFormat() != px24RGB) return {};
  // Alpha is used only when asked for and the reader returned a mask; the mask value at (x, y)
  // becomes the alpha byte, otherwise each pixel is opaque.
  const bool alpha = keepAlpha && mask != nullptr;
  QImage image(bitmap.Width(), bitmap.Height(), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < bitmap.Height(); ++y) {
    const TRGB* in = reinterpret_cast<const TRGB*>(bitmap.ScanLine(y));
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) {
      out[x] = qRgba(in[x].r, in[x].g, in[x].b, alpha ? mask->GetPixel(x, y) : 255);
    }
  }
  return image;
}

// Reads only the height field, after the width (2 bytes in the core header, 4 otherwise); a height
// of zero counts as top-down.
bool DibBottomUp(std::span<const uint8_t> info) {
  TByteReader r(info);
  const uint32_t headerSize = r.U32LE();
  if (headerSize == 12) {
    r.Skip(2);
    return r.I16LE() > 0;
  }
  r.Skip(4);
  return r.I32LE() > 0;
}

QRectF DibSourceRect(const QImage& image, bool bottomUp, double x, double y, double w, double h) {
  // Flips y for bottom-up bitmaps: image height 100, y 10 and h 20 give a top of 100 − 10 − 20 =
  // 70 in the top-down image.
  return QRectF(x, bottomUp ? image.height() - y - h : y, w, h);
}

QString DecodeText8(std::span<const uint8_t> bytes, uint8_t charSet) {
  QString text;
  text.reserve(qsizetype(bytes.size()));
  for (uint8_t b : bytes) {
    if (charSet == kSymbolCharSet) {
      text.append(QChar(SymbolChar(b)));
    } else {
      // Only 0x80 to 0x9F go through the table, at index b − 0x80 (0x85 reads entry 5); other
      // bytes become the code point of the same value.
      text.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    }
  }
  return text;
}

QString DecodeText16(std::span<const uint8_t> bytes, bool symbolFont) {
  QString text;
  text.reserve(qsizetype(bytes.size() / 2));
  // Pairs are little-endian; an odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
    // Subtracting 0xF000 gives the 8-bit symbol code, so U+F041 is mapped like byte 0x41.
    if (symbolFont && c >= 0xF020 && c <= 0xF0FF) c = SymbolChar(uint8_t(c - 0xF000));
    text.append(QChar(c));
  }
  return text;
}

}  // namespace glassmere::metafile
