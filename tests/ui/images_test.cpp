// Pictures of the assets made at the size they are drawn, and the kept icons.

#include <app/ui/images.h>
#include <app/utils/assets.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

const QString kSplash = QStringLiteral("assets/images/bg_splash.png");            // 1080 x 1920
const QString kBackground = QStringLiteral("assets/images/bg_disconnected.png");  // 1080 x 1400
const QString kLogo = QStringLiteral("assets/images/login_logo.png");             // 800 x 300
const QString kArrow = QStringLiteral("assets/images/ic_arrow_right.png");        // 160 x 160

// The assets folder for one test: a copy of the build's with some files left
// out (TAMSIK_ASSETS_DIR points at it while the object lives).
class AssetsCopy {
 public:
  explicit AssetsCopy(const QStringList &leftOut) : _previous(qgetenv(Assets::kDirEnv)) {
    const QDir from(Assets::directory());
    for (const QString &folder : {QStringLiteral("images"), QStringLiteral("svg"), QStringLiteral("icons")}) {
      QDir(_dir.path()).mkpath(folder);
      for (const QString &name : QDir(from.filePath(folder)).entryList(QDir::Files)) {
        const QString relative = folder + QLatin1Char('/') + name;
        if (!leftOut.contains(relative)) QFile::copy(from.filePath(relative), _dir.filePath(relative));
      }
    }
    qputenv(Assets::kDirEnv, _dir.path().toUtf8());
  }
  ~AssetsCopy() {
    if (_previous.isEmpty())
      qunsetenv(Assets::kDirEnv);
    else
      qputenv(Assets::kDirEnv, _previous);
  }

 private:
  QTemporaryDir _dir;
  QByteArray _previous;
};

// How far two pictures of one size are apart: the mean difference of their
// channels, and the share of pixels where some channel differs by more than
// `near` levels.
struct Difference {
  double mean = 0;
  double farShare = 0;
};

Difference difference(QImage a, QImage b, int near = 24) {
  a.convertTo(QImage::Format_ARGB32);
  b.convertTo(QImage::Format_ARGB32);
  Difference d;
  if (a.size() != b.size()) return {255, 1};
  qint64 total = 0, far = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
    const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const QRgb pa = lineA[x], pb = lineB[x];
      const int channels[] = {std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                              std::abs(qBlue(pa) - qBlue(pb)), std::abs(qAlpha(pa) - qAlpha(pb))};
      int largest = 0;
      for (int c : channels) {
        total += c;
        largest = std::max(largest, c);
      }
      if (largest > near) ++far;
    }
  }
  const double pixels = double(a.width()) * a.height();
  d.mean = double(total) / (pixels * 4);
  d.farShare = double(far) / pixels;
  return d;
}

// The picture as the screens used to draw it: the design-size file decoded,
// then scaled smoothly to `pixels`.
QImage decodedAndScaled(const QString &key, QSize pixels) {
  return QImage(Assets::path(key)).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TEST(ImagesTest, ScaledKeepsTheProportionsForEachModeAndScreenDensity) {
  struct Row {
    const char *name;
    QString key;
    QSize box;
    Qt::AspectRatioMode mode;
    double dpr;
    QSize pixels;
  };
  const QList<Row> rows{
      {"covering the window", kSplash, {420, 840}, Qt::KeepAspectRatioByExpanding, 1, {472, 840}},
      {"covering, dense screen", kSplash, {420, 840}, Qt::KeepAspectRatioByExpanding, 2, {945, 1680}},
      {"the full width", kBackground, {420, QWIDGETSIZE_MAX}, Qt::KeepAspectRatio, 1, {420, 544}},
      {"inside a box", kSplash, {420, 420}, Qt::KeepAspectRatio, 1, {236, 420}},
      {"stretched over a box", kLogo, {509, 191}, Qt::IgnoreAspectRatio, 1, {509, 191}},
      {"stretched, dense screen", kArrow, {40, 40}, Qt::IgnoreAspectRatio, 1.5, {60, 60}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ui::Images::forget(row.key);
    const QPixmap pixmap = ui::Images::scaled(row.key, row.box, row.mode, row.dpr);
    ASSERT_FALSE(pixmap.isNull());
    EXPECT_EQ(pixmap.size(), row.pixels);
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), row.dpr);
    // Asked again at that size: the kept copy.
    EXPECT_EQ(ui::Images::scaled(row.key, row.box, row.mode, row.dpr).cacheKey(), pixmap.cacheKey());
  }
}

TEST(ImagesTest, EachPictureLooksAsTheScaledDesignSizeFileDid) {
  struct Row {
    const char *name;
    QString key;
    QSize box;
    Qt::AspectRatioMode mode;
  };
  // The sizes the screens draw them at in the 420 x 840 window.
  const QList<Row> rows{
      {"splash", kSplash, {420, 840}, Qt::KeepAspectRatioByExpanding},
      {"main screen background", kBackground, {420, QWIDGETSIZE_MAX}, Qt::KeepAspectRatio},
      {"sign-in logo", kLogo, {509, 191}, Qt::IgnoreAspectRatio},
      {"server row arrow", kArrow, {41, 41}, Qt::IgnoreAspectRatio},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ui::Images::forget(row.key);
    const QImage drawn = ui::Images::scaled(row.key, row.box, row.mode).toImage();
    ASSERT_FALSE(drawn.isNull());
    const Difference d = difference(drawn, decodedAndScaled(row.key, drawn.size()));
    // Edges of shapes and letters come out a little sharper; nothing moves.
    EXPECT_LT(d.mean, 1.0);
    EXPECT_LT(d.farShare, 0.03);
  }
}

