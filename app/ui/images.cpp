#include "images.h"

#include "utils/assets.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <tuple>

namespace ui {

namespace {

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

struct IconKey {
  QString name;
  QRgb color;
  int size;
  double devicePixelRatio;
  bool operator==(const IconKey &other) const {
    return std::tie(name, color, size, devicePixelRatio) ==
           std::tie(other.name, other.color, other.size, other.devicePixelRatio);
  }
};

size_t qHash(const IconKey &key, size_t seed = 0) {
  return qHashMulti(seed, key.name, key.color, key.size, key.devicePixelRatio);
}

// The screens use a few dozen icons in all; a bound keeps a caller that
// asks for ever new sizes from growing it without end.
constexpr qsizetype kMaxIcons = 128;

QHash<IconKey, QPixmap> &iconCache() {
  static QHash<IconKey, QPixmap> icons;
  return icons;
}

// The drawing a picture of the assets is rendered from at build time:
// assets/svg/<base name>.svg, when it is shipped.
QString drawingOf(const QString &key) {
  const QString drawing = Assets::path(QStringLiteral("assets/svg/%1.svg").arg(QFileInfo(key).completeBaseName()));
  return QFileInfo::exists(drawing) ? drawing : QString();
}

QImage render(QSvgRenderer &renderer, QSize pixels) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return {};
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // As the build renders the drawings (assets/render_svg.cpp).
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  painter.end();
  return image;
}

}  // namespace

QSize Images::size(const QString &key) {
  const QString drawing = drawingOf(key);
  if (!drawing.isEmpty()) {
    const QSvgRenderer renderer(drawing);
    return renderer.isValid() ? renderer.defaultSize() : QSize();
  }
  return QImageReader(Assets::path(key)).size();
}

QPixmap Images::scaled(const QString &key, QSize box, Qt::AspectRatioMode mode, double devicePixelRatio) {
  QHash<QString, ScaledImage> &cache = scaledCache();
  const auto found = cache.constFind(key);
  if (found != cache.constEnd() && found->box == box && found->mode == mode &&
      found->devicePixelRatio == devicePixelRatio)
    return found->pixmap;
  if (box.isEmpty() || devicePixelRatio <= 0) return {};
  QImage image;
  if (const QString drawing = drawingOf(key); !drawing.isEmpty()) {
    QSvgRenderer renderer(drawing);
    if (!renderer.isValid()) return {};
    image = render(renderer, renderer.defaultSize().scaled(box * devicePixelRatio, mode));
  } else {
    QImageReader reader(Assets::path(key));
    const QSize original = reader.size();
    if (!original.isValid()) return {};
    // Decoded at the drawn size where the format can; else the reader
    // scales the decoded picture once.
    reader.setScaledSize(original.scaled(box * devicePixelRatio, mode));
    image = reader.read();
    if (!image.isNull() && image.hasAlphaChannel()) image.convertTo(QImage::Format_ARGB32_Premultiplied);
  }
  if (image.isNull()) return {};
  // The kept copy is the only one: the old size goes first.
  cache.remove(key);
  QPixmap pixmap = QPixmap::fromImage(std::move(image));
  pixmap.setDevicePixelRatio(devicePixelRatio);
  cache.insert(key, ScaledImage{box, mode, devicePixelRatio, pixmap});
  return pixmap;
}

void Images::forget(const QString &key) { scaledCache().remove(key); }

QPixmap Images::icon(const QString &name, const QColor &color, int size, double devicePixelRatio) {
  if (size <= 0 || devicePixelRatio <= 0) return {};
  QHash<IconKey, QPixmap> &cache = iconCache();
  const IconKey key{name, color.rgba(), size, devicePixelRatio};
  const auto found = cache.constFind(key);
  if (found != cache.constEnd()) return *found;
  QSvgRenderer renderer(Assets::path(QStringLiteral("assets/icons/%1.svg").arg(name)));
  if (!renderer.isValid()) return {};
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
  if (cache.size() >= kMaxIcons) cache.clear();
  cache.insert(key, pixmap);
  return pixmap;
}

}  // namespace ui
