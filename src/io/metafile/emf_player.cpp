// The EMF record player. A record is a 32-bit type, a 32-bit size in bytes
// and its fields; bitmaps and strings are reached through offsets counted
// from the record's start, each checked against the record.
#include <bit>
#include <cstring>
#include <vector>

#include <QLinearGradient>

#include "base/byte_reader.h"
#include "io/metafile/metafile_players.h"
#include "io/metafile/metafile_support.h"

namespace glassmere::metafile {

namespace {

// Record type numbers. Each unassigned name is one more than the name before it, so the sequence
// restarts only at the explicit values.
enum : uint32_t {
  EMR_HEADER = 1, EMR_POLYBEZIER, EMR_POLYGON, EMR_POLYLINE, EMR_POLYBEZIERTO, EMR_POLYLINETO, EMR_POLYPOLYLINE,
  EMR_POLYPOLYGON, EMR_SETWINDOWEXTEX, EMR_SETWINDOWORGEX, EMR_SETVIEWPORTEXTEX, EMR_SETVIEWPORTORGEX,
  EMR_SETBRUSHORGEX, EMR_EOF, EMR_SETPIXELV, EMR_SETMAPPERFLAGS, EMR_SETMAPMODE, EMR_SETBKMODE,
  EMR_SETPOLYFILLMODE, EMR_SETROP2, EMR_SETSTRETCHBLTMODE, EMR_SETTEXTALIGN, EMR_SETCOLORADJUSTMENT,
  EMR_SETTEXTCOLOR, EMR_SETBKCOLOR, EMR_OFFSETCLIPRGN, EMR_MOVETOEX, EMR_SETMETARGN, EMR_EXCLUDECLIPRECT,
  EMR_INTERSECTCLIPRECT, EMR_SCALEVIEWPORTEXTEX, EMR_SCALEWINDOWEXTEX, EMR_SAVEDC, EMR_RESTOREDC,
  EMR_SETWORLDTRANSFORM, EMR_MODIFYWORLDTRANSFORM, EMR_SELECTOBJECT, EMR_CREATEPEN, EMR_CREATEBRUSHINDIRECT,
  EMR_DELETEOBJECT, EMR_ANGLEARC, EMR_ELLIPSE, EMR_RECTANGLE, EMR_ROUNDRECT, EMR_ARC, EMR_CHORD, EMR_PIE,
  EMR_SELECTPALETTE, EMR_CREATEPALETTE, EMR_SETPALETTEENTRIES, EMR_RESIZEPALETTE, EMR_REALIZEPALETTE,
  EMR_EXTFLOODFILL, EMR_LINETO, EMR_ARCTO, EMR_POLYDRAW, EMR_SETARCDIRECTION, EMR_SETMITERLIMIT, EMR_BEGINPATH,
  EMR_ENDPATH, EMR_CLOSEFIGURE, EMR_FILLPATH, EMR_STROKEANDFILLPATH, EMR_STROKEPATH, EMR_FLATTENPATH,
  EMR_WIDENPATH, EMR_SELECTCLIPPATH, EMR_ABORTPATH,
  EMR_GDICOMMENT = 70, EMR_FILLRGN, EMR_FRAMERGN, EMR_INVERTRGN, EMR_PAINTRGN, EMR_EXTSELECTCLIPRGN, EMR_BITBLT,
  EMR_STRETCHBLT, EMR_MASKBLT, EMR_PLGBLT, EMR_SETDIBITSTODEVICE, EMR_STRETCHDIBITS, EMR_EXTCREATEFONTINDIRECTW,
  EMR_EXTTEXTOUTA, EMR_EXTTEXTOUTW, EMR_POLYBEZIER16, EMR_POLYGON16, EMR_POLYLINE16, EMR_POLYBEZIERTO16,
  EMR_POLYLINETO16, EMR_POLYPOLYLINE16, EMR_POLYPOLYGON16, EMR_POLYDRAW16, EMR_CREATEMONOBRUSH,
  EMR_CREATEDIBPATTERNBRUSHPT, EMR_EXTCREATEPEN, EMR_POLYTEXTOUTA, EMR_POLYTEXTOUTW,
  EMR_SMALLTEXTOUT = 108, EMR_ALPHABLEND = 114, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118,
};

// The operation StretchDib uses for EMR_SETDIBITSTODEVICE, whose record carries no operation of
// its own.
constexpr uint32_t kSrcCopy = 0x00CC0020;

// One record: its bytes from the type field on, and a reader placed after
// the type and size.
struct TRecord {
  // Bytes spans the whole record, type and size fields included, so every offset read from a field
  // counts from the type field.
  uint32_t Type;
  std::span<const uint8_t> Bytes;

