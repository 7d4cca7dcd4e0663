/*
 * Draws one layered image buffer in a scroll area at a percentage zoom. It composes the visible
 * layers over a solid colour or a chessboard into a cached, client-sized QImage, and paint events
 * copy that image to the screen. Layer 0's bitmap is the buffer that the lazily created I/O and
 * processing components work on; SyncLayerZero rebinds them whenever that bitmap object is
 * replaced, so the accessors and Update call it first. Screen and bitmap coordinates are tied by
 * one floor rule (ScrToBmp), used both for painting and for mapping the pointer, so a read-out
 * names the pixel drawn under it. A change of zoom, scroll, size, background or preview only marks
 * the frame stale, and the next paint recomposes it.
 */
#include "app/image_view.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace glassmere {

namespace {

constexpr int kChessSquare = 8;       // screen pixels per chessboard square
// Grey levels of the two chessboard squares, used for all three channels wherever the image is not
// fully opaque.
constexpr uint8_t kChessLight = 255;
constexpr uint8_t kChessDark = 204;

inline TRGB PixelOf(const TPxBitmap& bitmap, const uint8_t* line, int x, int row) {
  // 24-bit pixels are read straight from the scan line, three bytes per pixel in the field order
  // of TRGB; every other pixel format goes through GetPixelRGB.
  if (bitmap.PixelFormat() == px24RGB) {
    const uint8_t* p = line + ptrdiff_t(x) * 3;
    return TRGB{p[0], p[1], p[2]};
  }
  return bitmap.GetPixelRGB(x, row);
}

inline uint8_t Blend(uint8_t over, uint8_t under, int alpha) {
  // A straight-alpha mix of two channel values, rounded to nearest: over 255, under 0 and alpha
  // 128 give (32640 + 127) / 255 = 128. Alpha 255 returns over exactly and alpha 0 returns under
  // exactly.
  return uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
}

inline QRgb ToQRgb(TRGB c) { return qRgb(c.r, c.g, c.b); }

// One layer as the composer sees it: its bitmap, where it sits in the
// document and how opaque it is.
struct LayerSource {
  const TPxBitmap* bitmap;
  // The layer's alpha channel, or null when its bitmap has none; then only the opacity counts.
  const TPxBitmap* alpha;
  int posX, posY;
  // Layer opacity from 0 (transparent) to 255 (opaque), clamped from the layer's Transparency
  // field.
  int opacity;
};

std::vector<LayerSource> VisibleLayers(const TPxLayerList& layers) {
  std::vector<LayerSource> out;
  for (const TPxLayer& layer : layers) {
    // Hidden layers, mask layers and layers with no bitmap or an empty one take no part in
    // drawing. List order is kept, so later layers lie over earlier ones.
    if (!layer.Visible || layer.IsMask || !layer.Bitmap || layer.Bitmap->IsEmpty()) continue;
    out.push_back({layer.Bitmap.get(), layer.Bitmap->AlphaChannelIfAny(), layer.PosX, layer.PosY,
                   std::clamp(layer.Transparency, 0, 255)});
  }
  return out;
}

// Lays every layer at document pixel (bx, by) over `under` (straight alpha).
TRGB ComposeAt(const std::vector<LayerSource>& layers, int bx, int by, TRGB under) {
  TRGB acc = under;
  for (const LayerSource& l : layers) {
    const int lx = bx - l.posX;
    const int ly = by - l.posY;
    // A document point outside a layer's bitmap leaves the colour beneath it unchanged.
    if (lx < 0 || ly < 0 || lx >= l.bitmap->Width() || ly >= l.bitmap->Height()) continue;
    int a = l.opacity;
    // The per-pixel alpha scales the opacity, e.g. opacity 255 with alpha 128 gives 128. Where the
    // alpha channel is smaller than the bitmap, pixels past its edge keep the plain opacity.
    if (l.alpha != nullptr && lx < l.alpha->Width() && ly < l.alpha->Height()) {
      a = a * l.alpha->ScanLine(ly)[lx] / 255;
    }
    if (a == 0) continue;
    const TRGB c = PixelOf(*l.bitmap, l.bitmap->ScanLine(ly), lx, ly);
    // A fully opaque pixel replaces the accumulated colour without rounding. The TRGB is built in
    // the same field order that PixelOf fills.
    acc = a == 255 ? c : TRGB{Blend(c.b, acc.b, a), Blend(c.g, acc.g, a), Blend(c.r, acc.r, a)};
  }
  return acc;
}

}  // namespace

