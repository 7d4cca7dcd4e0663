// The save dialog's "Advanced" pages: the writer options of PNG and GIF,
// edited on a TIOParamsVals. The page reads the record when it is built and
// writes it back only when accepted (Apply).
#pragma once

#include <QDialog>
#include <QPushButton>

#include "image/rgb.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace glassmere {

class TIOParamsVals;

// A button that shows a colour and lets the user pick another.
class TColourButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TColourButton(QWidget* parent = nullptr);
  TRGB Colour() const { return fColour; }
  void SetColour(TRGB colour);

 private:
  TRGB fColour{};
};

// PNG: interlace, filter, compression level, background colour and the colour
// mode as bits per sample x samples per pixel.
class TPNGOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  TPNGOptionsDialog(TIOParamsVals& params, QWidget* parent = nullptr);
  // Writes the page's values into the record.
  void Apply();

  QCheckBox* Interlaced() const { return fInterlaced; }
  QComboBox* Filter() const { return fFilter; }
  QSpinBox* Compression() const { return fCompression; }
  TColourButton* BackgroundColour() const { return fBackground; }
  // Item data: bits per sample * 100 + samples per pixel.
  QComboBox* ColourMode() const { return fColourMode; }

 private:
  TIOParamsVals& fParams;
  QCheckBox* fInterlaced;
  QComboBox* fFilter;
  QSpinBox* fCompression;
  TColourButton* fBackground;
  QComboBox* fColourMode;
};

// GIF: interlace, background and transparent colour, bits per pixel, version.
class TGIFOptionsDialog : public QDialog {
  Q_OBJECT

 public:
  TGIFOptionsDialog(TIOParamsVals& params, QWidget* parent = nullptr);
  void Apply();

  QCheckBox* Interlaced() const { return fInterlaced; }
  TColourButton* BackgroundColour() const { return fBackground; }
  QCheckBox* Transparent() const { return fTransparent; }
  TColourButton* TransparentColour() const { return fTranspColour; }
  QSpinBox* BitsPerPixel() const { return fBitsPerPixel; }
  QComboBox* Version() const { return fVersion; }

 private:
  TIOParamsVals& fParams;
  QCheckBox* fInterlaced;
  TColourButton* fBackground;
  QCheckBox* fTransparent;
  TColourButton* fTranspColour;
  QSpinBox* fBitsPerPixel;
  QComboBox* fVersion;
};

}  // namespace glassmere
