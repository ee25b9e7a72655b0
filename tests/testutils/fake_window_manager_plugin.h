#pragma once

#include <plugins/window_manager/window_manager_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

namespace plugins {

// A stand-in for the native side of the window manager in tests of screens
// that need no real window: keeps a window's state in memory (visible,
// focused, minimised, maximised, full screen, size, title), answers the
// queries from it, records every method called, and sends window events to
// the app side when told to.
class FakeWindowManagerPlugin {
 public:
  static std::shared_ptr<FakeWindowManagerPlugin> registerWith(engine::PluginRegistrar *registrar);

  explicit FakeWindowManagerPlugin(engine::BinaryMessenger *messenger);

  // Sends a window event (kWmFocusEvent, ...) to the app side.
  void sendEvent(const QString &eventName);

  const QStringList &calls() const { return _calls; }
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullScreen = false;
  bool resizable = true;
  QSize size{800, 600};
  QString title;

  QCoro::Task<QVariant> handle(engine::MethodCall call);

 private:
  engine::MethodChannel _channel;
  QStringList _calls;
};

}  // namespace plugins
