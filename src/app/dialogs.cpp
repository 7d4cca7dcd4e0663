#include "app/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <memory>

#include "app/image_view.h"
#include "app/options_dialogs.h"
#include "image/io_params.h"
#include "io/format_table.h"
#include "io/image_io.h"

namespace glassmere {

const std::vector<TFileFilter>& OpenFilters() {
  static const std::vector<TFileFilter> filters = {
      {"Common Graphic Files",
       "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*.tga;*.wbmp;*.jp2;*.psd"},
      {"All Files (*.*)", "*.*"},
      {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif"},
      {"CompuServe Bitmap (*.gif)", "*.gif"},
      {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg;*.jpeg;*.jpe;*.jif"},
      {"PaintBrush (*.pcx)", "*.pcx"},
      {"Windows Bitmap (*.bmp;*.dib;*.rle)", "*.bmp;*.dib;*.rle"},
      {"Windows Icon (*.ico)", "*.ico"},
      {"Windows Cursor (*.cur)", "*.cur"},
      {"Portable Network Graphics (*.png)", "*.png"},
      {"Windows Metafile (*.wmf)", "*.wmf"},
      {"Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)", "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix"},
      {"Wireless Bitmap (*.wbmp)", "*.wbmp"},
      {"JPEG2000 (*.jp2)", "*.jp2"},
      {"Photoshop PSD (*.psd)", "*.psd"},
  };
  return filters;
}

const std::vector<TFileFilter>& SaveFilters() {
  static const std::vector<TFileFilter> filters = {
      {"Portable Network Graphics (*.png)", "*.png"},
      {"CompuServe Bitmap (*.gif)", "*.gif"},
      {"Photoshop PSD (*.psd)", "*.psd"},
  };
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

QString FirstExtension(const TFileFilter& filter) {
  QString first = QString::fromLatin1(filter.Pattern).section(QLatin1Char(';'), 0, 0);
  if (first.startsWith(QLatin1Char('*'))) first.remove(0, 1);
  return first;
}

QString WithFilterExtension(const QString& fileName, int filterIndex) {
  if (fileName.isEmpty() || filterIndex < 0 || filterIndex >= int(SaveFilters().size())) return fileName;
  if (!QFileInfo(fileName).suffix().isEmpty()) return fileName;
  QString name = fileName;
  if (name.endsWith(QLatin1Char('.'))) name.chop(1);
  return name + FirstExtension(SaveFilters()[size_t(filterIndex)]);
}

int SaveFilterFileType(int filterIndex) {
  static constexpr int kTypes[] = {ftPNG, ftGIF, ftPSD};
  return filterIndex >= 0 && filterIndex < 3 ? kTypes[filterIndex] : ftUnknown;
}

QString ExecuteSaveDialog(TDialogs& dialogs, QWidget* parent, TIOParamsVals& params, int& filterIndex) {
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
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  if (grid == nullptr) return;
  if (beside) {
    grid->addWidget(widget, 0, grid->columnCount(), grid->rowCount(), 1);
  } else {
    grid->addWidget(widget, grid->rowCount(), 0, 1, grid->columnCount());
  }
}

}  // namespace

QString TQtDialogs::AskOpenFileName(QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Open"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(NameFilters(OpenFilters()));
  dialog.setSizeGripEnabled(true);
  auto* preview = new TPreviewPane(&dialog);
  AddToDialog(dialog, preview, true);
  QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                   [preview](const QString& path) { preview->Show(path); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString TQtDialogs::AskSaveFileName(QWidget* parent, int& filterIndex,
                                    const std::function<void(int filterIndex)>& advanced) {
  QFileDialog dialog(parent, QStringLiteral("Save"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setSizeGripEnabled(true);
  const QStringList filters = NameFilters(SaveFilters());
  dialog.setNameFilters(filters);
  if (filterIndex < 0 || filterIndex >= filters.size()) filterIndex = 0;
  dialog.selectNameFilter(filters[filterIndex]);

  auto* advancedButton = new QPushButton(QStringLiteral("Advanced..."), &dialog);
  advancedButton->setObjectName(QStringLiteral("AdvancedButton"));
  AddToDialog(dialog, advancedButton, false);
  auto sync = [&](const QString& filter) {
    const int index = int(filters.indexOf(filter));
    // The dialog itself completes a bare name, so that its overwrite prompt
    // asks about the file that will really be written.
    dialog.setDefaultSuffix(FirstExtension(SaveFilters()[size_t(std::max(0, index))]).mid(1));
    advancedButton->setEnabled(SaveFilterFileType(index) == ftPNG || SaveFilterFileType(index) == ftGIF);
  };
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
    advanced(int(filters.indexOf(dialog.selectedNameFilter())));
  });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  filterIndex = std::max(0, int(filters.indexOf(dialog.selectedNameFilter())));
  return dialog.selectedFiles().first();
}

bool TQtDialogs::EditFormatOptions(QWidget* parent, int fileType, TIOParamsVals& params) {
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
  if (bitmap == nullptr || (bitmap->Width() <= 1 && bitmap->Height() < 2)) return;
  const QImage image = ToQImage(*bitmap, false);
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(QStringLiteral("Glassmere"));
  QPrintPreviewDialog preview(&printer, parent);
  preview.setWindowTitle(QStringLiteral("Print Preview"));
  QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&](QPrinter* target) {
    QPainter painter(target);
    const QRect page = painter.viewport();
    QSize size = image.size();
    // At the image's own resolution when it fits the page, else scaled down.
    const int dpiX = io.Params().fDpiX > 0 ? io.Params().fDpiX : 300;
    const int dpiY = io.Params().fDpiY > 0 ? io.Params().fDpiY : 300;
    size = QSize(int(double(size.width()) * target->resolution() / dpiX),
                 int(double(size.height()) * target->resolution() / dpiY));
    if (size.width() > page.width() || size.height() > page.height()) {
      size.scale(page.size(), Qt::KeepAspectRatio);
    }
    painter.drawImage(QRect(page.topLeft(), size), image);
  });
  preview.exec();
}

void TQtDialogs::ShowModal(QDialog& dialog) { dialog.exec(); }

}  // namespace glassmere
