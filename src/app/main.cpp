// The desktop program: one window; a file named on the command line (or
// dropped on the window) opens as the Open command does.
#include <QApplication>
#include <QIcon>
#include <QTimer>

#include "app/about_box.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Glassmere"));
  // The installed desktop entry and icon (found by the icon theme when the
  // program is installed; nothing otherwise).
  QGuiApplication::setDesktopFileName(QStringLiteral("com.vesko.Glassmere"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.vesko.Glassmere")));
  glassmere::TForm1 form;
  glassmere::TAboutBox about(&form);
  about.hide();
  form.SetAboutBox(&about);
  form.show();
  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    const QString fileName = args.at(1);
    QTimer::singleShot(0, &form, [&form, fileName] { form.OpenFile(fileName); });
  }
  return QApplication::exec();
}
