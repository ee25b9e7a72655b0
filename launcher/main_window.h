#pragma once

#include "launcher_plugin.h"

#include <plugins/window_frame/platform/frame_window.h>

#include <memory>

namespace engine {
class ViewController;
}

namespace launcher {

// The application's one window. It starts hidden (the app's window-ready
// hook shows it); awakeFromNib() puts the UI engine into it, registers the
// plug-ins and the launcher's channel, starts the analytics service and
// makes the window not resizable.
class MainWindow : public plugins::FrameWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget *parent = nullptr);
  ~MainWindow() override;

  StartFlags startFlags() const override { return HideOnStartup; }

  const std::shared_ptr<LauncherPlugin> &nativePlugin() const { return _nativePlugin; }
  engine::ViewController *viewController() const { return _viewController; }
  // The plug-in keys in the order they were registered.
  const QStringList &registeredPlugins() const { return _registeredPlugins; }

 protected:
  void awakeFromNib() override;

 private:
  engine::ViewController *_viewController = nullptr;
  std::shared_ptr<LauncherPlugin> _nativePlugin;
  QStringList _registeredPlugins;
};

}  // namespace launcher
