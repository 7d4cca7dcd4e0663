// The settings file: the window placement, kept in <data folder>/Vesko/
// Glassmere.ini, section Main, integer keys Left, Top, Width, Height,
// Maximized; the decode limit MaxPixels, read only; and the picking tools
// keys Tolerance, CleanEdges and VerifySaves.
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
// The picking tools and the check after saving, kept between runs. The
// defaults are the plain single-colour pick and a checked save.
struct TToolSettings {
  int Tolerance = 0;         // 0..255
  bool CleanEdges = false;
  bool VerifySaves = true;   // read the saved file back and compare
};

// Missing keys give the defaults; a tolerance outside 0..255 is clamped.
TToolSettings ReadToolSettings(const QString& fileName);
bool WriteToolSettings(const QString& fileName, const TToolSettings& tools);

// Writes the five keys in order. False when the file could not be written.
bool WritePlacement(const QString& fileName, const TWindowPlacement& placement);

}  // namespace glassmere
