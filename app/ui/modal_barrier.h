#pragma once

#include <QWidget>

#include <functional>

namespace ui {

// The barrier of a modal layer (a dialog, a bottom sheet, the drawer): a
// child that fills its owner under the owner's panel, paints the scrim and
// dismisses the layer on a tap on itself (press and release both beside the
// panel) and on the Escape key sent to the owner; a barrier that is not
// dismissible takes both and does nothing. What dismissing does is the
// owner's business (it closes itself).
class ModalBarrier : public QWidget {
  Q_OBJECT
 public:
  // Its object name, by which tests find it.
  static constexpr char kObjectName[] = "modalBarrier";

  // Made before the owner's panel, or lowered below it: the panel must lie
  // above the barrier.
  ModalBarrier(QWidget *owner, std::function<void()> onDismiss, bool dismissible = true);

  bool isDismissible() const { return _dismissible; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  // Whether the barrier itself (not a panel over it) lies at `pos`.
  bool uncoveredAt(QPoint pos) const;

  void dismiss();

  std::function<void()> _onDismiss;
  bool _dismissible;
  bool _pressed = false;
};

}  // namespace ui
