/*
 * Builds and runs the main window: a bar of command buttons, a panel with the pick's colour
 * read-out, tolerance and clean-edge switch, and the image view, plus a hidden second view used
 * only as the print source. Moving over the image copies the pixel's colour into the swatch and,
 * once the pointer rests, tints every pixel a pick would take. A click, or a drag with the left
 * button, makes that colour transparent through the view's processing component. Open, paste and
 * drop all pass through BeginNewImage and ShowNewImage, which reset layers and undo, then fit the
 * image and enable the controls. Every dialog goes through TDialogs; window placement and tool
 * settings are read in FormCreate and written when the window closes.
 */
#include "app/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/clipboard_image.h"
#include "io/save_check.h"
#include "proc/colour_box.h"

namespace glassmere {

namespace {

// Undo depth of the shown image's processing component.
constexpr int kUndoSteps = 10;

QFont LabelFont() {
  QFont font(QStringLiteral("Tahoma"));
  // Set in pixels, like the fixed widget geometry used for the bars below.
  font.setPixelSize(11);
  return font;
}

// The selectors name the object names set on the window and its two bars in BuildWidgets, so
// renaming those objects drops their styling.
const char* kStyleSheet =
    "QWidget#TForm1 { background: #ffffff; }"
    "QFrame#sCoolBar1 { background: #f4f4f4; border-bottom: 1px solid #dcdcdc; }"
    "QFrame#sPanel1 { background: #fafafa; border-bottom: 1px solid #e4e4e4; }"
    "QToolButton { border: 1px solid transparent; border-radius: 3px; color: #212121; }"
    "QToolButton:hover { border-color: #c8c8c8; background: #ffffff; }"
    "QToolButton:disabled { color: #a0a0a0; }"
    "QLabel { color: #212121; }";

}  // namespace

// --- the swatch ----------------------------------------------------------------------

TColourSwatch::TColourSwatch(QWidget* parent) : QWidget(parent) {}

void TColourSwatch::SetBrushColor(TColor color) {
  // Repaints only when the colour really changes, since the mouse-move handler calls this on every
  // move.
  if (color == fBrushColor) return;
  fBrushColor = color;
  update();
}

void TColourSwatch::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const TRGB c = ColorToTRGB(fBrushColor);
  painter.setPen(QColor(0x21, 0x21, 0x21));
  painter.setBrush(QColor(c.r, c.g, c.b));
  // Shrunk by one pixel so that the right and bottom edges of the outline fall inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// --- construction ----------------------------------------------------------------------

TForm1::TForm1(TDialogs* dialogs, QWidget* parent) : QWidget(parent), fDialogs(dialogs) {
  // Without injected dialogs the window makes and owns the real ones; injected dialogs stay the
  // caller's and must outlive the window.
  if (fDialogs == nullptr) {
    fOwnDialogs = std::make_unique<TQtDialogs>();
    fDialogs = fOwnDialogs.get();
  }
  setObjectName(QStringLiteral("TForm1"));
  setWindowTitle(QStringLiteral("Glassmere"));
  setFont(LabelFont());
  setStyleSheet(QString::fromLatin1(kStyleSheet));
  setMinimumSize(604, 462);
  setGeometry(0, 0, 604, 462);
  setAcceptDrops(true);
  // Order matters: the menu attaches to the image view and the shortcuts to the buttons that
  // BuildWidgets makes, and FormCreate fills controls that must already exist.
  BuildWidgets();
  BuildMenu();
  BuildShortcuts();
  FormCreate();
}

TForm1::~TForm1() = default;

QToolButton* TForm1::AddButton(QWidget* bar, int index, const QString& caption, const QString& hint,
                               const QKeySequence& shortcut, int icon, void (TForm1::*handler)()) {
  auto* button = new QToolButton(bar);
  // Buttons sit 50 pixels apart starting at x = 4, e.g. index 3 at x = 154.
  button->setGeometry(4 + 50 * index, 5, 45, 45);
  button->setText(caption);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIcon(style()->standardIcon(QStyle::StandardPixmap(icon)));
  button->setIconSize(QSize(20, 20));
  // The tooltip adds the key in the platform's own notation after the hint, in parentheses.
  button->setToolTip(shortcut.isEmpty() ? hint
                                        : hint + QStringLiteral(" (") +
                                              shortcut.toString(QKeySequence::NativeText) + QLatin1Char(')'));
  button->setFocusPolicy(Qt::NoFocus);
  // Only the first button (Open) starts enabled; ShowNewImage enables the rest once an image is
  // there.
  button->setEnabled(index == 0);
  // The member pointer is called through a lambda, so every button shares this one helper.
  connect(button, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
  return button;
}

void TForm1::BuildWidgets() {
  // The hidden print source first, as the window creates its parts in order.
  fImageView2 = new TImageView(this);
  fImageView2->setObjectName(QStringLiteral("ImageView2"));
  fImageView2->setGeometry(0, 0, 105, 105);
  fImageView2->SetBackground(0xFFFFFF);
  fImageView2->hide();

  fImageView1 = new TImageView(this);
  fImageView1->setObjectName(QStringLiteral("ImageView1"));
  fImageView1->SetBackground(0xFFFFFF);
  fImageView1->SetBackgroundStyle(pxbsChessboard);
  fImageView1->SetScrollBars(ssBoth);
  // Disabled until an image is loaded, so hovering, picking, undo and copy do nothing before then.
  fImageView1->setEnabled(false);
  // Calling Proc() here creates the processing component for the buffer.
  fImageView1->Proc().SetUndoLimit(kUndoSteps);
  connect(fImageView1, &TImageView::mouseMoved, this, &TForm1::ImageView1MouseMove);
  connect(fImageView1, &TImageView::clicked, this, &TForm1::ImageView1Click);
  connect(fImageView1, &TImageView::pointerLeft, this, &TForm1::HideHoverPreview);
  // Single-shot, and start() restarts it, so the preview waits until the pointer has rested for
  // kHoverRestMs.
  fHoverTimer.setSingleShot(true);
  fHoverTimer.setInterval(kHoverRestMs);
  connect(&fHoverTimer, &QTimer::timeout, this, &TForm1::ShowHoverPreview);

  auto* coolBar = new QFrame(this);
  coolBar->setObjectName(QStringLiteral("sCoolBar1"));
  coolBar->setFixedHeight(55);
  fOpenButton = AddButton(coolBar, 0, QStringLiteral("Open"), QStringLiteral("Open Image"),
                          QKeySequence::Open, QStyle::SP_DialogOpenButton, &TForm1::OpenBtnClick);
  fSaveButton = AddButton(coolBar, 1, QStringLiteral("Save"), QStringLiteral("Save Image"),
                          QKeySequence::Save, QStyle::SP_DialogSaveButton, &TForm1::SaveButtonClick);
  fPrintButton = AddButton(coolBar, 2, QStringLiteral("Print"), QStringLiteral("Print Image"),
                           QKeySequence::Print, QStyle::SP_FileDialogDetailedView, &TForm1::PrintButtonClick);
  fZoomInButton = AddButton(coolBar, 3, QStringLiteral("In"), QStringLiteral("Zoom In"),
                            QKeySequence(Qt::CTRL | Qt::Key_Plus), QStyle::SP_ArrowUp,
                            &TForm1::ZoomInButtonClick);
  fZoomOutButton = AddButton(coolBar, 4, QStringLiteral("Out"), QStringLiteral("Zoom Out"),
                             QKeySequence(Qt::CTRL | Qt::Key_Minus), QStyle::SP_ArrowDown,
                             &TForm1::ZoomOutButtonClick);
  fZoom100Button = AddButton(coolBar, 5, QStringLiteral("100%"), QStringLiteral("Zoom 100%"),
                             QKeySequence(Qt::CTRL | Qt::Key_0), QStyle::SP_TitleBarNormalButton,
                             &TForm1::Zoom100ButtonClick);
  fZoomFitButton = AddButton(coolBar, 6, QStringLiteral("Fit"), QStringLiteral("Fit to Window"),
                             QKeySequence(Qt::CTRL | Qt::Key_F), QStyle::SP_TitleBarMaxButton,
                             &TForm1::ZoomFitButtonClick);
  fOpenButton->setObjectName(QStringLiteral("OpenButton"));
  fSaveButton->setObjectName(QStringLiteral("SaveButton"));
  fPrintButton->setObjectName(QStringLiteral("PrintButton"));
  fZoomInButton->setObjectName(QStringLiteral("ZoomInButton"));
  fZoomOutButton->setObjectName(QStringLiteral("ZoomOutButton"));
  fZoom100Button->setObjectName(QStringLiteral("Zoom100Button"));
  fZoomFitButton->setObjectName(QStringLiteral("ZoomFitButton"));

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("sPanel1"));
  panel->setFixedHeight(31);
  auto* caption = new QLabel(QStringLiteral("Transparent Colour :"), panel);
  caption->setObjectName(QStringLiteral("sLabel2"));
  caption->move(9, 8);
  caption->adjustSize();
  // Where Tahoma is missing a wider face stands in: move the swatch and the
  // read-out right rather than let the caption run under them.
  const int shift = std::max(0, caption->x() + caption->width() + 6 - 120);
  fColourPreview = new TColourSwatch(panel);
  fColourPreview->setObjectName(QStringLiteral("ColourPreview"));
  // With the caption ending at x = 130, the shift is 130 + 6 - 120 = 16, so the swatch starts at
  // 136 instead of 120; a narrower caption gives a shift of 0.
  fColourPreview->setGeometry(120 + shift, 9, 81, 12);
  fColourLabel = new QLabel(QStringLiteral("255,255,255"), panel);
  fColourLabel->setObjectName(QStringLiteral("ColourLabel"));
  fColourLabel->move(212 + shift, 8);
  fColourLabel->setMinimumWidth(80);

  // Beyond the read-out: the tolerance of a pick, clean edges, and the count
  // of the hover preview, each placed after the one before.
  auto* toleranceCaption = new QLabel(QStringLiteral("Tolerance :"), panel);
  toleranceCaption->setObjectName(QStringLiteral("ToleranceLabel"));
  // Each control is placed from the position and width of the one before it, so the shift above
  // carries along to the right.
  toleranceCaption->move(fColourLabel->x() + 84, 8);
  toleranceCaption->adjustSize();
  fToleranceBox = new QSpinBox(panel);
  fToleranceBox->setObjectName(QStringLiteral("ToleranceBox"));
  fToleranceBox->setRange(0, kMaxTolerance);
  fToleranceBox->setFocusPolicy(Qt::ClickFocus);
  fToleranceBox->setToolTip(QStringLiteral(
      "A click also takes colours whose largest channel difference from the picked colour is at most this "
      "(0: exactly that colour)"));
  fToleranceBox->setGeometry(toleranceCaption->x() + toleranceCaption->width() + 4, 4, 52, 22);
  fCleanEdgesBox = new QCheckBox(QStringLiteral("Clean edges"), panel);
  fCleanEdgesBox->setObjectName(QStringLiteral("CleanEdgesBox"));
  fCleanEdgesBox->setFocusPolicy(Qt::NoFocus);
  fCleanEdgesBox->setToolTip(QStringLiteral(
      "Colours within the tolerance become partly transparent by their distance from the picked colour, "
      "with that colour taken out of them"));
  fCleanEdgesBox->adjustSize();
  fCleanEdgesBox->move(fToleranceBox->x() + fToleranceBox->width() + 8, 15 - fCleanEdgesBox->height() / 2);
  fPreviewLabel = new QLabel(panel);
  fPreviewLabel->setObjectName(QStringLiteral("PreviewLabel"));
  fPreviewLabel->move(fCleanEdgesBox->x() + fCleanEdgesBox->width() + 8, 8);
  fPreviewLabel->setMinimumWidth(150);
  // The tolerance is part of the preview key, so changing it while hovering schedules a fresh
  // preview; the clean-edge switch is not part of the key and only sets the tool option.
  connect(fToleranceBox, &QSpinBox::valueChanged, this, [this](int value) {
    fTools.Tolerance = value;
    if (fHovering) ScheduleHoverPreview();
  });
  connect(fCleanEdgesBox, &QCheckBox::toggled, this, [this](bool on) { fTools.CleanEdges = on; });

  fStatusLine = new QLabel(this);
  fStatusLine->setObjectName(QStringLiteral("StatusLine"));
  fStatusLine->setContentsMargins(9, 2, 9, 2);
  fStatusLine->setStyleSheet(QStringLiteral("color: #b00020;"));
  // Shown only after an image was read in part; ShowNewImage hides it again.
  fStatusLine->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(coolBar);
  layout->addWidget(panel);
  layout->addWidget(fStatusLine);
  // Only the image view takes the stretch, so the bars keep their fixed heights.
  layout->addWidget(fImageView1, 1);
}

void TForm1::BuildMenu() {
  fPopupMenu1 = new QMenu(this);
  fPopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  auto add = [this](const char* name, const QString& caption, int icon, void (TForm1::*handler)()) {
    QAction* action = fPopupMenu1->addAction(style()->standardIcon(QStyle::StandardPixmap(icon)), caption);
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  };
  add("Rotate90cw", QStringLiteral("Rotate 90 CW"), QStyle::SP_BrowserReload, &TForm1::Rotate90cwClick);
  add("Rotate90ccw", QStringLiteral("Rotate 90 CCW"), QStyle::SP_BrowserReload, &TForm1::Rotate90ccwClick);
  add("Rotate180", QStringLiteral("Rotate 180"), QStyle::SP_BrowserReload, &TForm1::Rotate180Click);
  fPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N9"));
  add("FlipHorizontal", QStringLiteral("Flip Horizontal"), QStyle::SP_ArrowRight, &TForm1::FlipHorizontalClick);
  add("FlipVertical", QStringLiteral("Flip Vertical"), QStyle::SP_ArrowDown, &TForm1::FlipVerticalClick);
  fPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N8"));
  add("AboutLink", QStringLiteral("About Glassmere"), QStyle::SP_MessageBoxInformation, &TForm1::AboutLinkClick);
  fPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N7"));
  add("CopyImage", QStringLiteral("Copy Image"), QStyle::SP_FileIcon, &TForm1::CopyClick);
  add("PasteImage", QStringLiteral("Paste Image"), QStyle::SP_DialogOpenButton, &TForm1::PasteClick);
  // The view shows this menu from its own context-menu handler; the menu is parented to the
  // window.
  fImageView1->SetPopupMenu(fPopupMenu1);
}

void TForm1::BuildShortcuts() {
  // A button's shortcut works only while the button is enabled.
  const std::pair<QToolButton*, QKeySequence> buttonKeys[] = {
      {fOpenButton, QKeySequence::Open},
      {fSaveButton, QKeySequence::Save},
      {fPrintButton, QKeySequence::Print},
      {fZoomInButton, QKeySequence(Qt::CTRL | Qt::Key_Plus)},
      {fZoomInButton, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
      {fZoomOutButton, QKeySequence(Qt::CTRL | Qt::Key_Minus)},
      {fZoom100Button, QKeySequence(Qt::CTRL | Qt::Key_0)},
      {fZoomFitButton, QKeySequence(Qt::CTRL | Qt::Key_F)},
  };
  // Ctrl+= is listed as a second zoom-in key. Each shortcut clicks its button, so it runs the same
  // handler as the button.
  for (const auto& [button, key] : buttonKeys) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, button, [button = button] {
      if (button->isEnabled()) button->click();
    });
  }
  // Undo and redo have no button; their handlers check instead that the view is enabled.
  auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
  connect(undo, &QShortcut::activated, this, &TForm1::UndoClick);
  auto* redo = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this);
  connect(redo, &QShortcut::activated, this, &TForm1::RedoClick);
  auto* copy = new QShortcut(QKeySequence::Copy, this);
  connect(copy, &QShortcut::activated, this, &TForm1::CopyClick);
  auto* paste = new QShortcut(QKeySequence::Paste, this);
  connect(paste, &QShortcut::activated, this, &TForm1::PasteClick);
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  // Closing goes through closeEvent, which writes the settings.
  connect(quit, &QShortcut::activated, this, &QWidget::close);
}