QImage ToQImage(const TPxBitmap& bitmap, bool withAlpha) {
  // An empty buffer, or a QImage that could not be allocated, gives a null QImage.
  if (bitmap.IsEmpty()) return {};
  const int w = bitmap.Width();
  const int h = bitmap.Height();
  const TPxBitmap* alpha = withAlpha ? bitmap.AlphaChannelIfAny() : nullptr;
  // ARGB32 only when an alpha channel is both wanted and present; otherwise every pixel gets alpha
  // 255.
  QImage image(w, h, alpha != nullptr ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int y = 0; y < h; ++y) {
    const uint8_t* line = bitmap.ScanLine(y);
    const uint8_t* aline = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const TRGB c = PixelOf(bitmap, line, x, y);
      out[x] = qRgba(c.r, c.g, c.b, aline != nullptr ? aline[x] : 255);
    }
  }
  return image;
}

TImageView::TImageView(QWidget* parent) : QAbstractScrollArea(parent) {
  // The view starts with one layer, and fBoundBitmap is taken from it, so SyncLayerZero rebinds
  // only when layer 0 later gets a different bitmap object.
  fLayers.emplace_back();
  fLayers[0].Name = "Layer 0";
  fBoundBitmap = fLayers[0].Bitmap.get();
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  // paintEvent covers the whole viewport with fFrame, so Qt need not erase it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  SetScrollBars(ssBoth);
}

TImageView::~TImageView() {
  // The components call back into this view; drop them before the layers.
  fProc.reset();
  fIO.reset();
}

TPxBitmap& TImageView::GetPxBitmap() {
  // Syncing first means callers always get layer 0's current bitmap, even right after a load
  // replaced it.
  SyncLayerZero();
  return *fBoundBitmap;
}

TImageIO& TImageView::IO() {
  // Created on the first call; GetPxBitmap syncs layer 0 before the component is bound to its
  // bitmap.
  if (!fIO) fIO = std::make_unique<TImageIO>(&GetPxBitmap(), this);
  return *fIO;
}

TImageProc& TImageView::Proc() {
  if (!fProc) fProc = std::make_unique<TImageProc>(&GetPxBitmap(), this);
  return *fProc;
}

void TImageView::SyncLayerZero() {
  // An empty layer list, or a layer 0 without a bitmap, is repaired here, so layer 0 and its
  // bitmap exist after every call.
  if (fLayers.empty()) fLayers.emplace_back();
  if (!fLayers[0].Bitmap) fLayers[0].Bitmap = std::make_unique<TPxBitmap>();
  TPxBitmap* current = fLayers[0].Bitmap.get();
  if (current == fBoundBitmap) return;
  // Someone replaced layer 0 (a layered load): rebind the components.
  fBoundBitmap = current;
  if (fIO) fIO->AttachBitmap(current);
  if (fProc) fProc->SetAttachedBitmap(current);
}

TPxLayerList& TImageView::Layers() { return fLayers; }

// --- geometry -----------------------------------------------------------------

namespace {

// The screen pixels an axis of `size` bitmap pixels covers: the first screen
// offset whose bitmap index (floor(s * 100 / zoom)) is size or more.
int ZoomedExtent(int size, double zoom) {
  // An empty axis covers no screen pixels; any non-empty axis covers at least one.
  if (size <= 0) return 0;
  // Starts from ceil(size * zoom / 100), and the two loops correct that floating-point guess in
  // either direction. Example: size 3 at zoom 150 starts at 5. Offset 4 maps to floor(2.67) = 2,
  // which is below 3, so there is no step down; offset 5 maps to floor(3.33) = 3, so 5 screen
  // pixels cover the axis.
  int n = int(std::ceil(size * zoom / 100.0));
  while (n > 1 && std::floor((n - 1) * 100.0 / zoom) >= size) --n;
  while (std::floor(n * 100.0 / zoom) < size) ++n;
  return std::max(1, n);
}

}  // namespace

int TImageView::ZoomedWidth() const { return ZoomedExtent(fBoundBitmap->Width(), fZoomX); }

// Height uses the same zoom as width: the view has one zoom for both axes.
int TImageView::ZoomedHeight() const { return ZoomedExtent(fBoundBitmap->Height(), fZoomX); }

