// Pictures of the assets scaled for the window they are drawn in.

#include <app/ui/images.h>
#include <app/utils/assets.h>

#include <QWidget>

#include <gtest/gtest.h>

namespace {

const QString kSplash = QStringLiteral("assets/images/bg_splash.png");            // 1080 x 1920
const QString kBackground = QStringLiteral("assets/images/bg_disconnected.png");  // 1080 x 1400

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

TEST(ImagesTest, NothingToDrawGivesANullPixmap) {
  EXPECT_TRUE(ui::Images::scaled(QStringLiteral("assets/images/none.png"), {420, 840}, Qt::KeepAspectRatio).isNull());
  EXPECT_TRUE(ui::Images::scaled(kSplash, {0, 840}, Qt::KeepAspectRatio).isNull());
}

}  // namespace
