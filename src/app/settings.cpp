/*
 * Reads and writes the settings file through QSettings in INI format, every key in the group Main.
 * Each function opens its own QSettings on the file name it is given, so the calls share no state
 * and may come in any order. Readers turn missing or non-numeric keys into the defaults; writers
 * flush with sync() and report success from the status.
 */
#include "app/settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "base/decode_limits.h"

namespace glassmere {

QString SettingsFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return {};
  const QString folder = QDir(base).filePath(QStringLiteral("Vesko"));
  // A failure to create is not reported here; writing the file reports it.
  QDir().mkpath(folder);
  return folder;
}

QString SettingsFileName() {
  return SettingsFolder() + QStringLiteral("/Glassmere.ini");
}

TWindowPlacement ReadPlacement(const QString& fileName) {
  QSettings config(fileName, QSettings::IniFormat);
  config.beginGroup(QStringLiteral("Main"));
  // A missing key gives the default 0, and a value that is not an integer also reads as 0 through
  // toInt().
  auto read = [&](const char* key) { return config.value(QLatin1String(key), 0).toInt(); };
  TWindowPlacement p;
  p.Left = read("Left");
  p.Top = read("Top");
  p.Width = read("Width");
  p.Height = read("Height");
  p.Maximized = read("Maximized");
  return p;
}

uint64_t ReadMaxPixels(const QString& fileName) {
  QSettings config(fileName, QSettings::IniFormat);
  config.beginGroup(QStringLiteral("Main"));
  bool ok = false;
  const qulonglong value = config.value(QStringLiteral("MaxPixels")).toULongLong(&ok);
  // A missing or non-numeric value leaves ok false; zero is refused too. For example,
  // MaxPixels=abc or MaxPixels=0 both give the default of 256 << 20 = 268435456 pixels.
  return ok && value > 0 ? uint64_t(value) : TDecodeLimits::kDefaultMaxPixels;
}

TToolSettings ReadToolSettings(const QString& fileName) {
  QSettings config(fileName, QSettings::IniFormat);
  config.beginGroup(QStringLiteral("Main"));
  TToolSettings tools;
  // A stored 300 becomes 255 and -5 becomes 0.
  tools.Tolerance = std::clamp(config.value(QStringLiteral("Tolerance"), 0).toInt(), 0, 255);
  tools.CleanEdges = config.value(QStringLiteral("CleanEdges"), 0).toInt() != 0;
  // The default 1 makes a missing key read as true, matching the struct's default.
  tools.VerifySaves = config.value(QStringLiteral("VerifySaves"), 1).toInt() != 0;
  return tools;
}

bool WriteToolSettings(const QString& fileName, const TToolSettings& tools) {
  QSettings config(fileName, QSettings::IniFormat);
  config.beginGroup(QStringLiteral("Main"));
  config.setValue(QStringLiteral("Tolerance"), tools.Tolerance);
  config.setValue(QStringLiteral("CleanEdges"), tools.CleanEdges ? 1 : 0);
  config.setValue(QStringLiteral("VerifySaves"), tools.VerifySaves ? 1 : 0);
  config.endGroup();
  // sync() writes the file now, so status() reflects a failed write before the function returns.
  config.sync();
  return config.status() == QSettings::NoError;
}

bool WritePlacement(const QString& fileName, const TWindowPlacement& placement) {
  QSettings config(fileName, QSettings::IniFormat);
  config.beginGroup(QStringLiteral("Main"));
  config.setValue(QStringLiteral("Left"), placement.Left);
  config.setValue(QStringLiteral("Top"), placement.Top);
  config.setValue(QStringLiteral("Width"), placement.Width);
  config.setValue(QStringLiteral("Height"), placement.Height);
  config.setValue(QStringLiteral("Maximized"), placement.Maximized);
  config.endGroup();
  config.sync();
  return config.status() == QSettings::NoError;
}

}  // namespace glassmere
