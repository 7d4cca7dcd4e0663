// TImageView: the widget that shows one image buffer over a chessboard, with
// zoom, fit, scroll bars and layers. It owns the buffer (layer 0) and the I/O
// and processing components bound to it, and is the view those components
// call back through (TAttachedView).
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QMenu>
#include <memory>
#include <vector>

#include "image/attached_view.h"
#include "io/image_io.h"
#include "proc/image_proc.h"

namespace glassmere {

enum TBackgroundStyle : uint8_t { pxbsSolid, pxbsChessboard };
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

class TImageView : public QAbstractScrollArea, public TAttachedView {
  Q_OBJECT

 public:
  explicit TImageView(QWidget* parent = nullptr);
  ~TImageView() override;

  // The buffer shown: the bitmap of layer 0, the same object the I/O and
  // processing components work on.
  TPxBitmap& GetPxBitmap();
  // Created on first use, bound to the buffer and to this view.
  TImageIO& IO();
  TImageProc& Proc();

  // Zoom as a percentage. A value that is not positive, or equal to the
  // current zoom, changes nothing.
  double Zoom() const { return fZoomX; }
  void SetZoom(double zoom);
  // The zoom at which the whole image fits the client area (without scroll
  // bars); nothing while the image has no width or height.
  void Fit();

  // Client (viewport) coordinate to bitmap column / row:
  // floor((x - OffX) * 100 / zoom) + first visible column, OffX being half the
  // free width when the zoomed image is narrower than the client area. Inside
  // the drawn image the value is clamped to width - 1 (the last column can be
  // cut short by rounding); elsewhere it may be negative or >= width.
  int XScr2Bmp(int x) const;
  int YScr2Bmp(int y) const;
  // Offset of the image in the client area and the first visible bitmap
  // column / row.
  int OffX() const;
  int OffY() const;
  int FirstColumn() const;
  int FirstRow() const;
  // Size of the zoomed image in screen pixels.
  int ZoomedWidth() const;
  int ZoomedHeight() const;

  // Fills the buffer with the background colour and drops its alpha channel.
  void Clear();

  TBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TBackgroundStyle style);
  TScrollStyle ScrollBars() const { return fScrollBars; }
  void SetScrollBars(TScrollStyle style);

  // Removes every layer but the first and clears it.
  void LayersClear();
  int LayersCount() const { return int(fLayers.size()); }

  // How often the buffer was reported changed (Update); lets callers see
  // whether the image changed since they last looked.
  uint64_t Generation() const { return fGeneration; }
  int DpiX() const { return fDpiX; }
  int DpiY() const { return fDpiY; }

  // The context menu shown on a right click (not owned); none by default.
  void SetPopupMenu(QMenu* menu) { fPopupMenu = menu; }
  QMenu* PopupMenu() const { return fPopupMenu; }

  // The hover preview: a width x height map, row after row, whose non-zero
  // entries mark the pixels to tint with a translucent colour over the
  // composed picture; the buffer itself is untouched. A map whose size is not
  // the buffer's is dropped. The map is also dropped when the buffer changes.
  // Setting a map shows it; hiding keeps it for showing again.
  void SetPreviewMask(std::vector<uint8_t> mask);
  void SetPreviewVisible(bool visible);
  bool HasPreviewMask() const { return !fPreviewMask.empty(); }
  bool PreviewVisible() const { return fPreviewVisible && !fPreviewMask.empty(); }
  // The tint, drawn at half strength.
  static QColor PreviewTint() { return QColor(255, 0, 255); }

  // The picture of the client area as last composed (for tests and grabs).
  const QImage& CachedFrame() const { return fFrame; }

  // --- TAttachedView ---------------------------------------------------------
  TColor Background() const override { return fBackground; }
  void SetBackground(TColor color) override;
  void SetDpi(int dpiX, int dpiY) override;
  void Update() override;
  TPxLayerList& Layers() override;
  void LayersDrawTo(TPxBitmap& dest) override;

 signals:
  // A left-button click (press and release) in the client area.
  void clicked();
  // The pointer moved over the client area (client coordinates).
  void mouseMoved(Qt::MouseButtons buttons, int x, int y);
  // The pointer left the client area.
  void pointerLeft();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // Keeps layer 0 present and the components bound to its bitmap.
  void SyncLayerZero();
  void UpdateScrollRanges();
  void Invalidate();
  // Composes the visible part of the image at the current zoom over the
  // background into fFrame (client-area sized).
  void ComposeFrame();
  // Bitmap index of a screen offset along one axis (the rule of XScr2Bmp).
  static int ScrToBmp(int s, int off, int first, double zoom);

  TPxLayerList fLayers;
  TPxBitmap* fBoundBitmap = nullptr;
  std::unique_ptr<TImageIO> fIO;
  std::unique_ptr<TImageProc> fProc;
  double fZoomX = 100.0;
  TColor fBackground = 0xFFFFFF;
  TBackgroundStyle fBackgroundStyle = pxbsChessboard;
  TScrollStyle fScrollBars = ssBoth;
  int fDpiX = 300;
  int fDpiY = 300;
  uint64_t fGeneration = 0;
  QImage fFrame;
  bool fFrameValid = false;
  bool fPressed = false;
  QMenu* fPopupMenu = nullptr;
  std::vector<uint8_t> fPreviewMask;
  bool fPreviewVisible = false;
};

// Converts a buffer to a QImage (ARGB32, straight alpha, when it has an alpha
// channel and withAlpha is true; RGB32 otherwise).
QImage ToQImage(const TPxBitmap& bitmap, bool withAlpha);

}  // namespace glassmere
