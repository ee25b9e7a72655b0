#pragma once

// App side of the window-manager plug-in (channel kWindowManagerChannel,
// native side WindowManagerPlugin), on the app side of
// engine::Engine::instance().
//
//   WindowManager::setMinimumSize(QSize), setMaximumSize(QSize) (0: no
//     limit), setSize(QSize), getSize() -> QSize, center(),
//     setTitle(text), getTitle() -> text, show(), hide(),
//     focus() (shows, raises and activates), restore() (undoes a minimise),
//     minimize(), maximize(), unmaximize(), setFullScreen(bool),
//     isVisible(), isFocused(), isMinimized(), isMaximized(),
//     isFullScreen(), isResizable() -> bool, close()
//   WindowManager::addListener(listener), removeListener(listener)
//     window events reach every added listener (in the order they were
//     added), each listener once however often it was added; a listener
//     leaves by itself when it is destroyed
//
// Each operation is a task; a missing plug-in fails it with
// engine::MissingPluginException.

#include "window_manager_channel.h"

#include <QCoroTask>
#include <QSize>
#include <QString>

namespace plugins {

// The window events. Every operation does nothing unless overridden;
// onWindowEvent() comes first, with the event's name, for every event.
class WindowListener {
 public:
  WindowListener() = default;
  WindowListener(const WindowListener &) = delete;
  WindowListener &operator=(const WindowListener &) = delete;
  virtual ~WindowListener();

  virtual void onWindowEvent(const QString &eventName);
  virtual void onWindowFocus() {}
  virtual void onWindowBlur() {}
  virtual void onWindowMaximize() {}
  virtual void onWindowUnmaximize() {}
  virtual void onWindowMinimize() {}
  virtual void onWindowRestore() {}
  virtual void onWindowEnterFullScreen() {}
  virtual void onWindowLeaveFullScreen() {}
};

class WindowManager {
 public:
  static QCoro::Task<> setMinimumSize(QSize size);
  static QCoro::Task<> setMaximumSize(QSize size);
  static QCoro::Task<> setSize(QSize size);
  static QCoro::Task<QSize> getSize();
  static QCoro::Task<> center();
  static QCoro::Task<> setTitle(QString title);
  static QCoro::Task<QString> getTitle();
  static QCoro::Task<> show();
  static QCoro::Task<> hide();
  static QCoro::Task<> focus();
  static QCoro::Task<> restore();
  static QCoro::Task<> minimize();
  static QCoro::Task<> maximize();
  static QCoro::Task<> unmaximize();
  static QCoro::Task<> setFullScreen(bool fullScreen);
  static QCoro::Task<bool> isVisible();
  static QCoro::Task<bool> isFocused();
  static QCoro::Task<bool> isMinimized();
  static QCoro::Task<bool> isMaximized();
  static QCoro::Task<bool> isFullScreen();
  static QCoro::Task<bool> isResizable();
  static QCoro::Task<> close();

  // Adding also (re)installs the event handler on the current engine.
  static void addListener(WindowListener *listener);
  static void removeListener(WindowListener *listener);
  static bool hasListener(const WindowListener *listener);
  static int listenerCount();

  // Hands one event to the listeners, as the native side's message does.
  static void dispatch(const QString &eventName);
};

}  // namespace plugins
