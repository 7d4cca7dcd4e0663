// The main window driven as a user drives it: buttons, mouse, menu, keys and
// the (faked) dialogs; the settings file in a temporary data folder.
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QUrl>

#include "app/about_box.h"
#include "app/main_window.h"
#include "app/options_dialogs.h"
#include "app_test_support.h"

namespace glassmere::testing_app {
namespace {

// Colours of the three bands. Orange's green of 128 checks that the read-out prints a middle
// value, not only 0 or 255.
const TRGB kRed = MakeTRGB(255, 0, 0);
const TRGB kOrange = MakeTRGB(255, 128, 0);
const TRGB kBlue = MakeTRGB(0, 0, 255);

// Three vertical bands: red, orange, blue.
TRGB Bands(int x, int, int w) { return x < w / 3 ? kRed : x < 2 * w / 3 ? kOrange : kBlue; }

// Writes each pair under the Main group, so {"Left", 70} becomes Main/Left = 70. The folder is
// made first so the file can be created in a data home that does not yet hold it. QSettings writes
// the file when ini is destroyed at the end of the call.
void WriteIni(const QString& path, std::initializer_list<std::pair<const char*, int>> keys) {
  QDir().mkpath(QFileInfo(path).path());
  QSettings ini(path, QSettings::IniFormat);
  for (const auto& [key, value] : keys) ini.setValue(QStringLiteral("Main/") + key, value);
}

// Each test gets its own temporary data home, so the settings file is absent unless the test
// writes it. It also gets a folder for image files and fake dialogs whose answers are set before
// the click that shows them. The window is built only by Start, so a test can write settings
// first.
class MainWindowTest : public ::testing::Test {
 protected:
  void Start() {
    // The window keeps a pointer to dialogs. dialogs is declared before form, so it is destroyed
    // after it.
    form = std::make_unique<TForm1>(&dialogs);
    form->show();
    // Waiting for exposure means geometry, focus and viewport grabs reflect a window that is
    // really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  TImageView& View() { return *form->ImageView1(); }
  // Mouse and context-menu events are sent to the viewport, the scrolled client widget, not to the
  // view itself.
  QWidget* Viewport() { return form->ImageView1()->viewport(); }

  // Writes the image in a format the core reads back and opens it with the
  // Open button. False when no such format is available yet.
  bool OpenThroughButton(const TPxBitmap& image, const QString& stem = QStringLiteral("picture")) {
    // WriteReadableImage returns an empty path when no readable format exists, and callers turn
    // that into a failed ASSERT.
    const QString path = WriteReadableImage(image, files.path(), stem);
    if (path.isEmpty()) return false;
    // The fake Open dialog returns this path when the click below shows it.
    dialogs.openAnswer = path;
    QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
    return true;
  }
  bool OpenBands(int w = 60, int h = 30) {
    TPxBitmap image;
    // With the default 60 x 30, the bands split at w / 3 = 20 and 2 * w / 3 = 40. Columns 0-19 are
    // red, 20-39 orange and 40-59 blue, so x = 25 reads orange and x = 50 reads blue.
    FillImage(image, w, h, [w](int x, int y) { return Bands(x, y, w); });
    return OpenThroughButton(image);
  }
  // A pointer move over the view's client area with `held` buttons down.
  void SendMove(QPoint p, Qt::MouseButtons held = Qt::NoButton) {
    // The event is built here so that the held buttons travel with the move, which the drag test
    // needs. The global position is mapped from the same viewport point.
    QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &move);
  }
  // bx and by are bitmap pixels, which ScreenOf turns into a viewport point over that pixel.
  void MoveTo(int bx, int by, Qt::MouseButtons held = Qt::NoButton) { SendMove(ScreenOf(View(), bx, by), held); }
  // A bitmap with no alpha channel counts as fully opaque, so before any click every pixel reads
  // 255.
  uint8_t AlphaAt(int x, int y) {
    TPxBitmap& b = View().GetPxBitmap();
    return b.HasAlphaChannel() ? b.AlphaChannelIfAny()->ScanLine(y)[x] : 255;
  }

