#pragma once

#include <plugins/platform_side.h>

#include "frame_window.h"

#include <plugins/window_frame/window_frame_channel.h>

#include <engine/completion.h>
#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QObject>
#include <QPointer>

#include <memory>

namespace plugins {

// Native side of the window-frame plug-in: answers the channel's methods on
// the window of the registrar's view (a FrameWindow in the launcher; any
// window in tests). "windowReady" waits until the window is loaded.
class WindowFramePlugin : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<WindowFramePlugin> registerWith(engine::PluginRegistrar *registrar);

  explicit WindowFramePlugin(engine::PluginRegistrar *registrar);
  QCoro::Task<QVariant> handle(engine::MethodCall call);

 private:
  QWidget *window() const;

  engine::PluginRegistrar *_registrar;
  QPointer<QWidget> _window;
  engine::Completion<> _ready;
};

}  // namespace plugins
