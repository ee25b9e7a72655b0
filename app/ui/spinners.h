#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace ui {

// The base of the two spinners: a painted widget animated by a frame timer
// that runs only while it is visible.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QWidget *parent = nullptr);
  void setColor(const QColor &color);
  QColor color() const { return _color; }
  bool isAnimating() const { return _frames.isActive(); }

 protected:
  // Milliseconds since the animation started.
  qint64 elapsed() const { return _clock.elapsed(); }
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  QColor _color;
  QTimer _frames;
  QElapsedTimer _clock;
};

// Rings that grow from the centre and fade, two at a time (the test row's
// "working" sign). Its size is the widget's; the rings' line width is
// `borderWidth`.
class RippleSpinner : public Spinner {
  Q_OBJECT
 public:
  static constexpr int kPeriodMs = 1800;
  explicit RippleSpinner(QWidget *parent = nullptr);
  void setBorderWidth(double width);
  QSize sizeHint() const override { return {50, 50}; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  double _borderWidth = 6;
};

// An arc that turns and stretches (busy buttons, the loading overlay).
class CircularSpinner : public Spinner {
  Q_OBJECT
 public:
  explicit CircularSpinner(QWidget *parent = nullptr);
  void setStrokeWidth(double width);
  QSize sizeHint() const override { return {36, 36}; }
  // The arc as it stands `elapsedMs` into the animation, within `bounds`
  // (for views that paint a spinner without a widget of its own).
  static void paintArc(QPainter &p, const QRectF &bounds, double strokeWidth, const QColor &color, qint64 elapsedMs);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  double _strokeWidth = 4;
};

}  // namespace ui