  TTempDataHome dataHome;
  QTemporaryDir files;
  TFakeDialogs dialogs;
  std::unique_ptr<TForm1> form;
};


TEST_F(MainWindowTest, StartsWithOnlyOpenEnabledAndAWhiteReadOut) {
  Start();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Glassmere"));
  // With no settings file in the fresh data home, the window takes its designed size.
  EXPECT_EQ(form->size(), QSize(604, 462)) << "no settings file: the designed size";
  struct Expected {
    QToolButton* button;
    const char* caption;
    const char* hint;
    bool enabled;
  };
  const Expected buttons[] = {
      {form->OpenButton(), "Open", "Open Image", true},      {form->SaveButton(), "Save", "Save Image", false},
      {form->PrintButton(), "Print", "Print Image", false},  {form->ZoomInButton(), "In", "Zoom In", false},
      {form->ZoomOutButton(), "Out", "Zoom Out", false},     {form->Zoom100Button(), "100%", "Zoom 100%", false},
      {form->ZoomFitButton(), "Fit", "Fit to Window", false},
  };
  // index steps once per button, so button n sits at x = 4 + 50n. Open is at 4, In at 154 and Fit
  // at 304, each 45 wide with a 5-pixel gap.
  int index = 0;
  for (const Expected& e : buttons) {
    EXPECT_EQ(e.button->text(), QString::fromLatin1(e.caption));
    EXPECT_TRUE(e.button->toolTip().startsWith(QString::fromLatin1(e.hint))) << e.button->toolTip().toStdString();
    EXPECT_EQ(e.button->isEnabled(), e.enabled) << e.caption;
    EXPECT_EQ(e.button->geometry(), QRect(4 + 50 * index++, 5, 45, 45));
  }
  // The tooltip names the Open shortcut in the platform's own notation, so the check holds however
  // that key sequence is written locally.
  EXPECT_TRUE(form->OpenButton()->toolTip().contains(QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)));
  EXPECT_FALSE(View().isEnabled());
  // Before any pointer move, the read-out shows white, both as text and as the preview's brush.
  EXPECT_EQ(form->ColourLabel()->text(), QStringLiteral("255,255,255"));
  EXPECT_EQ(form->ColourPreview()->BrushColor(), TColor(0xFFFFFF));
  EXPECT_EQ(form->findChild<QLabel*>(QStringLiteral("sLabel2"))->text(), QStringLiteral("Transparent Colour :"));
  EXPECT_FALSE(form->ImageView2()->isVisible());

  QStringList items;
  // Separators become "-" so that the order of items and of their groups is compared as one list.
  for (QAction* a : form->PopupMenu1()->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(items, (QStringList{"Rotate 90 CW", "Rotate 90 CCW", "Rotate 180", "-", "Flip Horizontal",
                                "Flip Vertical", "-", "About Glassmere", "-", "Copy Image", "Paste Image"}));
}

// Rows: what the file holds, and the window it gives.
TEST_F(MainWindowTest, SettingsAreReadAtStart) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> keys;
    QRect geometry;  // expected normal geometry
    bool maximized;
  };
  // Rows with a zero width or height expect the designed 604 x 462, and those bounds also send a
  // row to the looser check below. A Maximized value of 2 also maximizes, while the normal
  // geometry keeps the stored rectangle.
  const Case cases[] = {
      {"placed", {{"Left", 50}, {"Top", 60}, {"Width", 700}, {"Height", 500}}, QRect(50, 60, 700, 500), false},
      {"width 0", {{"Left", 50}, {"Top", 60}, {"Width", 0}, {"Height", 500}}, QRect(0, 0, 604, 462), false},
      {"height 0", {{"Left", 50}, {"Top", 60}, {"Width", 700}, {"Height", 0}}, QRect(0, 0, 604, 462), false},
      {"maximized 2",
       {{"Left", 40}, {"Top", 30}, {"Width", 650}, {"Height", 480}, {"Maximized", 2}},
       QRect(40, 30, 650, 480),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing and clearing the file keeps keys from the previous row out of this one. sync writes
    // it before the window reads it.
    QFile::remove(dataHome.IniPath());
    QSettings ini(dataHome.IniPath(), QSettings::IniFormat);
    ini.clear();
    for (const auto& [key, value] : c.keys) ini.setValue(QStringLiteral("Main/") + key, value);
    ini.sync();
    // Built after the file is written, because the settings are read when the window starts.
    TForm1 window(&dialogs);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.isMaximized(), c.maximized);
    if (c.geometry == QRect(0, 0, 604, 462)) {
      // The designed bounds: the platform may nudge the designed corner, but
      // Left and Top are never applied alone.
      EXPECT_EQ(window.normalGeometry().size(), c.geometry.size());
      EXPECT_NE(window.normalGeometry().topLeft(), QPoint(50, 60));
    } else {
      EXPECT_EQ(window.normalGeometry(), c.geometry);
    }
    // Clearing first means the check after close sees only what closing reported, so writing the
    // settings must raise no message.
    dialogs.messages.clear();
    window.close();
    EXPECT_TRUE(dialogs.messages.isEmpty());
  }
}