int TImageView::OffX() const {
  // A zoomed image narrower than the client area is centred: a 500-pixel viewport and a 300-pixel
  // zoomed width give OffX 100. A wider image gives 0 and is scrolled instead.
  const int free = viewport()->width() - ZoomedWidth();
  return free > 0 ? free / 2 : 0;
}

int TImageView::OffY() const {
  const int free = viewport()->height() - ZoomedHeight();
  return free > 0 ? free / 2 : 0;
}

int TImageView::FirstColumn() const {
  // While the image fits across, nothing scrolls and the first column is 0. Otherwise the scroll
  // value in screen pixels is converted to bitmap columns, e.g. value 101 at zoom 200 gives
  // floor(50.5) = 50.
  if (ZoomedWidth() < viewport()->width()) return 0;
  return int(std::floor(horizontalScrollBar()->value() * 100.0 / fZoomX));
}

int TImageView::FirstRow() const {
  if (ZoomedHeight() < viewport()->height()) return 0;
  return int(std::floor(verticalScrollBar()->value() * 100.0 / fZoomX));
}

// Example at zoom 200 with off 100 and first 0: s = 99 gives floor(-0.5) = -1, outside the image,
// while s = 100 and s = 101 both give column 0.
int TImageView::ScrToBmp(int s, int off, int first, double zoom) {
  // floor, not truncation: the background just left of (or above) an
  // enlarged image must not read as column (row) 0.
  return int(std::floor((s - off) * 100.0 / zoom)) + first;
}

int TImageView::XScr2Bmp(int x) const {
  const int off = OffX();
  const int v = ScrToBmp(x, off, FirstColumn(), fZoomX);
  const int drawnEnd = off + std::min(ZoomedWidth(), viewport()->width());
  // The result is clamped to the last column only inside the drawn span. Outside it the raw value
  // is returned, negative left of the image or past the width right of it, so callers must check
  // the range.
  if (x >= off && x < drawnEnd) return std::min(v, fBoundBitmap->Width() - 1);
  return v;
}

int TImageView::YScr2Bmp(int y) const {
  const int off = OffY();
  const int v = ScrToBmp(y, off, FirstRow(), fZoomX);
  const int drawnEnd = off + std::min(ZoomedHeight(), viewport()->height());
  if (y >= off && y < drawnEnd) return std::min(v, fBoundBitmap->Height() - 1);
  return v;
}

void TImageView::UpdateScrollRanges() {
  const QSize vp = viewport()->size();
  const int zw = ZoomedWidth();
  const int zh = ZoomedHeight();
  // The scroll range is the part of the zoomed image that does not fit, and 0 when it fits; one
  // page is one viewport.
  horizontalScrollBar()->setRange(0, std::max(0, zw - vp.width()));
  horizontalScrollBar()->setPageStep(std::max(1, vp.width()));
  // One arrow step moves 16 bitmap pixels at the current zoom, e.g. 8 screen pixels at zoom 50,
  // but never less than 1.
  horizontalScrollBar()->setSingleStep(std::max(1, int(fZoomX / 100.0 * 16)));
  verticalScrollBar()->setRange(0, std::max(0, zh - vp.height()));
  verticalScrollBar()->setPageStep(std::max(1, vp.height()));
  verticalScrollBar()->setSingleStep(std::max(1, int(fZoomX / 100.0 * 16)));
}

// --- zoom -----------------------------------------------------------------------

void TImageView::SetZoom(double zoom) {
  // NaN fails zoom > 0, so non-positive, NaN, infinite and unchanged values all return before
  // anything moves.
  if (!(zoom > 0) || zoom == fZoomX || !std::isfinite(zoom)) return;
  // Keep the bitmap point at the centre of the client area where it is.
  const QSize vp = viewport()->size();
  // The client-area centre in bitmap pixels divided by 100, measured at the old zoom. Multiplying
  // it by the new zoom gives the scroll value that puts the same bitmap point back at the centre.
  const double cx = (horizontalScrollBar()->value() + vp.width() / 2.0 - OffX()) / fZoomX;
  const double cy = (verticalScrollBar()->value() + vp.height() / 2.0 - OffY()) / fZoomX;
  fZoomX = zoom;
  // The ranges must match the new zoom before the values are set, or QScrollBar would clamp the
  // values to the old range.
  UpdateScrollRanges();
  horizontalScrollBar()->setValue(int(std::lround(cx * fZoomX - vp.width() / 2.0)));
  verticalScrollBar()->setValue(int(std::lround(cy * fZoomX - vp.height() / 2.0)));
  Invalidate();
}

