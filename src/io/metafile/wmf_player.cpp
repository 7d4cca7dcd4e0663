// The WMF record player. A record is a 32-bit size in 16-bit words, a
// 16-bit function number and its parameters; points are mostly stored y
// first, rectangles as bottom, right, top, left.
#include <vector>

#include "base/byte_reader.h"
#include "io/metafile/metafile_players.h"
#include "io/metafile/metafile_support.h"

namespace glassmere::metafile {

namespace {

// Function numbers that PlayRecord matches; any other number reaches its default case and is
// skipped by the record size.
enum : uint16_t {
  META_EOF = 0x0000, META_SAVEDC = 0x001E, META_REALIZEPALETTE = 0x0035, META_CREATEPALETTE = 0x00F7,
  META_SETBKMODE = 0x0102, META_SETMAPMODE = 0x0103, META_SETROP2 = 0x0104, META_SETPOLYFILLMODE = 0x0106,
  META_RESTOREDC = 0x0127, META_INVERTREGION = 0x012A,
  META_PAINTREGION = 0x012B, META_SELECTCLIPREGION = 0x012C, META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E, META_DIBCREATEPATTERNBRUSH = 0x0142, META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9, META_SETBKCOLOR = 0x0201, META_SETTEXTCOLOR = 0x0209,
  META_SETWINDOWORG = 0x020B, META_SETWINDOWEXT = 0x020C, META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E, META_OFFSETWINDOWORG = 0x020F, META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213, META_MOVETO = 0x0214, META_OFFSETCLIPRGN = 0x0220, META_FILLREGION = 0x0228,
  META_SELECTPALETTE = 0x0234, META_CREATEPENINDIRECT = 0x02FA, META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC, META_POLYGON = 0x0324, META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410, META_SCALEVIEWPORTEXT = 0x0412, META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416, META_ELLIPSE = 0x0418, META_RECTANGLE = 0x041B, META_SETPIXEL = 0x041F,
  META_FRAMEREGION = 0x0429, META_TEXTOUT = 0x0521, META_POLYPOLYGON = 0x0538, META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D, META_CREATEBITMAPINDIRECT = 0x02FD, META_CREATEBITMAP = 0x06FE,
  META_CREATEREGION = 0x06FF, META_ARC = 0x0817, META_PIE = 0x081A, META_CHORD = 0x0830,
  META_BITBLT = 0x0922, META_DIBBITBLT = 0x0940, META_EXTTEXTOUT = 0x0A32, META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41, META_SETDIBTODEV = 0x0D33, META_STRETCHDIB = 0x0F43,
};

// Reads y then x, the stored order of most points in these records.
QPointF PointYX(TByteReader& r) {
  const double y = r.I16LE();
  return QPointF(r.I16LE(), y);
}

// Builds the rectangle from its corners without normalising, so a stored top below the bottom
// gives a negative height.
QRectF RectBRTL(TByteReader& r) {
  const double bottom = r.I16LE(), right = r.I16LE(), top = r.I16LE(), left = r.I16LE();
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// `count` points stored x first, when the record holds them all.
bool PointsXY(TByteReader& r, size_t count, std::vector<QPointF>& points) {
  // Each point takes 4 bytes; checking before the resize keeps a count of up to 65535, or a summed
  // polypolygon total, from allocating past what the record holds.
  if (count > r.Remaining() / 4) return false;
  points.resize(count);
  for (QPointF& p : points) {
    const double x = r.I16LE();
    p = QPointF(x, r.I16LE());
  }
  return true;
}

TRegion ReadRegion(TByteReader& r) {
  // nextInChain, objectType, objectCount, regionSize, scanCount, maxScan
  r.Skip(2 + 2 + 4 + 2);
  // The scan count sits between the region size and the maximum scan, hence the two skips around
  // it.
  const uint16_t scanCount = r.U16LE();
  r.Skip(2);
  // The bounding box, used when no scan yields a rectangle.
  const double left = r.I16LE(), top = r.I16LE(), right = r.I16LE(), bottom = r.I16LE();
  TRegion region;
  for (uint16_t s = 0; s < scanCount && !r.RanShort(); ++s) {
    const uint16_t count = r.U16LE();
    const double scanTop = r.I16LE(), scanBottom = r.I16LE();
    // A scan holds count x values, two per rectangle at 4 bytes a pair; a scan that would run past
    // the record ends the reading and keeps the rectangles gathered so far.
    if (count / 2 > r.Remaining() / 4) break;
    // Values are taken in left, right pairs, each giving one rectangle spanning the scan's top and
    // bottom.
    for (uint16_t i = 0; i + 1 < count; i += 2) {
      const double x0 = r.I16LE(), x1 = r.I16LE();
      region.Shape.addRect(QRectF(QPointF(x0, scanTop), QPointF(x1, scanBottom)).normalized());
    }
    r.Skip(2);  // the count repeated
  }
  // With no scans, or scans that added no area, the bounding box becomes the whole region.
  if (scanCount == 0 || region.Shape.isEmpty()) region.Shape.addRect(QRectF(QPointF(left, top), QPointF(right, bottom)).normalized());
  return region;
}

// Fields follow the record order; the orientation and the four style bytes are read past so that
// the face name is found at its offset.
TLogFont ReadFont(TByteReader& r) {
  TLogFont font;
  font.Height = r.I16LE();
  font.Width = r.I16LE();
  font.Escapement = r.I16LE();
  r.Skip(2);  // orientation
  font.Weight = r.I16LE();
  font.Italic = r.U8() != 0;
  font.Underline = r.U8() != 0;
  font.StrikeOut = r.U8() != 0;
  font.CharSet = r.U8();
  r.Skip(4);  // precisions, quality, pitch and family
  std::vector<uint8_t> face;
  // The face name ends at the first zero byte, after 32 bytes or at the record's end, whichever
  // comes first.
  for (int i = 0; i < 32 && !r.AtEnd(); ++i) {
    const uint8_t c = r.U8();
    if (c == 0) break;
    face.push_back(c);
  }
  // Character set 0 is not the symbol set, so the name is read as Windows-1252.
  font.FaceName = DecodeText8(face, 0);
  return font;
}

// Null when the slot is empty or holds another kind of object, so callers test the result before
// use.
const TRegion* RegionAt(const TMetafileDC& dc, uint16_t index) {
  const TGdiObject* object = dc.Object(index);
  return object ? std::get_if<TRegion>(object) : nullptr;
}

const TLogBrush* BrushAt(const TMetafileDC& dc, uint16_t index) {
  const TGdiObject* object = dc.Object(index);
  return object ? std::get_if<TLogBrush>(object) : nullptr;
}

// Draws the bitmap of a DIB record. `rest` is the packed bitmap.
void DrawDib(TMetafileDC& dc, std::span<const uint8_t> rest, const QRectF& dest, double xSrc, double ySrc,
             double wSrc, double hSrc, uint32_t rop) {
  const QImage image = DecodeDib(rest, {});
  if (image.isNull()) return;
  // The source rectangle is flipped into the decoded top-down image's rows when the stored bitmap
  // is bottom-up.
  dc.DrawImage(dest, image, DibSourceRect(image, DibBottomUp(rest), xSrc, ySrc, wSrc, hSrc), rop);
}

// Two layouts: the extended record has the point first, then count, options and an optional
// rectangle before the string; the plain one has the count, the string and the point after it.
void TextRecord(TMetafileDC& dc, TByteReader& r, bool extended) {
  QPointF at;
  uint16_t count = 0, options = 0;
  QRectF rect;
  if (extended) {
    at = PointYX(r);
    count = r.U16LE();
    options = r.U16LE();
    // The rectangle is present only with the opaque or clipped option, and unlike RectBRTL it is
    // stored left, top, right, bottom.
    if (options & (kEtoOpaque | kEtoClipped)) {
      const double left = r.I16LE(), top = r.I16LE(), right = r.I16LE(), bottom = r.I16LE();
      rect = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
  } else {
    count = r.U16LE();
  }
  // A count beyond the record draws nothing.
  if (count > r.Remaining()) return;
  const auto bytes = r.Take(count);
  // Strings are padded to an even length: a count of 5 skips one byte before what follows.
  if (count & 1) r.Skip(1);
  if (!extended) at = PointYX(r);
  std::vector<double> dx;
  // Per-character advances are read only when all count 16-bit values are present; otherwise dx
  // stays empty.
  if (extended && r.Remaining() >= size_t(count) * 2) {
    dx.resize(count);
    for (double& d : dx) d = r.I16LE();
  }
  // Any read past the record end cancels the drawing.
  if (r.RanShort()) return;
  // Decoded with the character set of the currently selected font.
  const QString text = DecodeText8(bytes, dc.State().Font.CharSet);
  dc.TextOut(at, text, options, (options & (kEtoOpaque | kEtoClipped)) ? &rect : nullptr, dx);
}

// One record; false ends the drawing.
bool PlayRecord(TMetafileDC& dc, uint16_t function, std::span<const uint8_t> params) {
  TByteReader r(params);
  TDCState& s = dc.State();
  std::vector<QPointF> points;
  switch (function) {
    // Only the end record stops playback; every other case, known or not, returns true.
    case META_EOF: return false;
    case META_SAVEDC: dc.SaveDC(); break;
    case META_RESTOREDC: dc.RestoreDC(r.I16LE()); break;
    case META_SETBKMODE: s.BkMode = r.U16LE(); break;
    case META_SETMAPMODE: dc.SetMapMode(r.U16LE()); break;
    case META_SETROP2: dc.SetRop2(r.U16LE()); break;
    case META_SETPOLYFILLMODE: s.PolyFillMode = r.U16LE(); break;
    case META_SETTEXTALIGN: s.TextAlign = r.U16LE(); break;
    case META_SETBKCOLOR: s.BkColor = r.U32LE(); break;
    case META_SETTEXTCOLOR: s.TextColor = r.U32LE(); break;
    case META_SETWINDOWORG: dc.SetWindowOrg(PointYX(r)); break;
    case META_SETWINDOWEXT: dc.SetWindowExt(PointYX(r)); break;
    case META_SETVIEWPORTORG: dc.SetViewportOrg(PointYX(r)); break;
    case META_SETVIEWPORTEXT: dc.SetViewportExt(PointYX(r)); break;
    // Offsets add to the origin currently held in the state.
    case META_OFFSETWINDOWORG: dc.SetWindowOrg(s.WindowOrg + PointYX(r)); break;
    case META_OFFSETVIEWPORTORG: dc.SetViewportOrg(s.ViewportOrg + PointYX(r)); break;
    case META_SCALEWINDOWEXT:
    case META_SCALEVIEWPORTEXT: {
      // Stored in reverse: y denominator, y numerator, x denominator, x numerator.
      const double yDen = r.I16LE(), yNum = r.I16LE(), xDen = r.I16LE(), xNum = r.I16LE();
      if (function == META_SCALEWINDOWEXT) {
        dc.ScaleWindowExt(xNum, xDen, yNum, yDen);
      } else {
        dc.ScaleViewportExt(xNum, xDen, yNum, yDen);
      }
      break;
    }
    case META_MOVETO: dc.MoveTo(PointYX(r)); break;
    case META_LINETO: dc.LineTo(PointYX(r)); break;
    case META_EXCLUDECLIPRECT: dc.ExcludeClipRect(RectBRTL(r)); break;
    case META_INTERSECTCLIPRECT: dc.IntersectClipRect(RectBRTL(r)); break;
    case META_OFFSETCLIPRGN: dc.OffsetClip(PointYX(r)); break;
    case META_RECTANGLE: dc.Rectangle(RectBRTL(r)); break;
    case META_ELLIPSE: dc.Ellipse(RectBRTL(r)); break;
    case META_ROUNDRECT: {
      // Corner height and width come before the rectangle.
      const double h = r.I16LE(), w = r.I16LE();
      dc.RoundRect(RectBRTL(r), QSizeF(w, h));
      break;
    }
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      // The end point is stored before the start point, and both before the box.
      const QPointF end = PointYX(r), start = PointYX(r);
      const QRectF box = RectBRTL(r);
      dc.Arc(function == META_ARC ? akArc : function == META_PIE ? akPie : akChord, box, start, end);
      break;
    }
    case META_SETPIXEL: {
      // The colour precedes the point in this record.
      const uint32_t color = r.U32LE();
      dc.SetPixel(PointYX(r), color);
      break;
    }
    case META_POLYGON:
    case META_POLYLINE:
      // Polygon points are stored x first, unlike PointYX; a count larger than the record holds
      // drops the record.
      if (!PointsXY(r, r.U16LE(), points)) break;
      if (function == META_POLYGON) {
        dc.PolyPolygon(points, {uint32_t(points.size())}, true);
      } else {
        dc.Polyline(points);
      }
      break;
    case META_POLYPOLYGON: {
      const uint16_t polygons = r.U16LE();
      // Each polygon count takes 2 bytes; the counts are summed and all points follow in one run,
      // so counts 3 and 4 read 7 points.
      if (polygons > r.Remaining() / 2) break;
      std::vector<uint32_t> counts(polygons);
      size_t total = 0;
      for (uint32_t& c : counts) total += c = r.U16LE();
      if (PointsXY(r, total, points)) dc.PolyPolygon(points, counts, true);
      break;
    }
    case META_TEXTOUT: TextRecord(dc, r, false); break;
    case META_EXTTEXTOUT: TextRecord(dc, r, true); break;
    case META_SELECTOBJECT: dc.SelectObject(r.U16LE()); break;
    case META_SELECTCLIPREGION: {
      const TRegion* region = RegionAt(dc, r.U16LE());
      // A missing region is passed on as null with RGN_COPY.
      dc.SelectClipRegion(region, RGN_COPY);
      break;
    }
    case META_DELETEOBJECT: dc.DeleteObject(r.U16LE()); break;
    case META_SELECTPALETTE: dc.SelectPalette(r.U16LE()); break;
    case META_CREATEPENINDIRECT: {
      TLogPen pen;
      pen.Style = r.U16LE();
      pen.Width = r.I16LE();
      // The pen width is stored as a point; only its x is used and the y is skipped.
      r.Skip(2);
      pen.Color = r.U32LE();
      dc.AddObject(pen);
      break;
    }
    case META_CREATEBRUSHINDIRECT: {
      TLogBrush brush;
      brush.Style = r.U16LE();
      brush.Color = r.U32LE();
      brush.Hatch = r.U16LE();
      dc.AddObject(brush);
      break;
    }
    case META_DIBCREATEPATTERNBRUSH: {
      TLogBrush brush;
      r.Skip(4);  // style and colour usage
      brush.Style = 5;
      // The pattern is the packed bitmap after the 4-byte head; clamping to the record size turns
      // a shorter record into an empty span and so a null pattern.
      brush.Pattern = DecodeDib(params.subspan(std::min<size_t>(4, params.size())), {});
      dc.AddObject(brush);
      break;
    }
    case META_CREATEPATTERNBRUSH:
    case META_CREATEBITMAP:
    case META_CREATEBITMAPINDIRECT: {
      // Device-dependent bitmaps are not drawn; the slot is still taken so
      // that later indexes stay right. A mid-gray brush stands in.
      TLogBrush stand;
      stand.Color = 0x808080;
      dc.AddObject(stand);
      break;
    }
    case META_CREATEFONTINDIRECT: dc.AddObject(ReadFont(r)); break;
    case META_CREATEPALETTE: {
      // Skips the start word; entries are 4 bytes, red, green, blue and a flags byte, and reading
      // stops when fewer than 4 bytes remain, so a short record gives fewer entries than its
      // count.
      r.Skip(2);
      const uint16_t count = r.U16LE();
      TLogPalette palette;
      for (uint16_t i = 0; i < count && r.Remaining() >= 4; ++i) {
        const uint8_t red = r.U8(), g = r.U8(), b = r.U8();
        r.Skip(1);
        palette.Entries.push_back(qRgb(red, g, b));
      }
      dc.AddObject(palette);
      break;
    }
    case META_CREATEREGION: dc.AddObject(ReadRegion(r)); break;
    case META_FILLREGION: {
      const TRegion* region = RegionAt(dc, r.U16LE());
      const TLogBrush* brush = BrushAt(dc, r.U16LE());
      // Nothing is filled unless both indexes name objects of the right kind.
      if (region && brush) dc.FillRegion(*region, *brush);
      break;
    }
    case META_FRAMEREGION: {
      const TRegion* region = RegionAt(dc, r.U16LE());
      const TLogBrush* brush = BrushAt(dc, r.U16LE());
      // Frame height precedes width.
      const double h = r.I16LE(), w = r.I16LE();
      if (region && brush) dc.FrameRegion(*region, *brush, QSizeF(w, h));
      break;
    }
    case META_PAINTREGION:
      // Painting uses the brush currently held in the state.
      if (const TRegion* region = RegionAt(dc, r.U16LE())) dc.FillRegion(*region, s.Brush);
      break;
    case META_INVERTREGION:
      if (const TRegion* region = RegionAt(dc, r.U16LE())) dc.InvertRegion(*region);
      break;
    case META_PATBLT: {
      const uint32_t rop = r.U32LE();
      // Height and width come before the point.
      const double h = r.I16LE(), w = r.I16LE();
      const QPointF at = PointYX(r);
      dc.PatBlt(QRectF(at, QSizeF(w, h)), rop);
      break;
    }
    case META_BITBLT:
    case META_DIBBITBLT: {
      // Without a bitmap the record is one word longer and fills with the brush.
      const bool noBitmap = params.size() == 18;
      const uint32_t rop = r.U32LE();
      const double ySrc = r.I16LE(), xSrc = r.I16LE();
      // The 18-byte form is rop 4, source y and x 4, a reserved word 2, height and width 4, point
      // 4; with a bitmap the reserved word is absent and the bitmap starts at the reader's
      // position, 16 bytes in.
      if (noBitmap) r.Skip(2);
      const double h = r.I16LE(), w = r.I16LE();
      const QRectF dest(PointYX(r), QSizeF(w, h));
      if (noBitmap) {
        dc.PatBlt(dest, rop);
      } else if (function == META_DIBBITBLT) {
        // Only the DIB form draws its bitmap; plain BITBLT with a bitmap draws nothing.
        DrawDib(dc, params.subspan(r.Position()), dest, xSrc, ySrc, w, h, rop);
      }
      break;
    }
    case META_STRETCHBLT:
    case META_DIBSTRETCHBLT: {
      // Same layout with source height and width added: 22 bytes without a bitmap, and with one
      // the bitmap starts 20 bytes in.
      const bool noBitmap = params.size() == 22;
      const uint32_t rop = r.U32LE();
      const double hSrc = r.I16LE(), wSrc = r.I16LE(), ySrc = r.I16LE(), xSrc = r.I16LE();
      if (noBitmap) r.Skip(2);
      const double h = r.I16LE(), w = r.I16LE();
      const QRectF dest(PointYX(r), QSizeF(w, h));
      if (noBitmap) {
        dc.PatBlt(dest, rop);
      } else if (function == META_DIBSTRETCHBLT) {
        // The stored source size is passed, whereas the BITBLT case reuses the destination size.
        DrawDib(dc, params.subspan(r.Position()), dest, xSrc, ySrc, wSrc, hSrc, rop);
      }
      break;
    }
    case META_STRETCHDIB: {
      const uint32_t rop = r.U32LE();
      r.Skip(2);  // colour usage
      const double hSrc = r.I16LE(), wSrc = r.I16LE(), ySrc = r.I16LE(), xSrc = r.I16LE();
      const double h = r.I16LE(), w = r.I16LE();
      const QRectF dest(PointYX(r), QSizeF(w, h));
      // The bitmap follows the 22 bytes read; a record too short for them draws nothing.
      if (!r.RanShort()) DrawDib(dc, params.subspan(r.Position()), dest, xSrc, ySrc, wSrc, hSrc, rop);
      break;
    }
    case META_SETDIBTODEV: {
      r.Skip(2 + 2 + 2);  // colour usage, scan count, start scan
      const double ySrc = r.I16LE(), xSrc = r.I16LE(), h = r.I16LE(), w = r.I16LE();
      const QRectF dest(PointYX(r), QSizeF(w, h));
      // The source size is the destination size and the raster operation is fixed, since this
      // record stores neither.
      if (!r.RanShort()) DrawDib(dc, params.subspan(r.Position()), dest, xSrc, ySrc, w, h, 0x00CC0020);
      break;
    }
    default: break;  // unknown or without effect on the picture: skipped by its size
  }
  return true;
}

}  // namespace

// Sets the default mapping, then walks records from header.RecordsOffset until the end record, a
// malformed size, too few bytes for a record head, or an abort.
void PlayWMFRecords(std::span<const uint8_t> data, const TMetafileHeader& header, TMetafileDC& dc,
                    TProgressRec& progress) {
  // The placeable box (or the first window) is the default window, mapped
  // onto the whole surface.
  dc.SetMapMode(MM_ANISOTROPIC);
  dc.SetWindowOrg(QPointF(header.BoundsLeft, header.BoundsTop));
  dc.SetWindowExt(QPointF(header.BoundsWidth, header.BoundsHeight));
  // Only the viewport extent is set here; the viewport origin is left as the context holds it.
  dc.SetViewportExt(QPointF(dc.SurfaceSize().width(), dc.SurfaceSize().height()));
  size_t pos = header.RecordsOffset;
  // Six bytes is the record head: a 32-bit size and a 16-bit function.
  while (data.size() - pos >= 6 && !progress.IsAborting()) {
    TByteReader r(data.subspan(pos, 6));
    // The size counts 16-bit words; widening first keeps 0xFFFFFFFF words from wrapping when
    // doubled.
    const uint64_t bytes = uint64_t(r.U32LE()) * 2;
    const uint16_t function = r.U16LE();
    // A record shorter than its own head would never advance.
    if (bytes < 6 || bytes > data.size() - pos) break;
    // The parameters are the bytes after the head, so a 10-word record of 20 bytes passes 14.
    if (!PlayRecord(dc, function, data.subspan(pos + 6, size_t(bytes) - 6))) break;
    pos += size_t(bytes);
    // Progress is the share of the file consumed: pos 500 of 1000 reports 50.
    progress.Report(int(uint64_t(pos) * 100 / data.size()));
  }
}

}  // namespace glassmere::metafile
