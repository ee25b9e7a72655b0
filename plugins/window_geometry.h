#pragma once

// Window sizes as the window plug-ins' channels carry them: a map
// {"width", "height"} of logical pixels (integers or floating point; read
// rounded). Header-only, for both sides.

#include <engine/errors.h>

#include <QSize>
#include <QVariantMap>

#include <cmath>

namespace plugins::window_geometry {

inline constexpr const char *kWidth = "width";
inline constexpr const char *kHeight = "height";

inline QVariantMap sizeToMap(const QSize &size) {
  return {{QString::fromLatin1(kWidth), size.width()}, {QString::fromLatin1(kHeight), size.height()}};
}

// PlatformException "bad_args" when a dimension is missing or not a number.
inline QSize sizeFromMap(const QVariant &value) {
  const QVariantMap map = value.toMap();
  const auto dimension = [&](const char *key) {
    const QVariant v = map.value(QString::fromLatin1(key));
    const int type = v.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::Double)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("a size needs a numeric %1").arg(key));
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d > 1e6)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("%1 out of range").arg(key));
    return int(std::lround(d));
  };
  return QSize(dimension(kWidth), dimension(kHeight));
}

}  // namespace plugins::window_geometry