// --- start and close ---------------------------------------------------------------------

void TForm1::FormCreate() {
  // The buffer is cleared before anything reads it; SetTransparent then runs once with the
  // swatch's starting colour and records it as the last pick.
  fImageView1->Clear();
  SetTransparent();
  const TWindowPlacement p = ReadPlacement(SettingsFileName());
  // The decoding pixel limit comes from the same settings file as the window placement and tool
  // options.
  fImageView1->IO().fDecodeLimits.MaxPixels = ReadMaxPixels(SettingsFileName());
  fTools = ReadToolSettings(SettingsFileName());
  // Setting the controls fires their change signals, which write the same values back into fTools;
  // fHovering is still false, so no preview is scheduled.
  fToleranceBox->setValue(fTools.Tolerance);
  fCleanEdgesBox->setChecked(fTools.CleanEdges);
  // Left and top are never applied without a size.
  if (p.Width > 0 && p.Height > 0) setGeometry(p.Left, p.Top, p.Width, p.Height);
  // Maximising after the geometry is set leaves the read size as the normal size to restore to.
  if (p.Maximized != 0) setWindowState(windowState() | Qt::WindowMaximized);
}

void TForm1::FormClose() {
  const QString fileName = SettingsFileName();
  // normalGeometry holds the unmaximised frame, so a maximised window saves the size it returns
  // to; geometry is used when normalGeometry is not valid.
  const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
  TWindowPlacement p;
  p.Left = normal.left();
  p.Top = normal.top();
  p.Width = normal.width();
  p.Height = normal.height();
  p.Maximized = isMaximized() ? 1 : 0;
  // With ||, a failed placement write skips the tool-settings write; either way one message names
  // the file.
  if (!WritePlacement(fileName, p) || !WriteToolSettings(fileName, fTools)) {
    // The window closes all the same; the user is told.
    fDialogs->ShowMessage(this, QStringLiteral("Unable to write to %1").arg(fileName));
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  // Always accepted: nothing is asked before closing.
  event->accept();
}

// --- file commands ---------------------------------------------------------------------

namespace {

// The reason a load or save failed, for a message box.
QString FailureText(const TIOFailure& failure) {
  // A failure whose status is OK carries no reason, so a fixed text is used.
  if (failure.Status == iosOK) return QStringLiteral("The operation failed.");
  QString text = QString::fromStdString(failure.Message);
  // The message gets a capital first letter and is followed by the status name in parentheses,
  // e.g. "bad header" becomes "Bad header (", the status name, then ")."
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text + QStringLiteral(" (") + QString::fromLatin1(IOStatusName(failure.Status)) + QStringLiteral(").");
}

}  // namespace

void TForm1::OpenBtnClick() {
  const QString fileName = fDialogs->AskOpenFileName(this);
  // A cancelled dialog leaves the current image as it is.
  if (fileName.isEmpty()) return;
  OpenFile(fileName);
}

void TForm1::OpenFile(const QString& fileName) {
  // The old image, its layers and its undo history are dropped before loading, so they are gone
  // even when the load throws.
  BeginNewImage();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TImageIO& io = fImageView1->IO();
  try {
    io.LoadFromFile(fileName.toStdString());
  } catch (const std::exception& e) {
    // On a thrown error the cursor is restored before the message box appears; the view stays
    // cleared and enabled.
    QApplication::restoreOverrideCursor();
    fDialogs->ShowMessage(this, QString::fromStdString(e.what()));
    return;
  }
  // fAborting marks a read that stopped early; what was read is still shown, with the status line
  // and a message.
  ShowNewImage(io.fAborting, QFileInfo(fileName).fileName(), io);
  QApplication::restoreOverrideCursor();
}

void TForm1::BeginNewImage() {
  HideHoverPreview();
  fImageView1->SetScrollBars(ssBoth);
  fImageView1->LayersClear();
  fImageView1->setEnabled(true);
  // Cleared so that undo cannot bring back the previous image over the new one.
  fImageView1->Proc().ClearAllUndo();
  fImageView1->Proc().ClearAllRedo();
}

void TForm1::ShowNewImage(bool failed, const QString& name, const TImageIO& io) {
  // A new image starts at its top-left corner.
  fImageView1->horizontalScrollBar()->setValue(0);
  fImageView1->verticalScrollBar()->setValue(0);
  const TPxBitmap& bitmap = fImageView1->GetPxBitmap();
  // The check uses the widget's size: an image larger in either direction is fitted, e.g. 2000 x
  // 100 in a 600-pixel-wide view, while a smaller one shows at 100 percent.
  if (bitmap.Width() > fImageView1->width() || bitmap.Height() > fImageView1->height()) {
    fImageView1->Fit();
  } else {
    fImageView1->SetZoom(100);
  }

  // Enabled even after a failed read, since part of an image may be there.
  for (QToolButton* b : {fSaveButton, fPrintButton, fZoomInButton, fZoomOutButton, fZoom100Button, fZoomFitButton}) {
    b->setEnabled(true);
  }
  fImageView1->setFocus();

  if (failed) {
    fStatusLine->setText(QStringLiteral("Could not read all of %1").arg(name));
    fStatusLine->show();
    fDialogs->ShowMessage(this, QStringLiteral("Could not read %1.\n%2").arg(name, FailureText(io.Failure())));
  } else {
    fStatusLine->clear();
    fStatusLine->hide();
  }
}

void TForm1::SaveButtonClick() {
  // An empty name means the dialog was cancelled and nothing is written; the chosen filter stays
  // in fSaveFilterIndex for the next save.
  const QString fileName = ExecuteSaveDialog(*fDialogs, this, fImageView1->IO().Params(), fSaveFilterIndex);
  if (!fileName.isEmpty()) {
    TImageIO& io = fImageView1->IO();
    try {
      io.SaveToFile(fileName.toStdString());
      // fAborting after a save means the file was not written. The saved file is checked only
      // after a full save, and only when the tool setting asks for it.
      if (io.fAborting) {
        fDialogs->ShowMessage(this, QStringLiteral("%1 was not written.\n%2")
                                        .arg(QFileInfo(fileName).fileName(), FailureText(io.Failure())));
      } else if (fTools.VerifySaves) {
        VerifySavedFile(fileName);
      }
    } catch (const std::exception& e) {
      fDialogs->ShowMessage(this, QString::fromStdString(e.what()));
    }
  }
  // Focus goes back to the view whatever happened.
  fImageView1->setFocus();
}

void TForm1::PrintButtonClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The hidden view is cleared, then given the shown image's layers flattened over the shown
  // view's background colour; the shown image itself is untouched.
  fImageView2->Clear();
  fImageView1->LayersDrawTo(fImageView2->GetPxBitmap());
  // The copy prints at the image's own resolution.
  const TIOParamsVals& source = fImageView1->IO().Params();
  fImageView2->IO().Params().SetDpi(source.fDpiX, source.fDpiY);
  // Update makes the hidden view take the new size and generation before the preview reads it.
  fImageView2->Update();
  QApplication::restoreOverrideCursor();
  fDialogs->ShowPrintPreview(this, fImageView2->IO());
}