TEST_F(MainWindowTest, SettingsAreWrittenAtCloseWithTheRestoredRectangle) {
  Start();
  // The settings folder is created under the data home at start, not only at close.
  ASSERT_TRUE(QFileInfo(dataHome.Path() + "/Vesko").isDir()) << "the folder is made at start";
  form->setGeometry(30, 40, 650, 480);
  // Closing writes the current normal rectangle, so the values set just above come back.
  form->close();
  QSettings ini(dataHome.IniPath(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Main/Left").toInt(), 30);
  EXPECT_EQ(ini.value("Main/Top").toInt(), 40);
  EXPECT_EQ(ini.value("Main/Width").toInt(), 650);
  EXPECT_EQ(ini.value("Main/Height").toInt(), 480);
  EXPECT_EQ(ini.value("Main/Maximized").toInt(), 0);
  // The settings file holds only the Main group.
  EXPECT_EQ(ini.childGroups(), QStringList{"Main"});
}

TEST_F(MainWindowTest, AMaximizedWindowStoresItsRestoredRectangle) {
  // With Maximized 1 and a stored rectangle, the window opens maximized. Closing must then write
  // back that rectangle, not the maximized size.
  WriteIni(dataHome.IniPath(), {{"Left", 70}, {"Top", 80}, {"Width", 640}, {"Height", 490}, {"Maximized", 1}});
  Start();
  ASSERT_TRUE(form->isMaximized());
  // Ctrl+Q closes as the close button does.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(form->isVisible());
  QSettings ini(dataHome.IniPath(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Main/Left").toInt(), 70);
  EXPECT_EQ(ini.value("Main/Top").toInt(), 80);
  EXPECT_EQ(ini.value("Main/Width").toInt(), 640);
  EXPECT_EQ(ini.value("Main/Height").toInt(), 490);
  EXPECT_EQ(ini.value("Main/Maximized").toInt(), 1);
}

TEST_F(MainWindowTest, AnUnwritableSettingsFileStillLetsTheWindowClose) {
  Start();
  QFile::remove(dataHome.IniPath());
  // A folder at the file's path makes writing the settings fail, yet the window must still close.
  ASSERT_TRUE(QDir().mkpath(dataHome.IniPath()));  // a folder where the file should be
  form->close();
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(dialogs.messages.size(), 1);
  // Exactly one message is shown, and it names the path that could not be written.
  EXPECT_EQ(dialogs.messages[0], QStringLiteral("Unable to write to ") + dataHome.IniPath());
}

TEST_F(MainWindowTest, OpenCancelledChangesNothing) {
  Start();
  ASSERT_TRUE(OpenBands());
  // Clicking red makes it transparent and leaves one undo step, which the cancelled open must
  // preserve.
  MoveTo(1, 1);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, ScreenOf(View(), 1, 1));
  ASSERT_EQ(View().Proc().UndoCount(), 1);
  const double zoom = View().Zoom();
  // An empty answer is how the fake dialog reports Cancel.
  dialogs.openAnswer.clear();
  QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
  // Two calls show the dialog did appear for the second click. The undo count, alpha, width and
  // zoom that follow show nothing was replaced.
  EXPECT_EQ(dialogs.openCalls, 2);
  EXPECT_EQ(View().Proc().UndoCount(), 1);
  EXPECT_EQ(AlphaAt(1, 1), 0);
  EXPECT_EQ(View().GetPxBitmap().Width(), 60);
  EXPECT_DOUBLE_EQ(View().Zoom(), zoom);
}

TEST_F(MainWindowTest, OpenEnablesTheButtonsAndFitsOnlyImagesLargerThanTheView) {
  Start();
  // Cancelling the very first open leaves the buttons disabled.
  dialogs.openAnswer.clear();
  QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
  EXPECT_FALSE(form->SaveButton()->isEnabled()) << "a cancelled first open enables nothing";

  TPxBitmap wide;
  // At 2000 pixels the image is wider than the view, so opening must fit it. The red channel wraps
  // every 256 columns because x is cast to uint8_t.
  FillImage(wide, 2000, 100, [](int x, int) { return MakeTRGB(uint8_t(x), 0, 0); });
  ASSERT_TRUE(OpenThroughButton(wide, QStringLiteral("wide")));
  EXPECT_TRUE(View().isEnabled());
  for (QToolButton* b : {form->SaveButton(), form->PrintButton(), form->ZoomInButton(), form->ZoomOutButton(),
                         form->Zoom100Button(), form->ZoomFitButton()}) {
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
  }
  // Fitting shrinks the zoom below 100 percent, and a horizontal scroll range of 0 means the whole
  // width is visible.
  EXPECT_LT(View().Zoom(), 100.0);
  EXPECT_EQ(View().horizontalScrollBar()->maximum(), 0) << "fitted";
  EXPECT_EQ(form->focusWidget(), &View());
  // After a clean read, no busy cursor remains and the status line stays hidden.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(form->StatusLine()->isHidden());

  // The zoom is set to 250 first, so the next check shows that opening a small image resets it to
  // 100 rather than keeping 250 or enlarging.
  View().SetZoom(250);
  TPxBitmap small;
  FillImage(small, 50, 40, [](int, int) { return kBlue; });
  ASSERT_TRUE(OpenThroughButton(small, QStringLiteral("small")));
  EXPECT_DOUBLE_EQ(View().Zoom(), 100.0);
  EXPECT_EQ(View().GetPxBitmap().Width(), 50);
}

TEST_F(MainWindowTest, AFileThatCannotBeOpenedIsReportedAndEndsTheCommand) {
  Start();
  // A path that does not exist in the temporary folder.
  dialogs.openAnswer = files.path() + "/missing.png";
  QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
  ASSERT_EQ(dialogs.messages.size(), 1);
  // The message starts with the quoted path. The command then ends with the cursor restored and
  // the buttons still disabled.
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Cannot open file \"") + dialogs.openAnswer))
      << dialogs.messages[0].toStdString();
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(form->SaveButton()->isEnabled());
}

