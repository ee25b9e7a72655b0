#include "screen_util.h"

namespace ui {

void ScreenUtil::init(QSizeF available, QSizeF design) {
  _screen = available;
  // A design without an area would divide by zero; keep the ratios then.
  if (design.width() <= 0 || design.height() <= 0) return;
  _scaleWidth = available.width() / design.width();
  _scaleHeight = available.height() / design.height();
}

}  // namespace ui
