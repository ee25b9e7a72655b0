/*
 * Keeps window state in plain fields and answers window-manager calls from it: setters and actions
 * change the fields, and queries return them. Besides the channel set up in registerWith for
 * incoming calls, the plugin holds its own channel of the same name to send window events back.
 */
#include "fake_window_manager_plugin.h"

#include <plugins/window_geometry.h>

#include <QVariantMap>

namespace plugins {

std::shared_ptr<FakeWindowManagerPlugin> FakeWindowManagerPlugin::registerWith(engine::PluginRegistrar *registrar) {
  // The plugin gets the messenger for its outgoing channel; the handler lambda holds a shared_ptr
  // copy of it.
  auto plugin = std::make_shared<FakeWindowManagerPlugin>(registrar->messenger());
  engine::MethodChannel channel(QString::fromLatin1(kWindowManagerChannel), registrar->messenger());
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

FakeWindowManagerPlugin::FakeWindowManagerPlugin(engine::BinaryMessenger *messenger)
    : _channel(QString::fromLatin1(kWindowManagerChannel), messenger) {}

void FakeWindowManagerPlugin::sendEvent(const QString &eventName) {
  // Sends the event as a map with its name under kWmEventNameArgument and expects no reply.
  _channel.invokeMethodWithoutReply(QString::fromLatin1(kWmEventMethod),
                                    QVariantMap{{QString::fromLatin1(kWmEventNameArgument), eventName}});
}

QCoro::Task<QVariant> FakeWindowManagerPlugin::handle(engine::MethodCall call) {
  const QString &m = call.method;
  const auto is = [&](const char *name) { return m == QLatin1String(name); };
  // The method is recorded before dispatch and removed again if it turns out to be unknown, so
  // calls() lists only handled methods.
  _calls.append(m);
  if (is(kWmSetSizeMethod))
    size = window_geometry::sizeFromMap(call.arguments);
  else if (is(kWmGetSizeMethod))
    co_return window_geometry::sizeToMap(size);
  else if (is(kWmSetTitleMethod))
    title = call.arguments.toString();
  else if (is(kWmGetTitleMethod))
    co_return title;
  else if (is(kWmShowMethod))
    visible = true;
  else if (is(kWmHideMethod) || is(kWmCloseMethod))
    visible = false;
  else if (is(kWmFocusMethod)) {
    // Focusing also shows the window and ends minimizing; hide and close clear visible and nothing
    // else.
    visible = true;
    focused = true;
    minimized = false;
  } else if (is(kWmRestoreMethod))
    minimized = false;
  else if (is(kWmMinimizeMethod))
    minimized = true;
  else if (is(kWmMaximizeMethod))
    maximized = true;
  else if (is(kWmUnmaximizeMethod))
    maximized = false;
  else if (is(kWmSetFullScreenMethod))
    fullScreen = call.arguments.toBool();
  else if (is(kWmIsVisibleMethod))
    co_return visible;
  else if (is(kWmIsFocusedMethod))
    co_return focused;
  else if (is(kWmIsMinimizedMethod))
    co_return minimized;
  else if (is(kWmIsMaximizedMethod))
    co_return maximized;
  else if (is(kWmIsFullScreenMethod))
    co_return fullScreen;
  else if (is(kWmIsResizableMethod))
    co_return resizable;
  else if (!is(kWmSetMinimumSizeMethod) && !is(kWmSetMaximumSizeMethod) && !is(kWmCenterMethod)) {
    // Setting a minimum or maximum size and centering are accepted and recorded but change no
    // state; any other method lands here.
    _calls.removeLast();
    throw engine::MissingPluginException(m, QString::fromLatin1(kWindowManagerChannel));
  }
  // Setters, actions and the accepted size-limit and center calls all answer a null QVariant.
  co_return QVariant();
}

}  // namespace plugins
