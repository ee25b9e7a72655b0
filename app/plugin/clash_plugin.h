#pragma once

#include <engine/method_channel.h>

#include <QCoroTask>

#include <optional>

// The app side of the Android core-service channel (used only by the Android
// connect road). Error replies are logged under the operation's tag and yield
// false; elsewhere every call meets a not-implemented reply and fails.
class ClashPlugin {
 public:
  static constexpr char kChannelName[] = "com.quellory.drelvin/clash_plugin";
  static const engine::MethodChannel &channel();

  // "GET_CLASH_RUNNING"
  static QCoro::Task<std::optional<bool>> isClashRunning();
  // "STOP_CLASH_SERVICE"
  static QCoro::Task<std::optional<bool>> stopClashService();
  // "START_CLASH_SERVICE"
  static QCoro::Task<std::optional<bool>> startClashService();
  // "INIT_TEST_CLASH"
  static QCoro::Task<std::optional<bool>> initClashTestConfig();
  // "START_VPN_REQUEST_ACTIVITY" (a call of its own, not SsPlugin's)
  static QCoro::Task<std::optional<bool>> startVpnRequestActivity();
};