void TImageView::Fit() {
  const int w = fBoundBitmap->Width();
  const int h = fBoundBitmap->Height();
  if (w <= 0 || h <= 0) return;
  // maximumViewportSize is the client area without scroll bars, so the fitted image needs none.
  const QSize avail = maximumViewportSize();
  if (avail.width() <= 0 || avail.height() <= 0) return;
  // The smaller of the two ratios fits both axes: 800 x 600 into 400 x 400 gives min(50, 66.7) =
  // 50 percent.
  const double zoom = std::min(avail.width() * 100.0 / w, avail.height() * 100.0 / h);
  SetZoom(zoom);
}

// --- buffer ------------------------------------------------------------------------

void TImageView::Clear() {
  TPxBitmap& bitmap = GetPxBitmap();
  // An empty buffer stays empty; only a sized buffer is refilled, at its own width and height, as
  // opaque 24-bit pixels.
  if (!bitmap.IsEmpty()) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    bitmap.RemoveAlphaChannel();
    if (bitmap.Allocate(w, h, px24RGB)) {
      const TRGB bg = ColorToTRGB(fBackground);
      for (int y = 0; y < h; ++y) {
        uint8_t* p = bitmap.ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
          // 24-bit pixels are stored blue first, the order in which PixelOf reads them back.
          p[0] = bg.b;
          p[1] = bg.g;
          p[2] = bg.r;
        }
      }
    }
  }
  // Update runs even for an empty buffer, so the generation and scroll ranges move on and any
  // preview mask is dropped.
  Update();
}

void TImageView::LayersClear() {
  // Layer 0 must exist before the list is cut down to it. Its position, visibility and opacity are
  // reset so that Clear and later drawing see a plain, full-size layer.
  SyncLayerZero();
  fLayers.resize(1);
  fLayers[0].PosX = fLayers[0].PosY = 0;
  fLayers[0].Visible = true;
  fLayers[0].Transparency = 255;
  Clear();
}

void TImageView::LayersDrawTo(TPxBitmap& dest) {
  SyncLayerZero();
  // The result takes layer 0's size, and layers reaching past it are cut off; a layer 0 with no
  // width or height frees dest.
  const int w = fBoundBitmap->Width();
  const int h = fBoundBitmap->Height();
  if (w <= 0 || h <= 0) {
    dest.FreeImage();
    return;
  }
  // Compose into a local image first: dest may be a layer of this view.
  TPxBitmap out;
  if (!out.Allocate(w, h, px24RGB)) {
    dest.FreeImage();
    return;
  }
  const std::vector<LayerSource> layers = VisibleLayers(fLayers);
  // Layers are laid over the solid background colour, never the chessboard, and dest ends up
  // opaque with no alpha channel.
  const TRGB bg = ColorToTRGB(fBackground);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = out.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) {
      const TRGB c = ComposeAt(layers, x, y, bg);
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
  dest.Assign(out);
  dest.RemoveAlphaChannel();
}

void TImageView::SetBackground(TColor color) {
  // The same colour again causes no repaint.
  if (color == fBackground) return;
  fBackground = color;
  Invalidate();
}

void TImageView::SetBackgroundStyle(TBackgroundStyle style) {
  fBackgroundStyle = style;
  Invalidate();
}

