#pragma once

#include <engine/method_channel.h>

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The app side of the desktop channel. Every operation sends one call and
// yields the reply (null when the native side answers with an empty success);
// an error reply is written to the logger under the operation's tag and
// yields the fallback; a not-implemented reply (every method on the macOS
// launcher) or a reply of another type fails the task.
class NativePlugin {
 public:
  static constexpr char kChannelName[] = "com.quellory.drelvin.desktop/native_plugin";
  static const engine::MethodChannel &channel();

  // Installs handleNativeCall as the channel's handler (again: replaces it).
  NativePlugin();

  // Calls from the native side: "appTerminate" marks the end of the process
  // (Termination: nothing starts from then on), stops what runs and replies
  // null once done; every other method is not implemented.
  static QCoro::Task<QVariant> handleNativeCall(engine::MethodCall call);

  // "nativeSetProxyOff"; fallback null.
  static QCoro::Task<std::optional<qint64>> nativeSetProxyOff();
  // "startClashProcess" with the core's command line; the caller only waits.
  static QCoro::Task<std::optional<QVariantMap>> startClashProcess(QString commandLine);
  // "runCommand": the reply's entry "output" holds the command's output as
  // GBK bytes.
  static QCoro::Task<std::optional<QVariantMap>> runWin32Command(QString command);
  static QCoro::Task<std::optional<bool>> logEvent(QString event);
  static QCoro::Task<std::optional<bool>> requestNotificationPermission(bool value);
  static QCoro::Task<std::optional<qint64>> getNotificationPermission();
  // Never fails: every failure yields null (and a developer-log entry).
  static QCoro::Task<std::optional<QString>> getLocalIp();
  // Fallback false.
  static QCoro::Task<std::optional<bool>> isMobileData();
  static QCoro::Task<std::optional<bool>> isWifi();
  // Fallback -1.
  static QCoro::Task<std::optional<qint64>> hasIDFAPermission();
  static QCoro::Task<std::optional<qint64>> requestIDFA();
};
