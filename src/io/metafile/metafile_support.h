// Helpers both record players share: bitmaps and text carried inside
// records.
#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <span>

namespace glassmere::metafile {

// Decodes a device-independent bitmap carried in a record: `info` holds the
// info header with its colour table, `bits` the pixel rows. Every depth the
// bitmap reader takes (1, 4, 8, 16, 24, 32 bits, run-length and bit-field
// forms) comes out as a 32-bit image; with `keepAlpha` the fourth byte of
// 32-bit pixels is kept as alpha. A null image when the bitmap cannot be
// read or its rows are not in `bits`.
// With `bits` empty the rows follow the colour table in `info` (a packed
// bitmap, as WMF records carry it).
QImage DecodeDib(std::span<const uint8_t> info, std::span<const uint8_t> bits, bool keepAlpha = false);

// True when the bitmap's rows are stored bottom row first (a positive
// height): source rectangles of such bitmaps count rows from the bottom.
bool DibBottomUp(std::span<const uint8_t> info);

// The source rectangle (x, y, w, h) of a record in the top-down image's
// pixels.
QRectF DibSourceRect(const QImage& image, bool bottomUp, double x, double y, double w, double h);

// Text of 8-bit records in the font's character set: the symbol set is
// mapped to the Unicode characters its glyphs show, the others are read as
// Windows-1252.
QString DecodeText8(std::span<const uint8_t> bytes, uint8_t charSet);
// Text of wide records; a symbol font's private-use codes (U+F020 ...) are
// mapped like the 8-bit symbol set.
QString DecodeText16(std::span<const uint8_t> bytes, bool symbolFont);

inline constexpr uint8_t kSymbolCharSet = 2;

}  // namespace glassmere::metafile