  // Each call returns an independent reader at `offset`. Callers test RanShort after their reads
  // to find fields that run past the record.
  TByteReader At(size_t offset) const {
    TByteReader r(Bytes);
    r.Seek(offset);
    return r;
  }
  // The `size` bytes at `offset`, or an empty span when they are not all in
  // the record.
  std::span<const uint8_t> Slice(uint64_t offset, uint64_t size) const {
    // Comparing against Bytes.size() - offset, after checking offset alone, avoids the overflow
    // that offset + size could cause for huge field values.
    if (offset > Bytes.size() || size > Bytes.size() - offset) return {};
    return Bytes.subspan(size_t(offset), size_t(size));
  }
};

QPointF PointL(TByteReader& r) {
  // x is read in its own statement because the order in which the two arguments of QPointF(x, y)
  // are evaluated is unspecified.
  const double x = r.I32LE();
  return QPointF(x, r.I32LE());
}

QRectF RectL(TByteReader& r) {
  // The corners are kept in record order; callers that need a positive size normalize it
  // themselves.
  const QPointF a = PointL(r), b = PointL(r);
  return QRectF(a, b);
}

// The four bytes are reinterpreted as an IEEE float, not converted from an integer.
float Float(TByteReader& r) { return std::bit_cast<float>(r.U32LE()); }

QTransform XForm(TByteReader& r) {
  const double m11 = Float(r), m12 = Float(r), m21 = Float(r), m22 = Float(r), dx = Float(r), dy = Float(r);
  const QTransform t(m11, m12, m21, m22, dx, dy);
  // One NaN or infinity in any of the six values, or a sum that overflows, makes the whole sum
  // non-finite, and the identity transform is used instead.
  return std::isfinite(m11 + m12 + m21 + m22 + dx + dy) ? t : QTransform();
}

// `count` points of 16 or 32 bits per coordinate, when the record holds them.
bool Points(TByteReader& r, uint64_t count, bool small, std::vector<QPointF>& points) {
  // The count is checked by dividing what remains, never by multiplying the count, so a huge count
  // cannot wrap around. Each point takes 4 bytes when 16-bit and 8 bytes otherwise.
  if (count > r.Remaining() / (small ? 4 : 8)) return false;
  points.resize(size_t(count));
  for (QPointF& p : points) {
    if (small) {
      // Separate statements fix the read order of x and y, as in PointL.
      const double x = r.I16LE();
      p = QPointF(x, r.I16LE());
    } else {
      p = PointL(r);
    }
  }
  return true;
}

// A region's rectangles (RGNDATA), in reference-device pixels.
bool ReadRegion(std::span<const uint8_t> data, TRegion& region) {
  TByteReader r(data);
  const uint32_t headerSize = r.U32LE();
  r.Skip(4);
  const uint32_t count = r.U32LE();
  // The header must be at least 32 bytes and lie inside the data, otherwise the region is rejected
  // and the caller draws nothing.
  if (r.RanShort() || headerSize < 32 || headerSize > data.size()) return false;
  r.Seek(headerSize);
  // Each rectangle takes 16 bytes after the header; a count that does not fit rejects the whole
  // region.
  if (count > r.Remaining() / 16) return false;
  region.DeviceUnits = true;
  region.Shape = QPainterPath();
  region.Shape.setFillRule(Qt::WindingFill);
  for (uint32_t i = 0; i < count; ++i) {
    const QPointF a = PointL(r), b = PointL(r);
    // Rectangles are normalized, so reversed corners still add their area under the winding rule.
    region.Shape.addRect(QRectF(a, b).normalized());
  }
  return true;
}

QImage RecordDib(const TRecord& rec, TByteReader& r, bool keepAlpha = false) {
  // Bitmap info and pixel bits are found by offset and size, counted from the record's start.
  // Either range falling outside the record gives a null image.
  const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE(), offBits = r.U32LE(), cbBits = r.U32LE();
  const auto info = rec.Slice(offBmi, cbBmi);
  const auto bits = rec.Slice(offBits, cbBits);
  if (info.empty() || bits.empty()) return {};
  return DecodeDib(info, bits, keepAlpha);
}

bool RecordDibBottomUp(const TRecord& rec, size_t at) {
  TByteReader r = rec.At(at);
  // Only the first two of the four DIB fields are needed to find the bitmap info's row order.
  const uint32_t offBmi = r.U32LE(), cbBmi = r.U32LE();
  return DibBottomUp(rec.Slice(offBmi, cbBmi));
}

bool SymbolFont(const TLogFont& font) {
  // A symbol character set or the face name "Symbol", in any case, selects symbol decoding for
  // 16-bit text.
  return font.CharSet == kSymbolCharSet || font.FaceName.compare(QStringLiteral("Symbol"), Qt::CaseInsensitive) == 0;
}

// One EMRTEXT structure at `at` inside the record.
void TextAt(TMetafileDC& dc, const TRecord& rec, size_t at, bool wide) {
  TByteReader r = rec.At(at);
  const QPointF ref = PointL(r);
  const uint32_t count = r.U32LE(), offString = r.U32LE(), options = r.U32LE();
  const QRectF rect = RectL(r);
  const uint32_t offDx = r.U32LE();
  if (r.RanShort()) return;
  // Wide text takes two bytes per character. With a count of 0 the empty slice is accepted and an
  // empty string is drawn.
  const auto bytes = rec.Slice(offString, uint64_t(count) * (wide ? 2 : 1));
  if (count > 0 && bytes.empty()) return;
  const QString text = wide ? DecodeText16(bytes, SymbolFont(dc.State().Font))
                            : DecodeText8(bytes, dc.State().Font.CharSet);
  // With ETO_PDY the spacing array holds x and y advances in pairs.
  const uint32_t step = (options & 0x2000) ? 2 : 1;
  std::vector<double> dx;
  // Missing or out-of-range spacing leaves dx empty instead of failing the text.
  if (offDx != 0) {
    const auto spacing = rec.Slice(offDx, uint64_t(count) * 4 * step);
    if (!spacing.empty()) {
      TByteReader d(spacing);
      dx.resize(count);
      for (double& v : dx) {
        v = d.I32LE();
        if (step == 2) d.Skip(4);
      }
    }
  }
  // A zero-width or zero-height rectangle is treated as no rectangle.
  const bool hasRect = rect.width() != 0 && rect.height() != 0;
  dc.TextOut(ref, text, options, hasRect ? &rect : nullptr, dx);
}

void SmallText(TMetafileDC& dc, const TRecord& rec) {
  // The fields start after the type and size.
  TByteReader r = rec.At(8);
  const QPointF ref = PointL(r);
  const uint32_t count = r.U32LE(), options = r.U32LE();
  r.Skip(12);  // graphics mode and scales
  QRectF rect;
  // With bit 0x100 set the record holds no rectangle, so the characters follow straight after the
  // scales.
  const bool hasRect = !(options & 0x100);
  if (hasRect) rect = RectL(r);
  const bool small = options & 0x200;
  // Bit 0x200 means one byte per character, otherwise two; the count must fit in what remains.
  if (r.RanShort() || count > r.Remaining() / (small ? 1 : 2)) return;
  const auto bytes = r.Take(size_t(count) * (small ? 1 : 2));
  const QString text = small ? DecodeText8(bytes, dc.State().Font.CharSet)
                             : DecodeText16(bytes, SymbolFont(dc.State().Font));
  dc.TextOut(ref, text, options, hasRect ? &rect : nullptr, {});
}

void GradientFill(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(24);
  // Vertex and shape counts are both bounded against the remaining bytes before anything is
  // allocated.
  const uint32_t nVer = r.U32LE(), nTri = r.U32LE(), mode = r.U32LE();
  if (r.RanShort() || nVer > r.Remaining() / 16) return;
  struct TVertex {
    QPointF p;
    QColor c;
  };
  std::vector<TVertex> v(nVer);
  for (TVertex& x : v) {
    x.p = PointL(r);
    // Each colour channel is 16 bits; its high byte becomes the 8-bit value. The fourth 16-bit
    // field is skipped.
    const int red = r.U16LE() >> 8, g = r.U16LE() >> 8, b = r.U16LE() >> 8;
    r.Skip(2);
    x.c = QColor(red, g, b);
  }
  // Mode 2 shapes are triangles of three indices; every other mode uses two-index rectangles.
  const uint32_t perShape = mode == 2 ? 3 : 2;
  if (nTri > r.Remaining() / (4 * perShape)) return;
  for (uint32_t i = 0; i < nTri; ++i) {
    uint32_t idx[3] = {};
    for (uint32_t k = 0; k < perShape; ++k) idx[k] = r.U32LE();
    // A shape with an index outside the vertex list is skipped, and the rest are still drawn.
    if (idx[0] >= nVer || idx[1] >= nVer || (perShape == 3 && idx[2] >= nVer)) continue;
    if (mode == 2) {
      // Triangles take the mean of their corners' colours.
      const QColor& a = v[idx[0]].c;
      const QColor& b = v[idx[1]].c;
      const QColor& c = v[idx[2]].c;
      const QColor mean((a.red() + b.red() + c.red()) / 3, (a.green() + b.green() + c.green()) / 3,
                        (a.blue() + b.blue() + c.blue()) / 3);
      dc.FillPolygonColor(QPolygonF({v[idx[0]].p, v[idx[1]].p, v[idx[2]].p}), mean);
    } else {
      const QPointF a = v[idx[0]].p, b = v[idx[1]].p;
      // Mode 0 runs the gradient horizontally from the first corner; any other rectangle mode runs
      // it vertically.
      QLinearGradient gradient(a, mode == 0 ? QPointF(b.x(), a.y()) : QPointF(a.x(), b.y()));
      gradient.setColorAt(0, v[idx[0]].c);
      gradient.setColorAt(1, v[idx[1]].c);
      dc.FillPolygonColor(QPolygonF(QRectF(a, b).normalized()), gradient);
    }
  }
}

void Blit(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(24);
  const QPointF destAt = PointL(r);
  const double cxDest = r.I32LE(), cyDest = r.I32LE();
  const uint32_t rop = r.U32LE();
  const double xSrc = r.I32LE(), ySrc = r.I32LE();
  r.Skip(24 + 4 + 4);  // source transform, background colour, colour usage
  const QRectF dest(destAt, QSizeF(cxDest, cyDest));
  TByteReader dibFields = rec.At(84);
  // The field at 88 is the second of the four DIB fields read from 84, the bitmap info size. Zero
  // there means the record has no source bitmap.
  if (rec.At(88).U32LE() == 0) {
    // No source bitmap: a pattern operation with the brush.
    dc.PatBlt(dest, rop);
    return;
  }
  double cxSrc = cxDest, cySrc = cyDest;
  // Only EMR_BITBLT lacks source dimensions; it copies a source area the size of the destination.
  if (rec.Type != EMR_BITBLT) {
    TByteReader s = rec.At(100);
    cxSrc = s.I32LE();
    cySrc = s.I32LE();
    if (s.RanShort()) return;
  }
  // Bit 24 of the operation field decides whether the DIB keeps its own alpha. Bits 16 to 23 go to
  // AlphaBlend as its last argument.
  const bool alpha = rec.Type == EMR_ALPHABLEND && ((rop >> 24) & 1);
  QImage image = RecordDib(rec, dibFields, alpha);
  if (image.isNull()) return;
  const QRectF src(xSrc, ySrc, cxSrc, cySrc);
  switch (rec.Type) {
    case EMR_ALPHABLEND: dc.AlphaBlend(dest, image, src, int((rop >> 16) & 0xFF)); break;
    case EMR_TRANSPARENTBLT: {
      // The colour in the operation's place is left out.
      const QRgb key = qRgb(int(rop & 0xFF), int((rop >> 8) & 0xFF), int((rop >> 16) & 0xFF));
      image = image.convertToFormat(QImage::Format_ARGB32);
      for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
          // Only the colour bits are compared. A matching pixel becomes 0, fully transparent, and
          // the image is then blended with 255.
          if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
        }
      }
      dc.AlphaBlend(dest, image, src, 255);
      break;
    }
    default: dc.DrawImage(dest, image, src, rop); break;
  }
}