TEST_F(MainWindowTest, AnUnreadableFileStillEnablesTheWindowAndSaysSo) {
  Start();
  const QString path = files.path() + "/photo.tif";
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The count is given because of the embedded zero byte. Four bytes of little-endian TIFF
  // signature plus 21 characters make 25, whereas a length taken from the C string would stop at
  // the zero.
  f.write("II*\0this is not a picture", 25);
  f.close();
  dialogs.openAnswer = path;
  QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
  // A partly read file is reported once, yet the window is enabled and the status line names the
  // file.
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Could not read photo.tif.\n"))) << dialogs.messages[0].toStdString();
  EXPECT_TRUE(form->ZoomFitButton()->isEnabled());
  EXPECT_FALSE(form->StatusLine()->isHidden());
  EXPECT_EQ(form->StatusLine()->text(), QStringLiteral("Could not read all of photo.tif"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, ReadOutFollowsThePointerOverTheImageOnly) {
  Start();
  ASSERT_TRUE(OpenBands());
  // (25, 10) lies in the orange band, columns 20 to 39.
  MoveTo(25, 10);
  EXPECT_EQ(form->ColourLabel()->text(), QStringLiteral("255,128,0"));
  EXPECT_EQ(form->ColourPreview()->BrushColor(), TRGBToColor(kOrange));
  // The last row, 29, is still over the image.
  MoveTo(50, 29);
  EXPECT_EQ(form->ColourLabel()->text(), QStringLiteral("0,0,255"));
  // The background around the centred image leaves the read-out alone.
  SendMove(QPoint(View().OffX() - 3, View().OffY() + 5));
  SendMove(QPoint(View().OffX() + 5, View().OffY() + View().ZoomedHeight() + 2));
  EXPECT_EQ(form->ColourLabel()->text(), QStringLiteral("0,0,255"));
  EXPECT_EQ(View().Proc().UndoCount(), 0) << "moving without a button changes nothing";

  // A 16-bit gray image reads out the high byte in all three channels.
  TPxBitmap& b = View().GetPxBitmap();
  // The same 60 x 30 is reallocated as 16-bit gray. 0x9A12 has the high byte 0x9A = 154, which the
  // read-out repeats for red, green and blue.
  ASSERT_TRUE(b.Allocate(60, 30, px16g));
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 60; ++x) b.SetPixel16g(x, y, 0x9A12);
  }
  View().Update();
  MoveTo(3, 3);
  EXPECT_EQ(form->ColourLabel()->text(), QStringLiteral("154,154,154"));
}

