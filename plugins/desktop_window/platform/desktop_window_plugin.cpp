/*
 * Serves the desktop-window channel on the native side. registerWith() ties handle() to the
 * channel. For each call, handle() finds the host window through window_ops, then reads its size
 * or full-screen state, or applies a new size, size limit or full-screen state.
 */
#include "desktop_window_plugin.h"

#include <plugins/window_frame/platform/frame_window.h>
#include <plugins/window_geometry.h>

#include <QStringList>
#include <QWidget>

namespace plugins {

namespace {

void setFullScreen(QWidget *window, bool fullScreen) {
  // setFlag changes only the full-screen bit, leaving other state bits such as maximized as they
  // were.
  window->setWindowState(window->windowState().setFlag(Qt::WindowFullScreen, fullScreen));
}

}  // namespace

std::shared_ptr<DesktopWindowPlugin> DesktopWindowPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<DesktopWindowPlugin>(registrar);
  engine::MethodChannel channel(QString::fromLatin1(kDesktopWindowChannel), registrar->messenger());
  // The lambda holds a shared reference, so the plugin stays alive while the handler is kept, even
  // when the returned pointer is dropped.
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

QCoro::Task<QVariant> DesktopWindowPlugin::handle(engine::MethodCall call) {
  const QString &method = call.method;
  static const QStringList known{
      QString::fromLatin1(kGetWindowSizeMethod),    QString::fromLatin1(kGetFullScreenMethod),
      QString::fromLatin1(kSetWindowSizeMethod),    QString::fromLatin1(kSetMinWindowSizeMethod),
      QString::fromLatin1(kSetMaxWindowSizeMethod), QString::fromLatin1(kSetFullScreenMethod),
      QString::fromLatin1(kToggleFullScreenMethod)};
  // Unknown methods are refused before any window is looked up.
  if (!known.contains(method)) throw engine::MissingPluginException(method, QString::fromLatin1(kDesktopWindowChannel));
  QWidget *window = window_ops::hostWindow(_registrar);
  if (method == QLatin1String(kGetWindowSizeMethod)) co_return window_geometry::sizeToMap(window->size());
  if (method == QLatin1String(kGetFullScreenMethod)) co_return window->isFullScreen();
  if (method == QLatin1String(kSetWindowSizeMethod)) {
    window_ops::setSize(window, window_geometry::sizeFromMap(call.arguments));
  } else if (method == QLatin1String(kSetMinWindowSizeMethod)) {
    window_ops::setMinimumSize(window, window_geometry::sizeFromMap(call.arguments));
  } else if (method == QLatin1String(kSetMaxWindowSizeMethod)) {
    window_ops::setMaximumSize(window, window_geometry::sizeFromMap(call.arguments));
  } else if (method == QLatin1String(kSetFullScreenMethod)) {
    // Only a true boolean passes; 1 or "true" are rejected rather than converted.
    if (call.arguments.typeId() != QMetaType::Bool)
      throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("setFullScreen takes a boolean"));
    setFullScreen(window, call.arguments.toBool());
  } else if (method == QLatin1String(kToggleFullScreenMethod)) {
    setFullScreen(window, !window->isFullScreen());
  }
  // Each setter answers an empty QVariant.
  co_return QVariant();
}

}  // namespace plugins
