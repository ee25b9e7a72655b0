#include "images.h"

#include "utils/assets.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace ui {

namespace {
QHash<QString, QPixmap> &cache() {
  static QHash<QString, QPixmap> images;
  return images;
}
}  // namespace

QPixmap Images::image(const QString &key) {
  QHash<QString, QPixmap> &cache = ui::cache();
  const auto found = cache.constFind(key);
  if (found != cache.constEnd()) return *found;
  QPixmap pixmap(Assets::path(key));
  if (!pixmap.isNull()) cache.insert(key, pixmap);
  return pixmap;
}

void Images::forget(const QString &key) { cache().remove(key); }

QPixmap Images::icon(const QString &name, const QColor &color, int size, double devicePixelRatio) {
  QSvgRenderer renderer(Assets::path(QStringLiteral("assets/icons/%1.svg").arg(name)));
  if (!renderer.isValid() || size <= 0) return {};
  const int pixels = int(std::ceil(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  // The drawings are black shapes: paint the colour through them.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), color);
  painter.end();
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

}  // namespace ui
