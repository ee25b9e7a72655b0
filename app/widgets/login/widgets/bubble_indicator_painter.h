#pragma once

#include "ui/style.h"

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QSizeF>

class QPainter;

namespace ui {
class PageController;
}

// The white pill of the sign-in page's tab bar, which slides with the page:
// on page 0 it lies under the left caption, on page 1 under the right one,
// and in between while the user swipes. Lengths in the tab bar's pixels.
class BubbleIndicatorPainter : public QObject {
  Q_OBJECT
 public:
  static constexpr double kTargetX = 125;  // centre x of the right end
  static constexpr double kEntryX = 25;    // centre x of the left end
  static constexpr double kRadius = 21;
  static constexpr double kCentreY = 25;

  explicit BubbleIndicatorPainter(ui::PageController *controller, QObject *parent = nullptr);

  // The pill at rest (x 4 to 146, y 4 to 46).
  static QPainterPath pillPath();
  // Where the page controller stands: 0 on page 0, 0.5 on page 1 of two.
  double pageOffset() const;
  // How far the pill is shifted right on a canvas of this width.
  double shift(double canvasWidth) const { return canvasWidth * pageOffset(); }

  void paint(QPainter &painter, QSizeF size) const;
  bool shouldRepaint() const { return true; }

  QColor color() const { return _color; }

 Q_SIGNALS:
  // The controller moved: the tab bar repaints.
  void repaintNeeded();

 private:
  QPointer<ui::PageController> _controller;
  QColor _color = ui::colors::onDark;
};
