// A metafile in the desktop program: open an EMF chart, click a colour,
// save PNG, as a user would.
#include "app/main_window.h"
#include "app_test_support.h"
#include "io/metafile/chart_fixtures.h"
#include "support/file_bytes.h"

namespace glassmere::testing_app {
namespace {

// One pass through open, click and save with fake dialogs. Each ASSERT stops the run where a later
// step would otherwise use a missing image or file.
TEST(MetafileWindowTest, OpenAChartClickAColourSavePng) {
  TTempDataHome dataHome;
  QTemporaryDir files;
  TFakeDialogs dialogs;
  TForm1 form(&dialogs);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  TImageView& view = *form.ImageView1();

  const QString chart = files.path() + "/chart.emf";
  // The EMF fixture bytes are written to disk so the Open button reads them as a user's file.
  test_support::WriteFileBytes(chart.toStdString(), test_support::ChartEmf());
  dialogs.openAnswer = chart;
  QTest::mouseClick(form.OpenButton(), Qt::LeftButton);
  // Any messages are joined into the failure text.
  ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
  TPxBitmap& shown = view.GetPxBitmap();
  ASSERT_EQ(shown.Width(), 378);
  ASSERT_EQ(shown.Height(), 227);
  ASSERT_TRUE(shown.HasAlphaChannel());
  // Pixel (3, 3) lies on the blank background.
  EXPECT_EQ(shown.AlphaChannelIfAny()->ScanLine(3)[3], 0) << "the blank background comes in transparent";

  // The centres of the green and the red bar (logical 300, 330 and 180, 390
  // of the chart's 1000 x 600 window).
  const int greenX = 113, greenY = 125, redX = 68, redY = 147;
  EXPECT_EQ(shown.GetPixelRGB(greenX, greenY), MakeTRGB(40, 160, 40));
  // The move comes before the click, as in the main window tests, so the colour under the pointer
  // is shown before it is applied.
  QTest::mouseMove(view.viewport(), ScreenOf(view, greenX, greenY));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, ScreenOf(view, greenX, greenY));
  EXPECT_EQ(shown.AlphaChannelIfAny()->ScanLine(greenY)[greenX], 0);

  const QString saved = files.path() + "/chart.png";
  dialogs.saveAnswer = saved;
  QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
  ASSERT_TRUE(QFile::exists(saved)) << "the PNG was not written";

  TPxBitmap back;
  // The saved file is read back with the core reader, apart from the window.
  TImageIO io(&back);
  io.LoadFromFile(saved.toStdString());
  ASSERT_FALSE(io.fAborting) << io.Failure().Message;
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.Alpha(greenX, greenY), 0) << "the clicked colour";
  EXPECT_EQ(back.Alpha(3, 3), 0) << "the blank background";
  EXPECT_EQ(back.Alpha(redX, redY), 255) << "another colour";
  EXPECT_EQ(back.GetPixelRGB(redX, redY), MakeTRGB(200, 40, 40));
}

}  // namespace
}  // namespace glassmere::testing_app
