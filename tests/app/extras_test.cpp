// The window's tools beyond the single-colour pick, driven as a user drives
// them: the tolerance box and clean edges with their settings, the hover
// preview, the clipboard (through Qt's), and the check after saving.
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QUrl>
#include <cmath>

#include "app/main_window.h"
#include "app_test_support.h"
#include "proc/colour_box.h"

namespace glassmere::testing_app {
namespace {

// At tolerance 8 a click on red takes near red too; at 7 it does not. The tolerance test relies on
// this.
const TRGB kRed = MakeTRGB(255, 0, 0);
const TRGB kNearRed = MakeTRGB(247, 6, 3);  // 8 from red
const TRGB kBlue = MakeTRGB(0, 0, 255);

// Columns 0-19 red, 20-39 near red, 40-59 blue.
TRGB Bands(int x, int) { return x < 20 ? kRed : x < 40 ? kNearRed : kBlue; }

// Each test calls Start itself, so a test can write the settings file before the window reads it.
class ExtrasTest : public ::testing::Test {
 protected:
  void Start() {
    form = std::make_unique<TForm1>(&dialogs);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  TImageView& View() { return *form->ImageView1(); }
  QWidget* Viewport() { return View().viewport(); }
  // Returns false when no format can be written and read back, which SKIP_WITHOUT_CODEC turns into
  // a skip.
  bool Open(const TPxBitmap& image) {
    const QString path = WriteReadableImage(image, files.path(), QStringLiteral("picture"));
    if (path.isEmpty()) return false;
    dialogs.openAnswer = path;
    QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
    return true;
  }
  bool OpenBands() {
    TPxBitmap image;
    FillImage(image, 60, 30, Bands);
    return Open(image);
  }
  // Sends a move with no button straight to the viewport, as hover tracking receives it. Unlike
  // MoveTo, it also takes points off the image.
  void SendMove(QPoint p) {
    QMouseEvent move(QEvent::MouseMove, p, Viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &move);
  }
  // Moves to the viewport point that shows bitmap pixel (bx, by).
  void MoveTo(int bx, int by) { SendMove(ScreenOf(View(), bx, by)); }
  // Moving first puts the hover state at the click position before the press.
  void ClickAt(int bx, int by) {
    MoveTo(bx, by);
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, ScreenOf(View(), bx, by));
  }
  // A bitmap without an alpha channel counts as fully opaque, 255, everywhere.
  uint8_t AlphaAt(int x, int y) {
    const TPxBitmap& b = View().GetPxBitmap();
    return b.HasAlphaChannel() ? b.AlphaChannelIfAny()->ScanLine(y)[x] : 255;
  }
  // Types a value into the tolerance box as a user would.
  void TypeTolerance(int value) {
    QSpinBox* box = form->ToleranceBox();
    QTest::mouseClick(box, Qt::LeftButton);
    // Selecting all makes the typed digits replace the value rather than add to it; Return commits
    // it.
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Return);
  }
  // Shortcuts reach the form only while its window is active and the view has focus.
  void Activate() {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    View().setFocus();
  }

