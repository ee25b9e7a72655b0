#pragma once

// The reference windows of launcher_bench say when their first frame is
// painted as the client does under TAMSIK_REPORT_FIRST_FRAME: once the first
// paint event of a widget in the window has come and the event loop is back
// (the whole frame is painted and flushed by then).

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace bench {

class FirstFrameReport : public QObject {
 public:
  FirstFrameReport(QWidget *window, std::function<void()> then)
      : QObject(window), _window(window), _then(std::move(then)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
        static_cast<QWidget *>(watched)->window() != _window)
      return false;
    QCoreApplication::instance()->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
      std::fprintf(stderr, "tamsik: first frame painted\n");
      std::fflush(stderr);
      if (_then) _then();
      deleteLater();
    });
    return false;
  }

 private:
  QWidget *_window;
  std::function<void()> _then;
};

// `then` runs right after the report.
inline void reportFirstFrame(QWidget *window, std::function<void()> then = {}) {
  new FirstFrameReport(window, std::move(then));
}

}  // namespace bench
