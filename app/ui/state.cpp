/*
 * Coalesces state changes into one queued rebuildRequested signal, emitted only while mounted.
 */
#include "state.h"

namespace ui {

State::State(QObject *parent) : QObject(parent) {}

State::~State() = default;

void State::setState(const std::function<void()> &change) {
  if (change) change();
  if (!_mounted || _rebuildPending) return;
  _rebuildPending = true;
  QMetaObject::invokeMethod(this, &State::deliverRebuild, Qt::QueuedConnection);
}

void State::deliverRebuild() {
  // dispose() clears the flag, so a delivery queued earlier then emits nothing.
  if (!_rebuildPending) return;
  _rebuildPending = false;
  if (_mounted) Q_EMIT rebuildRequested();
}

void State::dispose() {
  _mounted = false;
  _rebuildPending = false;
}

}  // namespace ui
