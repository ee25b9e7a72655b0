/*
 * Sends each window request over the desktop-window method channel and converts the answer. Sizes
 * travel both ways as window_geometry maps and the full-screen state as a boolean. The setters
 * only await the call and discard whatever it answers.
 */
#include "desktop_window.h"

#include <plugins/window_geometry.h>

#include <engine/method_channel.h>

namespace plugins {

namespace {

// A fresh channel object on each call, built from the channel name alone; nothing is kept between
// calls.
engine::MethodChannel desktopWindowChannel() { return engine::MethodChannel(QString::fromLatin1(kDesktopWindowChannel)); }

QCoro::Task<> callDesktopWindow(const char *method, QVariant arguments = {}) {
  co_await desktopWindowChannel().invokeMethod(QString::fromLatin1(method), std::move(arguments));
}

}  // namespace

QCoro::Task<QSize> DesktopWindow::getWindowSize() {
  const QVariant answer = co_await desktopWindowChannel().invokeMethod(QString::fromLatin1(kGetWindowSizeMethod));
  co_return window_geometry::sizeFromMap(answer);
}

QCoro::Task<> DesktopWindow::setWindowSize(QSize size) {
  // Not a coroutine itself: it converts the size to a map right away and returns the task of
  // callDesktopWindow.
  return callDesktopWindow(kSetWindowSizeMethod, window_geometry::sizeToMap(size));
}

QCoro::Task<> DesktopWindow::setMinWindowSize(QSize size) {
  return callDesktopWindow(kSetMinWindowSizeMethod, window_geometry::sizeToMap(size));
}

QCoro::Task<> DesktopWindow::setMaxWindowSize(QSize size) {
  return callDesktopWindow(kSetMaxWindowSizeMethod, window_geometry::sizeToMap(size));
}

QCoro::Task<bool> DesktopWindow::getFullScreen() {
  const QVariant answer = co_await desktopWindowChannel().invokeMethod(QString::fromLatin1(kGetFullScreenMethod));
  co_return answer.toBool();
}

QCoro::Task<> DesktopWindow::setFullScreen(bool fullScreen) { return callDesktopWindow(kSetFullScreenMethod, fullScreen); }

QCoro::Task<> DesktopWindow::toggleFullScreen() { return callDesktopWindow(kToggleFullScreenMethod); }

}  // namespace plugins
