#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace ui {

// Pictures from the assets folder (Assets): images by their key
// ("assets/images/bg_splash.png"), kept in memory after the first load, and
// the monochrome app-bar icons (assets/icons/<name>.svg) drawn in a colour at
// a size. A missing file gives a null pixmap (nothing is drawn).
class Images {
 public:
  static QPixmap image(const QString &key);
  // The image scaled into `box` (device-independent pixels) with `mode`,
  // sharp at `devicePixelRatio`. Only this scaled copy is kept (one size per
  // key; another size decodes the file again): design-size pictures drawn in
  // a small window do not stay in memory at full size.
  static QPixmap scaled(const QString &key, QSize box, Qt::AspectRatioMode mode, double devicePixelRatio = 1);
  // Drops a kept image (a screen that is gone for good, like the splash).
  static void forget(const QString &key);
  // Sized for `devicePixelRatio` so it stays sharp on dense screens.
  static QPixmap icon(const QString &name, const QColor &color, int size, double devicePixelRatio = 1);
};

}  // namespace ui