// --- view commands -----------------------------------------------------------------------

void TForm1::ZoomInButtonClick() { fImageView1->SetZoom(fImageView1->Zoom() + 10); }
// Zoom moves in steps of 10 percentage points. SetZoom ignores a result of 0 or less, so at 10
// percent or below Zoom Out does nothing.
void TForm1::ZoomOutButtonClick() { fImageView1->SetZoom(fImageView1->Zoom() - 10); }
void TForm1::Zoom100ButtonClick() { fImageView1->SetZoom(100); }
void TForm1::ZoomFitButtonClick() { fImageView1->Fit(); }

// The clockwise command passes -90 and the counter-clockwise command passes 90.
void TForm1::Rotate90cwClick() { fImageView1->Proc().Rotate(-90, false, pxrFast, -1); }
void TForm1::Rotate90ccwClick() { fImageView1->Proc().Rotate(90, false, pxrFast, -1); }
void TForm1::Rotate180Click() { fImageView1->Proc().Rotate(180, false, pxrFast, -1); }
void TForm1::FlipHorizontalClick() { fImageView1->Proc().Flip(fdHorizontal); }
void TForm1::FlipVerticalClick() { fImageView1->Proc().Flip(fdVertical); }

void TForm1::UndoClick() {
  // The shortcut works across the whole window, so undo is refused while no image has been loaded.
  if (fImageView1->isEnabled()) fImageView1->Proc().Undo();
}

