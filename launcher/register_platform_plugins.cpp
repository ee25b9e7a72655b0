/*
 * Registers the platform plug-ins from a fixed table of key and registration routine. For each key
 * it asks the registry for that key's registrar and hands it to the routine, then returns the keys
 * in table order.
 */
#include "register_platform_plugins.h"

#include <plugins/desktop_window/platform/desktop_window_plugin.h>
#include <plugins/device_info/platform/device_info_plugin.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <plugins/preferences/platform/preferences_plugin.h>
#include <plugins/sqlite/platform/sqlite_plugin.h>
#include <plugins/system_tray/platform/system_tray_plugin.h>
#include <plugins/url_opener/platform/url_opener_plugin.h>
#include <plugins/window_frame/platform/window_frame_plugin.h>
#include <plugins/window_manager/platform/window_manager_plugin.h>

#include <functional>
#include <utility>

namespace launcher {

QStringList registerPlatformPlugins(engine::PluginRegistry *registry) {
  using Register = std::function<void(engine::PluginRegistrar *)>;
  // Each plug-in's channel handler keeps its instance alive.
  const std::pair<const char *, Register> plugins[] = {
      {plugins::kWindowFramePluginKey, [](auto *r) { plugins::WindowFramePlugin::registerWith(r); }},
      {plugins::kDesktopWindowPluginKey, [](auto *r) { plugins::DesktopWindowPlugin::registerWith(r); }},
      {plugins::kDeviceInfoPluginKey, [](auto *r) { plugins::DeviceInfoPlugin::registerWith(r); }},
      {plugins::kPathsPluginKey, [](auto *r) { plugins::PathsPlugin::registerWith(r); }},
      {plugins::kPreferencesPluginKey, [](auto *r) { plugins::PreferencesPlugin::registerWith(r); }},
      {plugins::kSqlitePluginKey, [](auto *r) { plugins::SqlitePlugin::registerWith(r); }},
      {plugins::kSystemTrayPluginKey, [](auto *r) { plugins::SystemTrayPlugin::registerWith(r); }},
      {plugins::kUrlOpenerPluginKey, [](auto *r) { plugins::UrlOpenerPlugin::registerWith(r); }},
      {plugins::kWindowManagerPluginKey, [](auto *r) { plugins::WindowManagerPlugin::registerWith(r); }},
  };
  // The list mirrors the table: with nine entries it ends with nine keys, window frame first and
  // window manager last.
  QStringList keys;
  for (const auto &[key, registerWith] : plugins) {
    // When the registry is a ViewController, the registrar it hands out also learns the view, so
    // window plug-ins can reach the window.
    registerWith(registry->registrarForPlugin(QString::fromLatin1(key)));
    keys.append(QString::fromLatin1(key));
  }
  // MainWindow keeps this list and returns it from registeredPlugins().
  return keys;
}

}  // namespace launcher