TEST_F(MainWindowTest, ClickMakesTheColourUnderThePointerTransparent) {
  Start();
  ASSERT_TRUE(OpenBands());
  MoveTo(5, 5);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, ScreenOf(View(), 5, 5));
  // Row 12 crosses all three bands. Columns below 20 turn transparent, the rest stay opaque, and
  // no RGB value changes.
  for (int x = 0; x < 60; ++x) {
    ASSERT_EQ(AlphaAt(x, 12), x < 20 ? 0 : 255) << x;
    ASSERT_EQ(View().GetPxBitmap().GetPixelRGB(x, 12), Bands(x, 12, 60)) << "colours stay";
  }
  // The chessboard shows where the red was.
  const QImage frame = Viewport()->grab().toImage();
  const QPoint red = ScreenOf(View(), 5, 5), blue = ScreenOf(View(), 50, 5);
  const QColor shown = frame.pixelColor(red);
  // Equal red and blue mean a gray chessboard square shows through where the red was.
  EXPECT_EQ(shown.red(), shown.blue()) << "a gray square, not red";
  EXPECT_EQ(frame.pixelColor(blue), QColor(0, 0, 255));
  // The whole click is one undo step.
  EXPECT_EQ(View().Proc().UndoCount(), 1);
}

TEST_F(MainWindowTest, DraggingWithTheLeftButtonMakesEachColourPassedTransparent) {
  Start();
  ASSERT_TRUE(OpenBands());
  // The press starts on orange at column 25.
  MoveTo(25, 5);
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, ScreenOf(View(), 25, 5));
  MoveTo(26, 5, Qt::LeftButton);  // orange
  MoveTo(45, 6, Qt::LeftButton);  // blue
  // Row 20 was never passed, yet orange and blue turn transparent there, while red at column 5,
  // never crossed, stays opaque.
  EXPECT_EQ(AlphaAt(30, 20), 0);
  EXPECT_EQ(AlphaAt(50, 20), 0);
  EXPECT_EQ(AlphaAt(5, 20), 255);
  // Outside the image the last colour shown is applied again: nothing new.
  const int undo = View().Proc().UndoCount();
  SendMove(QPoint(View().OffX() - 5, 2), Qt::LeftButton);
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, ScreenOf(View(), 45, 6));
  EXPECT_EQ(View().Proc().UndoCount(), undo) << "re-applying a colour adds no undo copy";
  EXPECT_EQ(AlphaAt(5, 20), 255);
  // The read-out still shows blue, the last colour over the image.
  EXPECT_EQ(form->ColourLabel()->text(), QStringLiteral("0,0,255"));
}

