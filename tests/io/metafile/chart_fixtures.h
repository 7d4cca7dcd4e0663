// Two small charts, one EMF and one WMF, drawn with the records real charts
// use: axes, filled bars with solid and hatched brushes, a thick line
// series, an ellipse, a pie, a rounded frame and text labels. Their
// reference renderings in reference/ were made once by Inkscape from these
// very bytes (inkscape F --export-type=png --export-width W --export-height H).
#pragma once

#include <bit>
#include <string>
#include <vector>

#include "metafile_builder.h"

namespace glassmere::test_support {

inline std::vector<uint8_t> Utf16(const std::string& text) {
  std::vector<uint8_t> out;
  for (char c : text) PutU16(out, uint8_t(c));
  return out;
}

// EXTTEXTOUTW of `text` at (x, y), with an advance array when `advance` > 0.
inline void EmfText(TEmfBuilder& emf, int x, int y, const std::string& text, int advance = 0) {
  const int64_t n = int64_t(text.size());
  std::vector<uint8_t> tail = Utf16(text);
  while (tail.size() % 4) tail.push_back(0);
  const int64_t offDx = advance > 0 ? 76 + int64_t(tail.size()) : 0;
  for (int64_t i = 0; advance > 0 && i < n; ++i) PutU32(tail, uint32_t(advance));
  emf.Record(84, {0, 0, -1, -1, 1, 0, 0, x, y, n, 76, 0, 0, 0, -1, -1, offDx}, tail);
}

// EXTCREATEFONTINDIRECTW: a LOGFONTW in slot `index`.
inline void EmfFont(TEmfBuilder& emf, uint32_t index, int height, int weight, const std::string& face) {
  std::vector<uint8_t> name = Utf16(face);
  name.resize(64, 0);
  emf.Record(82, {index, height, 0, 0, 0, weight, 0, 0}, name);
}

inline std::vector<uint8_t> ChartEmf() {
  // 100 x 60 mm on a 4-pixel-per-millimetre reference device; the drawing
  // works in a 1000 x 600 window.
  TEmfBuilder emf(10000, 6000, 400, 100);
  emf.Record(17, {8});                 // MM_ANISOTROPIC
  emf.Record(9, {1000, 600});          // window extent
  emf.Record(11, {400, 240});          // viewport extent
  emf.Record(18, {1});                 // transparent background mode
  emf.Pen(1, Rgb(0, 0, 0), 0, 6);
  emf.Select(1);
  emf.Record(4, {0, 0, 0, 0, 3, 80, 60, 80, 540, 960, 540});  // axes as a polyline
  const uint32_t colours[] = {Rgb(200, 40, 40), Rgb(40, 160, 40), Rgb(40, 60, 200), Rgb(230, 170, 20)};
  const int heights[] = {300, 420, 200, 360};
  emf.Pen(2, 0, 5);  // null pen
  emf.Select(2);
  for (int i = 0; i < 4; ++i) {
    emf.Brush(3, colours[i], i == 3 ? 2 : 0, 4);  // the last bar cross-hatched
    emf.Select(3);
    emf.Rectangle(140 + i * 120, 540 - heights[i], 220 + i * 120, 540);
    emf.Record(40, {3});
  }
  emf.Pen(4, Rgb(120, 0, 160), 0x10000 | 0x200, 12);  // geometric, flat caps
  emf.Select(4);
  emf.Record(87, {0, 0, 0, 0, 4, 180 | (300 << 16), 300 | (200 << 16), 420 | (330 << 16), 540 | (250 << 16)});
  emf.Pen(5, Rgb(0, 0, 0), 0, 3);
  emf.Select(5);
  emf.Brush(6, Rgb(250, 220, 220));
  emf.Select(6);
  emf.Record(42, {720, 80, 940, 240});                    // ellipse
  emf.Brush(7, Rgb(80, 200, 220));
  emf.Select(7);
  emf.Record(47, {740, 280, 920, 460, 920, 370, 830, 280});  // pie
  emf.Record(37, {0x80000005});                           // hollow brush
  emf.Record(44, {20, 20, 980, 580, 80, 80});             // rounded frame
  EmfFont(emf, 8, -40, 700, "Sans");
  emf.Select(8);
  emf.Record(24, {Rgb(20, 20, 20)});                      // text colour
  emf.Record(22, {24 | 6});                               // baseline, centred
  const char* labels[] = {"Q1", "Q2", "Q3", "Q4"};
  for (int i = 0; i < 4; ++i) EmfText(emf, 180 + i * 120, 580 - 10, labels[i], 26);
  emf.Record(22, {0});
  EmfText(emf, 100, 40, "Sales 2026");
  return emf.Finish();
}

inline std::vector<uint8_t> ChartWmf() {
  // A 2000 x 1200 box at 1440 units per inch (twips).
  TWmfBuilder wmf(0, 0, 2000, 1200, 1440);
  wmf.Window(0, 0, 2000, 1200);
  wmf.Record(0x0102, {1});                    // transparent background mode
  wmf.Pen(Rgb(0, 0, 0), 0, 12).Select(0);     // slot 0
  wmf.Record(0x0325, {3, 160, 120, 160, 1080, 1920, 1080});
  wmf.Pen(0, 5).Select(1);                    // slot 1: null pen
  const uint32_t colours[] = {Rgb(30, 90, 200), Rgb(200, 90, 30), Rgb(90, 200, 30)};
  const int heights[] = {700, 450, 880};
  for (int i = 0; i < 3; ++i) {
    wmf.Brush(colours[i], i == 1 ? 2 : 0, 5).Select(2);  // slot 2, the middle bar diagonally hatched
    wmf.Rectangle(300 + i * 450, 1080 - heights[i], 600 + i * 450, 1080);
    wmf.Record(0x01F0, {2});
  }
  wmf.Pen(Rgb(160, 0, 0), 0, 30).Select(2);   // slot 2 again
  wmf.Record(0x0324, {3, 1500, 150, 1900, 150, 1700, 450});  // triangle
  wmf.Brush(Rgb(255, 255, 255)).Select(3);    // white, drawn: stays opaque
  wmf.Record(0x0418, {1050, 1900, 650, 1500});               // ellipse
  std::vector<uint8_t> face = {'S', 'e', 'r', 'i', 'f', 0};
  wmf.Record(0x02FB, {-120, 0, 0, 0, 400, 0, 0, 0, 0}, face).Select(4);
  wmf.Record(0x0209, {0x3000, 0});            // text colour
  wmf.Record(0x0521, {6}, {'T', 'i', 't', 'l', 'e', 's', 200, 0, 250, 0});
  return wmf.Finish();
}

}  // namespace glassmere::test_support
