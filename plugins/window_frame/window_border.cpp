/*
 * Wraps one child in a layout whose margins equal the border width, and paints the border into
 * those margins.
 */
#include "window_border.h"

#include <QPainter>
#include <QVBoxLayout>

namespace plugins {

WindowBorder::WindowBorder(QWidget *child, QColor color, int width, QWidget *parent)
    : QWidget(parent), _child(child), _color(color), _width(qMax(0, width)) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(_width, _width, _width, _width);
  layout->setSpacing(0);
  // Adding the child to the layout makes the border its parent.
  if (child) layout->addWidget(child);
}

void WindowBorder::paintEvent(QPaintEvent *) {
  if (_width == 0) return;
  QPainter painter(this);
  const QRect all = rect();
  // Four bands, so the child's area is never painted over.
  painter.fillRect(QRect(all.left(), all.top(), all.width(), _width), _color);
  // bottom() is top + height - 1: for a height of 100 and a width of 1, the band starts at y 99.
  painter.fillRect(QRect(all.left(), all.bottom() + 1 - _width, all.width(), _width), _color);
  painter.fillRect(QRect(all.left(), all.top(), _width, all.height()), _color);
  painter.fillRect(QRect(all.right() + 1 - _width, all.top(), _width, all.height()), _color);
}

}  // namespace plugins
