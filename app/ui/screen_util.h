#pragma once

#include <QSizeF>

namespace ui {

// Sizes of the 1080 x 1920 design, scaled to the window. The home builder
// initialises it with the window's size at each build; screens then give
// their sizes in design units:
//   w(x)  = x * width / 1080            (widths)
//   h(x)  = x * height / 1920           (heights)
//   sp(x) = x * min(the two ratios)     (text sizes, in pixels)
// Before init() both ratios are 1. Process-wide, as the window is one.
class ScreenUtil {
 public:
  static constexpr QSizeF kDesignSize{1080, 1920};

  static void init(QSizeF available, QSizeF design = kDesignSize);

  static double w(double x) { return x * _scaleWidth; }
  static double h(double x) { return x * _scaleHeight; }
  static double sp(double x) { return x * scaleText(); }

  static double scaleWidth() { return _scaleWidth; }
  static double scaleHeight() { return _scaleHeight; }
  static double scaleText() { return _scaleWidth < _scaleHeight ? _scaleWidth : _scaleHeight; }
  static QSizeF screenSize() { return _screen; }

 private:
  static inline QSizeF _screen = kDesignSize;
  static inline double _scaleWidth = 1;
  static inline double _scaleHeight = 1;
};

}  // namespace ui