void TForm1::RedoClick() {
  if (fImageView1->isEnabled()) fImageView1->Proc().Redo();
}

void TForm1::AboutLinkClick() {
  // An About box handed over by SetAboutBox is used as it is; only without one does the window
  // make and own its own box, on first use.
  if (fAboutBox == nullptr) {
    fOwnAboutBox = std::make_unique<TAboutBox>(this);
    fAboutBox = fOwnAboutBox.get();
  }
  fDialogs->ShowModal(*fAboutBox);
}

// --- colour read-out and picking ---------------------------------------------------------

void TForm1::ImageView1MouseMove(Qt::MouseButtons buttons, int x, int y) {
  // Outside the drawn image these give indices below 0 or past the bitmap, which the test below
  // turns away.
  const int bx = fImageView1->XScr2Bmp(x);
  const int by = fImageView1->YScr2Bmp(y);
  const TPxBitmap& bitmap = fImageView1->GetPxBitmap();
  if (bx >= 0 && bx < bitmap.Width() && by >= 0 && by < bitmap.Height()) {
    const TRGB c = bitmap.GetPixelRGB(bx, by);
    fColourPreview->SetBrushColor(TRGBToColor(c));
    fColourLabel->setText(QStringLiteral("%1,%2,%3").arg(c.r).arg(c.g).arg(c.b));
    // Hovering counts only while the view is enabled, that is, once an image is there.
    fHovering = fImageView1->isEnabled();
    if (fHovering) ScheduleHoverPreview();
  } else {
    // Off the image the swatch and read-out keep the last colour, and the preview is hidden.
    HideHoverPreview();
  }
  // Dragging with the left button picks at every move; SetTransparent skips a pick already made to
  // the same image.
  if (buttons & Qt::LeftButton) SetTransparent();
}

