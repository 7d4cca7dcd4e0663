/*
 * Keeps one QApplication for the whole test program, created on first use on the offscreen
 * platform and destroyed by a gtest global environment after the last test. The remaining helpers
 * fill RGB test images, write them through TImageIO and check that a PNG reads back pixel for
 * pixel, map bitmap pixels to view client points, and point XDG_DATA_HOME at a temporary folder
 * for one test.
 */
#include "app_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace glassmere::testing_app {

namespace {
std::unique_ptr<QApplication> gApp;
}  // namespace

QApplication& App() {
  // Qt requires argc and argv to stay valid for the application's whole life, so they are statics
  // rather than locals.
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  if (!gApp) {
    // The platform has to be chosen before the QApplication is constructed; offscreen lets the
    // tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glassmere"));
  }
  return *gApp;
}

namespace {
// Makes the application before the first test runs (not during static
// initialisation).
class TAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { App(); }
  // After this reset, a later App() call would build a new application.
  void TearDown() override { gApp.reset(); }
};
[[maybe_unused]] ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new TAppEnvironment);
}  // namespace

void FillImage(TPxBitmap& bitmap, int width, int height, const std::function<TRGB(int, int)>& f) {
  ASSERT_TRUE(bitmap.Allocate(width, height, px24RGB));
  bitmap.RemoveAlphaChannel();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.SetPixel24(x, y, f(x, y));
  }
}

bool WriteImage(const TPxBitmap& bitmap, const QString& path, std::string& why) {
  TPxBitmap copy(bitmap);
  TImageIO io(&copy);
  try {
    io.SaveToFile(path.toStdString());
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
  // An aborted save or a missing file is also a failure even when nothing was thrown, for example
  // an extension that has no working writer.
  if (io.fAborting || !QFileInfo::exists(path)) {
    why = "no working writer for " + QFileInfo(path).suffix().toStdString();
    return false;
  }
  return true;
}

QString WriteReadableImage(const TPxBitmap& bitmap, const QString& dir, const QString& stem) {
  const QString path = QDir(dir).filePath(stem + ".png");
  std::string why;
  if (!WriteImage(bitmap, path, why)) {
    ADD_FAILURE() << "the PNG writer failed: " << why;
    return {};
  }
  TPxBitmap back;
  TImageIO io(&back);
  io.LoadFromFile(path.toStdString());
  EXPECT_FALSE(io.fAborting) << "the PNG reader failed: " << io.Failure().Message;
  EXPECT_EQ(back.Width(), bitmap.Width());
  EXPECT_EQ(back.Height(), bitmap.Height());
  // Only the area both images share is compared, so a size mismatch does not read past either
  // image; the first differing pixel ends the check with an empty path.
  for (int y = 0; y < std::min(back.Height(), bitmap.Height()); ++y)
    for (int x = 0; x < std::min(back.Width(), bitmap.Width()); ++x)
      if (back.GetPixelRGB(x, y) != bitmap.GetPixelRGB(x, y)) {
        ADD_FAILURE() << "the PNG file does not hold the image at " << x << "," << y;
        return {};
      }
  return path;
}

QPoint ScreenOf(const TImageView& view, int bx, int by) {
  const double z = view.Zoom() / 100.0;
  // With zoom 150 and bx three columns past FirstColumn, this gives OffX + ceil(4.5) = OffX + 5;
  // the checks below confirm the view maps that point back to (bx, by).
  const int x = view.OffX() + int(std::ceil((bx - view.FirstColumn()) * z));
  const int y = view.OffY() + int(std::ceil((by - view.FirstRow()) * z));
  EXPECT_EQ(view.XScr2Bmp(x), bx);
  EXPECT_EQ(view.YScr2Bmp(y), by);
  return {x, y};
}

TTempDataHome::TTempDataHome() {
  // Whether the variable was set is kept apart from its value, so the destructor can unset a
  // variable that was absent instead of leaving it set but empty.
  fHadOld = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  fOld = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", fDir.path().toLocal8Bit());
}

TTempDataHome::~TTempDataHome() {
  if (fHadOld) {
    qputenv("XDG_DATA_HOME", fOld);
  } else {
    qunsetenv("XDG_DATA_HOME");
  }
}

}  // namespace glassmere::testing_app

// Under LeakSanitizer: the system's font configuration library keeps a cache
// it never frees (Qt does not shut it down); that is not ours to fix.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
