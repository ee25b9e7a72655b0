#pragma once

#include <plugins/platform_side.h>

#include <plugins/window_manager/window_manager_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class QWidget;

namespace plugins {

// Native side of the window-manager plug-in: answers the channel's methods on
// the window of the registrar's view, and sends that window's events
// (activation, minimise, maximise, full screen and their undoing) to the app
// side as they happen. The view must be in its window when the plug-in is
// registered.
class WindowManagerPlugin : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<WindowManagerPlugin> registerWith(engine::PluginRegistrar *registrar);

  explicit WindowManagerPlugin(engine::PluginRegistrar *registrar);
  QCoro::Task<QVariant> handle(engine::MethodCall call);

  // The event names a change of window state gives, in the order they are
  // sent.
  static QStringList stateChangeEvents(Qt::WindowStates before, Qt::WindowStates after);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void send(const QString &eventName);

  engine::PluginRegistrar *_registrar;
  engine::MethodChannel _channel;
  QPointer<QWidget> _window;
};

}  // namespace plugins