void TForm1::ImageView1Click() { SetTransparent(); }

void TForm1::SetTransparent() {
  // The click answers the preview; it shows again when the pointer moves on.
  fHoverTimer.stop();
  fImageView1->SetPreviewVisible(false);
  fPreviewLabel->clear();
  const TColor color = fColourPreview->BrushColor();
  // The pick runs only when the colour, tolerance, clean-edge switch or buffer generation differs
  // from the last pick, so repeated clicks and drags over one colour do the work once.
  if (fHaveLastTransparent && color == fLastTransparent && fTools.Tolerance == fLastTolerance &&
      fTools.CleanEdges == fLastCleanEdges && fImageView1->Generation() == fLastTransparentGeneration) {
    return;  // already done to this very image
  }
  fImageView1->Proc().SetTransparentNear(ColorToTRGB(color), fTools.Tolerance, fTools.CleanEdges);
  fHaveLastTransparent = true;
  fLastTransparent = color;
  fLastTolerance = fTools.Tolerance;
  fLastCleanEdges = fTools.CleanEdges;
  // Read after the call, so it names the image the pick produced, and an identical second click is
  // skipped.
  fLastTransparentGeneration = fImageView1->Generation();
}

// --- hover preview -----------------------------------------------------------------------

namespace {

// "12,408 pixels, 3.1 %": digits grouped by commas whatever the locale.
QString PreviewText(uint64_t count, uint64_t total) {
  QString digits = QString::number(count);
  // Commas go in from the right every three digits: "12408" becomes "12,408" and "1234567" becomes
  // "1,234,567".
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  // An empty image gives 0.0 % rather than dividing by zero.
  const double percent = total > 0 ? 100.0 * double(count) / double(total) : 0.0;
  return QStringLiteral("%1 %2, %3 %").arg(digits, count == 1 ? QStringLiteral("pixel") : QStringLiteral("pixels"),
                                            QString::number(percent, 'f', 1));
}

}  // namespace

