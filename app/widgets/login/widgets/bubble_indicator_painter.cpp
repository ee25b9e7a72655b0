/*
 * Draws the tab bar's sliding pill. pillPath gives the shape at rest, and pageOffset turns the
 * page controller's position into a fraction. paint shifts the pill by that fraction of the canvas
 * width, then fills a shadow copy and the pill on top.
 */
#include "widgets/login/widgets/bubble_indicator_painter.h"

#include "ui/paged_view.h"
#include "ui/style.h"

#include <QPainter>

#include <numbers>

BubbleIndicatorPainter::BubbleIndicatorPainter(ui::PageController *controller, QObject *parent)
    : QObject(parent), _controller(controller) {
  // Without a controller there are no repaints, and pageOffset stays 0.
  if (controller) connect(controller, &ui::PageController::changed, this, &BubbleIndicatorPainter::repaintNeeded);
}

QPainterPath BubbleIndicatorPainter::pillPath() {
  constexpr double r = kRadius;
  QPainterPath path;
  // Left half circle (from pi/2 sweeping pi, counter-clockwise on screen),
  // the straight part, then the right half circle.
  path.moveTo(kEntryX, kCentreY + r);
  path.arcTo(QRectF(kEntryX - r, kCentreY - r, 2 * r, 2 * r), -90, -180);
  path.lineTo(kTargetX, kCentreY - r);
  path.arcTo(QRectF(kTargetX - r, kCentreY - r, 2 * r, 2 * r), 90, -180);
  path.closeSubpath();
  return path;
}

double BubbleIndicatorPainter::pageOffset() const {
  if (!_controller || !_controller->hasClients()) return 0;
  const double fullExtent =
      _controller->maxScrollExtent() - _controller->minScrollExtent() + _controller->viewportDimension();
  if (fullExtent <= 0) return 0;
  // For two 300-pixel pages, the extents give 300 − 0 + 300 = 600; on page 1, extentBefore is 300,
  // so the offset is 0.5.
  return _controller->extentBefore() / fullExtent;
}

void BubbleIndicatorPainter::paint(QPainter &painter, QSizeF size) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(size.width() * pageOffset(), 0);
  const QPainterPath path = pillPath();
  // A soft shadow under the pill.
  painter.setPen(Qt::NoPen);
  painter.setBrush(ui::colors::loginBubbleShadow);
  // The shadow copy is 1.5 pixels lower and drawn first, so the pill covers all of it except its
  // lower edge.
  painter.drawPath(path.translated(0, 1.5));
  painter.setBrush(_color);
  painter.drawPath(path);
  painter.restore();
}