  // dataHome holds the settings file the form reads in Start and writes when closed.
  TTempDataHome dataHome;
  QTemporaryDir files;
  TFakeDialogs dialogs;
  std::unique_ptr<TForm1> form;
};

// Skips rather than fails when no format round-trips. The bare if expects the macro on a line of
// its own.
#define SKIP_WITHOUT_CODEC(opened) \
  if (!(opened)) GTEST_SKIP() << "no image format can be written and read back yet"

TEST_F(ExtrasTest, ToleranceTakesNearColoursInOneUndoStep) {
  Start();
  EXPECT_EQ(form->ToleranceBox()->value(), 0) << "the single-colour pick by default";
  EXPECT_FALSE(form->CleanEdgesBox()->isChecked());
  SKIP_WITHOUT_CODEC(OpenBands());
  ClickAt(5, 5);
  EXPECT_EQ(AlphaAt(5, 5), 0);
  EXPECT_EQ(AlphaAt(25, 5), 255) << "tolerance 0 takes red only";

  TypeTolerance(8);
  EXPECT_EQ(form->ToleranceBox()->value(), 8);
  const int undo = View().Proc().UndoCount();
  ClickAt(6, 6);
  // At tolerance 8 one click clears both red bands and adds exactly one undo step.
  EXPECT_EQ(View().Proc().UndoCount(), undo + 1) << "one undo step per click";
  // On row 10, columns 0-39 (red and near red) become transparent, while blue stays opaque.
  for (int x = 0; x < 60; ++x) ASSERT_EQ(AlphaAt(x, 10), x < 40 ? 0 : 255) << x;
  EXPECT_EQ(View().GetPxBitmap().GetPixelRGB(25, 10), kNearRed) << "colours stay";

  Activate();
  // Ctrl+Z undoes only the last click, so the first click's red transparency remains.
  QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(AlphaAt(25, 10), 255) << "undo takes the near colours back";
  EXPECT_EQ(AlphaAt(5, 10), 0) << "and only them";

  // At 7 the near red, 8 away, is no longer taken.
  TypeTolerance(7);
  ClickAt(7, 7);
  EXPECT_EQ(AlphaAt(25, 10), 255) << "8 away is beyond 7";
}

TEST_F(ExtrasTest, ToleranceAndCleanEdgesAreKeptInTheSettingsFile) {
  // QSettings needs the folder to exist. The inner scope flushes the file before Start reads it.
  QDir().mkpath(QFileInfo(dataHome.IniPath()).path());
  {
    QSettings ini(dataHome.IniPath(), QSettings::IniFormat);
    ini.setValue("Main/Tolerance", 300);  // beyond the range: the largest
    ini.setValue("Main/CleanEdges", 1);
  }
  Start();
  EXPECT_EQ(form->ToleranceBox()->value(), 255);
  EXPECT_TRUE(form->CleanEdgesBox()->isChecked());
  EXPECT_TRUE(form->VerifySaves()) << "on unless the file says 0";
  TypeTolerance(17);
  // The click unchecks clean edges. Closing the form writes the settings read back below.
  QTest::mouseClick(form->CleanEdgesBox(), Qt::LeftButton);
  form->close();
  QSettings ini(dataHome.IniPath(), QSettings::IniFormat);
  EXPECT_EQ(ini.value("Main/Tolerance").toInt(), 17);
  EXPECT_EQ(ini.value("Main/CleanEdges").toInt(), 0);
  EXPECT_EQ(ini.value("Main/VerifySaves").toInt(), 1);
  EXPECT_EQ(ini.value("Main/Width").toInt(), 604) << "the placement is written as before";
}

// A dark colour anti-aliased onto white along the row: with clean edges the
// click un-blends white from every pixel within the tolerance.
TEST_F(ExtrasTest, CleanEdgesGivePartialAlphaAndTheUnblendedColour) {
  Start();
  const TRGB logo = MakeTRGB(20, 60, 140);
  TPxBitmap image;
  // Pixel x mixes the logo over white with weight x/51: x=0 is pure white, x=51 is pure logo.
  FillImage(image, 52, 8, [&](int x, int) {
    const double a = x / 51.0;
    auto mix = [a](int c) { return uint8_t(std::lround(a * c + (1 - a) * 255)); };
    return MakeTRGB(mix(logo.r), mix(logo.g), mix(logo.b));
  });
  SKIP_WITHOUT_CODEC(Open(image));
  // Tolerance 235 with clean edges lets the click at the white end give each pixel in range an
  // alpha from how far it is from white.
  TypeTolerance(235);
  QTest::mouseClick(form->CleanEdgesBox(), Qt::LeftButton);
  ASSERT_TRUE(form->CleanEdgesBox()->isChecked());
  ClickAt(0, 3);
  EXPECT_EQ(View().Proc().UndoCount(), 1);
  EXPECT_EQ(AlphaAt(0, 3), 0);
  EXPECT_EQ(AlphaAt(51, 3), 255);
  // 255*x/51 is 5x, hence the alpha expected. The un-blended colour must be within 2*51/x+2 of the
  // logo, e.g. 9 at x=13, since less logo remains in paler pixels.
  for (int x = 13; x < 51; ++x) {
    EXPECT_NEAR(AlphaAt(x, 3), x * 5, 3) << x;
    EXPECT_LE(ColourDistance(View().GetPxBitmap().GetPixelRGB(x, 3), logo), 2 * 51 / x + 2) << x;
  }
}

TEST_F(ExtrasTest, HoverTintsWhatAClickWouldTakeAndCountsIt) {
  Start();
  SKIP_WITHOUT_CODEC(OpenBands());
  TypeTolerance(8);
  MoveTo(5, 5);
  // QTRY_VERIFY polls, as the preview appears only after the pointer rests.
  QTRY_VERIFY(View().PreviewVisible());
  // Red and near red are 40 of 60 columns by 30 rows: 1,200 of 1,800 pixels, two thirds.
  EXPECT_EQ(form->PreviewLabel()->text(), QStringLiteral("1,200 pixels, 66.7 %"));
  EXPECT_FALSE(View().GetPxBitmap().HasAlphaChannel()) << "the image is untouched";
  const QImage frame = Viewport()->grab().toImage();
  const QColor red = frame.pixelColor(ScreenOf(View(), 25, 20));
  // The tint averages a pixel with magenta, rounding up: near red (247,6,3) is shown as
  // (251,3,129).
  EXPECT_EQ(red, QColor((247 + 255 + 1) / 2, (6 + 0 + 1) / 2, (3 + 255 + 1) / 2)) << "tinted";
  EXPECT_EQ(frame.pixelColor(ScreenOf(View(), 50, 20)), QColor(0, 0, 255)) << "not tinted";
  EXPECT_EQ(form->PreviewComputations(), 1);

  // Resting on the same colour again, and repainting, computes nothing new.
  MoveTo(10, 12);
  View().viewport()->repaint();
  MoveTo(15, 3);
  // Waiting three rest periods gives any pending preview time to run before the count is read.
  QTest::qWait(3 * TForm1::kHoverRestMs);
  EXPECT_EQ(form->PreviewComputations(), 1);

  // Blue is 20 of 60 columns: 600 pixels, one third.
  MoveTo(50, 5);
  QTRY_COMPARE(form->PreviewLabel()->text(), QStringLiteral("600 pixels, 33.3 %"));
  EXPECT_EQ(form->PreviewComputations(), 2);

  // Off the image the preview goes.
  SendMove(QPoint(View().OffX() - 4, View().OffY() + 4));
  EXPECT_FALSE(View().PreviewVisible());
  EXPECT_EQ(form->PreviewLabel()->text(), QString());
  QEvent leave(QEvent::Leave);
  MoveTo(50, 5);
  QTRY_VERIFY(View().PreviewVisible());
  // A Leave event also hides the preview.
  QApplication::sendEvent(Viewport(), &leave);
  EXPECT_FALSE(View().PreviewVisible());

  // A click hides the preview; after it the image changed, so the next
  // rest counts again.
  ClickAt(50, 5);
  EXPECT_FALSE(View().PreviewVisible());
  QTest::qWait(3 * TForm1::kHoverRestMs);
  EXPECT_FALSE(View().PreviewVisible()) << "not until the pointer moves";
  EXPECT_EQ(form->PreviewComputations(), 2);
  MoveTo(51, 6);
  QTRY_COMPARE(form->PreviewComputations(), 3);
  EXPECT_EQ(form->PreviewLabel()->text(), QStringLiteral("600 pixels, 33.3 %"))
      << "the pixels a click would take, transparent already or not";
}

TEST_F(ExtrasTest, CopyPutsPngWithAlphaOnTheClipboard) {
  Start();
  SKIP_WITHOUT_CODEC(OpenBands());
  ClickAt(5, 5);  // red becomes transparent
  Activate();
  // Clearing first ensures the data read below came from the shortcut.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(form.get(), Qt::Key_C, Qt::ControlModifier);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->hasFormat(QStringLiteral("image/png")));
  // Read by Qt's own PNG reader, not ours.
  const QImage png = QImage::fromData(data->data(QStringLiteral("image/png")), "PNG");
  ASSERT_EQ(png.size(), QSize(60, 30));
  EXPECT_TRUE(png.hasAlphaChannel());
  EXPECT_EQ(qAlpha(png.pixel(5, 5)), 0);
  // Near red and blue keep their colours with full alpha.
  EXPECT_EQ(png.pixel(25, 5), qRgba(247, 6, 3, 255));
  EXPECT_EQ(png.pixel(50, 5), qRgba(0, 0, 255, 255));
  EXPECT_TRUE(data->hasImage()) << "programs that take images but not PNG data";

  // The context menu's item does the same.
  QGuiApplication::clipboard()->clear();
  form->PopupMenu1()->findChild<QAction*>(QStringLiteral("CopyImage"))->trigger();
  ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")));
}

TEST_F(ExtrasTest, PasteTakesAnImageFromTheClipboardAsTheNewImage) {
  Start();
  // A screenshot-like image with partial alpha, as another program offers it.
  QImage shot(40, 20, QImage::Format_ARGB32);
  for (int y = 0; y < 20; ++y) {
    // Columns below 10 get alpha 128; pixel (7,3) gets red 42, green 36, blue 100.
    for (int x = 0; x < 40; ++x) shot.setPixel(x, y, qRgba(x * 6, y * 12, 100, x < 10 ? 128 : 255));
  }
  QGuiApplication::clipboard()->setImage(shot);
  Activate();
  QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
  // This reference is read again after later pastes, so those pastes must load into the same
  // bitmap object.
  const TPxBitmap& b = View().GetPxBitmap();
  ASSERT_EQ(b.Width(), 40);
  ASSERT_EQ(b.Height(), 20);
  EXPECT_TRUE(View().isEnabled());
  EXPECT_TRUE(form->SaveButton()->isEnabled());
  EXPECT_EQ(b.GetPixelRGB(7, 3), MakeTRGB(42, 36, 100));
  EXPECT_EQ(AlphaAt(7, 3), 128);
  EXPECT_EQ(AlphaAt(30, 3), 255);
  // A paste replaces the image without adding an undo step.
  EXPECT_EQ(View().Proc().UndoCount(), 0);

  // PNG data (Qt's writer standing for a browser's) wins over the image.
  auto* both = new QMimeData;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImage small(3, 2, QImage::Format_ARGB32);
  small.fill(qRgba(10, 20, 30, 40));
  small.save(&buffer, "PNG");
  both->setData(QStringLiteral("image/png"), bytes);
  both->setImageData(shot);
  QGuiApplication::clipboard()->setMimeData(both);
  // The 3x2 size shows the PNG data was used instead of the 40x20 image, with its alpha 40 kept.
  form->PopupMenu1()->findChild<QAction*>(QStringLiteral("PasteImage"))->trigger();
  ASSERT_EQ(b.Width(), 3);
  EXPECT_EQ(b.GetPixelRGB(1, 1), MakeTRGB(10, 20, 30));
  EXPECT_EQ(AlphaAt(1, 1), 40);

  // Text is no image: the user is told and the image stays.
  QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
  QTest::keyClick(form.get(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_EQ(dialogs.messages[0], QStringLiteral("The clipboard holds no image."));
  EXPECT_EQ(b.Width(), 3);
}

TEST_F(ExtrasTest, SavingChecksTheFileUnlessTurnedOff) {
  Start();
  TPxBitmap image;
  FillImage(image, 30, 10, [](int x, int y) { return MakeTRGB(uint8_t(x * 8), uint8_t(y * 20), 255); });
  SKIP_WITHOUT_CODEC(Open(image));
  TypeTolerance(40);
  QTest::mouseClick(form->CleanEdgesBox(), Qt::LeftButton);
  ClickAt(0, 0);  // partial alpha, which GIF cannot keep

  dialogs.saveAnswer = files.path() + "/kept.png";
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  // PNG keeps partial alpha, so the check after saving reports nothing.
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join("\n").toStdString();

  dialogs.saveAnswer = files.path() + "/lost.gif";
  // GIF is both typed and chosen as the filter.
  dialogs.saveFilterAnswer = 1;
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("lost.gif does not hold what was meant to be written.")))
      << dialogs.messages[0].toStdString();
  EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("GIF keeps no partial transparency")));

  // With checks off, the same lost.gif save adds no message.
  form->SetVerifySaves(false);
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  EXPECT_EQ(dialogs.messages.size(), 1) << "no check, no message";
}

}  // namespace
}  // namespace glassmere::testing_app
