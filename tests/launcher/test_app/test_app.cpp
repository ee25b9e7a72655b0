// An app library for the launcher's tests and benchmark, loaded through
// TAMSIK_APP_LIBRARY in App's place. Its entry drives the channels the way
// App does and prints what it sees on standard output, one "app: " line per
// observation. TAMSIK_TEST_APP_STEPS (comma-separated) adds steps once the
// window is shown:
//   log      "logNative" with the text abc, then without an argument
//   unknown  methods the launcher does not implement
//   close    closes the window through the window frame
//   quit     the platform's quit request (QCoreApplication::quit), said
//            with the monotonic clock's reading in ms
//   exit:N   an exit of the app's own, as App's tray Exit ends: the leave
//            request, then the engine's exit routine with code N; said with
//            the monotonic clock's reading in ms
// "appTerminate" is answered after async work of its own (a timer and a
// child process), as App's handler stops the core in that time.

#include <engine/app_entry.h>
#include <engine/app_exit.h>
#include <engine/errors.h>
#include <engine/method_channel.h>
#include <engine/system_channels.h>
#include <engine/view_controller.h>
#include <plugins/window_frame/window_border.h>
#include <plugins/window_frame/window_frame.h>
#include <plugins/window_manager/window_manager.h>

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

void say(const QString &line) {
  const QByteArray bytes = QStringLiteral("app: %1\n").arg(line).toUtf8();
  std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
  std::fflush(stdout);
}

const engine::MethodChannel &desktop() {
  static const engine::MethodChannel channel(QStringLiteral("com.quellory.drelvin.desktop/native_plugin"));
  return channel;
}

QString sizeText(QSize size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

QCoro::Task<QVariant> onNativeCall(engine::MethodCall call) {
  if (call.method != QLatin1String("appTerminate")) throw engine::MissingPluginException(call.method, desktop().name());
  say(QStringLiteral("appTerminate"));
  QProcess child;
  child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo child")});
  co_await qCoro(child).waitForFinished();
  say(QStringLiteral("child said %1").arg(QString::fromUtf8(child.readAllStandardOutput()).trimmed()));
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(300);
  co_await timer;
  say(QStringLiteral("timer fired"));
  co_return QVariant();
}

QCoro::Task<> runSteps() {
  const QStringList steps = qEnvironmentVariable("TAMSIK_TEST_APP_STEPS").split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const QString &step : steps) {
    if (step == QLatin1String("log")) {
      const QVariant abc = co_await desktop().invokeMethod(QStringLiteral("logNative"), QStringLiteral("abc"));
      say(QStringLiteral("logNative(abc)=%1").arg(abc.toBool() ? "true" : "false"));
      say(QStringLiteral("before-empty"));
      const QVariant empty = co_await desktop().invokeMethod(QStringLiteral("logNative"));
      say(QStringLiteral("after-empty=%1").arg(empty.toBool() ? "true" : "false"));
    } else if (step == QLatin1String("unknown")) {
      for (const QString &method : {QStringLiteral("getLocalIp"), QStringLiteral("isWifi"), QStringLiteral("nope")}) {
        try {
          co_await desktop().invokeMethod(method);
          say(method + QStringLiteral(" answered"));
        } catch (const engine::MissingPluginException &) {
          say(method + QStringLiteral(" not-implemented"));
        }
      }
    } else if (step == QLatin1String("close")) {
      co_await plugins::WindowFrame::appWindow().close();
      say(QStringLiteral("closed"));
    } else if (step == QLatin1String("quit")) {
      // With the monotonic clock's reading, so that a test can tell how long
      // the process lived on after this moment.
      QElapsedTimer now;
      now.start();
      say(QStringLiteral("quit requested at %1").arg(now.msecsSinceReference()));
      QCoreApplication::quit();
    } else if (step.startsWith(QLatin1String("exit:"))) {
      const int code = step.mid(5).toInt();
      co_await engine::requestLeaveApplication();
      QElapsedTimer now;
      now.start();
      say(QStringLiteral("exit requested at %1").arg(now.msecsSinceReference()));
      engine::exitApplication(code);
    }
  }
  say(QStringLiteral("steps done"));
}

// Prints each change of the window's visibility.
QCoro::Task<> watchVisibility() {
  bool last = true;
  for (;;) {
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(20);
    co_await tick;
    const bool visible = co_await plugins::WindowManager::isVisible();
    if (visible != last) say(QStringLiteral("visible=%1").arg(visible ? "true" : "false"));
    last = visible;
  }
}

QCoro::Task<> whenReady() {
  say(QStringLiteral("window ready"));
  const plugins::AppWindow &window = plugins::WindowFrame::appWindow();
  const QSize fixed(420, 840);
  co_await window.setMinSize(fixed);
  co_await window.setMaxSize(fixed);
  co_await window.setSize(fixed);
  co_await window.setAlignment(plugins::WindowAlignment::center);
  co_await window.setTitle(QStringLiteral("Tamsik"));
  co_await window.show();
  co_await plugins::WindowManager::show();
  const QSize size = co_await plugins::WindowManager::getSize();
  const bool resizable = co_await plugins::WindowManager::isResizable();
  const bool visible = co_await plugins::WindowManager::isVisible();
  const QString title = co_await plugins::WindowManager::getTitle();
  say(QStringLiteral("shown size=%1 resizable=%2 visible=%3 title=%4")
          .arg(sizeText(size), resizable ? "true" : "false", visible ? "true" : "false", title));
  watchVisibility();
  co_await runSteps();
}

QCoro::Task<> start() {
  const bool visible = co_await plugins::WindowManager::isVisible();
  say(QStringLiteral("visible at entry=%1").arg(visible ? "true" : "false"));
}

// Failures end a step quietly, as App's outermost guard does.
template <typename T>
void guarded(QCoro::Task<T> task) {
  [](QCoro::Task<T> inner) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (const std::exception &e) {
      say(QStringLiteral("failure: %1").arg(QString::fromUtf8(e.what())));
    }
  }(std::move(task));
}

}  // namespace

TAMSIK_APP_ENTRY() {
  say(QStringLiteral("entry"));
  auto *label = new QLabel(QStringLiteral("test app"));
  engine::ViewController::current()->setRootView(new plugins::WindowBorder(label));
  desktop().setMethodCallHandler(&onNativeCall);
  guarded(start());
  plugins::WindowFrame::doWhenWindowReady([] { guarded(whenReady()); });
}