void StretchDib(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(24);
  const QPointF destAt = PointL(r);
  const double xSrc = r.I32LE(), ySrc = r.I32LE(), cxSrc = r.I32LE(), cySrc = r.I32LE();
  // The four DIB fields start at 48 in both record types.
  TByteReader dibFields = rec.At(48);
  r.Skip(16 + 4);
  const uint32_t last = r.U32LE();  // raster operation, or the start scan
  // EMR_SETDIBITSTODEVICE draws at source size with kSrcCopy; only EMR_STRETCHDIBITS carries its
  // own operation and destination size.
  double cxDest = cxSrc, cyDest = cySrc;
  uint32_t rop = kSrcCopy;
  if (rec.Type == EMR_STRETCHDIBITS) {
    rop = last;
    cxDest = r.I32LE();
    cyDest = r.I32LE();
  }
  if (r.RanShort()) return;
  const QImage image = RecordDib(rec, dibFields);
  if (image.isNull()) return;
  // The source rectangle is fitted to the image with the DIB's row order, read from the same four
  // fields.
  dc.DrawImage(QRectF(destAt, QSizeF(cxDest, cyDest)), image,
               DibSourceRect(image, RecordDibBottomUp(rec, 48), xSrc, ySrc, cxSrc, cySrc), rop);
}

