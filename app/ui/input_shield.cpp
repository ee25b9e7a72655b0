/*
 * While active, sits as an application-wide event filter, so every event in the process reaches
 * eventFilter before its target; user-input events for a widget inside the area but outside the
 * allowed widget are swallowed. The allowed widget is asked anew for each event, so it can follow
 * a changing top route.
 */
#include "input_shield.h"

#include <QCoreApplication>
#include <QEvent>

namespace ui {

namespace {

bool isUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
      return true;
    default:
      return false;
  }
}

// A null outer holds nothing, so a null area or allowed widget matches no widget.
bool inside(const QWidget *outer, const QWidget *w) { return outer && (outer == w || outer->isAncestorOf(w)); }

}  // namespace

InputShield::InputShield(QWidget *area, std::function<QWidget *()> allowed, QObject *parent)
    : QObject(parent), _area(area), _allowed(std::move(allowed)) {}

InputShield::~InputShield() { setActive(false); }

void InputShield::setActive(bool active) {
  // Repeats are ignored, so the filter is never installed twice.
  if (active == _active || !QCoreApplication::instance()) return;
  _active = active;
  if (active)
    QCoreApplication::instance()->installEventFilter(this);
  else
    QCoreApplication::instance()->removeEventFilter(this);
}

bool InputShield::eventFilter(QObject *watched, QEvent *event) {
  if (!_active || !isUserInput(event->type()) || !watched->isWidgetType()) return false;
  const auto *widget = static_cast<const QWidget *>(watched);
  if (!inside(_area, widget)) return false;
  return !inside(_allowed ? _allowed() : nullptr, widget);
}

}  // namespace ui