void TForm1::ScheduleHoverPreview() {
  // The key holds the colour, the tolerance and the buffer generation, so any change of the buffer
  // makes an old map stale.
  const TPreviewKey key{fColourPreview->BrushColor(), fTools.Tolerance, fImageView1->Generation()};
  // The mask check also catches a map that the view dropped when its buffer changed.
  if (fHavePreview && key == fPreviewKey && fImageView1->HasPreviewMask()) {
    // The same pick as the one computed: show it again at once.
    fHoverTimer.stop();
    fImageView1->SetPreviewVisible(true);
    const TPxBitmap& bitmap = fImageView1->GetPxBitmap();
    fPreviewLabel->setText(PreviewText(fPreviewCount, uint64_t(bitmap.Width()) * uint64_t(bitmap.Height())));
    return;
  }
  // Another colour: the old tint would mislead while the pointer moves on.
  fImageView1->SetPreviewVisible(false);
  fPreviewLabel->clear();
  // start() restarts a running timer, so each move to a new colour delays the computation again.
  fHoverTimer.start();
}

void TForm1::ShowHoverPreview() {
  fHoverTimer.stop();
  // The timer may fire after the pointer has left or the view was disabled; then nothing is shown.
  if (!fHovering || !fImageView1->isEnabled()) return;
  const TPxBitmap& bitmap = fImageView1->GetPxBitmap();
  if (bitmap.IsEmpty()) return;
  const TPreviewKey key{fColourPreview->BrushColor(), fTools.Tolerance, fImageView1->Generation()};
  // A map is computed only for a new key, or after the view dropped the old one; CountNearColour
  // fills the map and returns the count shown in the label.
  if (!(fHavePreview && key == fPreviewKey && fImageView1->HasPreviewMask())) {
    std::vector<uint8_t> mask;
    fPreviewCount = CountNearColour(bitmap, ColorToTRGB(key.Colour), key.Tolerance, &mask);
    fImageView1->SetPreviewMask(std::move(mask));
    fPreviewKey = key;
    fHavePreview = true;
    // Counts real computations, so hovering again over one colour can be told apart from new work.
    ++fPreviewComputations;
  }
  fImageView1->SetPreviewVisible(true);
  fPreviewLabel->setText(PreviewText(fPreviewCount, uint64_t(bitmap.Width()) * uint64_t(bitmap.Height())));
}

