// TForm1: the program's one window. A toolbar of seven buttons, the strip
// with the colour under the pointer, the image view and its context menu; the
// window placement is read from the settings file at start and written at
// close.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <memory>

#include "app/about_box.h"
#include "app/dialogs.h"
#include "app/image_view.h"
#include "app/settings.h"

namespace glassmere {

// The filled rectangle that shows the colour under the pointer.
class TColourSwatch : public QWidget {
  Q_OBJECT

 public:
  explicit TColourSwatch(QWidget* parent = nullptr);
  TColor BrushColor() const { return fBrushColor; }
  void SetBrushColor(TColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TColor fBrushColor = 0xFFFFFF;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // dialogs: the dialogs to use (not owned); null for the real ones.
  explicit TForm1(TDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // The About box created at start by the program (not owned); without one
  // the window makes its own on first use.
  void SetAboutBox(TAboutBox* about) { fAboutBox = about; }

  // --- commands (the handlers of the buttons and menu items) ---------------
  void OpenBtnClick();
  void SaveButtonClick();
  void PrintButtonClick();
  void ZoomInButtonClick();
  void ZoomOutButtonClick();
  void Zoom100ButtonClick();
  void ZoomFitButtonClick();
  void Rotate90cwClick();
  void Rotate90ccwClick();
  void Rotate180Click();
  void FlipHorizontalClick();
  void FlipVerticalClick();
  void AboutLinkClick();
  void UndoClick();
  void RedoClick();
  void ImageView1MouseMove(Qt::MouseButtons buttons, int x, int y);
  void ImageView1Click();
  // Makes the swatch's colour transparent through the processing component,
  // with the tolerance and clean-edges settings (tolerance 0 without clean
  // edges is the single-colour pick).
  void SetTransparent();
  // Ctrl+C: the image with its transparency to the clipboard, as PNG data
  // and as an image. Ctrl+V: the clipboard's image (PNG data first, then any
  // image Qt can give, then a copied image file) as the new image.
  void CopyClick();
  void PasteClick();
  // Shows the hover preview for the colour under the pointer now, without
  // waiting for the pointer to rest.
  void ShowHoverPreview();
  // The open command after its dialog (also for a dropped file or the
  // program's argument).
  void OpenFile(const QString& fileName);

  // --- parts, for the program and its tests --------------------------------
  TImageView* ImageView1() const { return fImageView1; }
  TImageView* ImageView2() const { return fImageView2; }
  QToolButton* OpenButton() const { return fOpenButton; }
  QToolButton* SaveButton() const { return fSaveButton; }
  QToolButton* PrintButton() const { return fPrintButton; }
  QToolButton* ZoomInButton() const { return fZoomInButton; }
  QToolButton* ZoomOutButton() const { return fZoomOutButton; }
  QToolButton* Zoom100Button() const { return fZoom100Button; }
  QToolButton* ZoomFitButton() const { return fZoomFitButton; }
  TColourSwatch* ColourPreview() const { return fColourPreview; }
  QLabel* ColourLabel() const { return fColourLabel; }
  QLabel* StatusLine() const { return fStatusLine; }
  QMenu* PopupMenu1() const { return fPopupMenu1; }
  QSpinBox* ToleranceBox() const { return fToleranceBox; }
  QCheckBox* CleanEdgesBox() const { return fCleanEdgesBox; }
  // "12,408 pixels, 3.1 %": what a click would take; empty without a preview.
  QLabel* PreviewLabel() const { return fPreviewLabel; }
  // Read the saved file back and compare (setting VerifySaves).
  bool VerifySaves() const { return fTools.VerifySaves; }
  void SetVerifySaves(bool verify) { fTools.VerifySaves = verify; }
  // How many times a preview was computed (once per colour, tolerance and
  // image state, however often it is shown).
  int PreviewComputations() const { return fPreviewComputations; }
  // How long the pointer must rest before the preview is computed.
  static constexpr int kHoverRestMs = 20;
  // The save dialog's chosen filter (kept between saves).
  int SaveFilterIndex() const { return fSaveFilterIndex; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildWidgets();
  void BuildMenu();
  void BuildShortcuts();
  QToolButton* AddButton(QWidget* bar, int index, const QString& caption, const QString& hint,
                         const QKeySequence& shortcut, int icon, void (TForm1::*handler)());
  void FormCreate();
  void FormClose();
  // The steps of the open command around the load: before it (the view
  // enabled, layers and undo cleared) and after it (zoom, buttons, focus,
  // the status line for an incomplete image).
  void BeginNewImage();
  void ShowNewImage(bool failed, const QString& name, const TImageIO& io);
  // Reads the saved file back and tells the user when it differs.
  void VerifySavedFile(const QString& fileName);
  // The hover preview: scheduled on each move over the image, hidden when
  // the pointer leaves it.
  void ScheduleHoverPreview();
  void HideHoverPreview();

  std::unique_ptr<TDialogs> fOwnDialogs;
  TDialogs* fDialogs;
  TAboutBox* fAboutBox = nullptr;
  std::unique_ptr<TAboutBox> fOwnAboutBox;

  TImageView* fImageView2 = nullptr;
  TImageView* fImageView1 = nullptr;
  QToolButton* fOpenButton = nullptr;
  QToolButton* fSaveButton = nullptr;
  QToolButton* fPrintButton = nullptr;
  QToolButton* fZoomInButton = nullptr;
  QToolButton* fZoomOutButton = nullptr;
  QToolButton* fZoom100Button = nullptr;
  QToolButton* fZoomFitButton = nullptr;
  QLabel* fColourLabel = nullptr;
  TColourSwatch* fColourPreview = nullptr;
  QLabel* fStatusLine = nullptr;
  QMenu* fPopupMenu1 = nullptr;
  QSpinBox* fToleranceBox = nullptr;
  QCheckBox* fCleanEdgesBox = nullptr;
  QLabel* fPreviewLabel = nullptr;
  int fSaveFilterIndex = 0;
  TToolSettings fTools;

  // The preview in the view is of this pick; the count is kept with it so
  // that resting on the same colour again costs nothing.
  struct TPreviewKey {
    TColor Colour = 0;
    int Tolerance = 0;
    uint64_t Generation = 0;
    bool operator==(const TPreviewKey&) const = default;
  };
  QTimer fHoverTimer;
  bool fHovering = false;
  bool fHavePreview = false;
  TPreviewKey fPreviewKey;
  uint64_t fPreviewCount = 0;
  int fPreviewComputations = 0;

  // The colour last made transparent and the view's generation right after:
  // re-applying it to an unchanged image would only add an undo copy.
  bool fHaveLastTransparent = false;
  TColor fLastTransparent = 0;
  int fLastTolerance = 0;
  bool fLastCleanEdges = false;
  uint64_t fLastTransparentGeneration = 0;
};

}  // namespace glassmere
