#pragma once

#include <QFont>

namespace ui {

// The three Work Sans faces the client ships (assets/fonts: WorkSansMedium,
// WorkSansSemiBold, WorkSansBold). Loaded once from the assets (the shell
// loads them when it is made, the widget tests' main at its start),
// so text measures and looks the same on every machine, offscreen included;
// the application's default font becomes Work Sans Medium.
enum class Weight { medium, semiBold, bold };

class Fonts {
 public:
  static constexpr char kFamily[] = "Work Sans";
  static constexpr double kDefaultPixelSize = 14;

  // Loads the faces (again: does nothing) and sets the default font; yields
  // how many of the three are available. Needs a QGuiApplication.
  static int load();
  // A Work Sans font of that face and size in pixels (rounded up to 1 px).
  static QFont font(Weight weight, double pixelSize);
};

}  // namespace ui
