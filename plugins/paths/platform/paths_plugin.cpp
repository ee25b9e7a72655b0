/*
 * Registers the native paths plug-in and answers its two methods with paths computed at call time.
 */
#include "paths_plugin.h"

#include "app_data_dir.h"

#include <QDir>

namespace plugins {

std::shared_ptr<PathsPlugin> PathsPlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<PathsPlugin>();
  engine::MethodChannel channel(QString::fromLatin1(kPathsChannel), registrar->messenger());
  // The handler holds a copy of the shared pointer, keeping the plug-in alive while the handler
  // exists.
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

QCoro::Task<QVariant> PathsPlugin::handle(engine::MethodCall call) {
  if (call.method == QLatin1String(kTemporaryDirectoryMethod)) co_return QDir::tempPath();
  if (call.method == QLatin1String(kApplicationSupportDirectoryMethod)) co_return appDataDirectory();
  // Any other method name fails the task.
  throw engine::MissingPluginException(call.method, QString::fromLatin1(kPathsChannel));
}

}  // namespace plugins
