// The device-context model both record players draw through: the object
// table, the save/restore stack, the mapping from logical units to surface
// pixels, clipping, the path bracket, and the drawing calls. Coordinates in
// its calls are logical units unless a name says otherwise.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace glassmere::metafile {

// Map modes, background modes and the other numbered settings as the
// formats store them.
enum TMapMode : uint32_t {
  MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC
};
inline constexpr uint32_t kTransparent = 1, kOpaque = 2;             // background modes
inline constexpr uint32_t kAlternate = 1, kWinding = 2;              // polygon fill modes
inline constexpr uint32_t kR2CopyPen = 13;
inline constexpr uint32_t kTaUpdateCP = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24;
inline constexpr uint32_t kEtoOpaque = 2, kEtoClipped = 4;
enum TRegionMode : uint32_t { RGN_AND = 1, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY };

// A colour as the records carry it: 0x00BBGGRR, or a palette index when
// the top byte is 1.
using TColorRef = uint32_t;

struct TLogPen {
  uint32_t Style = 0;   // PS_* style, end cap, join and type bits
  double Width = 0;     // logical units; 0 is one pixel
  TColorRef Color = 0;
  std::vector<double> Dashes;  // user style, logical units
};

struct TLogBrush {
  uint32_t Style = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, pattern 3, 5, 6
  TColorRef Color = 0;
  uint32_t Hatch = 0;
  QImage Pattern;      // pattern and DIB pattern brushes
  // A monochrome pattern takes its colours from the DC when used: the text
  // colour for dark pixels, the background colour for light ones.
  bool Monochrome = false;
};

struct TLogFont {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;  // tenths of a degree, counterclockwise
  int32_t Weight = 0;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t CharSet = 0;
  QString FaceName;
};

struct TLogPalette {
  std::vector<QRgb> Entries;
};

// A region: a shape in logical units (WMF) or reference-device pixels (EMF).
struct TRegion {
  QPainterPath Shape;
  bool DeviceUnits = false;
};

using TGdiObject = std::variant<std::monostate, TLogPen, TLogBrush, TLogFont, TLogPalette, TRegion>;

enum TArcKind : uint8_t { akArc, akChord, akPie, akArcTo };

// Everything SaveDC keeps and RestoreDC brings back.
struct TDCState {
  TLogPen Pen;
  TLogBrush Brush;
  TLogFont Font;
  std::shared_ptr<const TLogPalette> Palette;
  TColorRef TextColor = 0x000000;
  TColorRef BkColor = 0xFFFFFF;
  uint32_t BkMode = kOpaque;
  uint32_t TextAlign = 0;
  uint32_t PolyFillMode = kAlternate;
  uint32_t Rop2 = kR2CopyPen;
  uint32_t MapMode = MM_TEXT;
  bool ArcClockwise = false;
  QPointF WindowOrg{0, 0};
  QPointF WindowExt{1, 1};
  QPointF ViewportOrg{0, 0};
  QPointF ViewportExt{1, 1};
  QTransform World;  // EMF world transform
  std::optional<QPainterPath> Clip;  // surface pixels; none: no clipping
  QPointF CurrentPos{0, 0};
};

class TMetafileDC {
 public:
  // Draws onto `image`. `device` maps reference-device pixels to surface
  // pixels; `pixelsPerMM` describes the reference device for the metric map
  // modes. `objectCount` bounds the object table.
  TMetafileDC(QImage& image, const QTransform& device, QPointF pixelsPerMM, uint32_t objectCount);
  ~TMetafileDC();

  QSize SurfaceSize() const { return image_.size(); }
  TDCState& State() { return state_; }
  const TDCState& State() const { return state_; }

  // --- objects -----------------------------------------------------------------
  // WMF: the object goes into the lowest free slot (dropped when none is free).
  void AddObject(TGdiObject object);
  // EMF: the object goes into slot `index` (ignored outside the table).
  void SetObject(uint32_t index, TGdiObject object);
  // Selects the object of slot `index`, or a stock object when the EMF
  // stock bit (0x80000000) is set.
  void SelectObject(uint32_t index);
  void DeleteObject(uint32_t index);
  const TGdiObject* Object(uint32_t index) const;
  void SelectPalette(uint32_t index);

  // --- state -------------------------------------------------------------------
  void SaveDC();
  // `which` < 0: relative to the top of the stack; > 0: an absolute level.
  void RestoreDC(int which);
  void SetMapMode(uint32_t mode);
  // Binary raster operations 1 to 16; any other value leaves the current one.
  void SetRop2(uint32_t rop) {
    if (rop >= 1 && rop <= 16) state_.Rop2 = rop;
  }
  void SetWindowOrg(QPointF p) { state_.WindowOrg = p; }
  void SetWindowExt(QPointF e);
  void SetViewportOrg(QPointF p) { state_.ViewportOrg = p; }
  void SetViewportExt(QPointF e);
  void ScaleWindowExt(double xNum, double xDen, double yNum, double yDen);
  void ScaleViewportExt(double xNum, double xDen, double yNum, double yDen);
  void SetWorldTransform(const QTransform& t) { state_.World = t; }
  void ModifyWorldTransform(const QTransform& t, uint32_t mode);

