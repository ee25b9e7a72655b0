// The reference of launcher_bench: a bare Qt Widgets window of the launcher's
// size, which says on standard error when it is first shown and when its
// first frame is painted.
#include "first_frame.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

namespace {
class Window : public QWidget {
 protected:
  void showEvent(QShowEvent *event) override {
    QWidget::showEvent(event);
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::fprintf(stderr, "tamsik: window shown\n");
    std::fflush(stderr);
  }
};
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("Tamsik"));
  window.setFixedSize(420, 840);
  bench::reportFirstFrame(&window);
  window.show();
  return app.exec();
}
