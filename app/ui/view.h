#pragma once

#include "ui/state.h"

#include <QWidget>

namespace ui {

// The base of a screen's view: a thin QWidget that owns its State, renders it
// and forwards user actions to it.
//
// A rebuild runs build(): the subclass first lets the state derive its
// display fields (a screen's build may store derived values back into its
// state), then updates its existing child widgets from the state. Every
// rebuildRequested() of the state rebuilds; the subclass's constructor calls
// rebuild() once its widgets exist.
//
// The view owns the state: when the view goes, the state is disposed and
// deleted with it.
class View : public QWidget {
  Q_OBJECT
 public:
  explicit View(State *state, QWidget *parent = nullptr);
  ~View() override;

  void rebuild();

 protected:
  virtual void build() = 0;

 private:
  State *_state;
};

}  // namespace ui