  // Logical units to surface pixels, with the current world and page.
  QTransform LogicalToSurface() const;
  // The colour a record's colour value stands for.
  QColor Color(TColorRef color) const;

  // --- clipping ------------------------------------------------------------------
  void IntersectClipRect(const QRectF& r);
  void ExcludeClipRect(const QRectF& r);
  void OffsetClip(QPointF logicalOffset);
  // Combines a region with the clip by `mode`; a null region with RGN_COPY
  // removes clipping.
  void SelectClipRegion(const TRegion* region, uint32_t mode);
  void SetClipMeta() {}

  // --- drawing -----------------------------------------------------------------
  void MoveTo(QPointF p) { state_.CurrentPos = p; }
  void LineTo(QPointF p);
  void Polyline(const std::vector<QPointF>& points);
  void PolylineTo(const std::vector<QPointF>& points);
  void PolyBezier(const std::vector<QPointF>& points);
  void PolyBezierTo(const std::vector<QPointF>& points);
  // `counts` splits `points` into polygons (or polylines when !closed).
  void PolyPolygon(const std::vector<QPointF>& points, const std::vector<uint32_t>& counts, bool closed);
  void Rectangle(const QRectF& r);
  void RoundRect(const QRectF& r, QSizeF corner);
  void Ellipse(const QRectF& r);
  void Arc(TArcKind kind, const QRectF& box, QPointF start, QPointF end);
  void AngleArc(QPointF center, double radius, double startDeg, double sweepDeg);
  // POLYDRAW: point types PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, | 1 closes.
  void PolyDraw(const std::vector<QPointF>& points, const std::vector<uint8_t>& types);
  void SetPixel(QPointF p, TColorRef color);
  // Fills `r` with the brush (PATCOPY and the other pattern raster
  // operations) or a constant.
  void PatBlt(const QRectF& r, uint32_t rop);
  // Draws `image`'s part `src` (image pixels, top-left origin) into `dest`.
  void DrawImage(const QRectF& dest, const QImage& image, const QRectF& src, uint32_t rop);
  // Draws with a per-pixel alpha (AlphaBlend) or a constant alpha.
  void AlphaBlend(const QRectF& dest, const QImage& image, const QRectF& src, int constantAlpha);
  void FillRegion(const TRegion& region, const TLogBrush& brush);
  void FrameRegion(const TRegion& region, const TLogBrush& brush, QSizeF frame);
  void InvertRegion(const TRegion& region);
  // Fills a rectangle with a colour: gradient-fill rectangles and triangles.
  void FillPolygonColor(const QPolygonF& polygon, const QBrush& brush);

  // Draws `text` at `ref` (or the current position with TA_UPDATECP).
  // `dx` holds the advance of each character in logical units (may be empty);
  // `rect` is the opaquing or clipping rectangle of `options`.
  void TextOut(QPointF ref, const QString& text, uint32_t options, const QRectF* rect, const std::vector<double>& dx);

  // --- the path bracket --------------------------------------------------------
  void BeginPath();
  void EndPath() { inPath_ = false; }
  void AbortPath();
  void CloseFigure();
  void FillPath() { FinishPath(true, false); }
  void StrokePath() { FinishPath(false, true); }
  void StrokeAndFillPath() { FinishPath(true, true); }
  void FlattenPath();
  void WidenPath();
  void SelectClipPath(uint32_t mode);

 private:
  // Draws a closed or open shape with the current pen and brush, or adds it
  // to the path while a path bracket is open.
  void Shape(const QPainterPath& path, bool fill, bool stroke);
  void Paint(const QPainterPath& path, const QBrush* brush, const QPen* pen);
  void ApplyClip();
  void CombineClip(const QPainterPath& surfacePath, uint32_t mode);
  QPainterPath SurfaceRect() const;
  QPainterPath RegionOnSurface(const TRegion& region) const;
  QPen MakePen() const;
  QBrush MakeBrush(const TLogBrush& brush) const;
  // Sets the composition for a raster operation's truth table over
  // source/pen and destination; returns false when nothing is to be drawn,
  // and sets `constant` for black or white results.
  bool SetRaster(uint8_t table, std::optional<QColor>& constant);
  void StorePathFigure(const QPainterPath& path);
  void FinishPath(bool fill, bool stroke);
  QFont MakeFont(const QTransform& t, double& ascent, double& descent) const;
  QPointF ArcPoint(const QRectF& box, QPointF radial, double& angle) const;

  QImage& image_;
  QPainter painter_;
  QTransform device_;
  QPointF pixelsPerMM_;
  TDCState state_;
  std::vector<TDCState> saved_;
  std::vector<TGdiObject> objects_;
  bool clipDirty_ = true;
  bool inPath_ = false;
  QPainterPath path_;  // logical units, open while inPath_ or until used
};

}  // namespace glassmere::metafile
