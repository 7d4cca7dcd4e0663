/*
 * Replays metafile drawing calls onto a QImage through one QPainter that stays open for the
 * object's lifetime. Calls change a TDCState of pen, brush, font, mapping, clip and current
 * position. SaveDC and RestoreDC copy that state onto and off a bounded stack, and SelectObject
 * copies objects from a table of variant slots into it. Drawing calls map logical units to surface
 * pixels with LogicalToSurface (world, then page, then device) and apply a changed clip lazily
 * through ApplyClip. They also turn the state's pen and brush into Qt objects and pick a
 * composition mode from the raster operation. While a path bracket is open, shapes are collected
 * in path_ in logical units and are later filled, stroked or made into a clip.
 */
#include "io/metafile/metafile_dc.h"

#include <QFontMetricsF>
#include <QPainterPathStroker>

#include <algorithm>
#include <array>
#include <cmath>

namespace glassmere::metafile {

namespace {

// SaveDC beyond this depth is ignored, so that a file cannot grow the stack
// without bound.
constexpr size_t kMaxSavedStates = 4096;

// Stock objects (the EMF stock bit cleared).
enum : uint32_t {
  // Indices are the stock object numbers with kStockBit cleared; 9 has no name, so StockObject(9)
  // falls to the default case.
  WHITE_BRUSH = 0, LTGRAY_BRUSH, GRAY_BRUSH, DKGRAY_BRUSH, BLACK_BRUSH, NULL_BRUSH, WHITE_PEN, BLACK_PEN, NULL_PEN,
  OEM_FIXED_FONT = 10, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT, DEFAULT_PALETTE,
  SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT, DC_BRUSH, DC_PEN
};
// SelectObject tests this bit to tell a stock object from a slot of the object table.
constexpr uint32_t kStockBit = 0x80000000u;
// A pen whose low style nibble equals this makes MakePen return Qt::NoPen.
constexpr uint32_t PS_NULL = 5;

// Style 1, used for NULL_BRUSH, reaches the default case of MakeBrush and becomes Qt::NoBrush.
TLogBrush SolidBrush(TColorRef color, uint32_t style = 0) {
  TLogBrush brush;
  brush.Style = style;
  brush.Color = color;
  return brush;
}

// Builds a fresh object by value for each call. Unknown indices return monostate, which
// SelectObject ignores because no alternative matches. DC_BRUSH and DC_PEN fall back to a white
// brush and a black pen.
TGdiObject StockObject(uint32_t index) {
  switch (index) {
    case WHITE_BRUSH: case DC_BRUSH: return SolidBrush(0xFFFFFF, 0);
    case LTGRAY_BRUSH: return SolidBrush(0xC0C0C0, 0);
    case GRAY_BRUSH: return SolidBrush(0x808080, 0);
    case DKGRAY_BRUSH: return SolidBrush(0x404040, 0);
    case BLACK_BRUSH: return SolidBrush(0x000000, 0);
    case NULL_BRUSH: return SolidBrush(0, 1);
    case WHITE_PEN: return TLogPen{0, 0, 0xFFFFFF, {}};
    case BLACK_PEN: case DC_PEN: return TLogPen{0, 0, 0x000000, {}};
    case NULL_PEN: return TLogPen{PS_NULL, 0, 0, {}};
    case OEM_FIXED_FONT: case ANSI_FIXED_FONT: case SYSTEM_FIXED_FONT:
      return TLogFont{.Height = 16, .Weight = 400, .FaceName = QStringLiteral("Monospace")};
    case ANSI_VAR_FONT: case SYSTEM_FONT: case DEVICE_DEFAULT_FONT: case DEFAULT_GUI_FONT:
      return TLogFont{.Height = 16, .Weight = 400, .FaceName = QString()};
    case DEFAULT_PALETTE: return TLogPalette{};
    default: return std::monostate{};
  }
}

// The composition of a two-input raster operation, given as its truth table
// over source (or pen) and destination: bit 3 source 1 destination 1, bit 2
// source 1 destination 0, bit 1 source 0 destination 1, bit 0 both 0. This is
// the ROP2 code minus one, and a nibble of a ternary raster operation.
constexpr std::array<QPainter::CompositionMode, 16> kRasterModes = {
    QPainter::CompositionMode_SourceOver,                 // 0: black
    QPainter::RasterOp_NotSourceAndNotDestination,        // 1
    QPainter::RasterOp_NotSourceAndDestination,           // 2
    QPainter::RasterOp_NotSource,                         // 3
    QPainter::RasterOp_SourceAndNotDestination,           // 4
    QPainter::RasterOp_NotDestination,                    // 5
    QPainter::RasterOp_SourceXorDestination,              // 6
    QPainter::RasterOp_NotSourceOrNotDestination,         // 7
    QPainter::RasterOp_SourceAndDestination,              // 8
    QPainter::RasterOp_NotSourceXorDestination,           // 9
    QPainter::CompositionMode_DestinationOver,            // 10: destination (not drawn)
    QPainter::RasterOp_NotSourceOrDestination,            // 11
    QPainter::CompositionMode_SourceOver,                 // 12: copy
    QPainter::RasterOp_SourceOrNotDestination,            // 13
    QPainter::RasterOp_SourceOrDestination,               // 14
    QPainter::CompositionMode_SourceOver,                 // 15: white
};

// Length of the image of the unit x or y vector, so rotation does not shrink it; e.g. m21 0 and
// m22 -2 give a y scale of 2.
double Scale(const QTransform& t, bool yAxis) {
  return yAxis ? std::hypot(t.m21(), t.m22()) : std::hypot(t.m11(), t.m12());
}

// Normalizing keeps rectangles given with right < left or bottom < top; e.g. (10,10,-5,-5) becomes
// (5,5,5,5).
QPainterPath RectPath(const QRectF& r) {
  QPainterPath p;
  p.addRect(r.normalized());
  return p;
}

}  // namespace

// image_ is a reference, so the image must outlive this object.
TMetafileDC::TMetafileDC(QImage& image, const QTransform& device, QPointF pixelsPerMM, uint32_t objectCount)
    : image_(image), device_(device), pixelsPerMM_(pixelsPerMM), objects_(objectCount) {
  // The painter stays active until the destructor; every drawing call uses it without beginning
  // again.
  painter_.begin(&image_);
  // Drawn the platform's way, without anti-aliasing: the second pass finds
  // the blank background by its exact colour, which blended edges would blur.
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, false);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // A fresh DC starts with a black pen, white brush and system font; these indices always yield
  // the requested alternative, so std::get cannot throw here.
  state_.Pen = std::get<TLogPen>(StockObject(BLACK_PEN));
  state_.Brush = std::get<TLogBrush>(StockObject(WHITE_BRUSH));
  state_.Font = std::get<TLogFont>(StockObject(SYSTEM_FONT));
}

