// The desktop program: one window; a file named on the command line (or
// dropped on the window) opens as the Open command does. --help and
// --version answer on the terminal instead of being taken for file names.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

#include "app/about_box.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Glassmere"));
  QApplication::setApplicationVersion(QStringLiteral(GLASSMERE_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Makes one colour of a picture transparent."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A picture to open."), QStringLiteral("[file]"));
  parser.process(app);
  // The installed desktop entry and icon (found by the icon theme when the
  // program is installed; nothing otherwise).
  QGuiApplication::setDesktopFileName(QStringLiteral("com.vesko.Glassmere"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.vesko.Glassmere")));
  glassmere::TForm1 form;
  glassmere::TAboutBox about(&form);
  about.hide();
  form.SetAboutBox(&about);
  form.show();
  const QStringList files = parser.positionalArguments();
  if (!files.isEmpty()) {
    const QString fileName = files.first();
    QTimer::singleShot(0, &form, [&form, fileName] { form.OpenFile(fileName); });
  }
  return QApplication::exec();
}
