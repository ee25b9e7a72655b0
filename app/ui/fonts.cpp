/*
 * Registers the bundled faces once and builds kFamily fonts of a given weight and pixel size.
 */
#include "fonts.h"

#include "utils/assets.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

namespace ui {

namespace {

// -1 means the faces are not loaded yet; after that it holds how many faces were registered.
int loadedFaces = -1;

}  // namespace

int Fonts::load() {
  // Later calls return the first count and neither register the faces nor reset the default font
  // again.
  if (loadedFaces >= 0) return loadedFaces;
  loadedFaces = 0;
  for (const char *face : {"WorkSansMedium", "WorkSansSemiBold", "WorkSansBold"}) {
    const QString file = Assets::path(QStringLiteral("assets/fonts/%1.ttf").arg(QLatin1String(face)));
    if (QFontDatabase::addApplicationFont(file) >= 0) ++loadedFaces;
  }
  QGuiApplication::setFont(font(Weight::medium, kDefaultPixelSize));
  return loadedFaces;
}

QFont Fonts::font(Weight weight, double pixelSize) {
  QFont f(QString::fromLatin1(kFamily));
  // Rounded to the nearest pixel and at least 1: 13.5 gives 14, 13.4 gives 13 and 0.2 gives 1.
  f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  switch (weight) {
    case Weight::medium:
      f.setWeight(QFont::Medium);
      break;
    case Weight::semiBold:
      f.setWeight(QFont::DemiBold);
      break;
    case Weight::bold:
      f.setWeight(QFont::Bold);
      break;
  }
  return f;
}

}  // namespace ui