// Ends the painting begun in the constructor; the image itself is not owned.
TMetafileDC::~TMetafileDC() { painter_.end(); }

// --- objects -----------------------------------------------------------------------

void TMetafileDC::AddObject(TGdiObject object) {
  // Takes the lowest empty slot, so slots freed by DeleteObject are reused lowest first; with none
  // free the object is dropped.
  for (auto& slot : objects_) {
    if (std::holds_alternative<std::monostate>(slot)) {
      slot = std::move(object);
      return;
    }
  }
}

// Replaces the slot outright; nothing already selected changes, because selection copies objects
// into the state.
void TMetafileDC::SetObject(uint32_t index, TGdiObject object) {
  if (index < objects_.size()) objects_[index] = std::move(object);
}

// The pointer refers into the table, so a later SetObject, AddObject or DeleteObject changes what
// it points at.
const TGdiObject* TMetafileDC::Object(uint32_t index) const {
  return index < objects_.size() ? &objects_[index] : nullptr;
}

// A stock object is built into the local `stock`, so `object` is valid only inside this call.
// Every match is copied into state_. An empty slot or an index outside the table selects nothing,
// and a region replaces the clip as RGN_COPY does.
void TMetafileDC::SelectObject(uint32_t index) {
  TGdiObject stock;
  const TGdiObject* object = nullptr;
  if (index & kStockBit) {
    stock = StockObject(index & ~kStockBit);
    object = &stock;
  } else {
    object = Object(index);
  }
  if (object == nullptr) return;
  if (auto* pen = std::get_if<TLogPen>(object)) state_.Pen = *pen;
  if (auto* brush = std::get_if<TLogBrush>(object)) state_.Brush = *brush;
  if (auto* font = std::get_if<TLogFont>(object)) state_.Font = *font;
  // Held in a shared_ptr so saved states share the entries instead of copying them on each SaveDC.
  if (auto* palette = std::get_if<TLogPalette>(object)) state_.Palette = std::make_shared<TLogPalette>(*palette);
  if (auto* region = std::get_if<TRegion>(object)) SelectClipRegion(region, RGN_COPY);
}

// Any stock index clears the palette, after which Color turns palette-index values black.
void TMetafileDC::SelectPalette(uint32_t index) {
  if (index & kStockBit) {
    state_.Palette.reset();
    return;
  }
  if (const TGdiObject* object = Object(index)) {
    if (auto* palette = std::get_if<TLogPalette>(object)) state_.Palette = std::make_shared<TLogPalette>(*palette);
  }
}

// Only the table slot is cleared; state_ keeps its copy of a selected object.
void TMetafileDC::DeleteObject(uint32_t index) {
  if (index < objects_.size()) objects_[index] = std::monostate{};
}

// A top byte of 1 means a palette index in the low 16 bits; with no palette or an index past its
// end the colour is black.
QColor TMetafileDC::Color(TColorRef color) const {
  if ((color >> 24) == 1) {
    const size_t index = color & 0xFFFF;
    if (state_.Palette && index < state_.Palette->Entries.size()) return QColor(state_.Palette->Entries[index]);
    return QColor(0, 0, 0);
  }
  // The bytes are 0x00BBGGRR, so 0x0000FF is red; any top byte other than 1 is ignored, e.g.
  // 0x020000FF is also red.
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

// --- state ---------------------------------------------------------------------------

void TMetafileDC::SaveDC() {
  // Copies the whole state, clip path included; a save past the limit is dropped, so the matching
  // RestoreDC(-1) restores an older level.
  if (saved_.size() < kMaxSavedStates) saved_.push_back(state_);
}

// With three saves, which -1 gives target 2 (the newest) and which 1 gives target 0 (the oldest).
// The chosen level and all later ones are removed. Zero or an out-of-range level is ignored. The
// clip is marked dirty because the restored clip may differ.
void TMetafileDC::RestoreDC(int which) {
  const int64_t depth = int64_t(saved_.size());
  const int64_t target = which < 0 ? depth + which : int64_t(which) - 1;
  if (which == 0 || target < 0 || target >= depth) return;
  state_ = saved_[size_t(target)];
  saved_.resize(size_t(target));
  clipDirty_ = true;
}

void TMetafileDC::SetMapMode(uint32_t mode) {
  // Values outside 1 to 8 leave the mode unchanged.
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) return;
  state_.MapMode = mode;
}