void CreatePattern(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(8);
  const uint32_t index = r.U32LE();
  r.Skip(4);  // colour usage
  TLogBrush brush;
  brush.Style = 5;
  // The DIB fields follow the index and colour usage. A DIB that does not decode leaves a null
  // pattern, and the object is still stored.
  brush.Pattern = RecordDib(rec, r);
  brush.Monochrome = rec.Type == EMR_CREATEMONOBRUSH;
  dc.SetObject(index, brush);
}

void CreateExtPen(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(8);
  const uint32_t index = r.U32LE();
  r.Skip(16);  // the pattern bitmap of a pattern pen is not drawn
  TLogPen pen;
  pen.Style = r.U32LE();
  const uint32_t width = r.U32LE();
  const uint32_t brushStyle = r.U32LE();
  pen.Color = r.U32LE();
  r.Skip(4);
  const uint32_t entries = r.U32LE();
  // Cosmetic pens are one pixel wide whatever their width says.
  pen.Width = (pen.Style & 0xF0000) ? double(width) : 0;
  if (brushStyle == 1) pen.Style = (pen.Style & ~0xFu) | 5;  // a hollow brush draws nothing
  // Dash entries are read only when all of them fit in the record; otherwise the pen has no
  // dashes.
  if (entries <= r.Remaining() / 4) {
    for (uint32_t i = 0; i < entries; ++i) pen.Dashes.push_back(r.U32LE());
  }
  dc.SetObject(index, pen);
}

