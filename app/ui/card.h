#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

// A white surface with rounded corners (dialogs, sheets, the drawer). It
// takes the clicks that land on it, so they never reach a barrier behind.
// `corners` picks which corners are rounded.
class Card : public QWidget {
  Q_OBJECT
 public:
  enum Corners { all, top, right };
  explicit Card(double radius, Corners corners = all, QWidget *parent = nullptr);
  void setColor(const QColor &color);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  double _radius;
  Corners _corners;
  QColor _color;
};

}  // namespace ui
