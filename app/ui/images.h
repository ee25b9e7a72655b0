#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ui {

// Pictures from the assets folder (Assets) by their key
// ("assets/images/bg_splash.png"), made at the size they are drawn, and the
// monochrome app-bar icons (assets/icons/<name>.svg) drawn in a colour at a
// size. A picture that the build renders from one of our drawings is drawn
// from that drawing (assets/svg/<name>.svg, the key's base name) at the
// drawn size, so it is never decoded at its design size and scaled down;
// other files are decoded at the drawn size where their format allows. A
// missing file gives a null pixmap (nothing is drawn).
class Images {
 public:
  // The picture's own size in device-independent pixels (its drawing's
  // size, else the file's), read without decoding it; invalid when there is
  // no such picture.
  static QSize size(const QString &key);
  // The picture fitted to `box` (device-independent pixels) with `mode`,
  // sharp at `devicePixelRatio`. Only this copy is kept, one size per key:
  // asked at another size, the picture is made again at that size.
  static QPixmap scaled(const QString &key, QSize box, Qt::AspectRatioMode mode, double devicePixelRatio = 1);
  // Drops a kept picture (a screen that is gone for good, like the splash).
  static void forget(const QString &key);
  // Sized for `devicePixelRatio` so it stays sharp on dense screens. Each
  // icon is drawn once per name, colour, size and ratio, then kept.
  static QPixmap icon(const QString &name, const QColor &color, int size, double devicePixelRatio = 1);
};

}  // namespace ui