void TMetafileDC::SetWindowExt(QPointF e) {
  // A zero extent would make the page scale infinite or zero in LogicalToSurface, so it is
  // ignored.
  if (e.x() != 0 && e.y() != 0) state_.WindowExt = e;
}

void TMetafileDC::SetViewportExt(QPointF e) {
  if (e.x() != 0 && e.y() != 0) state_.ViewportExt = e;
}

// The result goes through SetWindowExt, so a zero numerator also leaves the extent unchanged.
void TMetafileDC::ScaleWindowExt(double xNum, double xDen, double yNum, double yDen) {
  if (xDen == 0 || yDen == 0) return;
  SetWindowExt(QPointF(state_.WindowExt.x() * xNum / xDen, state_.WindowExt.y() * yNum / yDen));
}

void TMetafileDC::ScaleViewportExt(double xNum, double xDen, double yNum, double yDen) {
  if (xDen == 0 || yDen == 0) return;
  SetViewportExt(QPointF(state_.ViewportExt.x() * xNum / xDen, state_.ViewportExt.y() * yNum / yDen));
}

// QTransform composes in row-vector order, so t * World applies t before the current world
// transform; other modes are ignored.
void TMetafileDC::ModifyWorldTransform(const QTransform& t, uint32_t mode) {
  switch (mode) {
    case 1: state_.World = QTransform(); break;          // MWT_IDENTITY
    case 2: state_.World = t * state_.World; break;      // MWT_LEFTMULTIPLY
    case 3: state_.World = state_.World * t; break;      // MWT_RIGHTMULTIPLY
    case 4: state_.World = t; break;                     // MWT_SET
    default: break;
  }
}

