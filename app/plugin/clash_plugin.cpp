/*
 * Each of the five operations sends one argument-free call on one shared channel and reads the
 * reply as a bool. send() holds the shared part: an error reply is logged under the operation's
 * tag and yields false, while any other failure propagates to the awaiting caller.
 */
#include "clash_plugin.h"

#include "channel_call.h"

namespace {
// The method goes on the wire and the tag names the log entry; they differ, e.g. GET_CLASH_RUNNING
// against isClashRunning.
QCoro::Task<std::optional<bool>> send(QString method, QString tag) {
  co_return co_await bridge::call<bool>(ClashPlugin::channel(), method, QVariant(), tag, false);
}
}  // namespace

const engine::MethodChannel &ClashPlugin::channel() {
  // A function-local static is built on first use, and every later call shares that one channel.
  static const engine::MethodChannel instance(QString::fromLatin1(kChannelName));
  return instance;
}

QCoro::Task<std::optional<bool>> ClashPlugin::isClashRunning() {
  return send(QStringLiteral("GET_CLASH_RUNNING"), QStringLiteral("isClashRunning"));
}

QCoro::Task<std::optional<bool>> ClashPlugin::stopClashService() {
  return send(QStringLiteral("STOP_CLASH_SERVICE"), QStringLiteral("stopClashService"));
}

QCoro::Task<std::optional<bool>> ClashPlugin::startClashService() {
  return send(QStringLiteral("START_CLASH_SERVICE"), QStringLiteral("startClashService"));
}

QCoro::Task<std::optional<bool>> ClashPlugin::initClashTestConfig() {
  return send(QStringLiteral("INIT_TEST_CLASH"), QStringLiteral("initClashTestConfig"));
}

QCoro::Task<std::optional<bool>> ClashPlugin::startVpnRequestActivity() {
  return send(QStringLiteral("START_VPN_REQUEST_ACTIVITY"), QStringLiteral("startVpnRequestActivity"));
}
