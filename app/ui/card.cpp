/*
 * Fills a rounded shape in the card's colour, with all corners rounded or only the top or right
 * ones. It also accepts mouse presses and releases so they stop at the card.
 */
#include "card.h"

#include "ui/style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

Card::Card(double radius, Corners corners, QWidget *parent)
    : QWidget(parent), _radius(radius), _corners(corners), _color(colors::surface) {}

void Card::setColor(const QColor &color) {
  _color = color;
  update();
}

void Card::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(_color);
  const QRectF r(rect());
  QPainterPath path;
  path.addRoundedRect(r, _radius, _radius);
  // Square off the corners that stay sharp by adding rectangles over them.
  if (_corners == top) path.addRect(r.adjusted(0, r.height() / 2, 0, 0));
  // For right, a rectangle over the left half squares off the left corners. For top, the one above
  // covers the lower half and squares off the bottom corners.
  if (_corners == right) path.addRect(r.adjusted(0, 0, -r.width() / 2, 0));
  // Winding fill plus simplified() merges the rounded rectangle and the added rectangle into one
  // outline.
  path.setFillRule(Qt::WindingFill);
  p.drawPath(path.simplified());
}

// Accepting the event stops it from going on to the parent, such as a barrier behind the card.
void Card::mousePressEvent(QMouseEvent *event) { event->accept(); }

void Card::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

}  // namespace ui
