// The settings file: the window placement, kept in <data folder>/Vesko/
// Glassmere.ini, section Main, integer keys Left, Top, Width, Height,
// Maximized; and the decode limit MaxPixels, read only.
#pragma once

#include <QString>
#include <cstdint>

namespace glassmere {

struct TWindowPlacement {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int Maximized = 0;
};

// The user's data folder (XDG data home) followed by "/Vesko", created with
// its parents when missing. Empty when the data folder cannot be located.
QString SettingsFolder();
// SettingsFolder() + "/Glassmere.ini"; "/Glassmere.ini" (the root) when the
// data folder cannot be located.
QString SettingsFileName();

// Every key with the default 0; a missing or unreadable file gives all 0.
TWindowPlacement ReadPlacement(const QString& fileName);
// The largest image area a load may allocate, key MaxPixels (not written by
// the program; a user raises it by hand). Missing, zero or unreadable: the
// library's default.
uint64_t ReadMaxPixels(const QString& fileName);
// Writes the five keys in order. False when the file could not be written.
bool WritePlacement(const QString& fileName, const TWindowPlacement& placement);

}  // namespace glassmere
