/*
 * Turns the static WindowManager calls into method calls on a fresh channel object bound to
 * kWindowManagerChannel, and turns the native side's onEvent messages back into listener
 * callbacks. Commands go through callWindowManager, which drops the answer; yes-or-no queries go
 * through askWindowManager, and size and title answers are converted where they are asked for. The
 * listener list is one function-local static shared by addListener, removeListener, the
 * WindowListener destructor and dispatch; it holds raw pointers and owns none. Events reach
 * listeners only after addListener has installed handleNativeCall on the channel.
 */
#include "window_manager.h"

#include <plugins/window_geometry.h>

#include <engine/method_channel.h>

#include <QHash>
#include <QList>

namespace plugins {

namespace {

engine::MethodChannel windowManagerChannel() { return engine::MethodChannel(QString::fromLatin1(kWindowManagerChannel)); }

// Raw pointers kept in the order they were added; the WindowListener destructor removes its own
// entry, which keeps destroyed listeners out of the list.
QList<WindowListener *> &listeners() {
  static QList<WindowListener *> list;
  return list;
}

QCoro::Task<> callWindowManager(const char *method, QVariant arguments = {}) {
  co_await windowManagerChannel().invokeMethod(QString::fromLatin1(method), std::move(arguments));
}

QCoro::Task<bool> askWindowManager(const char *method) {
  const QVariant answer = co_await windowManagerChannel().invokeMethod(QString::fromLatin1(method));
  // QVariant::toBool turns an absent or null answer into false, so such an answer reads as false
  // instead of failing the task.
  co_return answer.toBool();
}

QCoro::Task<QVariant> handleNativeCall(engine::MethodCall call) {
  // Only onEvent is handled here; every other method from the native side fails as a missing
  // plug-in.
  if (call.method != QLatin1String(kWmEventMethod))
    throw engine::MissingPluginException(call.method, QString::fromLatin1(kWindowManagerChannel));
  // A missing or non-map argument yields an empty name, which dispatch still hands to
  // onWindowEvent but which matches no specific callback.
  WindowManager::dispatch(call.arguments.toMap().value(QString::fromLatin1(kWmEventNameArgument)).toString());
  co_return QVariant();
}

}  // namespace

// Runs on every destruction, so a listener never has to remove itself; removing one that is not in
// the list does nothing.
WindowListener::~WindowListener() { WindowManager::removeListener(this); }

void WindowListener::onWindowEvent(const QString &) {}

QCoro::Task<> WindowManager::setMinimumSize(QSize size) {
  return callWindowManager(kWmSetMinimumSizeMethod, window_geometry::sizeToMap(size));
}
QCoro::Task<> WindowManager::setMaximumSize(QSize size) {
  return callWindowManager(kWmSetMaximumSizeMethod, window_geometry::sizeToMap(size));
}
QCoro::Task<> WindowManager::setSize(QSize size) { return callWindowManager(kWmSetSizeMethod, window_geometry::sizeToMap(size)); }

QCoro::Task<QSize> WindowManager::getSize() {
  const QVariant answer = co_await windowManagerChannel().invokeMethod(QString::fromLatin1(kWmGetSizeMethod));
  // Throws PlatformException bad_args, failing the task, when the answer has no numeric width or
  // height.
  co_return window_geometry::sizeFromMap(answer);
}

QCoro::Task<> WindowManager::center() { return callWindowManager(kWmCenterMethod); }
QCoro::Task<> WindowManager::setTitle(QString title) { return callWindowManager(kWmSetTitleMethod, title); }

QCoro::Task<QString> WindowManager::getTitle() {
  const QVariant answer = co_await windowManagerChannel().invokeMethod(QString::fromLatin1(kWmGetTitleMethod));
  co_return answer.toString();
}

QCoro::Task<> WindowManager::show() { return callWindowManager(kWmShowMethod); }
QCoro::Task<> WindowManager::hide() { return callWindowManager(kWmHideMethod); }
QCoro::Task<> WindowManager::focus() { return callWindowManager(kWmFocusMethod); }
QCoro::Task<> WindowManager::restore() { return callWindowManager(kWmRestoreMethod); }
QCoro::Task<> WindowManager::minimize() { return callWindowManager(kWmMinimizeMethod); }
QCoro::Task<> WindowManager::maximize() { return callWindowManager(kWmMaximizeMethod); }
QCoro::Task<> WindowManager::unmaximize() { return callWindowManager(kWmUnmaximizeMethod); }
QCoro::Task<> WindowManager::setFullScreen(bool fullScreen) { return callWindowManager(kWmSetFullScreenMethod, fullScreen); }
QCoro::Task<bool> WindowManager::isVisible() { return askWindowManager(kWmIsVisibleMethod); }
QCoro::Task<bool> WindowManager::isFocused() { return askWindowManager(kWmIsFocusedMethod); }
QCoro::Task<bool> WindowManager::isMinimized() { return askWindowManager(kWmIsMinimizedMethod); }
QCoro::Task<bool> WindowManager::isMaximized() { return askWindowManager(kWmIsMaximizedMethod); }
QCoro::Task<bool> WindowManager::isFullScreen() { return askWindowManager(kWmIsFullScreenMethod); }
QCoro::Task<bool> WindowManager::isResizable() { return askWindowManager(kWmIsResizableMethod); }
QCoro::Task<> WindowManager::close() { return callWindowManager(kWmCloseMethod); }

void WindowManager::addListener(WindowListener *listener) {
  // The handler is set again on every add, so a listener added after the engine changed still
  // installs it on the current engine's channel; adding null only installs the handler.
  windowManagerChannel().setMethodCallHandler(&handleNativeCall);
  // Duplicates are skipped, so a listener added twice hears each event once and a single removal
  // takes it out.
  if (listener && !listeners().contains(listener)) listeners().append(listener);
}

void WindowManager::removeListener(WindowListener *listener) { listeners().removeAll(listener); }

bool WindowManager::hasListener(const WindowListener *listener) {
  // The const_cast only lets contains compare the pointer; nothing is changed through it.
  return listeners().contains(const_cast<WindowListener *>(listener));
}

int WindowManager::listenerCount() { return int(listeners().size()); }

void WindowManager::dispatch(const QString &eventName) {
  using Member = void (WindowListener::*)();
  // Built once on the first dispatch; names that are not keys map to nullptr, so only
  // onWindowEvent hears them.
  static const QHash<QString, Member> members{
      {QString::fromLatin1(kWmFocusEvent), &WindowListener::onWindowFocus},
      {QString::fromLatin1(kWmBlurEvent), &WindowListener::onWindowBlur},
      {QString::fromLatin1(kWmMaximizeEvent), &WindowListener::onWindowMaximize},
      {QString::fromLatin1(kWmUnmaximizeEvent), &WindowListener::onWindowUnmaximize},
      {QString::fromLatin1(kWmMinimizeEvent), &WindowListener::onWindowMinimize},
      {QString::fromLatin1(kWmRestoreEvent), &WindowListener::onWindowRestore},
      {QString::fromLatin1(kWmEnterFullScreenEvent), &WindowListener::onWindowEnterFullScreen},
      {QString::fromLatin1(kWmLeaveFullScreenEvent), &WindowListener::onWindowLeaveFullScreen},
  };
  const Member member = members.value(eventName, nullptr);
  // A copy: a listener may add or remove listeners while it runs; one that
  // was removed meanwhile hears nothing more.
  const QList<WindowListener *> snapshot = listeners();
  for (WindowListener *listener : snapshot) {
    // Checked before each call because an earlier listener may have removed this one; for example,
    // if A removes B while handling focus, B hears nothing although it is in the snapshot.
    if (!listeners().contains(listener)) continue;
    listener->onWindowEvent(eventName);
    // Checked again so that a listener that removed itself in onWindowEvent does not also get the
    // specific callback.
    if (member && listeners().contains(listener)) (listener->*member)();
  }
}

}  // namespace plugins
