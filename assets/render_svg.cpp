// Build tool: renders one of our SVG drawings into a raster asset.
//   tamsik_render_svg <drawing.svg> <output.png|.ico> <width> <height> [font.ttf...]
// The fonts are loaded first, so text in a drawing uses the faces the client
// ships rather than whatever this machine has.
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) {
    std::fprintf(stderr, "usage: %s <drawing.svg> <output> <width> <height> [font.ttf...]\n", argv[0]);
    return 2;
  }
  for (qsizetype i = 5; i < args.size(); ++i) {
    if (QFontDatabase::addApplicationFont(args[i]) < 0) {
      std::fprintf(stderr, "cannot load font %s\n", qPrintable(args[i]));
      return 1;
    }
  }
  QSvgRenderer renderer(args[1]);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "cannot read drawing %s\n", qPrintable(args[1]));
    return 1;
  }
  bool okWidth = false, okHeight = false;
  const int width = args[3].toInt(&okWidth), height = args[4].toInt(&okHeight);
  if (!okWidth || !okHeight || width <= 0 || height <= 0) {
    std::fprintf(stderr, "bad size %s x %s\n", qPrintable(args[3]), qPrintable(args[4]));
    return 2;
  }
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    renderer.render(&painter);
  }
  QImageWriter writer(args[2]);
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(args[2]), qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