void CreateFont(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(8);
  const uint32_t index = r.U32LE();
  TLogFont font;
  font.Height = r.I32LE();
  font.Width = r.I32LE();
  font.Escapement = r.I32LE();
  r.Skip(4);
  font.Weight = r.I32LE();
  font.Italic = r.U8() != 0;
  font.Underline = r.U8() != 0;
  font.StrikeOut = r.U8() != 0;
  font.CharSet = r.U8();
  r.Skip(4);
  std::vector<uint8_t> face;
  // The face name is at most 32 UTF-16 units and ends at the first zero unit or at the end of the
  // record.
  for (int i = 0; i < 32 && r.Remaining() >= 2; ++i) {
    const uint8_t lo = r.U8(), hi = r.U8();
    if (lo == 0 && hi == 0) break;
    face.push_back(lo);
    face.push_back(hi);
  }
  font.FaceName = DecodeText16(face, false);
  dc.SetObject(index, font);
}

void PolyPoly(TMetafileDC& dc, const TRecord& rec, bool small, bool closed) {
  TByteReader r = rec.At(24);
  const uint32_t polygons = r.U32LE();
  r.Skip(4);  // total points: the counts are summed instead
  // Each polygon count takes 4 bytes and must fit in what remains.
  if (r.RanShort() || polygons > r.Remaining() / 4) return;
  std::vector<uint32_t> counts(polygons);
  uint64_t total = 0;
  // The counts are summed in 64 bits so that many large counts cannot wrap around; Points then
  // checks the total against the record.
  for (uint32_t& c : counts) total += c = r.U32LE();
  std::vector<QPointF> points;
  if (Points(r, total, small, points)) dc.PolyPolygon(points, counts, closed);
}