void TImageView::SetScrollBars(TScrollStyle style) {
  fScrollBars = style;
  const bool h = style == ssHorizontal || style == ssBoth;
  const bool v = style == ssVertical || style == ssBoth;
  setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Only stored; nothing is repainted.
void TImageView::SetDpi(int dpiX, int dpiY) {
  fDpiX = dpiX;
  fDpiY = dpiY;
}

void TImageView::SetPreviewMask(std::vector<uint8_t> mask) {
  // The map needs one entry per buffer pixel, e.g. 12 for a 4 x 3 buffer. A map of any other size
  // is dropped, which also hides the preview.
  const size_t pixels = size_t(std::max(0, fBoundBitmap->Width())) * size_t(std::max(0, fBoundBitmap->Height()));
  if (mask.size() != pixels) mask.clear();
  fPreviewMask = std::move(mask);
  fPreviewVisible = !fPreviewMask.empty();
  Invalidate();
}

void TImageView::SetPreviewVisible(bool visible) {
  if (visible == fPreviewVisible) return;
  fPreviewVisible = visible;
  // Without a map the picture does not change, so no repaint is needed.
  if (!fPreviewMask.empty()) Invalidate();
}

void TImageView::Update() {
  SyncLayerZero();
  ++fGeneration;
  // The map described the old pixels.
  fPreviewMask.clear();
  // The ranges are recomputed because the buffer may now have a different size.
  UpdateScrollRanges();
  Invalidate();
}

void TImageView::Invalidate() {
  // The cached frame is only marked stale here; paintEvent recomposes it once, however many
  // changes came before.
  fFrameValid = false;
  viewport()->update();
}

// --- painting ------------------------------------------------------------------------

void TImageView::ComposeFrame() {
  const QSize vp = viewport()->size();
  // The frame buffer is reallocated only when the viewport size changes; if allocation fails there
  // is nothing to draw.
  if (fFrame.size() != vp) fFrame = QImage(vp, QImage::Format_RGB32);
  if (fFrame.isNull()) return;
  const TRGB bg = ColorToTRGB(fBackground);
  fFrame.fill(QColor(bg.r, bg.g, bg.b));

  const int w = fBoundBitmap->Width();
  const int h = fBoundBitmap->Height();
  // An image with no width or height shows only the background.
  if (w <= 0 || h <= 0) {
    fFrameValid = true;
    return;
  }
  const int offX = OffX(), offY = OffY();
  const int firstCol = FirstColumn(), firstRow = FirstRow();
  // The drawn span is the zoomed image, cut to the viewport when larger; outside it the background
  // fill stays.
  const int x0 = offX, x1 = offX + std::min(ZoomedWidth(), vp.width());
  const int y0 = offY, y1 = offY + std::min(ZoomedHeight(), vp.height());
  // Screen position of the image's top-left corner, to anchor the chessboard.
  const int originX = offX - int(std::lround(firstCol * fZoomX / 100.0));
  const int originY = offY - int(std::lround(firstRow * fZoomX / 100.0));

  // Column table: the bitmap column of every screen column of the image.
  std::vector<int> columns(size_t(std::max(0, x1 - x0)));
  // Computed once per frame so that every row reuses it; clamping keeps rounding at the last
  // screen column inside the bitmap.
  for (int x = x0; x < x1; ++x) {
    columns[size_t(x - x0)] = std::clamp(ScrToBmp(x, offX, firstCol, fZoomX), 0, w - 1);
  }
  const std::vector<LayerSource> layers = VisibleLayers(fLayers);
  const bool chess = fBackgroundStyle == pxbsChessboard;
  // When layer 0 is the only visible layer and sits at the origin, a faster path reads its scan
  // line directly instead of bounds-checking each layer per pixel.
  const bool singlePlain = layers.size() == 1 && layers[0].bitmap == fBoundBitmap &&
                           layers[0].posX == 0 && layers[0].posY == 0;

  const QColor tint = PreviewTint();
  // A map of the wrong size is not drawn.
  const bool preview = fPreviewVisible && fPreviewMask.size() == size_t(w) * size_t(h);
  auto tintRow = [&](QRgb* out, int row) {
    const uint8_t* marks = fPreviewMask.data() + size_t(row) * size_t(w);
    for (int x = x0; x < x1; ++x) {
      // The map is looked up by bitmap column, so a marked pixel tints every screen pixel it
      // covers.
      if (marks[columns[size_t(x - x0)]] == 0) continue;
      const QRgb c = out[x];
      // Each channel becomes (colour + tint + 1) / 2, e.g. a colour channel of 255 with a tint
      // channel of 0 gives 128.
      out[x] = qRgb((qRed(c) + tint.red() + 1) / 2, (qGreen(c) + tint.green() + 1) / 2,
                    (qBlue(c) + tint.blue() + 1) / 2);
    }
  };

  // -1 matches no row or band, so the first screen row is always composed.
  int prevRow = -1, prevBand = -1;
  for (int y = y0; y < y1; ++y) {
    const int row = std::clamp(ScrToBmp(y, offY, firstRow, fZoomX), 0, h - 1);
    // The chessboard band of this screen row; a change of band forces a fresh row even when the
    // bitmap row repeats.
    const int band = (y - originY) / kChessSquare;
    auto* out = reinterpret_cast<QRgb*>(fFrame.scanLine(y));
    if (row == prevRow && band == prevBand) {
      // An enlarged bitmap row repeats on the next screen row.
      std::memcpy(out + x0, reinterpret_cast<const QRgb*>(fFrame.constScanLine(y - 1)) + x0,
                  size_t(x1 - x0) * sizeof(QRgb));
      // The copied row already carries its tint, which is why the tint step is skipped for it.
      continue;
    }
    prevRow = row;
    prevBand = band;
    if (singlePlain) {
      const uint8_t* line = fBoundBitmap->ScanLine(row);
      const TPxBitmap* alpha = layers[0].alpha;
      const uint8_t* aline = alpha != nullptr && row < alpha->Height() ? alpha->ScanLine(row) : nullptr;
      const int opacity = layers[0].opacity;
      for (int x = x0; x < x1; ++x) {
        const int col = columns[size_t(x - x0)];
        const TRGB c = PixelOf(*fBoundBitmap, line, col, row);
        int a = opacity;
        // Past the alpha channel's width the pixel keeps the plain opacity.
        if (aline != nullptr && col < alpha->Width()) a = a * aline[col] / 255;
        if (a == 255) {
          out[x] = ToQRgb(c);
          continue;
        }
        uint8_t under = kChessLight;
        TRGB u = bg;
        if (chess) {
          // Squares are anchored to the image's origin, so they move with scrolling; adding the
          // band alternates them from one band to the next.
          under = (((x - originX) / kChessSquare + band) & 1) ? kChessDark : kChessLight;
          u = TRGB{under, under, under};
        }
        out[x] = qRgb(Blend(c.r, u.r, a), Blend(c.g, u.g, a), Blend(c.b, u.b, a));
      }
    } else {
      for (int x = x0; x < x1; ++x) {
        TRGB u = bg;
        if (chess) {
          const uint8_t v = (((x - originX) / kChessSquare + band) & 1) ? kChessDark : kChessLight;
          u = TRGB{v, v, v};
        }
        // Any other set of layers goes through ComposeAt, over the chessboard grey or the
        // background colour of this screen pixel.
        out[x] = ToQRgb(ComposeAt(layers, columns[size_t(x - x0)], row, u));
      }
    }
    if (preview) tintRow(out, row);
  }
  fFrameValid = true;
}

void TImageView::paintEvent(QPaintEvent* /*event*/) {
  // Recomposes when the frame is marked stale or when the viewport was resized since the frame was
  // built.
  if (!fFrameValid || fFrame.size() != viewport()->size()) ComposeFrame();
  QPainter painter(viewport());
  painter.drawImage(0, 0, fFrame);
}

void TImageView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A resize changes how much of the image fits, and so the scroll ranges and centring offsets.
  UpdateScrollRanges();
  Invalidate();
}