// Builds the page mapping from the map mode. Metric modes give reference-device pixels per logical
// unit with y pointing up; e.g. MM_LOMETRIC at 4 px/mm gives sx 0.4 and sy -0.4. MM_TEXT keeps a
// 1:1 scale but still applies the origins.
QTransform TMetafileDC::LogicalToSurface() const {
  double sx = 1, sy = 1;
  // Millimetres per logical unit of the metric map modes.
  auto metric = [&](double mm) {
    sx = pixelsPerMM_.x() * mm;
    sy = -pixelsPerMM_.y() * mm;
  };
  switch (state_.MapMode) {
    case MM_LOMETRIC: metric(0.1); break;
    case MM_HIMETRIC: metric(0.01); break;
    case MM_LOENGLISH: metric(0.254); break;
    case MM_HIENGLISH: metric(0.0254); break;
    case MM_TWIPS: metric(25.4 / 1440); break;
    case MM_ISOTROPIC:
    case MM_ANISOTROPIC:
      sx = state_.ViewportExt.x() / state_.WindowExt.x();
      sy = state_.ViewportExt.y() / state_.WindowExt.y();
      // Isotropic uses the smaller magnitude on both axes and keeps each sign; e.g. viewport
      // 200×100 over window 100×100 gives 2 and 1, then 1 and 1.
      if (state_.MapMode == MM_ISOTROPIC) {
        const double m = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    default: break;
  }
  // Logical p maps to ViewportOrg + (p - WindowOrg) * scale; e.g. WindowOrg x 100, sx 2 and
  // ViewportOrg 0 map 150 to 100.
  const QTransform page(sx, 0, 0, sy, state_.ViewportOrg.x() - state_.WindowOrg.x() * sx,
                        state_.ViewportOrg.y() - state_.WindowOrg.y() * sy);
  // The world transform applies first and device_ last.
  return state_.World * page * device_;
}

// --- clipping ------------------------------------------------------------------------

QPainterPath TMetafileDC::SurfaceRect() const { return RectPath(QRectF(0, 0, image_.width(), image_.height())); }

// DeviceUnits regions bypass world and page and go only through device_. Others use the mapping
// current at selection time, so a later mapping change does not move a clip already set.
QPainterPath TMetafileDC::RegionOnSurface(const TRegion& region) const {
  return (region.DeviceUnits ? device_ : LogicalToSurface()).map(region.Shape);
}

// With no clip the whole surface stands in as the current region, so RGN_DIFF from no clip gives
// the surface minus p. XOR is the union minus the intersection. An unknown mode returns before the
// clip is marked dirty.
void TMetafileDC::CombineClip(const QPainterPath& p, uint32_t mode) {
  const QPainterPath current = state_.Clip ? *state_.Clip : SurfaceRect();
  switch (mode) {
    case RGN_AND: state_.Clip = current.intersected(p); break;
    case RGN_OR: state_.Clip = current.united(p); break;
    case RGN_XOR: state_.Clip = current.united(p).subtracted(current.intersected(p)); break;
    case RGN_DIFF: state_.Clip = current.subtracted(p); break;
    case RGN_COPY: state_.Clip = p; break;
    default: return;
  }
  clipDirty_ = true;
}

// The rectangle is converted with the current mapping because the clip is kept in surface pixels.
void TMetafileDC::IntersectClipRect(const QRectF& r) { CombineClip(LogicalToSurface().map(RectPath(r)), RGN_AND); }

void TMetafileDC::ExcludeClipRect(const QRectF& r) { CombineClip(LogicalToSurface().map(RectPath(r)), RGN_DIFF); }

// The offset is mapped as a vector, the difference of two mapped points, so the mapping's
// translation cancels. E.g. MM_LOMETRIC at 4 px/mm with an identity device moves the clip by
// (4,-4) for (10,10). With no clip nothing happens.
void TMetafileDC::OffsetClip(QPointF offset) {
  if (!state_.Clip) return;
  const QTransform t = LogicalToSurface();
  state_.Clip->translate(t.map(offset) - t.map(QPointF(0, 0)));
  clipDirty_ = true;
}

// A null region clears the clip only with RGN_COPY; with any other mode it does nothing.
void TMetafileDC::SelectClipRegion(const TRegion* region, uint32_t mode) {
  if (region == nullptr) {
    if (mode == RGN_COPY) {
      state_.Clip.reset();
      clipDirty_ = true;
    }
    return;
  }
  CombineClip(RegionOnSurface(*region), mode);
}

// QPainter maps a clip path through its current transform, and state_.Clip is in surface pixels,
// so the transform is reset first. Each caller sets its own transform afterwards. Nothing is
// rebuilt while the clip is unchanged.
void TMetafileDC::ApplyClip() {
  if (!clipDirty_) return;
  painter_.resetTransform();
  if (state_.Clip) {
    painter_.setClipPath(*state_.Clip);
  } else {
    painter_.setClipping(false);
  }
  clipDirty_ = false;
}

// --- pens, brushes, raster operations -----------------------------------------------------

QPen TMetafileDC::MakePen() const {
  const TLogPen& lp = state_.Pen;
  const uint32_t style = lp.Style & 0xF;
  if (style == PS_NULL) return QPen(Qt::NoPen);
  QPen pen(Color(lp.Color));
  const QTransform t = LogicalToSurface();
  // sqrt(|det|) is the mean linear scale; e.g. width 3 at scale 0.25 covers 0.75 px, so the pen
  // becomes cosmetic width 0 and draws one pixel under any transform.
  const double scale = std::sqrt(std::abs(t.determinant()));
  // A pen narrower than a pixel on the surface still draws one pixel.
  if (lp.Width * scale <= 1.0) {
    pen.setWidth(0);
  } else {
    // Wider pens keep logical units and are scaled by the painter transform that Paint sets.
    pen.setWidthF(lp.Width);
  }
  switch (style) {
    case 1: pen.setStyle(Qt::DashLine); break;
    case 2: case 8: pen.setStyle(Qt::DotLine); break;
    case 3: pen.setStyle(Qt::DashDotLine); break;
    case 4: pen.setStyle(Qt::DashDotDotLine); break;
    case 7:
      if (!lp.Dashes.empty() && lp.Width > 0) {
        QList<qreal> pattern;
        // Qt dash lengths are multiples of the pen width, hence the division; the 0.1 floor avoids
        // zero-length entries and an odd count repeats its last entry. E.g. width 2 and {6,2,4}
        // give {3,1,2,2}.
        for (double d : lp.Dashes) pattern.append(std::max(d / lp.Width, 0.1));
        if (pattern.size() % 2) pattern.append(pattern.back());
        pen.setDashPattern(pattern);
      }
      break;
    default: break;
  }
  switch (lp.Style & 0xF00) {
    case 0x100: pen.setCapStyle(Qt::SquareCap); break;
    case 0x200: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
  }
  switch (lp.Style & 0xF000) {
    case 0x1000: pen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
  }
  return pen;
}

// Style 0 is solid and 2 hatched, with an out-of-range hatch drawn solid. Styles 3 to 6 use the
// pattern, or the colour when it is null. Anything else gives no brush.
QBrush TMetafileDC::MakeBrush(const TLogBrush& lb) const {
  QBrush brush;
  switch (lb.Style) {
    case 0: return QBrush(Color(lb.Color));
    case 2: {
      static constexpr std::array<Qt::BrushStyle, 6> kHatches = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                                Qt::BDiagPattern, Qt::CrossPattern,
                                                                Qt::DiagCrossPattern};
      brush = QBrush(Color(lb.Color), lb.Hatch < kHatches.size() ? kHatches[lb.Hatch] : Qt::SolidPattern);
      break;
    }
    case 3: case 4: case 5: case 6:
      if (lb.Pattern.isNull()) return QBrush(Color(lb.Color));
      // A monochrome pattern uses the DC's colours at drawing time, not at selection: pixels with
      // grey below 128 take the text colour, the rest the background colour.
      if (lb.Monochrome) {
        QImage coloured = lb.Pattern.convertToFormat(QImage::Format_RGB32);
        const QRgb text = Color(state_.TextColor).rgb(), back = Color(state_.BkColor).rgb();
        for (int y = 0; y < coloured.height(); ++y) {
          QRgb* line = reinterpret_cast<QRgb*>(coloured.scanLine(y));
          for (int x = 0; x < coloured.width(); ++x) line[x] = qGray(line[x]) < 128 ? text : back;
        }
        brush = QBrush(coloured);
      } else {
        brush = QBrush(lb.Pattern);
      }
      break;
    default: return QBrush(Qt::NoBrush);
  }
  // Hatches and patterns stay aligned to the surface's pixels, as on the
  // platform, whatever the logical mapping.
  bool invertible = false;
  // Paint and PatBlt draw with LogicalToSurface as the painter transform, and the inverse on the
  // brush cancels it; a singular mapping leaves the brush untransformed.
  const QTransform inverse = LogicalToSurface().inverted(&invertible);
  if (invertible) brush.setTransform(inverse);
  return brush;
}

// Only the low nibble counts. Table 10 leaves the destination unchanged, so nothing is drawn.
// Tables 0 and 15 draw the black or white constant with SourceOver in place of the caller's
// colours.
bool TMetafileDC::SetRaster(uint8_t table, std::optional<QColor>& constant) {
  table &= 0xF;
  if (table == 10) return false;
  if (table == 0) constant = QColor(0, 0, 0);
  if (table == 15) constant = QColor(255, 255, 255);
  painter_.setCompositionMode(kRasterModes[table]);
  return true;
}