void TForm1::HideHoverPreview() {
  // Setting fHovering to false stops a tolerance change from scheduling a preview. The map itself
  // stays, so coming back to the same colour shows it without recomputing.
  fHovering = false;
  fHoverTimer.stop();
  fImageView1->SetPreviewVisible(false);
  fPreviewLabel->clear();
}

// --- clipboard ---------------------------------------------------------------------------

void TForm1::CopyClick() {
  // Nothing is copied before an image was loaded, or from an empty buffer.
  if (!fImageView1->isEnabled()) return;
  const TPxBitmap& bitmap = fImageView1->GetPxBitmap();
  if (bitmap.IsEmpty()) return;
  QGuiApplication::clipboard()->setMimeData(ImageToMimeData(bitmap));
}

void TForm1::PasteClick() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const TClipboardContent content = ClipboardContent(data);
  if (content == ccNone) {
    fDialogs->ShowMessage(this, QStringLiteral("The clipboard holds no image."));
    return;
  }
  if (content == ccImageFile) {
    // A copied file is opened from disk like the Open command, using only the first URL.
    OpenFile(data->urls().first().toLocalFile());
    return;
  }
  BeginNewImage();
  TImageIO& io = fImageView1->IO();
  const bool ok = PasteImage(*data, io);
  // Update after pasting moves the generation on and sets the scroll ranges for the new size
  // before ShowNewImage fits the image.
  fImageView1->Update();
  // A failed paste still goes through ShowNewImage, which reports it with the status line and a
  // message.
  ShowNewImage(!ok, QStringLiteral("the pasted image"), io);
}

