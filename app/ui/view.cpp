/*
 * Takes ownership of the state by reparenting it, and rebuilds on its every rebuildRequested
 * signal.
 */
#include "view.h"

namespace ui {

View::View(State *state, QWidget *parent) : QWidget(parent), _state(state) {
  _state->setParent(this);
  connect(_state, &State::rebuildRequested, this, &View::rebuild);
}

View::~View() {
  if (_state->mounted()) _state->dispose();
}

void View::rebuild() { build(); }

}  // namespace ui
