/*
 * Follows the owner's size through an event filter on the owner, and turns a press and release on
 * its own uncovered area, or Escape reaching the owner, into the dismiss callback, which runs only
 * when the barrier is dismissible and a callback was given.
 */
#include "modal_barrier.h"

#include "ui/style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ui {

ModalBarrier::ModalBarrier(QWidget *owner, std::function<void()> onDismiss, bool dismissible)
    : QWidget(owner), _onDismiss(std::move(onDismiss)), _dismissible(dismissible) {
  setObjectName(QString::fromLatin1(kObjectName));
  setGeometry(owner->rect());
  // Lowered so panels made earlier as the owner's children stay above it.
  lower();
  owner->installEventFilter(this);
}

bool ModalBarrier::eventFilter(QObject *watched, QEvent *event) {
  if (watched != parentWidget()) return false;
  if (event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
    dismiss();
    return true;
  }
  return false;
}

void ModalBarrier::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), colors::barrier);
}

bool ModalBarrier::uncoveredAt(QPoint pos) const {
  // childAt finds the topmost child at the point, so a panel over the barrier makes this false.
  return rect().contains(pos) && parentWidget()->childAt(mapToParent(pos)) == this;
}

void ModalBarrier::mousePressEvent(QMouseEvent *event) {
  _pressed = true;
  event->accept();
}

void ModalBarrier::mouseReleaseEvent(QMouseEvent *event) {
  event->accept();
  // The release goes to the barrier wherever it happens: over the panel it
  // is no tap.
  const bool tapped = _pressed && uncoveredAt(event->position().toPoint());
  _pressed = false;
  if (tapped) dismiss();
}

void ModalBarrier::dismiss() {
  if (_dismissible && _onDismiss) _onDismiss();
}

}  // namespace ui
