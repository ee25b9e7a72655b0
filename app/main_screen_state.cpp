// The main screen's state: its making and ending, the server choice, the
// network kind and the build's derivations. The connect road, the lifecycle
// checks, the probes and the route sync have files of their own
// (main_fragment_connect.cpp, _ng, _phone, _lifecycle, _probes, _route).
#include "main_screen_state.h"

#include "generated/l10n.h"
#include "plugin/native_plugin.h"
#include "utils/bounded_interval.h"
#include "utils/clash_utils.h"
#include "utils/guard.h"

#include <tamsik/build_settings.h>

#include <QDateTime>

namespace {

// Runs the running check for selectServer and connects only when no core runs. The signal goes out
// before the connect, so a listener sees the answer even while the connect is still under way.
QCoro::Task<> connectUnlessRunning(QPointer<MainScreenState> state) {
  const bool running = co_await ClashUtils::isClashRunning();
  // The state may have gone during the check. Nothing is emitted or started for a gone state.
  if (!state) co_return;
  Q_EMIT state->runningCheckAnswered(running);
  if (running) co_return;
  co_await state->requestAndConnectVPN();
}

// Only the liveness is set. The constructor then fills the empty core, probes and prompts with the
// client's own.
MainScreenState::Parts partsOf(MainScreenState::Liveness liveness) {
  MainScreenState::Parts parts;
  parts.liveness = liveness;
  return parts;
}

}  // namespace

MainScreenState::MainScreenState(Parts parts, QObject *parent)
    : ui::State(parent), lastFocusTestMs(nowMs()), _parts(std::move(parts)) {
  if (!_parts.core) _parts.core = mainscreen::ownCore();
  if (!_parts.probes) _parts.probes = mainscreen::ownProbes();
  if (!_parts.prompts) _parts.prompts = mainscreen::ownPrompts();
  bool valid = false;
  // The setting must parse as a whole number. An unparsable value keeps the default 1500 ms wait.
  // A parsed value goes through interval::bounded with 0 ms as its lower bound.
  const qint64 wait = tamsik::settings::coreStartWaitMs().toLongLong(&valid);
  if (valid) coreStartWait = interval::bounded(wait, std::chrono::milliseconds(0));
}

MainScreenState::MainScreenState(Liveness liveness, QObject *parent) : MainScreenState(partsOf(liveness), parent) {}

MainScreenState::~MainScreenState() = default;

qint64 MainScreenState::nowMs() { return QDateTime::currentDateTimeUtc().toMSecsSinceEpoch(); }

void MainScreenState::dispose() {
  // Each remover is set by initState, so a state that never ran the start-up skips both.
  if (registrations.removeLifecycleObserver) registrations.removeLifecycleObserver();
  if (registrations.removeWindowListener) registrations.removeWindowListener();
  // The timer is stopped and deleted, and the pointer is cleared, so a second dispose finds
  // nothing to stop.
  if (watcherTimer) {
    watcherTimer->stop();
    delete watcherTimer.data();
  }
  watcherTimer = nullptr;
  ui::State::dispose();
}

void MainScreenState::selectServer(QList<ServerItem> servers) {
  setState([&] {
    selectedServers = std::move(servers);
    // The running check is not awaited. The connect it may start runs only after the check
    // answers, so it sees the choice already stored here.
    fireAndForget(connectUnlessRunning(this));
  });
}

QCoro::Task<QString> MainScreenState::_getNetworkStatus() {
  // The checks run in order and each true overwrites the result: mobile, then Wi-Fi, so both true
  // gives "wifi". A none reply counts as false.
  QString result = QString::fromLatin1(kNetworkNone);
  const std::optional<bool> mobile = co_await NativePlugin::isMobileData();
  if (mobile.value_or(false)) result = QString::fromLatin1(kNetworkMobile);
  const std::optional<bool> wifi = co_await NativePlugin::isWifi();
  if (wifi.value_or(false)) result = QString::fromLatin1(kNetworkWifi);
  co_return result;
}

void MainScreenState::deriveForBuild(const S &s) {
  // Connected wins over speed testing. While testing, statusText keeps whatever an earlier build
  // set, and only the decoration and the test line change.
  if (isConnected) {
    statusText = s.connected();
    statusDecoration = StatusDecoration::connected();
  } else if (isSpeedTesting) {
    statusDecoration = StatusDecoration::disconnected();
    testStatusText = s.networkAnalytics();
  } else {
    statusText = s.disconnect();
    statusDecoration = StatusDecoration::disconnected();
    testStatusText.clear();
  }
}

QString MainScreenState::locationText(const S &s) const {
  if (isConnected && !proxyName.isEmpty()) return proxyName;
  // A chosen server without a profile name gives an empty line, not the default location.
  if (selectedServers && !selectedServers->isEmpty()) return selectedServers->first().profile.name.value_or(QString());
  return s.location();
}

// The toggle belongs to the core side. On an inert screen with the client's own core, it does
// nothing.
QCoro::Task<> MainScreenState::requestAndConnectVPN() { return core().toggle(this); }

QCoro::Task<> MainScreenState::checkProxyModeChanged(bool init) { return core().syncRoute(this, init); }

QCoro::Task<> MainScreenState::showDisconnectDialog() { return prompts().disconnectQuestion(this); }

void MainScreenState::_shareApp() { prompts().share(this); }

void MainScreenState::_showPcGuide() { prompts().pcGuide(this); }

void MainScreenState::_showResetVpn() { prompts().resetVpn(this); }
