// The dialogs the main window opens, behind one interface so that the window
// can be driven without a real modal dialog (tests install a fake).
#pragma once

#include <QString>
#include <functional>
#include <vector>

class QDialog;
class QWidget;

namespace glassmere {

class TImageIO;
class TIOParamsVals;

// One entry of a file dialog's filter: the text shown and its patterns
// (separated by ';').
struct TFileFilter {
  const char* Text;
  const char* Pattern;
};

// The open dialog's filter list, in order ("Common Graphic Files" first).
const std::vector<TFileFilter>& OpenFilters();
// The save dialog's filter list: PNG, GIF, PSD.
const std::vector<TFileFilter>& SaveFilters();
// The filter as QFileDialog takes it: "Text (p1 p2 ...)"; a text that already
// ends with its pattern list in parentheses has its ';' turned into spaces.
QString QtNameFilter(const TFileFilter& filter);
// The first extension of a filter's pattern list (".png" for "*.png").
QString FirstExtension(const TFileFilter& filter);
// A name typed without an extension gets the first extension of the save
// filter `filterIndex`; a name with an extension is returned unchanged.
QString WithFilterExtension(const QString& fileName, int filterIndex);
// The file type (ftPNG, ftGIF, ftPSD) of a save filter; ftUnknown outside.
int SaveFilterFileType(int filterIndex);

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // The open dialog with its preview. Empty when the user cancelled.
  virtual QString AskOpenFileName(QWidget* parent) = 0;
  // The save dialog over SaveFilters(). filterIndex carries the filter chosen
  // in and out. `advanced` is called with the chosen filter when the user
  // presses "Advanced...". Returns the name as the dialog gives it (already
  // completed by the dialog or not); empty when the user cancelled.
  virtual QString AskSaveFileName(QWidget* parent, int& filterIndex,
                                  const std::function<void(int filterIndex)>& advanced) = 0;
  // The options page of a format (ftPNG, ftGIF) editing `params`; true when
  // the user accepted. A format without a page returns false.
  virtual bool EditFormatOptions(QWidget* parent, int fileType, TIOParamsVals& params) = 0;
  // The application's error box.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // The print preview (with printing) of the component's buffer.
  virtual void ShowPrintPreview(QWidget* parent, TImageIO& io) = 0;
  // Shows a dialog modally (the About box).
  virtual void ShowModal(QDialog& dialog) = 0;
};

// The real dialogs: non-native QFileDialogs, QMessageBox, QPrintPreviewDialog.
class TQtDialogs : public TDialogs {
 public:
  QString AskOpenFileName(QWidget* parent) override;
  QString AskSaveFileName(QWidget* parent, int& filterIndex,
                          const std::function<void(int filterIndex)>& advanced) override;
  bool EditFormatOptions(QWidget* parent, int fileType, TIOParamsVals& params) override;
  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowPrintPreview(QWidget* parent, TImageIO& io) override;
  void ShowModal(QDialog& dialog) override;
};

// The save command's dialog around TDialogs::AskSaveFileName: the I/O
// parameters are backed up before it opens and restored when it is
// cancelled; "Advanced..." opens the chosen format's options page on them; the
// returned name carries the chosen filter's extension when none was typed.
// Empty when cancelled.
QString ExecuteSaveDialog(TDialogs& dialogs, QWidget* parent, TIOParamsVals& params, int& filterIndex);

}  // namespace glassmere
