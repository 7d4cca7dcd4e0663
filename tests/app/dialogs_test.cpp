// The open and save dialogs' filters, the save command's name completion,
// its "Advanced" pages and the restoring of the parameters on cancel.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "app/main_window.h"
#include "app/options_dialogs.h"
#include "app_test_support.h"
#include "io/format_table.h"

namespace glassmere::testing_app {
namespace {

// Entry 0 is the combined list and entry 1 the catch-all. From index 2 on, each entry is a single
// format, which is why the pattern check below starts at 2. The size assertion stops the test
// before any index past the end is read.
TEST(FileFiltersTest, OpenAndSaveListsInOrder) {
  const auto& open = OpenFilters();
  ASSERT_EQ(open.size(), 15u);
  EXPECT_STREQ(open[0].Text, "Common Graphic Files");
  EXPECT_STREQ(open[0].Pattern, "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.tga;*.wbmp;*.jp2;*.psd");
  EXPECT_STREQ(open[1].Text, "All Files (*.*)");
  EXPECT_STREQ(open[2].Text, "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)");
  EXPECT_STREQ(open[11].Text, "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)");
  EXPECT_STREQ(open[14].Text, "Photoshop PSD (*.psd)");
  // Every single-format entry carries its own pattern list in its text.
  for (size_t i = 2; i < open.size(); ++i) {
    // Each text must end with its own pattern in parentheses, so a pattern changed without its
    // label, or a label without its pattern, fails here and names the entry.
    EXPECT_TRUE(QString::fromLatin1(open[i].Text).endsWith("(" + QString::fromLatin1(open[i].Pattern) + ")"))
        << open[i].Text;
  }
  // QtNameFilter turns the semicolon list into Qt's space-separated form. Entry 0 has no list in
  // its text, so one is appended. Entry 4 already carries its list, so the parenthesised part is
  // rewritten, not added a second time.
  EXPECT_EQ(QtNameFilter(open[0]),
            "Common Graphic Files (*.tif *.gif *.jpg *.pcx *.bmp *.ico *.cur *.png *.wmf *.tga *.wbmp *.jp2 *.psd)");
  EXPECT_EQ(QtNameFilter(open[4]), "JPEG Bitmap (*.jpg *.jpeg *.jpe *.jif)");

  const auto& save = SaveFilters();
  ASSERT_EQ(save.size(), 3u);
  EXPECT_STREQ(save[0].Text, "Portable Network Graphics (*.png)");
  EXPECT_STREQ(save[1].Text, "CompuServe Bitmap (*.gif)");
  EXPECT_STREQ(save[2].Text, "Photoshop PSD (*.psd)");
  // The save filter index maps to a file type, so these must follow SaveFilters' order. The save
  // tests below rely on index 1 being GIF.
  EXPECT_EQ(SaveFilterFileType(0), ftPNG);
  EXPECT_EQ(SaveFilterFileType(1), ftGIF);
  EXPECT_EQ(SaveFilterFileType(2), ftPSD);
}

TEST(FileFiltersTest, SaveNameGetsTheChosenFiltersExtensionOnlyWhenItHasNone) {
  struct Case {
    const char* typed;
    int filter;
    const char* result;
  };
  // An extension is added only when the last path component has none. A different one (.bmp under
  // GIF) or one in another case (.PNG under PSD) is kept, and a dot in a folder name does not
  // count. A name ending in a bare dot becomes out.png, not out..png.
  const Case cases[] = {
      {"/tmp/out", 0, "/tmp/out.png"},       {"/tmp/out", 1, "/tmp/out.gif"},
      {"/tmp/out", 2, "/tmp/out.psd"},       {"/tmp/out.bmp", 1, "/tmp/out.bmp"},
      {"/tmp/out.PNG", 2, "/tmp/out.PNG"},   {"/tmp/my.dir/out", 1, "/tmp/my.dir/out.gif"},
      {"/tmp/out.", 0, "/tmp/out.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithFilterExtension(QString::fromLatin1(c.typed), c.filter), QString::fromLatin1(c.result)) << c.typed;
  }
}

TEST(OptionsDialogsTest, PNGPageShowsTheRecordAndWritesItOnlyWhenAccepted) {
  App();
  TIOParamsVals params;
  params.fPNG_Interlaced = false;
  params.fPNG_Compression = 5;
  params.fBitsPerSample = 8;
  params.fSamplesPerPixel = 3;
  params.fPNG_Background = MakeTRGB(1, 2, 3);
  {
    // The page reads the record when it is built. Every control is then edited before reject, so a
    // write-back on each change instead of on accept would show in the checks after this block.
    TPNGOptionsDialog page(params);
    EXPECT_FALSE(page.Interlaced()->isChecked());
    EXPECT_EQ(page.Compression()->value(), 5);
    // With 8 bits and 3 samples per pixel in the record, the colour mode combo selects the entry
    // whose data is 803.
    EXPECT_EQ(page.ColourMode()->currentData().toInt(), 803);
    EXPECT_EQ(page.BackgroundColour()->Colour(), MakeTRGB(1, 2, 3));
    page.Interlaced()->setChecked(true);
    page.Compression()->setValue(9);
    page.Filter()->setCurrentIndex(page.Filter()->findData(int(ioPNG_FILTER_PAETH)));
    page.ColourMode()->setCurrentIndex(page.ColourMode()->findData(801));
    page.BackgroundColour()->SetColour(MakeTRGB(200, 100, 50));
    // Rejecting discards all five edits: the record still holds false and 5 afterwards.
    page.reject();
  }
  EXPECT_FALSE(params.fPNG_Interlaced);
  EXPECT_EQ(params.fPNG_Compression, 5);
  {
    TPNGOptionsDialog page(params);
    page.Interlaced()->setChecked(true);
    page.Compression()->setValue(9);
    page.Filter()->setCurrentIndex(page.Filter()->findData(int(ioPNG_FILTER_PAETH)));
    // Data 101 gives one bit and one sample per pixel, as the checks after accept show.
    page.ColourMode()->setCurrentIndex(page.ColourMode()->findData(101));
    page.BackgroundColour()->SetColour(MakeTRGB(200, 100, 50));
    // Accepting is what copies the controls into the record. The scope ends the page before the
    // record is read.
    page.accept();
  }
  EXPECT_TRUE(params.fPNG_Interlaced);
  EXPECT_EQ(params.fPNG_Compression, 9);
  EXPECT_EQ(params.fPNG_Filter, ioPNG_FILTER_PAETH);
  EXPECT_EQ(params.fBitsPerSample, 1);
  EXPECT_EQ(params.fSamplesPerPixel, 1);
  EXPECT_EQ(params.fPNG_Background, MakeTRGB(200, 100, 50));

  // A mode the page does not list (as a load left it) is kept as it is.
  params.fBitsPerSample = 16;
  params.fSamplesPerPixel = 4;
  TPNGOptionsDialog page(params);
  // Accepting untouched still runs the write-back, so this checks that the 16-bit, 4-sample mode
  // survives it.
  page.accept();
  EXPECT_EQ(params.fBitsPerSample, 16);
  EXPECT_EQ(params.fSamplesPerPixel, 4);
}

TEST(OptionsDialogsTest, GIFPageEditsInterlaceColoursBitsAndVersion) {
  App();
  TIOParamsVals params;
  params.fGIF_Version = "GIF87a";
  params.fBitsPerSample = 4;
  TGIFOptionsDialog page(params);
  EXPECT_EQ(page.Version()->currentText(), QStringLiteral("GIF87a"));
  EXPECT_EQ(page.BitsPerPixel()->value(), 4);
  // The transparent colour picker follows the Transparent check box: disabled while unchecked,
  // enabled once it is checked below.
  EXPECT_FALSE(page.TransparentColour()->isEnabled());
  page.Interlaced()->setChecked(true);
  page.Transparent()->setChecked(true);
  EXPECT_TRUE(page.TransparentColour()->isEnabled());
  page.TransparentColour()->SetColour(MakeTRGB(9, 8, 7));
  page.BackgroundColour()->SetColour(MakeTRGB(1, 1, 1));
  page.BitsPerPixel()->setValue(8);
  // Version is chosen by its text, so the combo must list GIF89a; accept copies that text into
  // fGIF_Version.
  page.Version()->setCurrentText(QStringLiteral("GIF89a"));
  page.accept();
  EXPECT_TRUE(params.fGIF_Interlaced);
  EXPECT_TRUE(params.fGIF_FlagTranspColor);
  EXPECT_EQ(params.fGIF_TranspColor, MakeTRGB(9, 8, 7));
  EXPECT_EQ(params.fGIF_Background, MakeTRGB(1, 1, 1));
  EXPECT_EQ(params.fBitsPerSample, 8);
  EXPECT_EQ(params.fGIF_Version, "GIF89a");
}

constexpr int kEditedCompression = 9;

// Each test starts with the window showing a 12x8 image, red on the left half and blue on the
// right, opened through the dialogs' open answer.
class SaveCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>(&dialogs);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TPxBitmap image;
    FillImage(image, 12, 8, [](int x, int) { return x < 6 ? MakeTRGB(255, 0, 0) : MakeTRGB(0, 0, 255); });
    // An empty path means no format can be written and read back. SetUp then returns without
    // opening, and each test's first assertion on opened fails.
    opened = WriteReadableImage(image, files.path(), QStringLiteral("source"));
    if (opened.isEmpty()) return;
    dialogs.openAnswer = opened;
    QTest::mouseClick(form->OpenButton(), Qt::LeftButton);
  }
  // Reads the parameter record held by the view's IO component, which the Advanced page edits and
  // the save restores on cancel.
  TIOParamsVals& Params() { return form->ImageView1()->IO().Params(); }

