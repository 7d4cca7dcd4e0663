#include "io/metafile/metafile.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/byte_reader.h"
#include "io/metafile/metafile_dc.h"
#include "io/metafile/metafile_players.h"

namespace glassmere {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr size_t kEmfHeaderMinSize = 88;
// Pixels per inch of the screen the picture's own size is measured on.
constexpr double kScreenDpi = 96;
// A picture's own size is kept below this many pixels a side; the import
// caps it further.
constexpr double kMaxOwnSide = 1 << 20;

int OwnSide(double pixels) { return int(std::lround(std::clamp(std::abs(pixels), 0.0, kMaxOwnSide))); }

// Records drawing on a window without the placeable header: the first
// window extent and origin give the picture's size and bounds.
void FindWindow(std::span<const uint8_t> data, size_t pos, TMetafileHeader& header) {
  bool haveOrigin = false;
  while (data.size() - pos >= 6) {
    TByteReader r(data.subspan(pos));
    const uint64_t bytes = uint64_t(r.U32LE()) * 2;
    const uint16_t function = r.U16LE();
    if (bytes < 6 || bytes > data.size() - pos || function == 0) return;
    if (function == 0x020B && !haveOrigin && bytes >= 10) {  // SetWindowOrg
      header.BoundsTop = r.I16LE();
      header.BoundsLeft = r.I16LE();
      haveOrigin = true;
    }
    if (function == 0x020C && bytes >= 10) {  // SetWindowExt
      header.BoundsHeight = r.I16LE();
      header.BoundsWidth = r.I16LE();
      header.Width = OwnSide(header.BoundsWidth);
      header.Height = OwnSide(header.BoundsHeight);
      return;
    }
    pos += size_t(bytes);
  }
}

bool ReadWmfHeader(std::span<const uint8_t> data, TMetafileHeader& header, std::string& error) {
  TByteReader r(data);
  header.Kind = mkWMF;
  size_t at = 0;
  if (r.U32LE() == kPlaceableKey) {
    r.Skip(2);  // handle
    const double left = r.I16LE(), top = r.I16LE(), right = r.I16LE(), bottom = r.I16LE();
    const uint16_t inch = r.U16LE();
    if (r.RanShort()) {
      error = "the placeable header is cut short";
      return false;
    }
    if (inch == 0) {
      error = "the placeable header gives 0 units per inch";
      return false;
    }
    header.Placeable = true;
    header.BoundsLeft = left;
    header.BoundsTop = top;
    header.BoundsWidth = right - left;
    header.BoundsHeight = bottom - top;
    header.Width = OwnSide(header.BoundsWidth * kScreenDpi / inch);
    header.Height = OwnSide(header.BoundsHeight * kScreenDpi / inch);
    at = kPlaceableSize;
  }
  r.Seek(at);
  const uint16_t type = r.U16LE(), headerWords = r.U16LE();
  r.Skip(2 + 4);  // version, file size
  header.ObjectCount = r.U16LE();
  if (r.RanShort() || data.size() < at + kWmfHeaderSize) {
    error = "the metafile header is cut short";
    return false;
  }
  if (type != 1 && type != 2) {
    error = "metafile type " + std::to_string(type) + " is neither 1 nor 2";
    return false;
  }
  if (headerWords * 2u < kWmfHeaderSize || at + headerWords * 2u > data.size()) {
    error = "header size of " + std::to_string(headerWords) + " words does not fit the file";
    return false;
  }
  header.RecordsOffset = at + headerWords * 2u;
  if (!header.Placeable) FindWindow(data, header.RecordsOffset, header);
  return true;
}

bool ReadEmfHeader(std::span<const uint8_t> data, TMetafileHeader& header, std::string& error) {
  TByteReader r(data);
  header.Kind = mkEMF;
  r.Skip(4);
  const uint32_t size = r.U32LE();
  const int32_t boundsLeft = r.I32LE(), boundsTop = r.I32LE(), boundsRight = r.I32LE(), boundsBottom = r.I32LE();
  const int32_t frameLeft = r.I32LE(), frameTop = r.I32LE(), frameRight = r.I32LE(), frameBottom = r.I32LE();
  r.Skip(4 + 4 + 4 + 4);  // signature, version, bytes, records
  header.ObjectCount = r.U16LE();
  r.Skip(2 + 4 + 4 + 4);  // reserved, description, palette entries
  const int32_t deviceX = r.I32LE(), deviceY = r.I32LE(), mmX = r.I32LE(), mmY = r.I32LE();
  if (r.RanShort() || size < kEmfHeaderMinSize || size > data.size()) {
    error = "header record of " + std::to_string(size) + " bytes does not fit the file";
    return false;
  }
  // The reference device's resolution; a header without a sensible one is
  // taken as a 96-dpi screen.
  if (deviceX > 0 && deviceY > 0 && mmX > 0 && mmY > 0) {
    header.PixelsPerMMX = double(deviceX) / mmX;
    header.PixelsPerMMY = double(deviceY) / mmY;
  }
  const double frameWidth = double(frameRight) - frameLeft, frameHeight = double(frameBottom) - frameTop;
  if (frameWidth > 0 && frameHeight > 0) {
    // The frame is in hundredths of a millimetre.
    header.BoundsLeft = frameLeft / 100.0 * header.PixelsPerMMX;
    header.BoundsTop = frameTop / 100.0 * header.PixelsPerMMY;
    header.BoundsWidth = frameWidth / 100.0 * header.PixelsPerMMX;
    header.BoundsHeight = frameHeight / 100.0 * header.PixelsPerMMY;
  } else {
    // Without a frame the bounds (inclusive device pixels) serve.
    header.BoundsLeft = boundsLeft;
    header.BoundsTop = boundsTop;
    header.BoundsWidth = double(boundsRight) - boundsLeft + 1;
    header.BoundsHeight = double(boundsBottom) - boundsTop + 1;
  }
  // The picture's own size is the frame on a 96-dpi screen, as for a WMF
  // with the placeable header: the reference device (often a printer)
  // says how the records are laid out, not how large the picture is.
  header.Width = OwnSide(header.BoundsWidth / header.PixelsPerMMX * kScreenDpi / 25.4);
  header.Height = OwnSide(header.BoundsHeight / header.PixelsPerMMY * kScreenDpi / 25.4);
  header.RecordsOffset = size;
  return true;
}

// Text needs the font database of a GUI application. Without one (the
// command-line program) an off-screen one is made once and kept.
void EnsureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 3;
  static char arg0[] = "glassmere", arg1[] = "-platform", arg2[] = "offscreen";
  static char* argv[] = {arg0, arg1, arg2, nullptr};
  // The off-screen platform's start-up notes (no runtime folder, ...) are
  // of no use to someone converting a file.
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
  qInstallMessageHandler(previous);
}

}  // namespace

