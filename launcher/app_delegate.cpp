#include "app_delegate.h"

#include "launcher_plugin.h"
#include "main_window.h"

#include <engine/app_exit.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

namespace launcher {

void waitKeepingEventsFlowing(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer wake;
  wake.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the loop below checks anyway.
  wake.setTimerType(Qt::PreciseTimer);
  // processEvents(), not exec(): a quit of the application while we wait
  // ends exec()-loops at once, and must not end this wait. No user input:
  // a click or a key now would start what the app is stopping (it stays
  // queued, and the process ends). Each round sleeps until an event or the
  // wake-up comes.
  const QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents;
  for (qint64 left = duration.count() - clock.elapsed(); left > 0; left = duration.count() - clock.elapsed()) {
    wake.start(int(left));
    loop.processEvents(flags);
  }
}

AppDelegate::AppDelegate(QObject *parent) : QObject(parent) {
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  if (app) {
    app->setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { terminate(); });
  }
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

bool AppDelegate::hasVisibleWindows() {
  const QList<QWidget *> windows = QApplication::topLevelWidgets();
  for (const QWidget *window : windows)
    if (window->isVisible() && !window->isMinimized() && window->windowType() != Qt::Popup &&
        window->windowType() != Qt::ToolTip)
      return true;
  return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows || !_mainWindow) return true;
  QWidget *window = _mainWindow;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
  return true;
}

void AppDelegate::reopen() { applicationShouldHandleReopen(hasVisibleWindows()); }

void AppDelegate::applicationWillTerminate() {
  if (_terminated) return;
  _terminated = true;
  // The app ended the application itself, its clean-up done: it is not told
  // again, and nothing is waited for.
  if (engine::appExitCode()) return;
  Q_EMIT terminationBegan();
  if (auto *window = qobject_cast<MainWindow *>(_mainWindow.data())) {
    if (const std::shared_ptr<LauncherPlugin> plugin = window->nativePlugin())
      plugin->channel().invokeMethodWithoutReply(QStringLiteral("appTerminate"));
  }
  waitKeepingEventsFlowing(_wait);
}

void AppDelegate::terminate() {
  if (_terminating) return;
  _terminating = true;
  applicationWillTerminate();
  QCoreApplication::quit();
}

}  // namespace launcher
