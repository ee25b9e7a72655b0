/*
 * Runs the native side of the window-manager channel on the widget window that holds the
 * registrar's view. registerWith builds the plugin and installs a handler whose lambda holds a
 * shared_ptr to it, so the channel keeps the plugin alive. The constructor watches that window
 * through an event filter, which turns activation changes and minimise, maximise and full-screen
 * transitions into onEvent messages sent without awaiting a reply. handle picks the action by
 * method name, checks arguments, acts on the window and answers a value, or null for commands; an
 * unknown name fails with MissingPluginException.
 */
#include "window_manager_plugin.h"

#include <plugins/window_frame/platform/frame_window.h>
#include <plugins/window_geometry.h>

#include <engine/view_controller.h>

#include <QEvent>
#include <QWidget>
#include <QWindowStateChangeEvent>

namespace plugins {

std::shared_ptr<WindowManagerPlugin> WindowManagerPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<WindowManagerPlugin>(registrar);
  // The lambda captures the shared_ptr by value, so the plugin lives as long as the channel keeps
  // this handler.
  plugin->_channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

WindowManagerPlugin::WindowManagerPlugin(engine::PluginRegistrar *registrar)
    : _registrar(registrar), _channel(QString::fromLatin1(kWindowManagerChannel), registrar->messenger()) {
  // With no view at registration _window stays null, no filter is installed and no events are ever
  // sent; handle then resolves a window through window_ops::hostWindow on each call.
  if (registrar->view()) {
    _window = registrar->view()->window();
    _window->installEventFilter(this);
  }
}

// Compares the three flags one at a time, minimise first, then maximise, then full screen, so one
// change can yield several names. Example: before Minimized|Maximized, after Maximized gives only
// restore; before Maximized, after FullScreen gives unmaximize then enter-full-screen.
QStringList WindowManagerPlugin::stateChangeEvents(Qt::WindowStates before, Qt::WindowStates after) {
  QStringList events;
  const auto changed = [&](Qt::WindowState flag, const char *entered, const char *left) {
    const bool was = before.testFlag(flag);
    const bool is = after.testFlag(flag);
    if (!was && is) events.append(QString::fromLatin1(entered));
    if (was && !is) events.append(QString::fromLatin1(left));
  };
  changed(Qt::WindowMinimized, kWmMinimizeEvent, kWmRestoreEvent);
  changed(Qt::WindowMaximized, kWmMaximizeEvent, kWmUnmaximizeEvent);
  changed(Qt::WindowFullScreen, kWmEnterFullScreenEvent, kWmLeaveFullScreenEvent);
  return events;
}

bool WindowManagerPlugin::eventFilter(QObject *watched, QEvent *event) {
  if (watched == _window) {
    switch (event->type()) {
      case QEvent::WindowActivate:
        send(QString::fromLatin1(kWmFocusEvent));
        break;
      case QEvent::WindowDeactivate:
        send(QString::fromLatin1(kWmBlurEvent));
        break;
      // The new state is read from the widget rather than the event and compared with the event's
      // old state.
      case QEvent::WindowStateChange: {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        for (const QString &name : stateChangeEvents(change->oldState(), _window->windowState())) send(name);
        break;
      }
      default:
        break;
    }
  }
  // Events are only observed: the base call returns false, so the window still receives every
  // event it would without the filter.
  return QObject::eventFilter(watched, event);
}

void WindowManagerPlugin::send(const QString &eventName) {
  _channel.invokeMethodWithoutReply(QString::fromLatin1(kWmEventMethod),
                                    QVariantMap{{QString::fromLatin1(kWmEventNameArgument), eventName}});
}

QCoro::Task<QVariant> WindowManagerPlugin::handle(engine::MethodCall call) {
  const QString &method = call.method;
  const auto is = [&](const char *name) { return method == QLatin1String(name); };
  // Prefers the window found at construction; QPointer turns it null once that widget is
  // destroyed, and the lookup then falls back to hostWindow, which throws no_window when there is
  // none.
  const auto window = [&]() -> QWidget * {
    if (_window) return _window;
    return window_ops::hostWindow(_registrar);  // throws "no_window"
  };
  // Changes one flag and keeps the others, so for example unmaximizing a full-screen window leaves
  // it full screen.
  const auto setState = [&](Qt::WindowState flag, bool on) {
    QWidget *w = window();
    w->setWindowState(w->windowState().setFlag(flag, on));
  };
  if (is(kWmSetMinimumSizeMethod)) {
    window_ops::setMinimumSize(window(), window_geometry::sizeFromMap(call.arguments));
  } else if (is(kWmSetMaximumSizeMethod)) {
    window_ops::setMaximumSize(window(), window_geometry::sizeFromMap(call.arguments));
  } else if (is(kWmSetSizeMethod)) {
    window_ops::setSize(window(), window_geometry::sizeFromMap(call.arguments));
  } else if (is(kWmGetSizeMethod)) {
    co_return window_geometry::sizeToMap(window()->size());
  } else if (is(kWmCenterMethod)) {
    window_ops::align(window(), Qt::AlignCenter);
  } else if (is(kWmSetTitleMethod)) {
    // Only a real string is accepted; a number or a map fails with bad_args instead of being
    // converted.
    if (call.arguments.typeId() != QMetaType::QString)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("the title is a text"));
    window()->setWindowTitle(call.arguments.toString());
  } else if (is(kWmGetTitleMethod)) {
    co_return window()->windowTitle();
  } else if (is(kWmShowMethod)) {
    window()->show();
  } else if (is(kWmHideMethod)) {
    window()->hide();
  } else if (is(kWmFocusMethod)) {
    QWidget *w = window();
    // The minimised flag is cleared before show, raise and activate, so an iconified window comes
    // back before it is focused.
    if (w->isMinimized()) setState(Qt::WindowMinimized, false);
    w->show();
    w->raise();
    w->activateWindow();
  } else if (is(kWmRestoreMethod)) {
    if (window()->isMinimized()) setState(Qt::WindowMinimized, false);
  } else if (is(kWmMinimizeMethod)) {
    setState(Qt::WindowMinimized, true);
  } else if (is(kWmMaximizeMethod)) {
    // A window that is not resizable is left as it is, and the call still answers null rather than
    // failing.
    if (window_ops::isResizable(window())) setState(Qt::WindowMaximized, true);
  } else if (is(kWmUnmaximizeMethod)) {
    setState(Qt::WindowMaximized, false);
  } else if (is(kWmSetFullScreenMethod)) {
    // Only a real boolean is accepted; a number or string fails with bad_args instead of being
    // converted to true or false.
    if (call.arguments.typeId() != QMetaType::Bool)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("setFullScreen takes a boolean"));
    setState(Qt::WindowFullScreen, call.arguments.toBool());
  } else if (is(kWmIsVisibleMethod)) {
    co_return window()->isVisible();
  } else if (is(kWmIsFocusedMethod)) {
    co_return window()->isActiveWindow();
  } else if (is(kWmIsMinimizedMethod)) {
    co_return window()->isMinimized();
  } else if (is(kWmIsMaximizedMethod)) {
    co_return window()->isMaximized();
  } else if (is(kWmIsFullScreenMethod)) {
    co_return window()->isFullScreen();
  } else if (is(kWmIsResizableMethod)) {
    co_return window_ops::isResizable(window());
  } else if (is(kWmCloseMethod)) {
    window()->close();
  } else {
    throw engine::MissingPluginException(method, QString::fromLatin1(kWindowManagerChannel));
  }
  // Reached by every command branch; each query returns earlier with its own value.
  co_return QVariant();
}

}  // namespace plugins
