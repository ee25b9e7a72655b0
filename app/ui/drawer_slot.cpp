/*
 * A widget that covers its page and holds a drawer panel on the left. open() builds fresh content
 * into the panel, shows the slot and turns on an input shield for the page; close() turns these
 * off and drops the content. An event filter on the page keeps the slot the page's size.
 */
#include "drawer_slot.h"

#include "ui/card.h"
#include "ui/input_shield.h"
#include "ui/modal_barrier.h"

#include <QEvent>
#include <QVBoxLayout>

namespace ui {

DrawerSlot::DrawerSlot(QWidget *page)
    : QWidget(page),
      _panel(new Card(16, Card::right, this)),
      _shield(new InputShield(
          page, [this] { return this; }, this)) {
  // A tap on the barrier closes the drawer.
  new ModalBarrier(this, [this] { close(); });
  setFocusPolicy(Qt::StrongFocus);
  auto *layout = new QVBoxLayout(_panel);
  layout->setContentsMargins(0, 0, 0, 0);
  // Watching the page's resizes keeps the slot covering the page, even while it is hidden.
  page->installEventFilter(this);
  setGeometry(page->rect());
  hide();
}

// Leaves a 56 px strip of barrier on the right and caps the panel at 304 px. A slot 320 px wide
// gives 264, 500 gives 304, and anything under 56 gives 0.
int DrawerSlot::panelWidth() const { return std::min(kMaxWidth, std::max(0, width() - 56)); }

void DrawerSlot::open() {
  // A second open while open does nothing, so the builder runs once for each opening.
  if (_open) return;
  _open = true;
  if (_builder) {
    _content = _builder();
    _panel->layout()->addWidget(_content);
  }
  if (parentWidget()) setGeometry(parentWidget()->rect());
  _panel->setGeometry(0, 0, panelWidth(), height());
  show();
  // raise() puts the slot above any siblings on the page.
  raise();
  _shield->setActive(true);
  setFocus(Qt::OtherFocusReason);
  Q_EMIT opened();
}

void DrawerSlot::close() {
  if (!_open) return;
  _open = false;
  _shield->setActive(false);
  hide();
  // deleteLater leaves the deletion to the event loop. _content is a QPointer, so it also reads
  // null if the content is destroyed elsewhere.
  if (_content) _content->deleteLater();
  _content = nullptr;
  Q_EMIT closed();
}

bool DrawerSlot::eventFilter(QObject *watched, QEvent *event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // Returns false, so the page still handles its own resize.
  return false;
}

void DrawerSlot::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  _panel->setGeometry(0, 0, panelWidth(), height());
}

}  // namespace ui
