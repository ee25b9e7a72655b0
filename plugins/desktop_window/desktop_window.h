#pragma once

// App side of the desktop-window plug-in (channel kDesktopWindowChannel,
// native side DesktopWindowPlugin), on the app side of
// engine::Engine::instance():
//
//   DesktopWindow::getWindowSize() -> QSize      logical pixels
//   DesktopWindow::setWindowSize(QSize)
//   DesktopWindow::setMinWindowSize(QSize)
//   DesktopWindow::setMaxWindowSize(QSize)       a dimension of 0: no limit
//   DesktopWindow::getFullScreen() -> bool
//   DesktopWindow::setFullScreen(bool)
//   DesktopWindow::toggleFullScreen()
//
// A missing plug-in fails a task with engine::MissingPluginException.

#include "desktop_window_channel.h"

#include <QCoroTask>
#include <QSize>

namespace plugins {

class DesktopWindow {
 public:
  static QCoro::Task<QSize> getWindowSize();
  static QCoro::Task<> setWindowSize(QSize size);
  static QCoro::Task<> setMinWindowSize(QSize size);
  static QCoro::Task<> setMaxWindowSize(QSize size);
  static QCoro::Task<bool> getFullScreen();
  static QCoro::Task<> setFullScreen(bool fullScreen);
  static QCoro::Task<> toggleFullScreen();
};

}  // namespace plugins
