// The desktop program opening a multi-page TIFF file: the first page shows.
#include <QTemporaryDir>

#include "app/main_window.h"
#include "app_test_support.h"

namespace glassmere::testing_app {
namespace {

// Three 20 x 10 pages of one gray each, written by the core's TIFF writer.
QString WriteThreePages(const QString& dir) {
  const QString path = dir + QStringLiteral("/pages.tif");
  TPxBitmap page(20, 10, px8g);
  TImageIO io(&page);
  page.Fill(40);
  io.SaveToFileTIFF(path.toStdString());
  for (uint8_t g : {120, 200}) {
    page.Fill(g);
    io.Params().fTIFF_ImageIndex = 99;  // appended
    io.InsertToFileTIFF(path.toStdString());
  }
  return io.fAborting ? QString() : path;
}

TEST(TiffOpenTest, MultiPageFileOpensAtPageZero) {
  App();
  TTempDataHome dataHome;
  QTemporaryDir files;
  const QString path = WriteThreePages(files.path());
  ASSERT_FALSE(path.isEmpty());
  TFakeDialogs dialogs;
  dialogs.openAnswer = path;
  TForm1 form(&dialogs);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.OpenButton(), Qt::LeftButton);
  TPxBitmap& shown = form.ImageView1()->GetPxBitmap();
  ASSERT_EQ(shown.Width(), 20);
  ASSERT_EQ(shown.Height(), 10);
  EXPECT_EQ(shown.GetPixelRGB(5, 5).g, 40);  // page 0, not page 1 or 2
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QStringLiteral("; ")).toStdString();
}

}  // namespace
}  // namespace glassmere::testing_app