// --- painting --------------------------------------------------------------------------

void TMetafileDC::Paint(const QPainterPath& path, const QBrush* brush, const QPen* pen) {
  std::optional<QColor> constant;
  // Rop2 is kept in 1 to 16, so the table is 0 to 15; the default R2_COPYPEN 13 gives 12, plain
  // copy.
  if (!SetRaster(uint8_t(state_.Rop2 - 1), constant)) return;
  ApplyClip();
  painter_.setTransform(LogicalToSurface());
  // Background mode and colour matter to Qt only for hatched brushes and the gaps of styled pens.
  painter_.setBackgroundMode(state_.BkMode == kOpaque ? Qt::OpaqueMode : Qt::TransparentMode);
  painter_.setBackground(QBrush(Color(state_.BkColor)));
  QPen p = pen ? *pen : QPen(Qt::NoPen);
  QBrush b = brush ? *brush : QBrush(Qt::NoBrush);
  if (constant) {
    if (p.style() != Qt::NoPen) p.setColor(*constant);
    // For black or white operations every drawn part takes the constant, and parts that are off
    // stay off.
    if (b.style() != Qt::NoBrush) b = QBrush(*constant);
  }
  painter_.setPen(p);
  painter_.setBrush(b);
  QPainterPath filled = path;
  filled.setFillRule(state_.PolyFillMode == kWinding ? Qt::WindingFill : Qt::OddEvenFill);
  painter_.drawPath(filled);
  // Resets the mode, because SetPixel, FillRegion and AlphaBlend draw without setting one.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Inside a bracket the figure joins path_ whatever fill and stroke say. Outside, a shape with
// neither pen nor brush skips Paint and its raster setup entirely.
void TMetafileDC::Shape(const QPainterPath& path, bool fill, bool stroke) {
  if (inPath_) {
    path_.addPath(path);
    return;
  }
  const QPen pen = stroke ? MakePen() : QPen(Qt::NoPen);
  const QBrush brush = fill ? MakeBrush(state_.Brush) : QBrush(Qt::NoBrush);
  if (pen.style() == Qt::NoPen && brush.style() == Qt::NoBrush) return;
  Paint(path, &brush, &pen);
}

void TMetafileDC::StorePathFigure(const QPainterPath& figure) {
  // Inside a path bracket a line continues the open figure at the current
  // position; outside it is drawn at once.
  if (inPath_) {
    // A figure starting where path_ ends is joined into the same subpath, so successive LineTo
    // calls form one figure for CloseFigure and line joins.
    if (path_.elementCount() > 0 && path_.currentPosition() == figure.elementAt(0)) {
      path_.connectPath(figure);
    } else {
      path_.addPath(figure);
    }
  } else {
    Shape(figure, false, true);
  }
}

// The current position moves even when the pen is null or the figure only joins the path.
void TMetafileDC::LineTo(QPointF p) {
  QPainterPath figure(state_.CurrentPos);
  figure.lineTo(p);
  StorePathFigure(figure);
  state_.CurrentPos = p;
}

// Neither reads nor moves the current position; fewer than two points draw nothing.
void TMetafileDC::Polyline(const std::vector<QPointF>& points) {
  if (points.size() < 2) return;
  QPainterPath figure(points[0]);
  for (size_t i = 1; i < points.size(); ++i) figure.lineTo(points[i]);
  Shape(figure, false, true);
}

void TMetafileDC::PolylineTo(const std::vector<QPointF>& points) {
  if (points.empty()) return;
  QPainterPath figure(state_.CurrentPos);
  for (const QPointF& p : points) figure.lineTo(p);
  StorePathFigure(figure);
  state_.CurrentPos = points.back();
}

void TMetafileDC::PolyBezier(const std::vector<QPointF>& points) {
  if (points.size() < 4) return;
  QPainterPath figure(points[0]);
  // After the first point, points go in groups of three and an incomplete tail is dropped; 6
  // points give one curve and the last two are ignored.
  for (size_t i = 1; i + 2 < points.size(); i += 3) figure.cubicTo(points[i], points[i + 1], points[i + 2]);
  Shape(figure, false, true);
}

void TMetafileDC::PolyBezierTo(const std::vector<QPointF>& points) {
  if (points.size() < 3) return;
  QPainterPath figure(state_.CurrentPos);
  size_t i = 0;
  for (; i + 2 < points.size(); i += 3) figure.cubicTo(points[i], points[i + 1], points[i + 2]);
  StorePathFigure(figure);
  // i ends past the last full group, so points[i - 1] is the last endpoint used; 5 points give i 3
  // and points[2].
  state_.CurrentPos = points[i - 1];
}

// Counts take points in order. A count larger than the points left stops the loop, so at never
// passes points.size(). Counts under 2 are skipped but still consume points; e.g. 7 points and
// {3,1,3} give two triangles. Only closed shapes are filled.
void TMetafileDC::PolyPolygon(const std::vector<QPointF>& points, const std::vector<uint32_t>& counts, bool closed) {
  QPainterPath path;
  size_t at = 0;
  for (uint32_t count : counts) {
    if (count > points.size() - at) break;
    if (count >= 2) {
      path.moveTo(points[at]);
      for (size_t i = 1; i < count; ++i) path.lineTo(points[at + i]);
      if (closed) path.closeSubpath();
    }
    at += count;
  }
  Shape(path, closed, true);
}

void TMetafileDC::Rectangle(const QRectF& r) { Shape(RectPath(r), true, true); }

void TMetafileDC::RoundRect(const QRectF& r, QSizeF corner) {
  QPainterPath path;
  // The corner size is the full ellipse width and height, halved to the radii addRoundedRect takes
  // in absolute units.
  path.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
  Shape(path, true, true);
}

void TMetafileDC::Ellipse(const QRectF& r) {
  QPainterPath path;
  path.addEllipse(r.normalized());
  Shape(path, true, true);
}

// The angle (degrees, counterclockwise from three o'clock with y down) at
// which the line from the box's centre to `radial` crosses the ellipse, and
// the crossing point.
QPointF TMetafileDC::ArcPoint(const QRectF& box, QPointF radial, double& angle) const {
  const QPointF c = box.center();
  const double rx = box.width() / 2, ry = box.height() / 2;
  // Dividing by the radii turns the ellipse into a unit circle, so t is the parametric angle
  // QPainterPath::arcTo uses; a zero radius makes that component 0.
  const double dx = rx > 0 ? (radial.x() - c.x()) / rx : 0, dy = ry > 0 ? (radial.y() - c.y()) / ry : 0;
  // y is negated because surface y points down while the angle runs counterclockwise; for box
  // (0,0,100,50) and radial (50,0), t is 90° and the point is (50,0).
  const double t = std::atan2(-dy, dx);
  angle = t * 180.0 / M_PI;
  return QPointF(c.x() + rx * std::cos(t), c.y() - ry * std::sin(t));
}

void TMetafileDC::Arc(TArcKind kind, const QRectF& rawBox, QPointF start, QPointF end) {
  const QRectF box = rawBox.normalized();
  double a0 = 0, a1 = 0;
  const QPointF p0 = ArcPoint(box, start, a0);
  const QPointF p1 = ArcPoint(box, end, a1);
  // The direction is the one seen on the surface; a mapping that flips an
  // axis turns it round in logical units.
  bool clockwise = state_.ArcClockwise;
  if (LogicalToSurface().determinant() < 0) clockwise = !clockwise;
  // The sweep is pushed into the chosen direction, so equal angles make a full turn. E.g. 0 to 90
  // gives 90 counterclockwise and -270 clockwise.
  double sweep = a1 - a0;
  if (clockwise) {
    while (sweep >= 0) sweep -= 360;
  } else {
    while (sweep <= 0) sweep += 360;
  }
  QPainterPath figure;
  switch (kind) {
    case akPie:
      figure.moveTo(box.center());
      figure.arcTo(box, a0, sweep);
      figure.closeSubpath();
      Shape(figure, true, true);
      break;
    // closeSubpath joins the arc's ends with a straight chord.
    case akChord:
      figure.arcMoveTo(box, a0);
      figure.arcTo(box, a0, sweep);
      figure.closeSubpath();
      Shape(figure, true, true);
      break;
    case akArc:
      figure.arcMoveTo(box, a0);
      figure.arcTo(box, a0, sweep);
      Shape(figure, false, true);
      break;
    // A line runs from the current position to the arc's start, and the current position ends at
    // the arc's end point.
    case akArcTo:
      figure.moveTo(state_.CurrentPos);
      figure.lineTo(p0);
      figure.arcTo(box, a0, sweep);
      StorePathFigure(figure);
      state_.CurrentPos = p1;
      break;
  }
}

void TMetafileDC::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg) {
  const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  QPainterPath figure(state_.CurrentPos);
  // arcTo itself joins the current position to the arc's start; the sweep is clamped to four turns
  // each way.
  figure.arcTo(box, startDeg, std::clamp(sweepDeg, -360.0 * 4, 360.0 * 4));
  StorePathFigure(figure);
  state_.CurrentPos = figure.currentPosition();
}

