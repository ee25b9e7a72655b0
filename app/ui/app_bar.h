#pragma once

class QHBoxLayout;
class QWidget;

namespace ui {

// A screen's top bar (object name "appBar"): 56 high on the light primary
// colour, its items in one row inside a 4-pixel margin.
struct AppBar {
  QWidget *widget;
  QHBoxLayout *row;
};
AppBar makeAppBar(QWidget *parent);

}  // namespace ui