TEST_F(MainWindowTest, ZoomButtonsAndTheirShortcuts) {
  Start();
  ASSERT_TRUE(OpenBands());
  ASSERT_DOUBLE_EQ(View().Zoom(), 100.0);
  // Each zoom step is 10 percentage points: zooming in takes 100 to 110, and ten steps out reach
  // 10.
  QTest::mouseClick(form->ZoomInButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(View().Zoom(), 110.0);
  EXPECT_EQ(form->focusWidget(), &View()) << "the zoom buttons leave the focus where it is";
  for (int i = 0; i < 10; ++i) QTest::mouseClick(form->ZoomOutButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(View().Zoom(), 10.0);
  QTest::mouseClick(form->ZoomOutButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(View().Zoom(), 10.0) << "zooming out stops at the last positive step";
  // From 15, a step out gives 5. From 5 the next step would give -5, so the zoom stays, just as
  // from 10 a step would give 0.
  View().SetZoom(15);
  QTest::mouseClick(form->ZoomOutButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(View().Zoom(), 5.0);
  QTest::mouseClick(form->ZoomOutButton(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(View().Zoom(), 5.0);
  QTest::mouseClick(form->Zoom100Button(), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(View().Zoom(), 100.0);
  // The 60 x 30 image is smaller than the view, so Fit enlarges it.
  QTest::mouseClick(form->ZoomFitButton(), Qt::LeftButton);
  EXPECT_GT(View().Zoom(), 100.0) << "a small image is enlarged to fit";

  // The window must be active for the shortcuts to reach it. Ctrl+0 sets 100 percent, Ctrl++ and
  // Ctrl+- step, and Ctrl+F fits.
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View().Zoom(), 100.0);
  QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View().Zoom(), 110.0);
  QTest::keyClick(form.get(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View().Zoom(), 100.0);
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_GT(View().Zoom(), 100.0);
}

// Rotation and flipping from the context menu, and undo/redo by keyboard.
TEST_F(MainWindowTest, MenuRotatesAndFlipsAndKeysUndoAndRedo) {
  Start();
  TPxBitmap image;
  // Each pixel's colour encodes where it came from: red is 10 + x and green is 20 + y, so a moved
  // pixel can be recognised.
  const auto f = [](int x, int y) { return MakeTRGB(uint8_t(10 + x), uint8_t(20 + y), 0); };
  FillImage(image, 3, 2, f);
  ASSERT_TRUE(OpenThroughButton(image));

  // A mouse context-menu event on the viewport opens the popup, which is then hidden so it does
  // not hold the input.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), Viewport()->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(Viewport(), &menuEvent);
  EXPECT_TRUE(form->PopupMenu1()->isVisible());
  form->PopupMenu1()->hide();

  auto trigger = [&](const char* name) {
    // Actions are found by object name, not by caption.
    QAction* action = form->PopupMenu1()->findChild<QAction*>(QLatin1String(name));
    ASSERT_NE(action, nullptr) << name;
    action->trigger();
  };
  struct Step {
    const char* action;
    int w, h;
    std::function<TRGB(int, int)> expected;  // new (x, y) -> colour
  };
  // The steps are cumulative, each applied to the previous result of the 3 x 2 image. Rotating
  // clockwise gives 2 x 3 with new (0, 0) = old (0, 1), and counter-clockwise restores f. After
  // Rotate180, FlipHorizontal yields f(x, 1 - y), so it reverses columns, and FlipVertical then
  // reverses rows back to f.
  const Step steps[] = {
      {"Rotate90cw", 2, 3, [&](int x, int y) { return f(y, 1 - x); }},
      {"Rotate90ccw", 3, 2, f},
      {"Rotate180", 3, 2, [&](int x, int y) { return f(2 - x, 1 - y); }},
      {"FlipHorizontal", 3, 2, [&](int x, int y) { return f(x, 1 - y); }},
      {"FlipVertical", 3, 2, f},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.action);
    trigger(s.action);
    const TPxBitmap& b = View().GetPxBitmap();
    ASSERT_EQ(b.Width(), s.w);
    ASSERT_EQ(b.Height(), s.h);
    for (int y = 0; y < s.h; ++y) {
      for (int x = 0; x < s.w; ++x) EXPECT_EQ(b.GetPixelRGB(x, y), s.expected(x, y)) << x << "," << y;
    }
  }
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);  // undo the vertical flip
  // Undoing the vertical flip brings back f(x, 1 - y), whose corner (0, 0) holds f(0, 1).
  // Ctrl+Shift+Z then redoes it.
  EXPECT_EQ(View().GetPxBitmap().GetPixelRGB(0, 0), f(0, 1));
  QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(View().GetPxBitmap().GetPixelRGB(0, 0), f(0, 0));

  // Twelve flips leave ten undo steps, so the oldest two are dropped. Twelve undos then stop at
  // zero, with all ten available to redo.
  for (int i = 0; i < 12; ++i) trigger("FlipVertical");
  EXPECT_EQ(View().Proc().UndoCount(), 10) << "ten steps are kept";
  for (int i = 0; i < 12; ++i) QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(View().Proc().UndoCount(), 0);
  EXPECT_EQ(View().Proc().RedoCount(), 10);

  // The About action opens one modal dialog, recorded by its title.
  trigger("AboutLink");
  EXPECT_EQ(dialogs.modalTitles, std::vector<QString>{QStringLiteral("About")});
}

TEST_F(MainWindowTest, PrintPreviewsACopyComposedOverTheBackground) {
  Start();
  ASSERT_TRUE(OpenBands());
  // Red is made transparent first so the printed copy shows how transparency is composed.
  MoveTo(5, 5);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, ScreenOf(View(), 5, 5));
  QTest::mouseClick(form->PrintButton(), Qt::LeftButton);
  ASSERT_EQ(dialogs.previewCalls, 1);
  // The fake preview dialog keeps the copy it was given.
  const TPxBitmap& copy = dialogs.previewCopy;
  ASSERT_EQ(copy.Width(), 60);
  ASSERT_EQ(copy.Height(), 30);
  // The copy has no alpha channel: transparent pixels take the white background, and the others
  // keep their colour.
  EXPECT_FALSE(copy.HasAlphaChannel());
  EXPECT_EQ(copy.GetPixelRGB(5, 5), MakeTRGB(255, 255, 255)) << "transparent red prints as the white background";
  EXPECT_EQ(copy.GetPixelRGB(25, 5), kOrange);
  EXPECT_EQ(AlphaAt(5, 5), 0) << "the view's own image is untouched";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowTest, ADroppedFileOpensAsOpenDoes) {
  Start();
  TPxBitmap image;
  FillImage(image, 7, 5, [](int, int) { return kOrange; });
  const QString path = WriteReadableImage(image, files.path(), QStringLiteral("dropped"));
  ASSERT_TRUE(!path.isEmpty());
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(path)});
  // The window must accept the drag enter for a local file URL. The drop then opens the file as
  // the Open button would.
  QDragEnterEvent enter(QPoint(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  // Width 7 shows that the dropped image replaced the view's, and Save is enabled as it is after
  // an open.
  EXPECT_EQ(View().GetPxBitmap().Width(), 7);
  EXPECT_TRUE(form->SaveButton()->isEnabled());
}

}  // namespace
}  // namespace glassmere::testing_app
