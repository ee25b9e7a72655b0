#pragma once

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <memory>

namespace launcher {

// The launcher's handler of the desktop channel. "logNative" prints its text
// argument and a line break on standard output and answers true (without an
// argument it prints nothing and answers true; an argument that is not a text
// is refused with an error reply); every other method is not implemented.
class LauncherPlugin {
 public:
  static constexpr char kChannelName[] = "com.quellory.drelvin.desktop/native_plugin";
  static constexpr char kRegistrarKey[] = "NativePlugin";

  // Makes the instance with its channel on the registrar's messenger, makes
  // it the channel's handler and the registered instance.
  static void registerWith(engine::PluginRegistrar *registrar);
  // The instance of the last registerWith(); none before.
  static std::shared_ptr<LauncherPlugin> registeredInstance();

  const engine::MethodChannel &channel() const { return _channel; }

  QCoro::Task<QVariant> handle(engine::MethodCall call);

 private:
  explicit LauncherPlugin(engine::MethodChannel channel) : _channel(std::move(channel)) {}

  const engine::MethodChannel _channel;
};

}  // namespace launcher
