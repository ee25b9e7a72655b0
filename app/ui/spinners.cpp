/*
 * Paints animated busy indicators. The Spinner base runs a roughly 60 fps repaint timer only while
 * the widget is visible. It also supplies the colour and the elapsed time, counted from
 * construction, that each subclass's paintEvent turns into a frame. RippleSpinner draws two
 * fading, growing rings offset by half a period. CircularSpinner delegates to the static paintArc,
 * so other views can draw the same arc at any elapsed time.
 */
#include "spinners.h"

#include "ui/style.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace ui {

Spinner::Spinner(QWidget *parent) : QWidget(parent), _color(colors::primary) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _frames.setInterval(16);
  connect(&_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  _clock.start();
}

void Spinner::setColor(const QColor &color) {
  _color = color;
  update();
}

void Spinner::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // Repainting runs only while shown, so a hidden spinner costs no frames.
  _frames.start();
}

void Spinner::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  _frames.stop();
}

RippleSpinner::RippleSpinner(QWidget *parent) : Spinner(parent) {}

void RippleSpinner::setBorderWidth(double width) {
  _borderWidth = width;
  update();
}

void RippleSpinner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Keeps the whole pen inside the widget. For example, 50x50 with a 6-pixel border gives a
  // largest radius of 22.
  const double maxRadius = std::min(width(), height()) / 2.0 - _borderWidth / 2;
  const QPointF centre = QRectF(rect()).center();
  for (int ring = 0; ring < 2; ++ring) {
    // The second ring runs half a period behind the first.
    const double t = std::fmod(double(elapsed()) / kPeriodMs + ring * 0.5, 1.0);
    QColor c = color();
    c.setAlphaF(float(c.alphaF() * (1.0 - t)));
    p.setPen(QPen(c, _borderWidth));
    p.setBrush(Qt::NoBrush);
    const double r = std::max(0.0, maxRadius * t);
    p.drawEllipse(centre, r, r);
  }
}

CircularSpinner::CircularSpinner(QWidget *parent) : Spinner(parent) {}

void CircularSpinner::setStrokeWidth(double width) {
  _strokeWidth = width;
  update();
}

void CircularSpinner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintArc(p, QRectF(rect()), _strokeWidth, color(), elapsed());
}

void CircularSpinner::paintArc(QPainter &p, const QRectF &bounds, double strokeWidth, const QColor &color,
                               qint64 elapsedMs) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Shrinks the square by the stroke width so the pen stays inside `bounds`.
  const double side = std::min(bounds.width(), bounds.height()) - strokeWidth;
  const QRectF box(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  const double ms = double(elapsedMs);
  // The arc turns steadily while its length swings between short and long.
  const double phase = std::fmod(ms / 1333.0, 1.0);
  // The sweep is 50 degrees at phase 0, rises to 270 at phase 0.5 and returns to 50, in a 1333 ms
  // cycle.
  const double sweep = 50 + 220 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase));
  // One full turn every 1600 ms, plus up to 180 degrees of drift per length cycle. Negative angles
  // turn clockwise in Qt.
  const double start = -std::fmod(ms * 360.0 / 1600.0, 360.0) - phase * 180;
  QPen pen(color, strokeWidth);
  pen.setCapStyle(Qt::SquareCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Qt takes arc angles in sixteenths of a degree; the negative span draws clockwise from `start`.
  p.drawArc(box, int(start * 16), int(-sweep * 16));
  p.restore();
}

}  // namespace ui
