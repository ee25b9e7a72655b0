/*
 * Wraps one desktop channel in both directions. Each outgoing operation sends one call through
 * bridge::call with a wire method name, a log tag and a fallback. The constructor registers
 * handleNativeCall to answer the native side's appTerminate, which marks termination first, then
 * runs a platform-specific stop and replies null. getLocalIp alone reads the reply itself, so that
 * every failure yields null.
 */
#include "native_plugin.h"

#include "channel_call.h"
#include "logger/dev_log.h"
#include "logger/logger.h"
#include "utils/clash_utils.h"
#include "utils/core_config.h"
#include "utils/exit_cleanup.h"
#include "utils/platform.h"

#include <stdexcept>

using bridge::call;

const engine::MethodChannel &NativePlugin::channel() {
  static const engine::MethodChannel instance(QString::fromLatin1(kChannelName));
  return instance;
}

NativePlugin::NativePlugin() { channel().setMethodCallHandler(&NativePlugin::handleNativeCall); }

QCoro::Task<QVariant> NativePlugin::handleNativeCall(engine::MethodCall call) {
  // Any other method name is rejected as one this handler lacks.
  if (call.method != QLatin1String("appTerminate")) throw engine::MissingPluginException(call.method, kChannelName);
  // First, before anything is awaited: a press that arrives while the stop
  // below runs must not bring a core (or the system proxy) back.
  Termination::begin();
  try {
    const TargetPlatform platform = Platform::current();
    // Only macOS and Windows have a stop step: macOS clears the system proxy, passing the core's
    // HTTP port, and Windows stops the core. Elsewhere the call only marks termination and replies
    // null.
    if (platform == TargetPlatform::macOS) {
      co_await clearSystemProxyBeforeExit(QString::fromLatin1(kCoreHttpPort));
    } else if (platform == TargetPlatform::windows) {
      co_await ClashUtils::stopClash(true);
    }
  } catch (const engine::MissingPluginException &e) {
    // A step of the stop that the host lacks is this call's failure (an
    // error reply), not a method this handler lacks.
    throw std::runtime_error(e.what());
  }
  co_return QVariant();
}

QCoro::Task<std::optional<qint64>> NativePlugin::nativeSetProxyOff() {
  co_return co_await call<qint64>(channel(), QStringLiteral("nativeSetProxyOff"), QVariant(),
                                  QStringLiteral("nativeSetProxyOff"), std::nullopt);
}

QCoro::Task<std::optional<QVariantMap>> NativePlugin::startClashProcess(QString commandLine) {
  co_return co_await call<QVariantMap>(channel(), QStringLiteral("startClashProcess"), commandLine,
                                       QStringLiteral("startClashProcess"), std::nullopt);
}

// The wire method is runCommand, while the log tag keeps the operation's name runWin32Command.
QCoro::Task<std::optional<QVariantMap>> NativePlugin::runWin32Command(QString command) {
  co_return co_await call<QVariantMap>(channel(), QStringLiteral("runCommand"), command,
                                       QStringLiteral("runWin32Command"), std::nullopt);
}

QCoro::Task<std::optional<bool>> NativePlugin::logEvent(QString event) {
  co_return co_await call<bool>(channel(), QStringLiteral("logEvent"), event, QStringLiteral("logEvent"), std::nullopt);
}

QCoro::Task<std::optional<bool>> NativePlugin::requestNotificationPermission(bool value) {
  co_return co_await call<bool>(channel(), QStringLiteral("requestNotificationPermission"), value,
                                QStringLiteral("requestNotificationPermission"), std::nullopt);
}

QCoro::Task<std::optional<qint64>> NativePlugin::getNotificationPermission() {
  co_return co_await call<qint64>(channel(), QStringLiteral("getNotificationPermission"), QVariant(),
                                  QStringLiteral("getNotificationPermission"), std::nullopt);
}

QCoro::Task<std::optional<QString>> NativePlugin::getLocalIp() {
  const QString tag = QStringLiteral("getLocalIp");
  // An error reply goes to both the logger and the developer log. Any other exception, including a
  // TypeError from replyAs inside this try, goes only to the developer log. Both fall through to
  // nullopt.
  try {
    const QVariant reply = co_await channel().invokeMethod(tag);
    co_return bridge::replyAs<QString>(reply, tag);
  } catch (const engine::PlatformException &e) {
    logger().info(tag, e);
    devLog(lcPlugin(), tag + QLatin1Char(' ') + errorText(e));
  } catch (...) {
    devLog(lcPlugin(), tag + QLatin1Char(' ') + errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<bool>> NativePlugin::isMobileData() {
  co_return co_await call<bool>(channel(), QStringLiteral("isMobileData"), QVariant(), QStringLiteral("isMobileData"),
                                false);
}

QCoro::Task<std::optional<bool>> NativePlugin::isWifi() {
  co_return co_await call<bool>(channel(), QStringLiteral("isWifi"), QVariant(), QStringLiteral("isWifi"), false);
}

QCoro::Task<std::optional<qint64>> NativePlugin::hasIDFAPermission() {
  // An error reply yields -1 rather than null, while a null success reply still yields null, so
  // callers can tell the two apart.
  co_return co_await call<qint64>(channel(), QStringLiteral("hasIDFAPermission"), QVariant(),
                                  QStringLiteral("hasIDFAPermission"), qint64(-1));
}

QCoro::Task<std::optional<qint64>> NativePlugin::requestIDFA() {
  co_return co_await call<qint64>(channel(), QStringLiteral("requestIDFA"), QVariant(), QStringLiteral("requestIDFA"),
                                  qint64(-1));
}
