/*
 * Builds the open and save filter lists from the format records and runs the application's Qt
 * file, options, message and print-preview dialogs. Each filter list is made once and kept in
 * function statics, so the C string pointers inside every TFileFilter stay valid for the process.
 * The save list follows the order of SaveDialogFormats, which lets a filter index map back to a
 * file type. ExecuteSaveDialog links the save dialog to the per-format options pages and restores
 * the parameters on cancel.
 */
#include "app/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>

#include "app/image_view.h"
#include "app/options_dialogs.h"
#include "image/io_params.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

namespace {

// "*.tif;*.tiff" from the record's "TIF;TIFF".
std::string PatternOf(const TFormatRecord& format) {
  // Example: "TIF;TIFF" gives cut 3 and "*.tif"; dropping 4 characters leaves "TIFF", whose cut is
  // npos, so ";*.tiff" is appended and the loop stops.
  std::string pattern;
  std::string_view list = format.Extensions;
  while (!list.empty()) {
    const size_t cut = list.find(';');
    if (!pattern.empty()) pattern += ';';
    pattern += "*.";
    for (char c : list.substr(0, cut)) pattern += char(std::tolower(static_cast<unsigned char>(c)));
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
  return pattern;
}

// A filter list over texts kept for the life of the process.
struct TFilterList {
  // The strings are pushed in pairs and each filter points into them. The filters are built only
  // in Finish, after the last push_back, because growing this vector can move short strings and
  // leave earlier c_str() pointers dangling.
  std::vector<std::string> texts;  // text, pattern, text, pattern, ...
  std::vector<TFileFilter> filters;

  void Add(std::string text, std::string pattern) {
    texts.push_back(std::move(text));
    texts.push_back(std::move(pattern));
  }
  void AddFormat(const TFormatRecord& format) {
    const std::string pattern = PatternOf(format);
    Add(std::string(format.Description) + " (" + pattern + ")", pattern);
  }
  // Meant to be called once, after the last Add; a second call would append every filter again.
  // Each static below calls it exactly once.
  const std::vector<TFileFilter>& Finish() {
    for (size_t i = 0; i < texts.size(); i += 2) filters.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    return filters;
  }
};

// The formats of the save dialog, in its order.
std::vector<const TFormatRecord*> SaveDialogFormats() {
  std::vector<const TFormatRecord*> formats;
  for (const TFormatRecord* format : FormatRecords()) {
    // A position of zero or less keeps a format out of the save dialog, and stable_sort keeps
    // registration order among equal positions.
    if (format->SaveDialogPosition > 0) formats.push_back(format);
  }
  std::stable_sort(formats.begin(), formats.end(), [](const TFormatRecord* a, const TFormatRecord* b) {
    return a->SaveDialogPosition < b->SaveDialogPosition;
  });
  return formats;
}

}  // namespace

// "Common Graphic Files" lists the first extension of every format the open
// dialog offers; each format follows with all of its extensions.
const std::vector<TFileFilter>& OpenFilters() {
  static TFilterList list = [] {
    TFilterList l;
    std::string common;
    for (const TFormatRecord* format : FormatRecords()) {
      if (!format->InOpenDialog) continue;
      const std::string pattern = PatternOf(*format);
      if (!common.empty()) common += ';';
      // With a single extension, find returns npos and substr takes the whole pattern.
      common += pattern.substr(0, pattern.find(';'));
    }
    // The two fixed entries come first, so in the open list the per-format filters start at index
    // 2.
    l.Add("Common Graphic Files", common);
    l.Add("All Files (*.*)", "*.*");
    for (const TFormatRecord* format : FormatRecords()) {
      if (format->InOpenDialog) l.AddFormat(*format);
    }
    return l;
  }();
  static const std::vector<TFileFilter>& filters = list.Finish();
  return filters;
}

const std::vector<TFileFilter>& SaveFilters() {
  // There are no fixed entries here, so save filter i is exactly the i-th format of
  // SaveDialogFormats, which SaveFilterFileType relies on.
  static TFilterList list = [] {
    TFilterList l;
    for (const TFormatRecord* format : SaveDialogFormats()) l.AddFormat(*format);
    return l;
  }();
  static const std::vector<TFileFilter>& filters = list.Finish();
  return filters;
}

QString QtNameFilter(const TFileFilter& filter) {
  QString text = QString::fromLatin1(filter.Text);
  QString patterns = QString::fromLatin1(filter.Pattern);
  // "*.*" means every file on the system the lists come from.
  if (patterns == QLatin1String("*.*")) patterns = QStringLiteral("*");
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  const int paren = text.lastIndexOf(QLatin1String(" ("));
  if (paren >= 0 && text.endsWith(QLatin1Char(')'))) text.truncate(paren);
  return text + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

// Keeps the dot: "*.tif;*.tiff" gives ".tif", while "*.*" gives ".*".
QString FirstExtension(const TFileFilter& filter) {
  QString first = QString::fromLatin1(filter.Pattern).section(QLatin1Char(';'), 0, 0);
  if (first.startsWith(QLatin1Char('*'))) first.remove(0, 1);
  return first;
}

QString WithFilterExtension(const QString& fileName, int filterIndex) {
  // A name that already has any suffix is returned unchanged, even when that suffix belongs to
  // another format.
  if (fileName.isEmpty() || filterIndex < 0 || filterIndex >= int(SaveFilters().size())) return fileName;
  if (!QFileInfo(fileName).suffix().isEmpty()) return fileName;
  QString name = fileName;
  // The dot is dropped so that "photo." becomes "photo.png" and not "photo..png".
  if (name.endsWith(QLatin1Char('.'))) name.chop(1);
  return name + FirstExtension(SaveFilters()[size_t(filterIndex)]);
}

int SaveFilterFileType(int filterIndex) {
  // Built in the same order as SaveFilters, so index i names the format of save filter i; an index
  // of -1 or past the end gives ftUnknown.
  static const std::vector<const TFormatRecord*> formats = SaveDialogFormats();
  return filterIndex >= 0 && filterIndex < int(formats.size()) ? formats[size_t(filterIndex)]->Id : ftUnknown;
}

QString ExecuteSaveDialog(TDialogs& dialogs, QWidget* parent, TIOParamsVals& params, int& filterIndex) {
  // The options pages edit params in place while the dialog is open, so a copy is taken first and
  // put back on cancel; an accepted save keeps the edits.
  TIOParamsVals backup;
  backup.Assign(params);
  const QString chosen = dialogs.AskSaveFileName(parent, filterIndex, [&](int index) {
    dialogs.EditFormatOptions(parent, SaveFilterFileType(index), params);
  });
  if (chosen.isEmpty()) {
    params.Assign(backup);
    return {};
  }
  return WithFilterExtension(chosen, filterIndex);
}

// --- the real dialogs --------------------------------------------------------------

namespace {

// The open dialog's preview: the selected file decoded by the core's readers.
class TPreviewPane : public QWidget {
 public:
  explicit TPreviewPane(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    setObjectName(QStringLiteral("Preview"));
    fPicture = new QLabel(this);
    fPicture->setObjectName(QStringLiteral("PreviewPicture"));
    fPicture->setFixedSize(180, 180);
    fPicture->setAlignment(Qt::AlignCenter);
    fPicture->setFrameShape(QFrame::StyledPanel);
    fInfo = new QLabel(this);
    fInfo->setObjectName(QStringLiteral("PreviewInfo"));
    fInfo->setAlignment(Qt::AlignCenter);
    layout->addWidget(fPicture);
    layout->addWidget(fInfo);
    layout->addStretch();
  }

  // Clearing first means a folder, a missing file or a failed decode shows an empty pane, not the
  // previous file's picture. Each selection decodes the whole file on the calling thread.
  void Show(const QString& path) {
    fPicture->clear();
    fInfo->clear();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    TPxBitmap bitmap;
    TImageIO io(&bitmap);
    try {
      io.LoadFromFile(path.toStdString());
    } catch (const std::exception&) {
      return;  // the preview stays empty; opening the file reports the error
    }
    if (bitmap.IsEmpty()) return;
    const QImage image = ToQImage(bitmap, true);
    fPicture->setPixmap(QPixmap::fromImage(
        image.scaled(fPicture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // The picture is scaled to fit the 180 x 180 box, but the text gives the image's full size.
    fInfo->setText(QStringLiteral("%1 x %2").arg(bitmap.Width()).arg(bitmap.Height()));
  }

 private:
  QLabel* fPicture;
  QLabel* fInfo;
};

QStringList NameFilters(const std::vector<TFileFilter>& filters) {
  QStringList out;
  for (const TFileFilter& f : filters) out << QtNameFilter(f);
  return out;
}

// Adds a widget below (row -1) or beside the non-native dialog's own layout.
void AddToDialog(QFileDialog& dialog, QWidget* widget, bool beside) {
  // If the dialog's layout is not a grid, nothing is added. Beside puts the widget in a new column
  // spanning all rows; below puts it in a new row spanning all columns.
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr) return;
  if (beside) {
    grid->addWidget(widget, 0, grid->columnCount(), grid->rowCount(), 1);
  } else {
    grid->addWidget(widget, grid->rowCount(), 0, 1, grid->columnCount());
  }
}

// Names a file's type from its extension alone. The default provider asks the
// MIME database, which reads a file's first bytes when the extension says
// nothing; on special files such as /proc/kmsg that read never returns and
// the dialog hangs.
class TExtensionIconProvider : public QFileIconProvider {
 public:
  QIcon icon(const QFileInfo& info) const override {
    // Every entry gets the generic folder or file icon, so no file is examined to choose one.
    return QFileIconProvider::icon(info.isDir() ? Folder : File);
  }
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("Folder");
    // MatchExtension limits the lookup to the file name, so the file's contents are never read.
    return fMimeTypes.mimeTypeForFile(info, QMimeDatabase::MatchExtension).comment();
  }

 private:
  QMimeDatabase fMimeTypes;
};

// The dialogs are Qt's own (not the platform's), so that the preview pane and
// the Advanced button can be added to their layout.
// `icons` must outlive the dialog.
void PrepareFileDialog(QFileDialog& dialog, TExtensionIconProvider& icons) {
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setIconProvider(&icons);
}

}  // namespace

QString TQtDialogs::AskOpenFileName(QWidget* parent) {
  // Declared before the dialog, so it is destroyed after it, as PrepareFileDialog requires.
  TExtensionIconProvider icons;
  QFileDialog dialog(parent, QStringLiteral("Open"));
  PrepareFileDialog(dialog, icons);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(OpenFilters()));
  dialog.setSizeGripEnabled(true);
  auto* preview = new TPreviewPane(&dialog);
  AddToDialog(dialog, preview, true);
  // The preview follows every change of the highlighted entry, not only the final choice.
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                   [preview](const QString& path) { preview->Show(path); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString TQtDialogs::AskSaveFileName(QWidget* parent, int& filterIndex,
                                    const std::function<void(int filterIndex)>& advanced) {
  TExtensionIconProvider icons;
  QFileDialog dialog(parent, QStringLiteral("Save"));
  PrepareFileDialog(dialog, icons);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setSizeGripEnabled(true);
  const QStringList filters = NameFilters(SaveFilters());
  dialog.setNameFilters(filters);
  // A stored index that no longer fits the list falls back to the first filter.
  if (filterIndex < 0 || filterIndex >= filters.size()) filterIndex = 0;
  dialog.selectNameFilter(filters[filterIndex]);

  auto* advancedButton = new QPushButton(QStringLiteral("Advanced..."), &dialog);
  advancedButton->setObjectName(QStringLiteral("AdvancedButton"));
  AddToDialog(dialog, advancedButton, false);
  // Keeps the default suffix and the Advanced button in step with the filter. An unknown filter
  // (index -1) uses filter 0's suffix, and ".png" becomes "png" because mid(1) drops the dot.
  // Advanced is enabled only for PNG and GIF, the two types EditFormatOptions has pages for.
  auto sync = [&](const QString& filter) {
    const int index = int(filters.indexOf(filter));
    // The dialog itself completes a bare name, so that its overwrite prompt
    // asks about the file that will really be written.
    dialog.setDefaultSuffix(FirstExtension(SaveFilters()[size_t(std::max(0, index))]).mid(1));
    advancedButton->setEnabled(SaveFilterFileType(index) == ftPNG || SaveFilterFileType(index) == ftGIF);
  };
  // Called once by hand, because the filter was selected before any signal was connected.
  sync(filters[filterIndex]);
  // filterSelected is sent only for a choice made with the mouse or keys; the
  // non-native dialog's filter box also reports a filter selected in code.
  if (auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
    QObject::connect(combo, &QComboBox::currentIndexChanged, &dialog,
                     [&] { sync(dialog.selectedNameFilter()); });
  } else {
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, sync);
  }
  QObject::connect(advancedButton, &QPushButton::clicked, &dialog, [&] {
    // If the filter text is not found, the callback receives -1, and SaveFilterFileType maps that
    // to ftUnknown.
    advanced(int(filters.indexOf(dialog.selectedNameFilter())));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // Written back only on accept; after a cancel the caller keeps its value, possibly reset to 0
  // above.
  filterIndex = std::max(0, int(filters.indexOf(dialog.selectedNameFilter())));
  return dialog.selectedFiles().first();
}

bool TQtDialogs::EditFormatOptions(QWidget* parent, int fileType, TIOParamsVals& params) {
  // The page edits params directly and is destroyed on return; any other type returns false
  // without showing a dialog.
  std::unique_ptr<QDialog> page;
  if (fileType == ftPNG) {
    page = std::make_unique<TPNGOptionsDialog>(params, parent);
  } else if (fileType == ftGIF) {
    page = std::make_unique<TGIFOptionsDialog>(params, parent);
  } else {
    return false;
  }
  return page->exec() == QDialog::Accepted;
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationName(), text);
}

void TQtDialogs::ShowPrintPreview(QWidget* parent, TImageIO& io) {
  const TPxBitmap* bitmap = io.Bitmap();
  // Nothing is shown without a bitmap, or for a bitmap at most 1 pixel wide and under 2 pixels
  // high.
  if (bitmap == nullptr || (bitmap->Width() <= 1 && bitmap->Height() < 2)) return;
  const QImage image = ToQImage(*bitmap, false);
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QStringLiteral("Glassmere"));
  QPrintPreviewDialog preview(&printer, parent);
  preview.setWindowTitle(QStringLiteral("Print Preview"));
  // Runs again on every preview refresh. It captures image and io by reference, which holds
  // because preview.exec() returns before either goes out of scope.
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&](QPrinter* target) {
    QPainter painter(target);
    const QRect page = painter.viewport();
    QSize size = image.size();
    // At the image's own resolution when it fits the page, else scaled down.
    const int dpiX = io.Params().fDpiX > 0 ? io.Params().fDpiX : 300;
    const int dpiY = io.Params().fDpiY > 0 ? io.Params().fDpiY : 300;
    // Example: a 600-pixel-wide image at 300 dpi on a 1200 dpi printer covers 2400 device pixels,
    // two inches; a missing dpi counts as 300.
    size = QSize(int(double(size.width()) * target->resolution() / dpiX),
                 int(double(size.height()) * target->resolution() / dpiY));
    if (size.width() > page.width() || size.height() > page.height()) {
      // Only shrinks, never enlarges: an image that fits keeps its physical size, and it is drawn
      // from the page's top-left corner.
      size.scale(page.size(), Qt::KeepAspectRatio);
    }
    painter.drawImage(QRect(page.topLeft(), size), image);
  });
  preview.exec();
}

// Blocks until the dialog is closed; its result is ignored.
void TQtDialogs::ShowModal(QDialog& dialog) { dialog.exec(); }

}  // namespace glassmere
