// Shared pieces of the desktop program's tests: the application object, a
// fake for the dialogs, and helpers that build images and find screen points.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

#include "app/dialogs.h"
#include "app/image_view.h"
#include "image/io_params.h"
#include "io/image_io.h"

namespace glassmere::testing_app {

// One QApplication for the whole test program.
QApplication& App();

// Every dialog answers from a script; every call is recorded.
class TFakeDialogs : public TDialogs {
 public:
  QString openAnswer;  // empty: the user cancels
  int openCalls = 0;

  QString saveAnswer;  // empty: the user cancels
  int saveFilterAnswer = 0;
  // Runs while the save dialog is "open" (e.g. presses Advanced...).
  std::function<void(const std::function<void(int)>& advanced)> whileSaving;
  int saveCalls = 0;
  int saveFilterOffered = -1;

  // The options page: edits the record like a user would, returns accepted.
  std::function<bool(int fileType, TIOParamsVals& params)> editOptions;
  std::vector<int> optionTypes;

  QStringList messages;
  int previewCalls = 0;
  TPxBitmap previewCopy;
  std::vector<QString> modalTitles;

  QString AskOpenFileName(QWidget*) override {
    ++openCalls;
    return openAnswer;
  }
  QString AskSaveFileName(QWidget*, int& filterIndex, const std::function<void(int)>& advanced) override {
    ++saveCalls;
    saveFilterOffered = filterIndex;
    filterIndex = saveFilterAnswer;
    if (whileSaving) whileSaving(advanced);
    return saveAnswer;
  }
  bool EditFormatOptions(QWidget*, int fileType, TIOParamsVals& params) override {
    optionTypes.push_back(fileType);
    return editOptions ? editOptions(fileType, params) : false;
  }
  void ShowMessage(QWidget*, const QString& text) override { messages << text; }
  void ShowPrintPreview(QWidget*, TImageIO& io) override {
    ++previewCalls;
    if (io.Bitmap() != nullptr) previewCopy.Assign(*io.Bitmap());
  }
  void ShowModal(QDialog& dialog) override { modalTitles.push_back(dialog.windowTitle()); }
};

// A px24RGB image whose pixel (x, y) has colour f(x, y).
void FillImage(TPxBitmap& bitmap, int width, int height, const std::function<TRGB(int, int)>& f);

// Writes `bitmap` to dir/name through the core's writers; false (with the
// reason in `why`) when no writer of that extension works yet.
bool WriteImage(const TPxBitmap& bitmap, const QString& path, std::string& why);

// The image written as dir/<stem>.png and checked to read back the same; a
// failure of either is a test failure (and the path is empty).
QString WriteReadableImage(const TPxBitmap& bitmap, const QString& dir, const QString& stem);

// A client point of the view that shows bitmap pixel (bx, by).
QPoint ScreenOf(const TImageView& view, int bx, int by);

// Answers the next dialog of type D shown anywhere in the application, from
// inside its modal loop: an application event filter sees it shown and the
// answer runs once the loop turns. Nothing is polled or waited for.
template <typename D>
class TModalWatcher : public QObject {
 public:
  ~TModalWatcher() override { qApp->removeEventFilter(this); }
  void Arm(std::function<void(D&)> answer) {
    answer_ = std::move(answer);
    armed_ = true;
    done_ = false;
    qApp->installEventFilter(this);
  }
  // True when no answer is pending: not armed, or the dialog was answered.
  bool Done() const { return !armed_ || done_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !answer_) return false;
    if (auto* dialog = qobject_cast<D*>(watched)) {
      qApp->removeEventFilter(this);
      QPointer<D> target(dialog);
      QTimer::singleShot(0, this, [this, target, answer = std::move(answer_)] {
        if (target == nullptr) return;
        done_ = true;
        answer(*target);
      });
      answer_ = nullptr;
    }
    return false;
  }

 private:
  std::function<void(D&)> answer_;
  bool armed_ = false;
  bool done_ = false;
};

// Points XDG_DATA_HOME at a fresh temporary folder for one test.
class TTempDataHome {
 public:
  TTempDataHome();
  ~TTempDataHome();
  QString Path() const { return fDir.path(); }
  QString IniPath() const { return fDir.path() + "/Vesko/Glassmere.ini"; }

 private:
  QTemporaryDir fDir;
  QByteArray fOld;
  bool fHadOld;
};

}  // namespace glassmere::testing_app
