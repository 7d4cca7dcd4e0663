/*
 * Moves images between the clipboard and the core bitmap. A copy builds a QMimeData carrying PNG
 * bytes from the core's writer plus Qt's own image. A paste tries the PNG bytes through the core's
 * reader first, then falls back to Qt's decoded image, which is converted pixel by pixel into a
 * 24-bit buffer with a separate alpha plane. ClipboardContent checks the same sources in the same
 * order, so callers can tell what a paste would take.
 */
#include "app/clipboard_image.h"

#include <QUrl>

#include "app/image_view.h"
#include "base/stream.h"

namespace glassmere {
namespace {

const QString kPngMime = QStringLiteral("image/png");

// True only for a local file whose lowercased extension maps to a format whose record can read; a
// remote URL or an unknown extension gives false.
bool IsReadableFile(const QUrl& url) {
  if (!url.isLocalFile()) return false;
  const TPxFileFormatInfo* format = FindFormatByExtension(ExtractLowerExtension(url.toLocalFile().toStdString()));
  const TFormatRecord* record = format != nullptr ? FindFormatRecord(format->FileType) : nullptr;
  return record != nullptr && record->CanRead();
}

}  // namespace

TClipboardContent ClipboardContent(const QMimeData* data) {
  if (data == nullptr) return ccNone;
  if (data->hasFormat(kPngMime)) return ccPng;
  if (data->hasImage()) return ccImage;
  // Only the first URL is checked, so several copied files are judged by the first one alone.
  if (data->hasUrls() && !data->urls().isEmpty() && IsReadableFile(data->urls().first())) return ccImageFile;
  return ccNone;
}

QByteArray EncodePng(const TPxBitmap& image) {
  // The writer works on a copy, so the caller's const image is left untouched.
  TPxBitmap copy(image);
  TImageIO io(&copy);
  TMemoryStream stream;
  const TFormatRecord* png = FindFormatRecord(ftPNG);
  if (png == nullptr || !png->CanWrite()) return {};
  io.SaveStreamAs(*png, stream);
  // A failed save is reported through fAborting, not through the stream, so any partial bytes are
  // dropped and an empty array is returned.
  if (io.fAborting) return {};
  return QByteArray(reinterpret_cast<const char*>(stream.Data().data()), qsizetype(stream.Data().size()));
}

QMimeData* ImageToMimeData(const TPxBitmap& image) {
  auto* data = new QMimeData;
  const QByteArray png = EncodePng(image);
  if (!png.isEmpty()) data->setData(kPngMime, png);
  // Qt's image is set even when PNG encoding failed, so a paste elsewhere still has something to
  // take.
  data->setImageData(ToQImage(image, true));
  return data;
}

void FromQImage(const QImage& source, TPxBitmap& image) {
  const bool withAlpha = source.hasAlphaChannel();
  // Whether the result gets alpha is decided from the source before conversion. ARGB32 then gives
  // one QRgb per pixel whatever the source layout, so the loop reads a single form.
  const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
  if (argb.isNull() || !image.Allocate(argb.width(), argb.height(), px24RGB)) {
    image.FreeImage();
    return;
  }
  // Removes any alpha plane left from an earlier image, so an opaque paste does not keep stale
  // transparency.
  image.RemoveAlphaChannel();
  TPxBitmap* alpha = withAlpha ? &image.AlphaChannel() : nullptr;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* out = image.ScanLine(y);
    uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
    for (int x = 0; x < argb.width(); ++x, out += 3) {
      // Byte 0 of each pixel holds blue, byte 1 green and byte 2 red.
      out[0] = uint8_t(qBlue(in[x]));
      out[1] = uint8_t(qGreen(in[x]));
      out[2] = uint8_t(qRed(in[x]));
      if (a != nullptr) a[x] = uint8_t(qAlpha(in[x]));
    }
  }
  if (alpha != nullptr) alpha->SyncFull();
}

bool PasteImage(const QMimeData& data, TImageIO& io) {
  TPxBitmap& image = *io.Bitmap();
  if (data.hasFormat(kPngMime)) {
    const QByteArray bytes = data.data(kPngMime);
    TMemoryStream stream(bytes.constData(), size_t(bytes.size()));
    const TFormatRecord* png = FindFormatRecord(ftPNG);
    if (png != nullptr && png->CanReadStream()) {
      io.LoadStreamAs(*png, stream);
      if (!io.fAborting && !image.IsEmpty()) return true;
    }
    // Damaged PNG data: Qt's own decoding may still give the image.
  }
  if (!data.hasImage()) return false;
  const QImage qimage = qvariant_cast<QImage>(data.imageData());
  if (qimage.isNull()) return false;
  // Without this reset, information from an earlier load would stay attached to an image that did
  // not come from it.
  io.Params().ResetInfo();
  FromQImage(qimage, image);
  // An allocation or conversion failure leaves the image empty and is flagged as an aborted load,
  // matching what the PNG path reports.
  io.fAborting = image.IsEmpty();
  return !image.IsEmpty();
}

}  // namespace glassmere
