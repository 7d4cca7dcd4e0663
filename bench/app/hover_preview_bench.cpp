// From pointer rest to the tinted frame on a 24-megapixel photo, through the
// real window (offscreen): the rest timer's handler computes the count and
// the map, and the view composes its visible part with the tint. Printed as
// the best and the median of a number of rests on new colours, and of rests
// on a colour already computed.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "app/main_window.h"

namespace {

using glassmere::TForm1;
using glassmere::TPxBitmap;

void FillPhoto(TPxBitmap& image, int w, int h) {
  image.Allocate(w, h, glassmere::px24RGB);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t noise = rng();
      row[3 * x] = uint8_t(x / 24 + (noise & 15));
      row[3 * x + 1] = uint8_t(y / 16 + ((noise >> 4) & 15));
      row[3 * x + 2] = uint8_t((x + y) / 40 + ((noise >> 8) & 15));
    }
  }
}

void Report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s best %6.1f ms  median %6.1f ms  (%zu rests)\n", what, ms.front(), ms[ms.size() / 2], ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TForm1 form;
  form.resize(1000, 700);
  form.show();
  glassmere::TImageView& view = *form.ImageView1();
  FillPhoto(view.GetPxBitmap(), 6000, 4000);
  view.setEnabled(true);
  view.Update();
  view.Fit();
  QApplication::processEvents();

  std::mt19937 rng(9);
  std::vector<double> fresh, again;
  for (int i = 0; i < 12; ++i) {
    const QPoint p(view.OffX() + int(rng() % 500) + 20, view.OffY() + int(rng() % 300) + 20);
    QMouseEvent move(QEvent::MouseMove, p, view.viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    for (std::vector<double>* list : {&fresh, &again}) {
      // The moment the rest timer fires: compute (or reuse), then paint.
      QElapsedTimer clock;
      clock.start();
      form.ShowHoverPreview();
      view.viewport()->repaint();
      list->push_back(double(clock.nsecsElapsed()) / 1e6);
    }
  }
  Report("rest on a new colour -> tinted frame", fresh);
  Report("rest on the same colour -> tinted frame", again);
  std::printf("computations: %d for %zu rests\n", form.PreviewComputations(), fresh.size() + again.size());
  return 0;
}
