#include "images.h"

#include "utils/assets.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace ui {

namespace {
QHash<QString, QPixmap> &cache() {
  static QHash<QString, QPixmap> images;
  return images;
}

struct ScaledImage {
  QSize box;
  Qt::AspectRatioMode mode;
  double devicePixelRatio;
  QPixmap pixmap;
};

QHash<QString, ScaledImage> &scaledCache() {
  static QHash<QString, ScaledImage> images;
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

QPixmap Images::scaled(const QString &key, QSize box, Qt::AspectRatioMode mode, double devicePixelRatio) {
  QHash<QString, ScaledImage> &cache = scaledCache();
  const auto found = cache.constFind(key);
  if (found != cache.constEnd() && found->box == box && found->mode == mode &&
      found->devicePixelRatio == devicePixelRatio)
    return found->pixmap;
  if (box.isEmpty() || devicePixelRatio <= 0) return {};
  QImageReader reader(Assets::path(key));
  const QSize original = reader.size();
  if (!original.isValid()) return {};
  const QSize pixels = original.scaled(box * devicePixelRatio, mode);
  QImage image = reader.read();
  if (image.isNull()) return {};
  QPixmap pixmap = QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(devicePixelRatio);
  cache.insert(key, ScaledImage{box, mode, devicePixelRatio, pixmap});
  return pixmap;
}

void Images::forget(const QString &key) {
  cache().remove(key);
  scaledCache().remove(key);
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