void Poly(TMetafileDC& dc, const TRecord& rec, bool small) {
  TByteReader r = rec.At(24);
  std::vector<QPointF> points;
  // The point count is the field at 24, read right before the points.
  if (!Points(r, r.U32LE(), small, points)) return;
  switch (rec.Type) {
    case EMR_POLYBEZIER: case EMR_POLYBEZIER16: dc.PolyBezier(points); break;
    case EMR_POLYGON: case EMR_POLYGON16: dc.PolyPolygon(points, {uint32_t(points.size())}, true); break;
    case EMR_POLYLINE: case EMR_POLYLINE16: dc.Polyline(points); break;
    case EMR_POLYBEZIERTO: case EMR_POLYBEZIERTO16: dc.PolyBezierTo(points); break;
    case EMR_POLYLINETO: case EMR_POLYLINETO16: dc.PolylineTo(points); break;
    case EMR_POLYDRAW: case EMR_POLYDRAW16: {
      // EMR_POLYDRAW records follow their points with one type byte per point, and are dropped
      // when those bytes are missing.
      if (points.size() > r.Remaining()) return;
      const auto types = r.Take(points.size());
      dc.PolyDraw(points, std::vector<uint8_t>(types.begin(), types.end()));
      break;
    }
    default: break;
  }
}

void RegionRecord(TMetafileDC& dc, const TRecord& rec) {
  TByteReader r = rec.At(24);
  // Each region's data starts right after that record's fixed fields, and its length is this size
  // field.
  const uint32_t size = r.U32LE();
  TRegion region;
  switch (rec.Type) {
    case EMR_FILLRGN: {
      const uint32_t brushIndex = r.U32LE();
      // An index with the top bit set is not looked up in the object table, so no brush is found
      // and nothing is filled.
      const TGdiObject* object = brushIndex & 0x80000000u ? nullptr : dc.Object(brushIndex);
      const TLogBrush* brush = object ? std::get_if<TLogBrush>(object) : nullptr;
      if (brush && ReadRegion(rec.Slice(32, size), region)) dc.FillRegion(region, *brush);
      break;
    }
    case EMR_FRAMERGN: {
      const uint32_t brushIndex = r.U32LE();
      const double w = r.I32LE(), h = r.I32LE();
      const TGdiObject* object = brushIndex & 0x80000000u ? nullptr : dc.Object(brushIndex);
      const TLogBrush* brush = object ? std::get_if<TLogBrush>(object) : nullptr;
      if (brush && ReadRegion(rec.Slice(40, size), region)) dc.FrameRegion(region, *brush, QSizeF(w, h));
      break;
    }
    case EMR_INVERTRGN:
      if (ReadRegion(rec.Slice(28, size), region)) dc.InvertRegion(region);
      break;
    case EMR_PAINTRGN:
      if (ReadRegion(rec.Slice(28, size), region)) dc.FillRegion(region, dc.State().Brush);
      break;
    default: break;
  }
}

