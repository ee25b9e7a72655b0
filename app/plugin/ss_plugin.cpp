/*
 * Wraps the phone VPN channel. The constructor registers handleNativeCall, which accepts only
 * updateVPNStatus and forwards its status to the static callback. Each outgoing operation sends
 * one call through bridge::call with its own wire name, log tag and fallback.
 */
#include "ss_plugin.h"

#include "channel_call.h"
#include "utils/errors.h"

using bridge::call;

const engine::MethodChannel &SsPlugin::channel() {
  static const engine::MethodChannel instance(QString::fromLatin1(kChannelName));
  return instance;
}

SsPlugin::SsPlugin() { channel().setMethodCallHandler(&SsPlugin::handleNativeCall); }

QCoro::Task<QVariant> SsPlugin::handleNativeCall(engine::MethodCall call) {
  if (call.method != QLatin1String("updateVPNStatus")) throw engine::MissingPluginException(call.method, kChannelName);
  // Both Int and LongLong pass, so status 3 is handled the same in either width. Anything else,
  // e.g. the string "3", throws TypeError before toLongLong could coerce it.
  const int type = call.arguments.typeId();
  if (type != QMetaType::Int && type != QMetaType::LongLong) {
    throw TypeError(QStringLiteral("updateVPNStatus wants an integer status, not %1")
                        .arg(QString::fromLatin1(call.arguments.typeName()))
                        .toStdString());
  }
  const qint64 status = call.arguments.toLongLong();
  // A negative status becomes an error reply, and the callback never hears it.
  if (status < 0)
    throw engine::PlatformException(QStringLiteral("error"), QStringLiteral("失败"),
                                    QStringLiteral("No vpn permission"));
  // While no callback is set, the status is dropped, and the reply is still null.
  if (sVpnStatusChanged) sVpnStatusChanged(status);
  co_return QVariant();
}

QCoro::Task<std::optional<bool>> SsPlugin::isVPNRunning() {
  co_return co_await call<bool>(channel(), QStringLiteral("GET_VPN_RUNNING"), QVariant(),
                                QStringLiteral("isVPNRunning"), false);
}

QCoro::Task<std::optional<qint64>> SsPlugin::isSsRunning() {
  co_return co_await call<qint64>(channel(), QStringLiteral("GET_SS_RUNNING"), QVariant(),
                                  QStringLiteral("isSsRunning"), qint64(0));
}

QCoro::Task<std::optional<bool>> SsPlugin::initSsConfig(QString profileJson) {
  // The log tag initSsTestConfig differs from both the method name and the wire name INIT_SS.
  co_return co_await call<bool>(channel(), QStringLiteral("INIT_SS"), profileJson, QStringLiteral("initSsTestConfig"),
                                false);
}

QCoro::Task<std::optional<bool>> SsPlugin::startVpnRequestActivity() {
  co_return co_await call<bool>(channel(), QStringLiteral("START_VPN_REQUEST_ACTIVITY"), QVariant(),
                                QStringLiteral("startVpnRequestActivity"), false);
}

QCoro::Task<std::optional<qint64>> SsPlugin::jump2Review(bool value) {
  co_return co_await call<qint64>(channel(), QStringLiteral("JUMP_TO_REVIEW"), value, QStringLiteral("jump2Review"),
                                  qint64(-1));
}
