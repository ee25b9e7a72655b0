#pragma once

#include <plugins/platform_side.h>

#include <plugins/paths/paths_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <memory>

namespace plugins {

// Native side of the paths plug-in: the temporary folder (QDir::tempPath(),
// so $TMPDIR) and the application data folder (appDataDirectory()), read
// anew for each call.
class PathsPlugin {
 public:
  static std::shared_ptr<PathsPlugin> registerWith(engine::PluginRegistrar *registrar);

  QCoro::Task<QVariant> handle(engine::MethodCall call);
};

}  // namespace plugins