void PlayRecord(TMetafileDC& dc, const TRecord& rec) {
  // Most records keep their fields right after the type and size, so this reader starts at 8.
  TByteReader r = rec.At(8);
  TDCState& s = dc.State();
  switch (rec.Type) {
    case EMR_POLYBEZIER: case EMR_POLYGON: case EMR_POLYLINE: case EMR_POLYBEZIERTO: case EMR_POLYLINETO:
    case EMR_POLYDRAW:
      Poly(dc, rec, false);
      break;
    case EMR_POLYBEZIER16: case EMR_POLYGON16: case EMR_POLYLINE16: case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16: case EMR_POLYDRAW16:
      Poly(dc, rec, true);
      break;
    case EMR_POLYPOLYLINE: PolyPoly(dc, rec, false, false); break;
    case EMR_POLYPOLYGON: PolyPoly(dc, rec, false, true); break;
    case EMR_POLYPOLYLINE16: PolyPoly(dc, rec, true, false); break;
    case EMR_POLYPOLYGON16: PolyPoly(dc, rec, true, true); break;
    case EMR_SETWINDOWEXTEX: dc.SetWindowExt(PointL(r)); break;
    case EMR_SETWINDOWORGEX: dc.SetWindowOrg(PointL(r)); break;
    case EMR_SETVIEWPORTEXTEX: dc.SetViewportExt(PointL(r)); break;
    case EMR_SETVIEWPORTORGEX: dc.SetViewportOrg(PointL(r)); break;
    case EMR_SCALEVIEWPORTEXTEX:
    case EMR_SCALEWINDOWEXTEX: {
      // Numerators and denominators are passed on as they are; the device context handles the
      // scaling.
      const double xNum = r.I32LE(), xDen = r.I32LE(), yNum = r.I32LE(), yDen = r.I32LE();
      if (rec.Type == EMR_SCALEWINDOWEXTEX) {
        dc.ScaleWindowExt(xNum, xDen, yNum, yDen);
      } else {
        dc.ScaleViewportExt(xNum, xDen, yNum, yDen);
      }
      break;
    }
    case EMR_SETPIXELV: {
      const QPointF p = PointL(r);
      dc.SetPixel(p, r.U32LE());
      break;
    }
    case EMR_SETMAPMODE: dc.SetMapMode(r.U32LE()); break;
    case EMR_SETBKMODE: s.BkMode = r.U32LE(); break;
    case EMR_SETPOLYFILLMODE: s.PolyFillMode = r.U32LE(); break;
    case EMR_SETROP2: dc.SetRop2(r.U32LE()); break;
    case EMR_SETTEXTALIGN: s.TextAlign = r.U32LE(); break;
    case EMR_SETTEXTCOLOR: s.TextColor = r.U32LE(); break;
    case EMR_SETBKCOLOR: s.BkColor = r.U32LE(); break;
    // Only the value 2 makes arcs clockwise; any other value makes them counter-clockwise.
    case EMR_SETARCDIRECTION: s.ArcClockwise = r.U32LE() == 2; break;
    case EMR_OFFSETCLIPRGN: dc.OffsetClip(PointL(r)); break;
    case EMR_MOVETOEX: dc.MoveTo(PointL(r)); break;
    case EMR_LINETO: dc.LineTo(PointL(r)); break;
    case EMR_EXCLUDECLIPRECT: dc.ExcludeClipRect(RectL(r)); break;
    case EMR_INTERSECTCLIPRECT: dc.IntersectClipRect(RectL(r)); break;
    case EMR_SAVEDC: dc.SaveDC(); break;
    case EMR_RESTOREDC: dc.RestoreDC(r.I32LE()); break;
    case EMR_SETWORLDTRANSFORM: dc.SetWorldTransform(XForm(r)); break;
    case EMR_MODIFYWORLDTRANSFORM: {
      const QTransform t = XForm(r);
      dc.ModifyWorldTransform(t, r.U32LE());
      break;
    }
    case EMR_SELECTOBJECT: dc.SelectObject(r.U32LE()); break;
    case EMR_DELETEOBJECT: dc.DeleteObject(r.U32LE()); break;
    case EMR_SELECTPALETTE: dc.SelectPalette(r.U32LE()); break;
    case EMR_CREATEPEN: {
      const uint32_t index = r.U32LE();
      TLogPen pen;
      pen.Style = r.U32LE();
      pen.Width = r.I32LE();
      r.Skip(4);
      pen.Color = r.U32LE();
      dc.SetObject(index, pen);
      break;
    }
    case EMR_EXTCREATEPEN: CreateExtPen(dc, rec); break;
    case EMR_CREATEBRUSHINDIRECT: {
      const uint32_t index = r.U32LE();
      TLogBrush brush;
      brush.Style = r.U32LE();
      brush.Color = r.U32LE();
      brush.Hatch = r.U32LE();
      dc.SetObject(index, brush);
      break;
    }
    case EMR_CREATEDIBPATTERNBRUSHPT:
    case EMR_CREATEMONOBRUSH:
      CreatePattern(dc, rec);
      break;
    case EMR_EXTCREATEFONTINDIRECTW: CreateFont(dc, rec); break;
    case EMR_CREATEPALETTE: {
      const uint32_t index = r.U32LE();
      r.Skip(2);
      const uint16_t count = r.U16LE();
      TLogPalette palette;
      // Palette entries stop at the end of the record even when the count asks for more; the
      // fourth byte of each entry is ignored.
      for (uint16_t i = 0; i < count && r.Remaining() >= 4; ++i) {
        const uint8_t red = r.U8(), g = r.U8(), b = r.U8();
        r.Skip(1);
        palette.Entries.push_back(qRgb(red, g, b));
      }
      dc.SetObject(index, palette);
      break;
    }
    case EMR_ANGLEARC: {
      const QPointF center = PointL(r);
      const double radius = r.U32LE();
      const double start = Float(r), sweep = Float(r);
      // An arc whose angles are not finite is dropped.
      if (std::isfinite(start) && std::isfinite(sweep)) dc.AngleArc(center, radius, start, sweep);
      break;
    }
    case EMR_ELLIPSE: dc.Ellipse(RectL(r)); break;
    case EMR_RECTANGLE: dc.Rectangle(RectL(r)); break;
    case EMR_ROUNDRECT: {
      const QRectF box = RectL(r);
      const double w = r.I32LE(), h = r.I32LE();
      dc.RoundRect(box, QSizeF(w, h));
      break;
    }
    case EMR_ARC: case EMR_CHORD: case EMR_PIE: case EMR_ARCTO: {
      const QRectF box = RectL(r);
      const QPointF start = PointL(r), end = PointL(r);
      const TArcKind kind = rec.Type == EMR_ARC ? akArc : rec.Type == EMR_CHORD ? akChord
                            : rec.Type == EMR_PIE ? akPie : akArcTo;
      dc.Arc(kind, box, start, end);
      break;
    }
    case EMR_BEGINPATH: dc.BeginPath(); break;
    case EMR_ENDPATH: dc.EndPath(); break;
    case EMR_CLOSEFIGURE: dc.CloseFigure(); break;
    case EMR_FILLPATH: dc.FillPath(); break;
    case EMR_STROKEANDFILLPATH: dc.StrokeAndFillPath(); break;
    case EMR_STROKEPATH: dc.StrokePath(); break;
    case EMR_FLATTENPATH: dc.FlattenPath(); break;
    case EMR_WIDENPATH: dc.WidenPath(); break;
    case EMR_SELECTCLIPPATH: dc.SelectClipPath(r.U32LE()); break;
    case EMR_ABORTPATH: dc.AbortPath(); break;
    case EMR_FILLRGN: case EMR_FRAMERGN: case EMR_INVERTRGN: case EMR_PAINTRGN: RegionRecord(dc, rec); break;
    case EMR_EXTSELECTCLIPRGN: {
      const uint32_t size = r.U32LE(), mode = r.U32LE();
      TRegion region;
      // A zero size, or region data that does not fit, passes no region; malformed data inside a
      // fitting size changes nothing.
      if (size == 0 || rec.Slice(16, size).empty()) {
        dc.SelectClipRegion(nullptr, mode);
      } else if (ReadRegion(rec.Slice(16, size), region)) {
        dc.SelectClipRegion(&region, mode);
      }
      break;
    }
    case EMR_BITBLT: case EMR_STRETCHBLT: case EMR_ALPHABLEND: case EMR_TRANSPARENTBLT: Blit(dc, rec); break;
    case EMR_STRETCHDIBITS: case EMR_SETDIBITSTODEVICE: StretchDib(dc, rec); break;
    case EMR_EXTTEXTOUTA: case EMR_EXTTEXTOUTW: TextAt(dc, rec, 36, rec.Type == EMR_EXTTEXTOUTW); break;
    case EMR_POLYTEXTOUTA: case EMR_POLYTEXTOUTW: {
      TByteReader h = rec.At(36);
      const uint32_t strings = h.U32LE();
      // Each EMRTEXT takes 40 bytes from offset 40; the loop stops at the first one that would
      // pass the record's end, whatever the string count says.
      for (uint64_t i = 0; i < strings && 40 + (i + 1) * 40 <= rec.Bytes.size(); ++i) {
        TextAt(dc, rec, size_t(40 + i * 40), rec.Type == EMR_POLYTEXTOUTW);
      }
      break;
    }
    case EMR_SMALLTEXTOUT: SmallText(dc, rec); break;
    case EMR_GRADIENTFILL: GradientFill(dc, rec); break;
    // Comments (EMF+ records among them) draw nothing: the EMF records of a
    // dual file carry the same picture.
    case EMR_GDICOMMENT: break;
    default: break;  // unknown or without effect on the picture: skipped by its size
  }
}

}  // namespace

void PlayEMFRecords(std::span<const uint8_t> data, const TMetafileHeader& header, TMetafileDC& dc,
                    TProgressRec& progress) {
  size_t pos = header.RecordsOffset;
  // Records are read until fewer than 8 bytes remain or the progress record signals an abort.
  while (data.size() - pos >= 8 && !progress.IsAborting()) {
    TByteReader r(data.subspan(pos, 8));
    const uint32_t type = r.U32LE(), size = r.U32LE();
    // A record shorter than its own head would never advance.
    if (size < 8 || size > data.size() - pos) break;
    // Records after EMR_EOF are never played.
    if (type == EMR_EOF) break;
    PlayRecord(dc, TRecord{type, data.subspan(pos, size)});
    pos += size;
    // Progress is the share of bytes consumed: 512 of 2048 bytes reports 25. The product is
    // computed in 64 bits so it cannot overflow.
    progress.Report(int(uint64_t(pos) * 100 / data.size()));
  }
}

}  // namespace glassmere::metafile
