/*
 * Holds the PNG and GIF option dialogs, which edit a TIOParamsVals held by reference, and the
 * colour button both use. Each constructor fills its controls from the params. It then adds the
 * shared OK/Cancel row and connects accepted to Apply, which copies every control back into the
 * same params. Cancel therefore leaves the params as they were. The colour button keeps an RGB
 * value, shows it as its text and background, and opens a colour picker when clicked.
 */
#include "app/options_dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "image/io_params.h"

namespace glassmere {

namespace {

// OK accepts and Cancel rejects. Because each constructor ties accepted to its Apply, only OK
// writes anything back.
QDialogButtonBox* AddButtons(QDialog* dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return buttons;
}

// Colour modes of the PNG writer as bits per sample and samples per pixel.
struct PNGColourMode {
  const char* text;
  int bits;
  int samples;
};
// Each entry is stored in the combo box as bits * 100 + samples. True colour becomes 803, and
// Apply decodes that as 803 / 100 = 8 bits and 803 % 100 = 3 samples.
constexpr PNGColourMode kPNGModes[] = {
    {"Black and white (1 bit)", 1, 1},
    {"Palette, 16 colours (4 bits)", 4, 1},
    {"Palette, 256 colours (8 bits)", 8, 1},
    {"True colour (24 bits)", 8, 3},
};

}  // namespace

TColourButton::TColourButton(QWidget* parent) : QPushButton(parent) {
  setMinimumWidth(90);
  connect(this, &QPushButton::clicked, this, [this] {
    // The picker opens on the current colour; a cancelled picker returns an invalid colour, which
    // leaves the button unchanged.
    const QColor chosen = QColorDialog::getColor(QColor(fColour.r, fColour.g, fColour.b), this);
    if (chosen.isValid()) SetColour(MakeTRGB(uint8_t(chosen.red()), uint8_t(chosen.green()), uint8_t(chosen.blue())));
  });
  SetColour(fColour);
}

void TColourButton::SetColour(TRGB colour) {
  fColour = colour;
  setText(QStringLiteral("%1,%2,%3").arg(colour.r).arg(colour.g).arg(colour.b));
  // The caption is white on a dark colour (gray below 128) and black otherwise, so the numbers
  // stay readable on any background.
  const bool dark = TRGBToGray(colour) < 128;
  setStyleSheet(QStringLiteral("background-color: rgb(%1,%2,%3); color: %4;")
                    .arg(colour.r).arg(colour.g).arg(colour.b)
                    .arg(dark ? QStringLiteral("white") : QStringLiteral("black")));
}

// --- PNG ------------------------------------------------------------------------

TPNGOptionsDialog::TPNGOptionsDialog(TIOParamsVals& params, QWidget* parent)
    : QDialog(parent), fParams(params) {
  setWindowTitle(QStringLiteral("PNG Options"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  fInterlaced = new QCheckBox(QStringLiteral("Interlaced"), this);
  fInterlaced->setChecked(params.fPNG_Interlaced);
  form->addRow(QString(), fInterlaced);

  fFilter = new QComboBox(this);
  fFilter->addItem(QStringLiteral("None"), int(ioPNG_FILTER_NONE));
  fFilter->addItem(QStringLiteral("Sub"), int(ioPNG_FILTER_SUB));
  fFilter->addItem(QStringLiteral("Paeth"), int(ioPNG_FILTER_PAETH));
  // findData gives -1 for a filter that is not among the three listed, and max turns that into
  // index 0, None.
  fFilter->setCurrentIndex(std::max(0, fFilter->findData(int(params.fPNG_Filter))));
  form->addRow(QStringLiteral("Filter:"), fFilter);

  fCompression = new QSpinBox(this);
  fCompression->setRange(0, 9);
  fCompression->setValue(params.fPNG_Compression);
  form->addRow(QStringLiteral("Compression level:"), fCompression);

  fBackground = new TColourButton(this);
  fBackground->SetColour(params.fPNG_Background);
  form->addRow(QStringLiteral("Background colour:"), fBackground);

  fColourMode = new QComboBox(this);
  for (const PNGColourMode& mode : kPNGModes) {
    fColourMode->addItem(QString::fromLatin1(mode.text), mode.bits * 100 + mode.samples);
  }
  // The params' own pair is encoded the same way, for example 16 bits with 4 samples gives 1604,
  // so it can be looked up among the listed modes.
  const int current = params.fBitsPerSample * 100 + params.fSamplesPerPixel;
  int index = fColourMode->findData(current);
  if (index < 0) {
    // Whatever the last load left (16-bit, gray with alpha...) stays selectable.
    fColourMode->addItem(QStringLiteral("%1 bits x %2 samples (as loaded)")
                             .arg(params.fBitsPerSample).arg(params.fSamplesPerPixel),
                         current);
    // The added entry is the last one, so its index is count - 1.
    index = fColourMode->count() - 1;
  }
  fColourMode->setCurrentIndex(index);
  form->addRow(QStringLiteral("Colours:"), fColourMode);

  AddButtons(this, layout);
  connect(this, &QDialog::accepted, this, &TPNGOptionsDialog::Apply);
}

void TPNGOptionsDialog::Apply() {
  fParams.fPNG_Interlaced = fInterlaced->isChecked();
  fParams.fPNG_Filter = TIOPNGFilter(fFilter->currentData().toInt());
  fParams.fPNG_Compression = fCompression->value();
  fParams.fPNG_Background = fBackground->Colour();
  // The chosen entry's data is split back into the two fields. An "as loaded" entry restores
  // exactly the pair it was built from.
  const int mode = fColourMode->currentData().toInt();
  fParams.fBitsPerSample = mode / 100;
  fParams.fSamplesPerPixel = mode % 100;
}

// --- GIF ------------------------------------------------------------------------

TGIFOptionsDialog::TGIFOptionsDialog(TIOParamsVals& params, QWidget* parent)
    : QDialog(parent), fParams(params) {
  setWindowTitle(QStringLiteral("GIF Options"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  fInterlaced = new QCheckBox(QStringLiteral("Interlaced"), this);
  fInterlaced->setChecked(params.fGIF_Interlaced);
  form->addRow(QString(), fInterlaced);

  fBackground = new TColourButton(this);
  fBackground->SetColour(params.fGIF_Background);
  form->addRow(QStringLiteral("Background colour:"), fBackground);

  fTransparent = new QCheckBox(QStringLiteral("Transparent colour"), this);
  fTransparent->setChecked(params.fGIF_FlagTranspColor);
  fTranspColour = new TColourButton(this);
  fTranspColour->SetColour(params.fGIF_TranspColor);
  fTranspColour->setEnabled(fTransparent->isChecked());
  connect(fTransparent, &QCheckBox::toggled, fTranspColour, &QWidget::setEnabled);
  form->addRow(fTransparent, fTranspColour);

  fBitsPerPixel = new QSpinBox(this);
  fBitsPerPixel->setRange(1, 8);
  // A loaded depth above 8, such as 16, is shown as 8. OK then writes 8 back, because Apply stores
  // the spin box value unconditionally.
  fBitsPerPixel->setValue(std::clamp(params.fBitsPerSample, 1, 8));
  form->addRow(QStringLiteral("Bits per pixel:"), fBitsPerPixel);

  fVersion = new QComboBox(this);
  fVersion->addItem(QStringLiteral("GIF89a"));
  fVersion->addItem(QStringLiteral("GIF87a"));
  // Only the first six characters of the stored version are matched against the list; a version
  // that is not listed selects GIF89a.
  const int v = fVersion->findText(QString::fromStdString(params.fGIF_Version.substr(0, 6)));
  fVersion->setCurrentIndex(v < 0 ? 0 : v);
  form->addRow(QStringLiteral("Version:"), fVersion);

  AddButtons(this, layout);
  connect(this, &QDialog::accepted, this, &TGIFOptionsDialog::Apply);
}

void TGIFOptionsDialog::Apply() {
  fParams.fGIF_Interlaced = fInterlaced->isChecked();
  fParams.fGIF_Background = fBackground->Colour();
  fParams.fGIF_FlagTranspColor = fTransparent->isChecked();
  fParams.fGIF_TranspColor = fTranspColour->Colour();
  // fBitsPerSample is the same field the PNG dialog's colour mode writes. Here it receives bits
  // per pixel, and fSamplesPerPixel is left untouched.
  fParams.fBitsPerSample = fBitsPerPixel->value();
  // The stored version becomes exactly the six-character text of the selected item, replacing any
  // longer string that was there.
  fParams.fGIF_Version = fVersion->currentText().toStdString();
}

}  // namespace glassmere
