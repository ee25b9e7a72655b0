// The main button's roads on the phones: the native side does the
// connecting, through the phone channels; these roads only order the calls
// and read the answers.
#include "http/http_helper.h"
#include "logger/dev_log.h"
#include "main_screen_state.h"
#include "main_fragment_road.h"
#include "plugin/clash_plugin.h"
#include "plugin/ss_plugin.h"
#include "store/shared_preference_util.h"
#include "main_screen_view.h"
#include "utils/captured.h"
#include "utils/guard.h"

#include <QCoroTimer>
#include <QDateTime>

#include <exception>

namespace {

using State = MainScreenState;

constexpr char kTryAgain[] = "Error,please try again";
constexpr char kNotSupported[] = "iOS not support yet,use on android device";
constexpr std::chrono::milliseconds kMessageDuration{1000};

// A fixed message on the main screen's scaffold; nothing without one.
void showMessage(const QPointer<State> &self, const char *text) {
  mainscreen::view::showMessage(self, QString::fromLatin1(text), kMessageDuration);
}

// The VPN status read after a start request: 2 connected, 0 not, any other
// value leaves the screen as it is.
void applyStatus(State &state, const std::optional<qint64> &status) {
  if (status == 2) state.isConnected = true;
  if (status == 0) state.isConnected = false;
}

// What the native side reports through "updateVPNStatus".
void applyCallbackStatus(const QPointer<State> &self, qint64 status) {
  if (!self) return;
  if (status == 0 || status == 3) self->setState([&] { self->isConnected = false; });
  if (status == 1 || status == 2) self->setState([&] { self->isConnected = true; });
}

void storeStartTime() {
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  if (store) fireAndForget(store->setStartTime(QDateTime::currentMSecsSinceEpoch()));
}

QCoro::Task<> androidAttempt(QPointer<State> self) {
  const std::optional<bool> running = co_await ClashPlugin::isClashRunning();
  if (!self) co_return;
  if (running.value_or(false)) {
    co_await ClashPlugin::stopClashService();
    if (!self) co_return;
    self->setState([&] {
      self->isConnected = false;
      self->isConnecting = false;
    });
    co_return;
  }
  bool connected = false;
  const std::optional<bool> granted = co_await ClashPlugin::startVpnRequestActivity();
  if (granted == true) {
    const std::optional<bool> configured = co_await ClashPlugin::initClashTestConfig();
    if (configured == true) {
      const std::optional<bool> started = co_await ClashPlugin::startClashService();
      connected = started.value_or(false);
    }
  }
  if (!self) co_return;
  self->setState([&] {
    self->isConnected = connected;
    self->isConnecting = false;
  });
}

// The iOS connect path from the profile request on. A failure propagates.
QCoro::Task<> iosConnect(QPointer<State> self, qint64 requestId, State::Measurements measurements) {
  const Captured<Json> profile = co_await captured(HttpHelper().requestSsProfile(requestId, measurements));
  if (profile.failed()) {
    if (self) self->setState([&] { self->isConnecting = false; });
    showMessage(self, kTryAgain);
    profile.rethrow();
  }
  if (!self) co_return;
  // The writer recurses into nested values: a profile nested past the bound
  // fails the road here instead of taking the stack.
  const QString profileText = json::toText(profile.value);
  const std::optional<bool> configured = co_await SsPlugin::initSsConfig(profileText);
  if (!self) co_return;
  if (configured == true) {
    const QPointer<State> target = self;
    SsPlugin::sVpnStatusChanged = [target](qint64 status) { applyCallbackStatus(target, status); };
    co_await SsPlugin::startVpnRequestActivity();
  } else {
    showMessage(self, kNotSupported);
  }
  if (!self) co_return;
  co_await QCoro::sleepFor(self->phoneStatusWait);
  if (!self) co_return;
  const std::optional<qint64> status = co_await SsPlugin::isSsRunning();
  if (!self) co_return;
  self->setState([&] {
    self->isConnecting = false;
    applyStatus(*self, status);
  });
  if (status == 2) {
    storeStartTime();
    co_return;
  }
  const std::optional<bool> vpnRunning = co_await SsPlugin::isVPNRunning();
  if (!self) co_return;
  if (vpnRunning == true) {
    self->setState([&] { self->isConnected = true; });
    storeStartTime();
  }
}

// The iOS toggle path after its spinner is on: a start request, then the
// status read decides. A failure propagates.
QCoro::Task<> iosToggle(QPointer<State> self) {
  co_await SsPlugin::startVpnRequestActivity();
  if (!self) co_return;
  co_await QCoro::sleepFor(self->phoneStatusWait);
  if (!self) co_return;
  const std::optional<qint64> after = co_await SsPlugin::isSsRunning();
  if (!self) co_return;
  self->setState([&] {
    self->isConnecting = false;
    applyStatus(*self, after);
  });
}

}  // namespace

namespace road {

QCoro::Task<> androidRoad(QPointer<State> self) {
  // One attempt at a time: the spinner shows from the press to the last
  // answer, and a press in between is ignored.
  if (!self || self->isConnecting) co_return;
  self->setState([&] { self->isConnecting = true; });
  const Captured<void> attempt = co_await captured(androidAttempt(self));
  if (attempt.failed()) {
    if (self) self->setState([&] { self->isConnecting = false; });
    attempt.rethrow();
  }
}

QCoro::Task<> iosRoad(QPointer<State> self) {
  const std::optional<qint64> status = co_await SsPlugin::isSsRunning();
  if (!self) co_return;
  if (status != 0) {
    // The toggle path: the native side decides what a start request does
    // to a tunnel that is up.
    self->setState([&] { self->isConnecting = true; });
    const Captured<void> toggled = co_await captured(iosToggle(self));
    if (toggled.failed()) {
      // As on Android: a failed channel call ends the request, and the
      // spinner with it, or every later press would be ignored.
      if (self) self->setState([&] { self->isConnecting = false; });
      toggled.rethrow();
    }
    co_return;
  }

  if (self->isConnecting) co_return;
  qint64 requestId = kNoServer;
  self->setState([&] {
    self->isConnecting = true;
    requestId = serverIdOf(self->selectedServers);
  });
  self->proxyName.clear();
  const std::optional<State::Measurements> measurements = co_await takeMeasurements(self);
  if (!self) co_return;
  const Captured<void> connected =
      co_await captured(iosConnect(self, requestId, measurements.value_or(State::Measurements())));
  if (connected.failed()) {
    devLog(lcUi(), QStringLiteral("iOS connect failed: ") + errorText(connected.failure));
    if (!self) co_return;
    self->setState([&] { self->isConnecting = false; });
    showMessage(self, kTryAgain);
  }
}

}  // namespace road
