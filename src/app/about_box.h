// TAboutBox: the modal About box (name, version, a line about the program and
// a link to the maker's site).
#pragma once

#include <QDialog>
#include <QLabel>

namespace glassmere {

// A label that opens its address in the default browser and turns red while
// the pointer is over it.
class TWebLinkLabel : public QLabel {
  Q_OBJECT

 public:
  TWebLinkLabel(const QString& text, const QString& url, QWidget* parent = nullptr);
  QString Url() const { return fUrl; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetHovered(bool hovered);
  QString fUrl;
};

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

}  // namespace glassmere
