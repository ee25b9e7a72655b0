/*
 * Moves keyboard focus through nodes. An attached node focuses its field; an unattached one clears
 * the current focus widget and records itself in one process-wide primary pointer, which hasFocus
 * and primaryUnattached read.
 */
#include "ui/focus_node.h"

#include <QApplication>

namespace ui {

namespace {
QPointer<FocusNode> &primary() {
  static QPointer<FocusNode> node;
  return node;
}
}  // namespace

FocusNode::FocusNode(QObject *parent) : QObject(parent) {}

FocusNode::~FocusNode() = default;

void FocusNode::attach(QWidget *field) { _field = field; }

void FocusNode::requestFocus(QWidget *context) {
  if (_field) {
    // A field taking the focus ends any unattached node's hold on the primary focus.
    primary() = nullptr;
    _field->setFocus(Qt::OtherFocusReason);
    return;
  }
  QWidget *holder = QApplication::focusWidget();
  // With a context, only a holder in the same window loses the focus; with none, whatever widget
  // holds it does.
  if (holder && (!context || holder->window() == context->window())) holder->clearFocus();
  primary() = this;
}

void FocusNode::unfocus() {
  if (_field && _field->hasFocus()) _field->clearFocus();
  if (primary() == this) primary() = nullptr;
}

bool FocusNode::hasFocus() const {
  if (_field) return _field->hasFocus();
  // An unattached node has the focus only while it is primary and no widget holds the focus.
  return primary() == this && QApplication::focusWidget() == nullptr;
}

FocusNode *FocusNode::primaryUnattached() { return primary(); }

}  // namespace ui