bool ReadMetafileHeader(std::span<const uint8_t> data, TMetafileHeader& header, std::string& error) {
  header = TMetafileHeader{};
  TByteReader r(data);
  const uint32_t type = r.U32LE();
  r.Seek(40);
  const uint32_t signature = r.U32LE();
  if (!r.RanShort() && type == 1 && signature == kEmfSignature) return ReadEmfHeader(data, header, error);
  return ReadWmfHeader(data, header, error);
}

void PlayMetafile(std::span<const uint8_t> data, const TMetafileHeader& header, TColor background,
                  TPxDibbitmap& surface, TProgressRec& progress) {
  surface.Fill(background);
  if (surface.IsEmpty() || surface.BitCount() != 24) return;
  EnsureGuiApplication();
  QImage image(surface.Width(), surface.Height(), QImage::Format_RGB32);
  if (image.isNull()) return;
  image.fill(QColor(int(background & 0xFF), int((background >> 8) & 0xFF), int((background >> 16) & 0xFF)));
  {
    using namespace metafile;
    if (header.Kind == mkEMF) {
      // The frame is mapped onto the whole surface.
      QTransform device = QTransform::fromTranslate(-header.BoundsLeft, -header.BoundsTop);
      if (header.BoundsWidth != 0 && header.BoundsHeight != 0) {
        device *= QTransform::fromScale(surface.Width() / header.BoundsWidth, surface.Height() / header.BoundsHeight);
      }
      TMetafileDC dc(image, device, QPointF(header.PixelsPerMMX, header.PixelsPerMMY), header.ObjectCount);
      PlayEMFRecords(data, header, dc, progress);
    } else {
      TMetafileDC dc(image, QTransform(), QPointF(header.PixelsPerMMX, header.PixelsPerMMY), header.ObjectCount);
      PlayWMFRecords(data, header, dc, progress);
    }
  }
  for (int y = 0; y < surface.Height(); ++y) {
    const QRgb* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uint8_t* out = surface.ScanLine(y);
    for (int x = 0; x < surface.Width(); ++x) {
      out[3 * x] = uint8_t(qBlue(in[x]));
      out[3 * x + 1] = uint8_t(qGreen(in[x]));
      out[3 * x + 2] = uint8_t(qRed(in[x]));
    }
  }
}

}  // namespace glassmere
