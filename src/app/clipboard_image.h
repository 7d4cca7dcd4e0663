// The image on the clipboard: what a copy puts there and what a paste takes.
// A copy offers PNG data made by the core's writer (so other programs keep the
// alpha channel) and Qt's own image; a paste prefers PNG data, read by the
// core's reader, then any image Qt can give, then a copied image file.
#pragma once

#include <QImage>
#include <QMimeData>

#include "image/px_bitmap.h"
#include "io/image_io.h"

namespace glassmere {

enum TClipboardContent : uint8_t { ccNone, ccPng, ccImage, ccImageFile };

// What a paste would take from `data` (null: nothing).
TClipboardContent ClipboardContent(const QMimeData* data);

// PNG data of the image with its alpha channel; empty when the writer failed.
QByteArray EncodePng(const TPxBitmap& image);

// A new QMimeData (the caller or the clipboard owns it) with "image/png" and
// the image as Qt's.
QMimeData* ImageToMimeData(const TPxBitmap& image);

// The image of a QImage: px24RGB, with an alpha channel when the QImage has
// one (straight, not premultiplied).
void FromQImage(const QImage& source, TPxBitmap& image);

// Loads the clipboard's image into io's buffer (PNG data through io, which
// records the format; a Qt image with the parameters reset). False when
// nothing could be read; io.Failure() then has the reason for PNG data.
bool PasteImage(const QMimeData& data, TImageIO& io);

}  // namespace glassmere
