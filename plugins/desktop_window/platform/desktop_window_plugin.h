#pragma once

#include <plugins/platform_side.h>

#include <plugins/desktop_window/desktop_window_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <memory>

namespace plugins {

// Native side of the desktop-window plug-in: the size, limits and full-screen
// state of the window of the registrar's view (window_ops).
class DesktopWindowPlugin {
 public:
  static std::shared_ptr<DesktopWindowPlugin> registerWith(engine::PluginRegistrar *registrar);

  explicit DesktopWindowPlugin(engine::PluginRegistrar *registrar) : _registrar(registrar) {}
  QCoro::Task<QVariant> handle(engine::MethodCall call);

 private:
  engine::PluginRegistrar *_registrar;
};

}  // namespace plugins
