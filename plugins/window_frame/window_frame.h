#pragma once

// App side of the window-frame plug-in (channel kWindowFrameChannel, native
// side WindowFramePlugin), on the app side of engine::Engine::instance().
//
//   WindowFrame::doWhenWindowReady(hook)  runs `hook` once, from the event
//                                         loop, when the native window is
//                                         ready (never when the plug-in is
//                                         missing: that is logged)
//   WindowFrame::appWindow()              the application window:
//     setMinSize(QSize), setMaxSize(QSize) (0: no limit), setSize(QSize),
//     size() -> QSize, setAlignment(WindowAlignment::center), setTitle(text),
//     show(), hide(), close(), isVisible() -> bool
//   WindowBorder (window_border.h)        a widget that wraps a child in a
//                                         thin border
//
// Each operation is a task; calls reach the window in the order they were
// made, so a caller may start several and await the last one. A missing
// plug-in fails a task with engine::MissingPluginException, a refused
// argument with engine::PlatformException.

#include "window_frame_channel.h"

#include <QCoroTask>
#include <QSize>
#include <QString>

#include <functional>

namespace plugins {

// Where setAlignment() places the window on its screen.
enum class WindowAlignment {
  topLeft,
  topCenter,
  topRight,
  centerLeft,
  center,
  centerRight,
  bottomLeft,
  bottomCenter,
  bottomRight
};

class AppWindow {
 public:
  QCoro::Task<> setMinSize(QSize size) const;
  QCoro::Task<> setMaxSize(QSize size) const;
  QCoro::Task<> setSize(QSize size) const;
  QCoro::Task<QSize> size() const;
  QCoro::Task<> setAlignment(WindowAlignment alignment) const;
  QCoro::Task<> setTitle(QString title) const;
  QCoro::Task<> show() const;
  QCoro::Task<> hide() const;
  QCoro::Task<> close() const;
  QCoro::Task<bool> isVisible() const;
};

class WindowFrame {
 public:
  static void doWhenWindowReady(std::function<void()> hook);
  static const AppWindow &appWindow();
};

}  // namespace plugins
