#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

class QLabel;

namespace ui {
class NetworkImage;
}

// One row of the server picker's lists: the icon, the title above a second
// line, and, for a group that has its own list, the arrow that opens it. The
// row is a button (a click outside the arrow clicks it; its accessible name
// is the title); the arrow is a button of its own and takes its clicks alone.
class ServerItemRow : public QAbstractButton {
  Q_OBJECT
 public:
  using ArrowCallback = std::function<void(QString title)>;
  struct Fields {
    QString title;
    QString message;
    QString iconAddress;  // empty: no icon
    bool showArrow = false;
    ArrowCallback arrowCallback;  // may be empty
  };

  static constexpr char kArrowImage[] = "assets/images/ic_arrow_right.png";

  explicit ServerItemRow(Fields fields, QWidget *parent = nullptr);

  const Fields &fields() const { return _fields; }
  // The 120 x 90 box: a blank one, or the network image.
  QWidget *iconBox() const { return _iconBox; }
  ui::NetworkImage *networkImage() const;
  QLabel *titleLabel() const { return _title; }
  QLabel *messageLabel() const { return _message; }
  // Null without an arrow.
  QAbstractButton *arrowButton() const { return _arrow; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void arrowTapped();

  Fields _fields;
  QWidget *_iconBox;
  QLabel *_title;
  QLabel *_message;
  QAbstractButton *_arrow = nullptr;
};