void TMetafileDC::PolyDraw(const std::vector<QPointF>& points, const std::vector<uint8_t>& types) {
  QPainterPath path(state_.CurrentPos);
  const size_t n = std::min(points.size(), types.size());
  for (size_t i = 0; i < n; ++i) {
    // The low bit is the close flag and is stripped here; an unknown type adds nothing but still
    // moves the current position.
    switch (types[i] & ~1u) {
      case 6: path.moveTo(points[i]); break;
      case 2: path.lineTo(points[i]); break;
      case 4:
        // A curve needs this point and the next two; an incomplete final curve is skipped.
        if (i + 2 < n) {
          path.cubicTo(points[i], points[i + 1], points[i + 2]);
          i += 2;
        }
        break;
      default: break;
    }
    // The close flag is read on the last point consumed, which for a curve is its third point.
    if (types[i] & 1) path.closeSubpath();
    state_.CurrentPos = points[i];
  }
  // Figures are added, not connected as StorePathFigure does.
  if (inPath_) {
    path_.addPath(path);
  } else {
    Shape(path, false, true);
  }
}

// Maps the point and fills the one surface pixel under it with identity transform; Rop2 is not
// consulted.
void TMetafileDC::SetPixel(QPointF p, TColorRef color) {
  ApplyClip();
  const QPointF d = LogicalToSurface().map(p);
  painter_.resetTransform();
  painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), Color(color));
}