// --- the check after saving --------------------------------------------------------------

void TForm1::VerifySavedFile(const QString& fileName) {
  // A PSD of several layers holds them and their merged picture, which is
  // not the one buffer the check could compare with.
  const TPxFileFormatInfo* format = FindFormatByExtension(ExtractLowerExtension(fileName.toStdString()));
  if (fImageView1->LayersCount() > 1 && format != nullptr && format->FileType == ftPSD) return;
  const TSaveCheck check = CheckSavedFile(fileName.toStdString(), fImageView1->GetPxBitmap());
  // Only a differing or unreadable file is reported; any other result of the check stays silent.
  if (check.Result == scDiffers || check.Result == scUnreadable) {
    fDialogs->ShowMessage(this, QStringLiteral("%1 does not hold what was meant to be written.\n%2")
                                    .arg(QFileInfo(fileName).fileName(), QString::fromStdString(check.Message)));
  }
}

// --- dropped files -----------------------------------------------------------------------

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  // Only a drag whose first URL is a local file is accepted; anything else is left unaccepted.
  if (data->hasUrls() && !data->urls().isEmpty() && data->urls().first().isLocalFile()) {
    event->acceptProposedAction();
  }
}

void TForm1::dropEvent(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  // The same test as on entering; only the first file is opened.
  if (!data->hasUrls() || data->urls().isEmpty() || !data->urls().first().isLocalFile()) return;
  event->acceptProposedAction();
  OpenFile(data->urls().first().toLocalFile());
}

}  // namespace glassmere
