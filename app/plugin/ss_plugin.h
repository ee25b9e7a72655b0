#pragma once

#include <engine/method_channel.h>

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// The app side of the phone VPN channel. Its native side exists only in phone
// builds: on the desktop every operation meets a not-implemented reply and
// fails. Error replies are logged under the operation's tag and yield the
// fallback.
class SsPlugin {
 public:
  static constexpr char kChannelName[] = "com.quellory.drelvin/ss_plugin";
  static const engine::MethodChannel &channel();

  // Told every VPN status that the native side reports ("updateVPNStatus");
  // set by the iOS connect road and never cleared.
  static inline std::function<void(qint64 status)> sVpnStatusChanged;

  // Installs handleNativeCall as the channel's handler (again: replaces it).
  SsPlugin();

  // "updateVPNStatus" with an integer status: below 0 an error reply
  // (code "error"), otherwise the callback hears it and the reply is null.
  static QCoro::Task<QVariant> handleNativeCall(engine::MethodCall call);

  // "GET_VPN_RUNNING"; fallback false.
  static QCoro::Task<std::optional<bool>> isVPNRunning();
  // "GET_SS_RUNNING": a status code; fallback 0.
  static QCoro::Task<std::optional<qint64>> isSsRunning();
  // "INIT_SS" with the profile as JSON text; fallback false.
  static QCoro::Task<std::optional<bool>> initSsConfig(QString profileJson);
  // "START_VPN_REQUEST_ACTIVITY"; fallback false.
  static QCoro::Task<std::optional<bool>> startVpnRequestActivity();
  // "JUMP_TO_REVIEW"; fallback -1.
  static QCoro::Task<std::optional<qint64>> jump2Review(bool value);
};