void TMetafileDC::PatBlt(const QRectF& r, uint32_t rop) {
  // The pattern-and-destination half of a ternary operation: source 0.
  const uint8_t code = uint8_t(rop >> 16);
  // Keeps the four ternary bits where source is 0 as a two-input table. PATCOPY code 0xF0 gives 12
  // (copy), BLACKNESS 0x00 gives 0 and DSTINVERT 0x55 gives 5 (not destination).
  const uint8_t table = uint8_t(((code >> 5) & 1) << 3 | ((code >> 4) & 1) << 2 | ((code >> 1) & 1) << 1 | (code & 1));
  std::optional<QColor> constant;
  if (!SetRaster(table, constant)) return;
  ApplyClip();
  painter_.setTransform(LogicalToSurface());
  painter_.fillRect(r.normalized(), constant ? QBrush(*constant) : MakeBrush(state_.Brush));
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TMetafileDC::DrawImage(const QRectF& dest, const QImage& image, const QRectF& src, uint32_t rop) {
  if (image.isNull() || src.width() == 0 || src.height() == 0) return;
  // The source-and-destination half of a ternary operation, with the
  // pattern taken as all ones.
  std::optional<QColor> constant;
  // Bits 20 to 23 are ternary bits 4 to 7, where the pattern is 1; SRCCOPY 0xCC0020 gives 12,
  // plain copy.
  if (!SetRaster(uint8_t((rop >> 20) & 0xF), constant)) return;
  ApplyClip();
  const QTransform t = LogicalToSurface();
  if (constant) {
    painter_.setTransform(t);
    painter_.fillRect(dest.normalized(), *constant);
  } else {
    // Maps the source rectangle onto the destination; negative extents mirror.
    const QTransform place = QTransform::fromTranslate(-src.x(), -src.y()) *
                             QTransform::fromScale(dest.width() / src.width(), dest.height() / src.height()) *
                             QTransform::fromTranslate(dest.x(), dest.y());
    painter_.setTransform(place * t);
    painter_.drawImage(src, image, src);
  }
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TMetafileDC::AlphaBlend(const QRectF& dest, const QImage& image, const QRectF& src, int constantAlpha) {
  if (image.isNull() || src.width() == 0 || src.height() == 0) return;
  ApplyClip();
  const QTransform place = QTransform::fromTranslate(-src.x(), -src.y()) *
                           QTransform::fromScale(dest.width() / src.width(), dest.height() / src.height()) *
                           QTransform::fromTranslate(dest.x(), dest.y());
  painter_.setTransform(place * LogicalToSurface());
  // The constant alpha scales the image's own alpha; opacity is reset afterwards so later drawing
  // is not faded.
  painter_.setOpacity(std::clamp(constantAlpha, 0, 255) / 255.0);
  painter_.drawImage(src, image, src);
  painter_.setOpacity(1.0);
}

void TMetafileDC::FillRegion(const TRegion& region, const TLogBrush& brush) {
  const QBrush b = MakeBrush(brush);
  ApplyClip();
  painter_.resetTransform();
  // The region is already in surface pixels, so it is filled with identity transform.
  painter_.fillPath(RegionOnSurface(region), b);
}

void TMetafileDC::FrameRegion(const TRegion& region, const TLogBrush& brush, QSizeF frame) {
  const QPainterPath shape = RegionOnSurface(region);
  const QTransform t = LogicalToSurface();
  QPainterPathStroker stroker;
  // The stroke is centred on the outline, so twice the frame width, kept inside by the
  // intersection, leaves a band of the frame width. E.g. width 2 at x scale 3 gives a 6 px band.
  // It is at least 1 px, and only the horizontal width is used.
  stroker.setWidth(2 * std::max(1.0, std::abs(frame.width()) * Scale(t, false)));
  ApplyClip();
  painter_.resetTransform();
  painter_.fillPath(stroker.createStroke(shape).intersected(shape), MakeBrush(brush));
}

void TMetafileDC::InvertRegion(const TRegion& region) {
  ApplyClip();
  painter_.resetTransform();
  // NotDestination ignores the source colour, so black is only a brush to fill with.
  painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
  painter_.fillPath(RegionOnSurface(region), Qt::black);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TMetafileDC::FillPolygonColor(const QPolygonF& polygon, const QBrush& brush) {
  ApplyClip();
  painter_.setTransform(LogicalToSurface());
  // With no pen the fill stops at the polygon's edges.
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(brush);
  painter_.drawPolygon(polygon);
}

// --- text --------------------------------------------------------------------------------

QFont TMetafileDC::MakeFont(const QTransform& t, double& ascent, double& descent) const {
  const TLogFont& lf = state_.Font;
  QFont font;
  if (!lf.FaceName.isEmpty()) font.setFamily(lf.FaceName);
  // No anti-aliasing, matching the painter's render hints.
  font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::PreferMatch));
  font.setHintingPreference(QFont::PreferNoHinting);
  // Negative heights give the character height, positive ones the cell
  // height (character plus internal leading); 0 a default size.
  const double sy = Scale(t, true);
  // Height 0 gives 16 px; otherwise |Height| is scaled by the y scale into pixels.
  double cell = lf.Height != 0 ? std::abs(double(lf.Height)) * sy : 16;
  font.setPixelSize(std::max(1, int(std::lround(cell))));
  font.setWeight(QFont::Weight(std::clamp(lf.Weight == 0 ? 400 : lf.Weight, 100, 900)));
  font.setItalic(lf.Italic);
  font.setUnderline(lf.Underline);
  font.setStrikeOut(lf.StrikeOut);
  QFontMetricsF metrics(font);
  // A positive height is a cell height, so the size is rescaled until the line height matches;
  // e.g. cell 20 with metrics height 25 gives 16 px.
  if (lf.Height > 0 && metrics.height() > 0) {
    font.setPixelSize(std::max(1, int(std::lround(cell * cell / metrics.height()))));
    metrics = QFontMetricsF(font);
  }
  if (lf.Width > 0 && metrics.averageCharWidth() > 0) {
    const double wanted = lf.Width * Scale(t, false);
    // The stretch makes the average character width match; e.g. 10 px wanted and 8 px average give
    // 125.
    font.setStretch(std::clamp(int(std::lround(100 * wanted / metrics.averageCharWidth())), 1, 4000));
    metrics = QFontMetricsF(font);
  }
  ascent = metrics.ascent();
  descent = metrics.descent();
  return font;
}

void TMetafileDC::TextOut(QPointF ref, const QString& text, uint32_t options, const QRectF* rect,
                          const std::vector<double>& dx) {
  const QTransform t = LogicalToSurface();
  const bool updateCP = state_.TextAlign & kTaUpdateCP;
  const QPointF at = updateCP ? state_.CurrentPos : ref;
  ApplyClip();
  // The opaquing rectangle is filled before the empty-text return, so it is painted even with no
  // text.
  if (rect != nullptr && (options & kEtoOpaque)) {
    painter_.setTransform(t);
    painter_.fillRect(rect->normalized(), Color(state_.BkColor));
  }
  if (text.isEmpty()) return;
  double ascent = 0, descent = 0;
  const QFont font = MakeFont(t, ascent, descent);
  const double sx = Scale(t, false);
  std::vector<double> advances(size_t(text.size()));
  // dx is used only with an entry for every character and is scaled to pixels; otherwise the
  // font's own advances are used.
  const bool spaced = dx.size() >= advances.size();
  QFontMetricsF metrics(font);
  double width = 0;
  for (size_t i = 0; i < advances.size(); ++i) {
    advances[i] = spaced ? dx[i] * sx : metrics.horizontalAdvance(text.at(qsizetype(i)));
    width += advances[i];
  }
  double x0 = 0, y0 = 0;
  // kTaCenter (6) contains kTaRight's bit, and kTaBaseline (24) contains kTaBottom's, so equality
  // must be tested first.
  if ((state_.TextAlign & kTaCenter) == kTaCenter) {
    x0 = -width / 2;
  } else if (state_.TextAlign & kTaRight) {
    x0 = -width;
  }
  if ((state_.TextAlign & kTaBaseline) == kTaBaseline) {
    y0 = 0;
  } else if (state_.TextAlign & kTaBottom) {
    y0 = -descent;
  } else {
    y0 = ascent;
  }
  painter_.save();
  if (rect != nullptr && (options & kEtoClipped)) {
    painter_.setTransform(t);
    painter_.setClipRect(rect->normalized(), Qt::IntersectClip);
  }
  // Text is placed in surface pixels, since the font size already includes the mapping; the
  // escapement is negated because surface y points down.
  const QPointF origin = t.map(at);
  QTransform place = QTransform::fromTranslate(origin.x(), origin.y());
  place.rotate(-state_.Font.Escapement / 10.0);
  painter_.setTransform(place);
  painter_.setBackgroundMode(Qt::TransparentMode);
  // The background box spans ascent plus descent above and below the baseline.
  if (state_.BkMode == kOpaque) painter_.fillRect(QRectF(x0, y0 - ascent, width, ascent + descent), Color(state_.BkColor));
  painter_.setFont(font);
  painter_.setPen(Color(state_.TextColor));
  if (spaced) {
    double x = x0;
    for (qsizetype i = 0; i < text.size(); ++i) {
      painter_.drawText(QPointF(x, y0), QString(text.at(i)));
      x += advances[size_t(i)];
    }
  } else {
    painter_.drawText(QPointF(x0, y0), text);
  }
  painter_.restore();
  // painter_.restore discards the rectangle clip; the flag makes the next drawing call set the
  // painter's clip from state_ again.
  clipDirty_ = true;
  if (updateCP && sx > 0) {
    const double logicalWidth = width / sx;
    // The width goes back to logical units along the sign of m11; e.g. 60 px at x scale 2 moves 30
    // units. Escapement is ignored here.
    state_.CurrentPos = at + QPointF(t.m11() < 0 ? -logicalWidth : logicalWidth, 0);
  }
}

// --- the path bracket ------------------------------------------------------------------------

void TMetafileDC::BeginPath() {
  path_ = QPainterPath();
  // Starting at the current position lets a first LineTo connect into this subpath in
  // StorePathFigure.
  path_.moveTo(state_.CurrentPos);
  inPath_ = true;
}

void TMetafileDC::AbortPath() {
  path_ = QPainterPath();
  inPath_ = false;
}

void TMetafileDC::CloseFigure() {
  // Does nothing outside a bracket.
  if (inPath_) path_.closeSubpath();
}

void TMetafileDC::FinishPath(bool fill, bool stroke) {
  // inPath_ is cleared first so that Shape draws instead of adding the path back; path_ is
  // emptied, so a second call has nothing to draw.
  inPath_ = false;
  const QPainterPath path = path_;
  path_ = QPainterPath();
  Shape(path, fill, stroke);
}

void TMetafileDC::FlattenPath() {
  QPainterPath flat;
  // Curves become straight segments, one polygon per subpath.
  for (const QPolygonF& polygon : path_.toSubpathPolygons()) flat.addPolygon(polygon);
  path_ = flat;
}

void TMetafileDC::WidenPath() {
  QPainterPathStroker stroker(MakePen());
  // Outlines the stroke with the current pen's style, at least 1 logical unit wide; a later
  // FillPath fills that outline.
  stroker.setWidth(std::max(state_.Pen.Width, 1.0));
  path_ = stroker.createStroke(path_);
}

void TMetafileDC::SelectClipPath(uint32_t mode) {
  inPath_ = false;
  // The path is mapped with the current mapping into surface pixels, where clips are kept, then
  // cleared.
  CombineClip(LogicalToSurface().map(path_), mode);
  path_ = QPainterPath();
}

}  // namespace glassmere::metafile
