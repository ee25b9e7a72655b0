#pragma once

class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace ui {

// A screen's column (no margins or spacing) with its top bar first (object
// name "appBar"): 56 high on the light primary colour, its items in one row
// inside a 4-pixel margin. The screen adds the rest below.
struct AppBar {
  QVBoxLayout *frame;
  QWidget *widget;
  QHBoxLayout *row;
};
AppBar makeAppBar(QWidget *page);

}  // namespace ui
