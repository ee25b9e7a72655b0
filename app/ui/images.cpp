#include "images.h"

#include "utils/assets.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace ui {

QPixmap Images::image(const QString &key) {
  static QHash<QString, QPixmap> cache;
  const auto found = cache.constFind(key);
  if (found != cache.constEnd()) return *found;
  QPixmap pixmap(Assets::path(key));
  if (!pixmap.isNull()) cache.insert(key, pixmap);
  return pixmap;
}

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