  // Members are destroyed in reverse order, so form goes before the dialogs object it was built
  // with and before the temporary folders.
  TTempDataHome dataHome;
  QTemporaryDir files;
  TFakeDialogs dialogs;
  std::unique_ptr<TForm1> form;
  QString opened;
};

TEST_F(SaveCommandTest, AdvancedOptionsAreRestoredWhenTheDialogIsCancelled) {
  ASSERT_FALSE(opened.isEmpty());
  const int compression = Params().fPNG_Compression;
  const bool interlaced = Params().fPNG_Interlaced;
  const int bits = Params().fBitsPerSample;
  // The callback edits three fields as a user would on the Advanced page, returns true for
  // accepted, and checks it was asked for PNG.
  dialogs.editOptions = [](int type, TIOParamsVals& p) {
    EXPECT_EQ(type, ftPNG);
    p.fPNG_Compression = kEditedCompression;
    p.fPNG_Interlaced = !p.fPNG_Interlaced;
    p.fBitsPerSample = 1;
    return true;
  };
  // While the save dialog is open, dialogs presses Advanced for filter 0, which is PNG, so
  // editOptions runs once with type ftPNG.
  dialogs.whileSaving = [](const std::function<void(int)>& advanced) { advanced(0); };
  // An empty save answer acts as cancelling the save dialog.
  dialogs.saveAnswer.clear();
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  // Exactly one options call, for PNG, and every edited field is back to its value from before the
  // dialog.
  EXPECT_EQ(dialogs.optionTypes, std::vector<int>{ftPNG});
  EXPECT_EQ(Params().fPNG_Compression, compression);
  EXPECT_EQ(Params().fPNG_Interlaced, interlaced);
  EXPECT_EQ(Params().fBitsPerSample, bits);
  // The folder still holds only the source image.
  EXPECT_EQ(QDir(files.path()).entryList(QDir::Files).size(), 1) << "nothing written";
  EXPECT_EQ(form->focusWidget(), form->ImageView1());

  // Accepted, the edited options stay for the writer.
  dialogs.saveAnswer = files.path() + "/kept.png";
  // whileSaving is still set, so this save also presses Advanced and edits the record before
  // kept.png is written.
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  EXPECT_EQ(Params().fPNG_Compression, kEditedCompression);
  EXPECT_EQ(Params().fBitsPerSample, 1);
}

TEST_F(SaveCommandTest, ANameWithoutExtensionGetsTheChosenFiltersAndATypedOneIsKept) {
  ASSERT_FALSE(opened.isEmpty());
  dialogs.saveFilterAnswer = 1;  // GIF
  dialogs.saveAnswer = files.path() + "/typed";
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  // The first save offers filter 0. Afterwards the window remembers index 1 and offers it to the
  // next dialog.
  EXPECT_EQ(dialogs.saveFilterOffered, 0);
  EXPECT_EQ(form->SaveFilterIndex(), 1) << "the chosen filter is offered next time";
  // The extensionless name is written as typed.gif, and its GIF8 signature is checked, not just
  // the name.
  EXPECT_FALSE(QFile::exists(files.path() + "/typed"));
  QFile gif(files.path() + "/typed.gif");
  ASSERT_TRUE(gif.exists()) << "typed.gif was not written";
  ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
  EXPECT_TRUE(gif.read(6).startsWith("GIF8"));

  // Filter 1 is still chosen, yet the typed .bmp wins: the file is a BMP starting with BM, and no
  // typed.bmp.gif appears.
  dialogs.saveAnswer = files.path() + "/typed.bmp";
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  QFile bmp(files.path() + "/typed.bmp");
  EXPECT_FALSE(QFile::exists(files.path() + "/typed.bmp.gif"));
  ASSERT_TRUE(bmp.exists()) << "typed.bmp was not written";
  ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
  EXPECT_EQ(bmp.read(2), QByteArray("BM"));
}

TEST_F(SaveCommandTest, AFileThatCannotBeCreatedIsReported) {
  ASSERT_FALSE(opened.isEmpty());
  dialogs.saveAnswer = files.path() + "/no/such/folder/out.png";
  QTest::mouseClick(form->SaveButton(), Qt::LeftButton);
  // A path under folders that do not exist gives exactly one message, starting with the create
  // error text.
  ASSERT_EQ(dialogs.messages.size(), 1);
  EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("Cannot create file \""))) << dialogs.messages[0].toStdString();
}

}  // namespace
}  // namespace glassmere::testing_app

