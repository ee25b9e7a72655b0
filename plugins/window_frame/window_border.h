#pragma once

#include <QColor>
#include <QWidget>

namespace plugins {

// The window frame's border view: wraps one child, which fills it but for a
// thin border drawn around it.
class WindowBorder : public QWidget {
  Q_OBJECT
 public:
  // The border takes the child over.
  explicit WindowBorder(QWidget *child, QColor color = QColor(0xd0, 0xd4, 0xdc), int width = 1,
                        QWidget *parent = nullptr);

  QWidget *child() const { return _child; }
  QColor color() const { return _color; }
  int borderWidth() const { return _width; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  QWidget *_child;
  QColor _color;
  int _width;
};

}  // namespace plugins
