// The WMF and EMF record player: reads a metafile's header and draws its
// records onto a 24-bit surface, standing in for the platform's metafile
// rendering. It needs no display: drawing goes through QPainter on a QImage.
//
// Policy for damaged files: the header must be sound (a signature, sizes
// inside the file), otherwise the file is refused. After the header every
// record's size is checked against the bytes left; a record that runs past
// the end ends the drawing, keeping what was drawn. Counts, offsets and
// object indexes inside a record are checked against the record; a record
// whose fields do not fit is skipped. Unknown records are skipped by their
// size. Drawing never loops longer than the records present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/progress.h"
#include "image/px_dibbitmap.h"
#include "image/rgb.h"

namespace glassmere {

enum TMetafileKind : uint8_t { mkWMF, mkEMF };

// What the header says about the picture.
struct TMetafileHeader {
  TMetafileKind Kind = mkWMF;
  bool Placeable = false;  // WMF with the placeable header
  // The picture's own size in pixels (step 1 of the import): WMF with the
  // placeable header: the bounding box at 96 pixels per inch; WMF without
  // it: the first window extent, one pixel per logical unit; EMF: the frame
  // at 96 pixels per inch.
  int Width = 0;
  int Height = 0;
  // The rectangle that is mapped onto the surface. WMF: the bounding box or
  // the window in logical units; EMF: the frame in reference-device pixels.
  double BoundsLeft = 0;
  double BoundsTop = 0;
  double BoundsWidth = 0;
  double BoundsHeight = 0;
  // EMF reference device: pixels per millimetre (96 dpi for WMF).
  double PixelsPerMMX = 96 / 25.4;
  double PixelsPerMMY = 96 / 25.4;
  size_t RecordsOffset = 0;  // where the first record after the header starts
  uint32_t ObjectCount = 0;  // WMF nObjects, EMF nHandles
};

// Reads the header of a WMF (with or without the placeable header) or an
// EMF. On failure returns false and names the failing value in `error`.
bool ReadMetafileHeader(std::span<const uint8_t> data, TMetafileHeader& header, std::string& error);

// Fills `surface` (24-bit, allocated by the caller) with `background` and
// draws the records so that the header's bounds fill it. Progress is
// reported per record; the abort flag is tested between records.
void PlayMetafile(std::span<const uint8_t> data, const TMetafileHeader& header, TColor background,
                  TPxDibbitmap& surface, TProgressRec& progress);

}  // namespace glassmere