// Nothing is scrolled pixel by pixel: ComposeFrame reads the scroll values, so the frame is simply
// rebuilt.
void TImageView::scrollContentsBy(int /*dx*/, int /*dy*/) { Invalidate(); }

// --- mouse -----------------------------------------------------------------------------

void TImageView::mousePressEvent(QMouseEvent* event) {
  // A left press is remembered so that a release without one does not count as a click.
  if (event->button() == Qt::LeftButton) fPressed = true;
  QAbstractScrollArea::mousePressEvent(event);
}

void TImageView::mouseReleaseEvent(QMouseEvent* event) {
  // A click needs a left press seen by this view and a release inside the client area; releasing
  // after dragging outside cancels it.
  const bool click = event->button() == Qt::LeftButton && fPressed &&
                     viewport()->rect().contains(event->position().toPoint());
  if (event->button() == Qt::LeftButton) fPressed = false;
  if (click) emit clicked();
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void TImageView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  // With mouse tracking on the viewport this fires on plain hover too, not only while a button is
  // held.
  emit mouseMoved(event->buttons(), p.x(), p.y());
  QAbstractScrollArea::mouseMoveEvent(event);
}

bool TImageView::viewportEvent(QEvent* event) {
  // These are the viewport's own Leave events, so moving from the image onto a scroll bar also
  // counts as leaving.
  if (event->type() == QEvent::Leave) emit pointerLeft();
  return QAbstractScrollArea::viewportEvent(event);
}

void TImageView::contextMenuEvent(QContextMenuEvent* event) {
  // Without a menu the base class handles the event.
  if (fPopupMenu == nullptr) {
    QAbstractScrollArea::contextMenuEvent(event);
    return;
  }
  fPopupMenu->popup(event->globalPos());
  event->accept();
}

}  // namespace glassmere
