#pragma once

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QList>
#include <QString>
#include <QVariant>

// The native side of one channel for the bridge tests: records each call and
// answers as told.
class BridgeHost {
 public:
  enum class Mode { Reply, Error, NotImplemented };

  BridgeHost(engine::Engine &engine, const QString &channel) : _channel(channel, engine.platformMessenger()) {
    _channel.setMethodCallHandler([this](engine::MethodCall call) -> QCoro::Task<QVariant> {
      calls.append(call);
      if (mode == Mode::Error) throw engine::PlatformException(QStringLiteral("E42"), QStringLiteral("native failure"));
      if (mode == Mode::NotImplemented) throw engine::MissingPluginException(call.method, _channel.name());
      co_return reply;
    });
  }

  ~BridgeHost() { _channel.setMethodCallHandler({}); }
  BridgeHost(const BridgeHost &) = delete;
  BridgeHost &operator=(const BridgeHost &) = delete;

  // Calls the app side's handler of this channel, as the native side does.
  QCoro::Task<QVariant> callApp(QString method, QVariant argument = {}) {
    return _channel.invokeMethod(std::move(method), std::move(argument));
  }

  Mode mode = Mode::Reply;
  QVariant reply;
  QList<engine::MethodCall> calls;

 private:
  engine::MethodChannel _channel;
};