TEST(ImagesTest, APictureWithAShippedDrawingIsMadeFromItAtTheDrawnSize) {
  // The design-size renderings are not even there: the drawings suffice.
  const AssetsCopy assets({QStringLiteral("images/bg_splash.png"), QStringLiteral("images/login_logo.png")});
  ui::Images::forget(kSplash);
  ui::Images::forget(kLogo);
  EXPECT_EQ(ui::Images::size(kSplash), QSize(1080, 1920));
  EXPECT_EQ(ui::Images::size(kLogo), QSize(800, 300));
  const QPixmap splash = ui::Images::scaled(kSplash, {420, 840}, Qt::KeepAspectRatioByExpanding);
  ASSERT_EQ(splash.size(), QSize(472, 840));
  // The field's light blue at the top, the shield's blue in the middle.
  const QImage image = splash.toImage();
  EXPECT_LT(qAbs(QColor(image.pixel(236, 4)).blue() - 0xFF), 8);
  const QColor shield = image.pixel(236, 300);
  EXPECT_GT(shield.blue(), 180);
  EXPECT_LT(shield.red(), 110);
  EXPECT_FALSE(ui::Images::scaled(kLogo, {509, 191}, Qt::IgnoreAspectRatio).isNull());
  ui::Images::forget(kSplash);
  ui::Images::forget(kLogo);
}

TEST(ImagesTest, APictureWithoutADrawingIsDecodedAtTheDrawnSize) {
  // Only the rendering is left: decoded from it, at the size asked for.
  const AssetsCopy assets({QStringLiteral("svg/bg_disconnected.svg")});
  ui::Images::forget(kBackground);
  EXPECT_EQ(ui::Images::size(kBackground), QSize(1080, 1400));
  const QPixmap pixmap = ui::Images::scaled(kBackground, {420, QWIDGETSIZE_MAX}, Qt::KeepAspectRatio);
  EXPECT_EQ(pixmap.size(), QSize(420, 544));
  ui::Images::forget(kBackground);
}

TEST(ImagesTest, OneSizeIsKeptPerPicture) {
  ui::Images::forget(kLogo);
  const QPixmap large = ui::Images::scaled(kLogo, {509, 191}, Qt::IgnoreAspectRatio);
  const QPixmap small = ui::Images::scaled(kLogo, {400, 150}, Qt::IgnoreAspectRatio);
  EXPECT_EQ(small.size(), QSize(400, 150));
  // The larger one was let go: asked again, it is made anew.
  const QPixmap again = ui::Images::scaled(kLogo, {509, 191}, Qt::IgnoreAspectRatio);
  EXPECT_EQ(again.size(), large.size());
  EXPECT_NE(again.cacheKey(), large.cacheKey());
  // Forgotten: made anew too.
  ui::Images::forget(kLogo);
  EXPECT_NE(ui::Images::scaled(kLogo, {509, 191}, Qt::IgnoreAspectRatio).cacheKey(), again.cacheKey());
  ui::Images::forget(kLogo);
}

TEST(ImagesTest, NothingToDrawGivesANullPixmap) {
  EXPECT_TRUE(ui::Images::scaled(QStringLiteral("assets/images/none.png"), {420, 840}, Qt::KeepAspectRatio).isNull());
  EXPECT_TRUE(ui::Images::scaled(kSplash, {0, 840}, Qt::KeepAspectRatio).isNull());
  EXPECT_FALSE(ui::Images::size(QStringLiteral("assets/images/none.png")).isValid());
  EXPECT_TRUE(ui::Images::icon(QStringLiteral("none"), Qt::black, 24).isNull());
  EXPECT_TRUE(ui::Images::icon(QStringLiteral("menu"), Qt::black, 0).isNull());
}

TEST(ImagesTest, AnIconIsDrawnOnceForEachNameColourSizeAndDensity) {
  const QPixmap icon = ui::Images::icon(QStringLiteral("menu"), Qt::red, 24, 2);
  ASSERT_EQ(icon.size(), QSize(48, 48));
  EXPECT_DOUBLE_EQ(icon.devicePixelRatio(), 2);
  // The same request, as at each paint: the kept copy, not a new drawing.
  EXPECT_EQ(ui::Images::icon(QStringLiteral("menu"), Qt::red, 24, 2).cacheKey(), icon.cacheKey());
  // Any other name, colour, size or density is an icon of its own.
  EXPECT_NE(ui::Images::icon(QStringLiteral("share"), Qt::red, 24, 2).cacheKey(), icon.cacheKey());
  EXPECT_NE(ui::Images::icon(QStringLiteral("menu"), Qt::blue, 24, 2).cacheKey(), icon.cacheKey());
  EXPECT_NE(ui::Images::icon(QStringLiteral("menu"), Qt::red, 22, 2).cacheKey(), icon.cacheKey());
  EXPECT_NE(ui::Images::icon(QStringLiteral("menu"), Qt::red, 24, 1).cacheKey(), icon.cacheKey());
  // The colour is painted through the drawing's shapes.
  const QImage image = ui::Images::icon(QStringLiteral("menu"), Qt::blue, 24, 1).toImage();
  bool blue = false;
  for (int y = 0; y < image.height() && !blue; ++y)
    for (int x = 0; x < image.width() && !blue; ++x) blue = image.pixel(x, y) == QColor(Qt::blue).rgba();
  EXPECT_TRUE(blue);
}

}  // namespace
