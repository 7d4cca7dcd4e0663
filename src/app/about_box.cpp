/*
 * Builds the fixed-size modal About box: a framed panel holding centred labels, a link label and
 * an OK button, all stacked in one vertical layout. TWebLinkLabel swaps its text colour through a
 * style sheet as the pointer enters and leaves it. It opens its address only when the left button
 * is released inside its own rectangle.
 */
#include "app/about_box.h"

#include <QDesktopServices>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace glassmere {

namespace {

// Every plain line of the box uses the same typeface and horizontal centring; only the pixel size
// differs, 21 for the title and 13 for the rest. The label is given a parent, so that parent
// deletes it.
QLabel* MakeLabel(const QString& text, int pixelSize, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(pixelSize);
  label->setFont(font);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

}  // namespace

TWebLinkLabel::TWebLinkLabel(const QString& text, const QString& url, QWidget* parent)
    : QLabel(text, parent), fUrl(url) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  font.setUnderline(true);
  setFont(font);
  setAlignment(Qt::AlignHCenter);
  setCursor(Qt::PointingHandCursor);
  // Sets the resting colour at once; otherwise the label would keep the default text colour until
  // the pointer first left it.
  SetHovered(false);
}

void TWebLinkLabel::SetHovered(bool hovered) {
  setStyleSheet(hovered ? QStringLiteral("color: red;") : QStringLiteral("color: #1a4fa0;"));
}

void TWebLinkLabel::enterEvent(QEnterEvent* event) {
  SetHovered(true);
  QLabel::enterEvent(event);
}

void TWebLinkLabel::leaveEvent(QEvent* event) {
  SetHovered(false);
  QLabel::leaveEvent(event);
}

void TWebLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Testing the release point gives the usual button behaviour: a press that is dragged off the
  // label and released outside it opens nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    QDesktopServices::openUrl(QUrl(fUrl));
  }
  QLabel::mouseReleaseEvent(event);
}

// Two nested layouts: the outer one holds only the framed panel, and every label and the button
// are laid out inside the panel, 2 pixels apart.
TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(402, 200);
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::StyledPanel);
  outer->addWidget(panel);
  auto* layout = new QVBoxLayout(panel);
  layout->setSpacing(2);
  layout->addWidget(MakeLabel(QStringLiteral("Glassmere"), 21, panel));
  layout->addWidget(MakeLabel(QStringLiteral("Version 1.1"), 13, panel));
  layout->addWidget(MakeLabel(QStringLiteral("Makes one colour of an image transparent"), 13, panel));
  layout->addWidget(MakeLabel(QStringLiteral("Get more software from"), 13, panel));
  layout->addWidget(new TWebLinkLabel(QStringLiteral("www.vesko.example"),
                                      QStringLiteral("https://www.vesko.example/"), panel));
  auto* ok = new QPushButton(QStringLiteral("OK"), panel);
  ok->setFixedSize(75, 25);
  ok->setDefault(true);
  // OK accepts the dialog, and because it is the default button, Enter closes it too.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}

}  // namespace glassmere