namespace glassmere::testing_app {
namespace {

// The real dialogs, answered from inside their own modal loop.
class QtDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  // Fails any test whose armed answer never ran, so a file dialog that never opened cannot pass
  // unnoticed.
  void TearDown() override { EXPECT_TRUE(watcher_.Done()) << "no file dialog appeared"; }
  // Runs `answer` on the next file dialog as soon as it is shown: no waiting
  // for a fixed time, and no answer when none appears.
  void WhenDialogShows(const std::function<void(QFileDialog&)>& answer) { watcher_.Arm(answer); }
  QTemporaryDir files;
  TQtDialogs dialogs;

 private:
  TModalWatcher<QFileDialog> watcher_;
};

TEST_F(QtDialogsTest, OpenDialogListsTheFiltersAndPreviewsTheSelectedFile) {
  TPxBitmap image;
  FillImage(image, 30, 20, [](int x, int) { return x < 15 ? MakeTRGB(0, 200, 0) : MakeTRGB(0, 0, 0); });
  const QString path = WriteReadableImage(image, files.path(), QStringLiteral("look"));
  ASSERT_FALSE(path.isEmpty());
  QStringList shownFilters;
  QString info;
  bool picture = false;
  WhenDialogShows([&](QFileDialog& dialog) {
    shownFilters = dialog.nameFilters();
    // The preview labels are found as child widgets, which needs Qt's own dialog rather than the
    // platform's native one.
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    dialog.setDirectory(files.path());
    dialog.selectFile(path);
    // Emitting currentChanged directly drives the preview for path, without depending on the file
    // view's own selection signal.
    emit dialog.currentChanged(path);
    auto* pictureLabel = dialog.findChild<QLabel*>(QStringLiteral("PreviewPicture"));
    picture = pictureLabel != nullptr && !pictureLabel->pixmap().isNull();
    if (auto* infoLabel = dialog.findChild<QLabel*>(QStringLiteral("PreviewInfo"))) info = infoLabel->text();
    static_cast<QDialog&>(dialog).accept();  // as the Open/Save button does
  });
  // Blocks in the dialog's modal loop until the armed answer accepts. Canonical paths let
  // differing spellings of the same file compare equal.
  const QString chosen = dialogs.AskOpenFileName(nullptr);
  EXPECT_EQ(QFileInfo(chosen).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
  ASSERT_EQ(shownFilters.size(), 15);
  EXPECT_TRUE(shownFilters[0].startsWith("Common Graphic Files ("));
  EXPECT_EQ(shownFilters[14], "Photoshop PSD (*.psd)");
  EXPECT_TRUE(picture) << "the preview shows the decoded file";
  // The info label gives width x height of the decoded 30 by 20 image.
  EXPECT_EQ(info, "30 x 20");
}

TEST_F(QtDialogsTest, SaveDialogCompletesTheNameAndOffersAdvancedForPNGAndGIF) {
  std::vector<int> advancedFor;
  bool advancedEnabledForPSD = true;
  WhenDialogShows([&](QFileDialog& dialog) {
    EXPECT_EQ(dialog.nameFilters(), (QStringList{"Portable Network Graphics (*.png)", "CompuServe Bitmap (*.gif)",
                                                 "Photoshop PSD (*.psd)"}));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    auto* advanced = dialog.findChild<QPushButton*>(QStringLiteral("AdvancedButton"));
    if (advanced == nullptr) {
      ADD_FAILURE() << "no Advanced... button";
      dialog.reject();
      return;
    }
    EXPECT_EQ(advanced->text(), "Advanced...");
    // PSD is selected first to record whether Advanced is enabled for it. GIF is selected before
    // the click, so the callback receives index 1.
    dialog.selectNameFilter(dialog.nameFilters()[2]);
    advancedEnabledForPSD = advanced->isEnabled();
    dialog.selectNameFilter(dialog.nameFilters()[1]);
    advanced->click();
    dialog.setDirectory(files.path());
    // The name is given without an extension; the GIF filter makes the result plain.gif.
    dialog.selectFile(files.path() + "/plain");
    static_cast<QDialog&>(dialog).accept();  // as the Open/Save button does
  });
  // filter goes both ways: it gives the filter offered and receives the one chosen.
  int filter = 0;
  const QString chosen =
      dialogs.AskSaveFileName(nullptr, filter, [&](int index) { advancedFor.push_back(index); });
  EXPECT_FALSE(advancedEnabledForPSD);
  EXPECT_EQ(advancedFor, std::vector<int>{1});
  EXPECT_EQ(filter, 1);
  EXPECT_EQ(QFileInfo(chosen).fileName(), "plain.gif");
}

// An extension whose format is known but has no writer: TIFF or JPEG 2000
// while they have none, otherwise a format that will never have one.
QString ExtensionWithoutWriter() {
  // Tries each extension in turn and returns the first whose record exists but cannot write,
  // without its leading dot. An empty result stops the test below at its assertion.
  for (const char* ext : {".tif", ".jp2", ".dcm"}) {
    const TFormatRecord* record = FindSaveRecord(ext);
    if (record != nullptr && !record->CanWrite()) return QString::fromLatin1(ext + 1);
  }
  return {};
}

// A save that writes nothing tells the user, through the real save dialog
// and the real message box: a format without a writer, and a folder where no
// file can be created.
TEST_F(QtDialogsTest, ASaveThatWritesNothingTellsTheUser) {
  const QString noWriter = ExtensionWithoutWriter();
  ASSERT_FALSE(noWriter.isEmpty());
  struct Case {
    QString target;
    const char* says;
  };
  // On Linux a regular file cannot be created under /proc, so the second target fails at creation.
  const Case cases[] = {
      {files.path() + QStringLiteral("/out.") + noWriter, "has no writer"},
      {QStringLiteral("/proc/glassmere-out.png"), "Cannot create file"},
  };
  TPxBitmap image;
  FillImage(image, 9, 7, [](int x, int) { return x < 4 ? MakeTRGB(255, 0, 0) : MakeTRGB(0, 0, 255); });
  const QString source = WriteReadableImage(image, files.path(), QStringLiteral("source"));
  ASSERT_FALSE(source.isEmpty());
  // The form is built on the real dialogs, so every save goes through Qt's save dialog and every
  // failure through a real message box.
  TForm1 form(&dialogs);
  form.show();
  form.OpenFile(source);
  for (const Case& c : cases) {
    const QString& target = c.target;
    SCOPED_TRACE(target.toStdString());
    // target is captured by reference: the answer runs inside the mouse click below, while target
    // still exists.
    WhenDialogShows([&](QFileDialog& dialog) {
      dialog.setDirectory(QFileInfo(target).path());
      dialog.selectFile(target);
      static_cast<QDialog&>(dialog).accept();  // as the Save button does
    });
    QString shown;
    // A second watcher is armed before the click, because both modal loops run inside it.
    TModalWatcher<QMessageBox> box;
    box.Arm([&](QMessageBox& message) {
      shown = message.text();
      message.accept();
    });
    QTest::mouseClick(form.SaveButton(), Qt::LeftButton);
    EXPECT_TRUE(box.Done()) << "no message box appeared";
    EXPECT_TRUE(shown.contains(QFileInfo(target).fileName())) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromLatin1(c.says))) << shown.toStdString();
    // Neither target is left as a file.
    EXPECT_FALSE(QFileInfo(target).isFile()) << "a file was written";
  }
  EXPECT_EQ(QDir(files.path()).entryList(QDir::Files), QStringList{QStringLiteral("source.png")})
      << "no file, not even a partial one, was left";
}

}  // namespace
}  // namespace glassmere::testing_app
