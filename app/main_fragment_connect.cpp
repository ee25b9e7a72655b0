// The main button's road on the desktop: stop a running core, or fetch the
// base configuration and the chosen server's profile, merge them, start the
// core, sync the route, open the connections stream and probe through it.
#include "main_screen_state.h"
#include "main_fragment_road.h"

#include "bean/clash_message.h"
#include "http/clash_api_utils.h"
#include "http/http_helper.h"
#include "logger/dev_log.h"
#include "main.h"
#include "store/shared_preference_util.h"
#include "utils/captured.h"
#include "utils/clash_utils.h"
#include "utils/core_config.h"
#include "utils/exit_cleanup.h"
#include "utils/guard.h"
#include "utils/off_the_loop.h"
#include "utils/platform.h"

#include <tamsik/build_settings.h>

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <stdexcept>
#include <memory>

namespace {

using State = MainScreenState;
using road::PreparedConfig;

constexpr char kLoginWord[] = "login";
constexpr char kPremiumWord[] = "premium";

// The backend's error text: "login" opens the sign-in prompt, else
// "premium" the premium prompt; either ends the attempt.
bool errorTextEndsAttempt(State &state, const ErrorTextBuffer &errorText) {
  if (errorText.isEmpty()) return false;
  if (errorText.contains(QLatin1String(kLoginWord))) {
    state.prompts().signInPrompt(&state);
    return true;
  }
  if (errorText.contains(QLatin1String(kPremiumWord))) {
    state.prompts().premiumPrompt(&state);
    return true;
  }
  return false;
}

using Attempt = State::ConnectAttempt;

// Whether an attempt goes on after a wait: not once the screen's state is
// gone, nor once a press has stopped it.
bool over(const QPointer<State> &self, const Attempt &attempt) { return !self || attempt.stopped; }

// Everything after the measurements, up to the probe. `coreStarted` is set
// once a core of this attempt runs, so a failure after it can stop it.
QCoro::Task<> attemptSteps(QPointer<State> self, std::shared_ptr<Attempt> attempt, qint64 serverId,
                           State::Measurements measurements, std::shared_ptr<bool> coreStarted) {
  QByteArray fetched = co_await HttpHelper().getBaseConfig();
  if (over(self, *attempt)) co_return;
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  if (!store) throw std::runtime_error("the preference store is not made yet");
  const std::optional<ServerConfig> stored = store->getServerConfigObj();
  // The reply's text goes once it is read.
  auto baseText = std::make_shared<QByteArray>(std::move(fetched));
  const std::function<std::optional<YamlMapping>()> readBase = [baseText] {
    return YamlMapping::fromText(std::exchange(*baseText, QByteArray()), QStringLiteral("the base configuration"));
  };
  // Held through a pointer, so that the merge's thread can drop the large
  // document once merged instead of the UI loop at the end of the attempt.
  auto base = std::make_shared<std::optional<YamlMapping>>();
  *base = co_await offTheLoop(readBase);
  if (over(self, *attempt)) co_return;

  if (stored && stored->useConnectInfoNG) {
    if (!*base) co_return;
    ErrorTextBuffer errorText;
    const auto candidates = co_await captured(HttpHelper().requestConnectInfoNG(serverId, errorText, measurements));
    if (over(self, *attempt)) co_return;
    // A reply that names the reason carries no payload, so the request
    // fails: the reason still decides.
    if (errorTextEndsAttempt(*self, errorText)) co_return;
    candidates.rethrow();
    if (!candidates.value) co_return;
    // isConnecting holds presses off for the whole candidate loop.
    co_await self->core().connectCandidates(self, **base, *candidates.value);
    co_return;
  }

  ErrorTextBuffer errorText;
  const auto profile = co_await captured(HttpHelper().requestClashProfile(serverId, errorText, measurements));
  if (over(self, *attempt)) co_return;
  if (errorTextEndsAttempt(*self, errorText)) co_return;
  profile.rethrow();
  if (!*base) co_return;

  const PreparedConfig config =
      co_await road::mergeOffTheLoop(base, profile.value, QStringLiteral("the profile"), true);
  if (over(self, *attempt)) co_return;
  if (config.proxyName) self->proxyName = *config.proxyName;

  co_await road::installCoreFiles(self);
  if (over(self, *attempt)) co_return;
  const bool saved = co_await road::saveConfig(config.yaml);
  // A failed save deleted the file again.
  attempt->configSaved = saved;
  if (over(self, *attempt)) co_return;
  // The save has answered: the spinner stops and a press may stop the
  // attempt from here on. Until the core's start has answered a press that
  // finds no core starts nothing (the attempt's own guard).
  self->setState([&] { self->isConnecting = false; });
  if (!saved) co_return;
  const bool started = co_await road::startCore(config);
  attempt->startAnswered = true;
  // A failed start deleted the file again.
  if (!started) attempt->configSaved = false;
  if (!self || !started) co_return;
  *coreStarted = true;
  if (attempt->stopped) {
    // The stop came while the core was being launched: this core is the
    // attempt's own, and no later attempt runs before this one has ended.
    co_await road::stopStartedCore({});
    attempt->configSaved = false;
    co_return;
  }
  road::showStarted(*self, config);

  co_await QCoro::sleepFor(self->coreStartWait);
  if (over(self, *attempt)) co_return;
  co_await self->checkProxyModeChanged(true);
  if (over(self, *attempt)) co_return;
  // The stream is left to itself: it lives until the core ends it (or the
  // screen's state goes).
  co_await road::openConnectionsStream(self);
  if (over(self, *attempt)) co_return;

  const qint64 probe = co_await self->_runNetworkTest(self->proxyHttpPort, road::kProbeAttempts);
  if (over(self, *attempt)) co_return;
  if (probe < 0) {
    // A core that exited right after its launch fails the probe too: then
    // there is nothing to ask about, only the proxy to clear.
    const bool running = co_await ClashUtils::isClashRunning();
    if (over(self, *attempt)) co_return;
    if (running) {
      fireAndForget(self->showDisconnectDialog());
    } else {
      co_await ClashUtils::stopClash();
      if (over(self, *attempt)) co_return;
      self->setState([&] { self->isConnected = false; });
    }
  }
  fireAndForget(ClashUtils::deleteClashConfig());
  attempt->configSaved = false;
}

QCoro::Task<> connectWithMeasurements(QPointer<State> self, std::shared_ptr<Attempt> attempt, qint64 serverId,
                                      State::Measurements measurements) {
  auto coreStarted = std::make_shared<bool>(false);
  const Captured<void> steps =
      co_await captured(attemptSteps(self, attempt, serverId, std::move(measurements), coreStarted));
  if (steps.failed()) devLogWithStack(lcUi(), QStringLiteral("connect failed: ") + errorText(steps.failure));
  // An attempt that ended early after its save (a press stopped it, also
  // amid a wait that then failed, or the screen went) takes its file along:
  // it holds the profile's credentials and the controller secret, and no
  // core of this attempt needs it any more. A later attempt waits for this
  // one's end, so its file is safe.
  if (attempt->configSaved && (over(self, *attempt) || !steps.failed())) {
    co_await ClashUtils::deleteClashConfig();
    attempt->configSaved = false;
  }
  // A stopped attempt leaves everything else to the press that stopped it.
  if (over(self, *attempt)) co_return;
  if (steps.failed()) {
    // A core of this attempt would keep the system proxy pointed at it while
    // the screen shows disconnected: stop it, so the next press connects.
    if (*coreStarted) co_await road::stopStartedCore({});
    if (over(self, *attempt)) co_return;
    self->setState([&] { self->isConnected = false; });
  }
  self->setState([&] { self->isConnecting = false; });
}

// While an attempt winds down: ends it for good and lets the next one go.
struct AttemptScope {
  QPointer<State> self;
  std::shared_ptr<Attempt> attempt;
  AttemptScope(QPointer<State> state, std::shared_ptr<Attempt> a) : self(std::move(state)), attempt(std::move(a)) {}
  AttemptScope(const AttemptScope &) = delete;
  AttemptScope &operator=(const AttemptScope &) = delete;
  ~AttemptScope() {
    // What the attempt's large texts left on the heap goes back.
    offtheloop::giveMemoryBackSoon();
    attempt->finish();
    if (!self) return;
    if (self->connectAttempt == attempt) self->connectAttempt.reset();
    Q_EMIT self->connectAttemptEnded();
  }
};

QCoro::Task<> connectAttemptRoad(QPointer<State> self, std::shared_ptr<Attempt> attempt,
                                 std::shared_ptr<Attempt> previous, qint64 serverId) {
  const AttemptScope scope(self, attempt);
  if (previous) {
    // The earlier attempt ends after its current wait; only then does this
    // one touch the backend, the core or the system proxy.
    co_await previous->ended();
    if (!self) co_return;
  }
  const std::optional<State::Measurements> measurements = co_await road::takeMeasurements(self);
  if (!self) co_return;
  if (!measurements) {
    // Nothing was handed over, so no attempt follows: end this one.
    self->setState([&] { self->isConnecting = false; });
    co_return;
  }
  co_await connectWithMeasurements(self, attempt, serverId, *measurements);
}

QCoro::Task<> toggle(QPointer<State> self) {
  // The process is ending: a press, whatever its road, or a reconnect
  // starts nothing now.
  if (Termination::hasBegun()) co_return;
  // The phone roads come first: to the desktop steps a phone is "other".
  const std::optional<PhonePlatform> phone = Platform::phone();
  if (phone == PhonePlatform::android) {
    co_await road::androidRoad(self);
    co_return;
  }
  if (phone == PhonePlatform::iOS) {
    co_await road::iosRoad(self);
    co_return;
  }
  const TargetPlatform platform = Platform::current();
  if (platform != TargetPlatform::macOS && platform != TargetPlatform::windows) co_return;

  const bool running = co_await ClashUtils::isClashRunning();
  if (!self) co_return;
  if (running) {
    // macOS leaves a core alone while an attempt is in flight; Windows stops
    // it at once.
    if (platform == TargetPlatform::macOS && self->isConnecting) co_return;
    // Past its save the attempt whose core this is ends here (on Windows an
    // attempt before its save, or in its candidate loop, goes on).
    if (self->connectAttempt && !self->isConnecting) self->connectAttempt->stopped = true;
    co_await ClashUtils::stopClash();
    if (!self) co_return;
    self->setState([&] { self->isConnected = false; });
    co_return;
  }
  if (self->isConnecting) co_return;
  std::shared_ptr<Attempt> previous = self->connectAttempt;
  if (previous && !previous->stopped && !previous->startAnswered) co_return;
  // An earlier attempt past its start whose core is gone: it ends, and this
  // one waits for it.
  if (previous) previous->stopped = true;
  auto attempt = std::make_shared<Attempt>();
  self->connectAttempt = attempt;

  qint64 serverId = road::kNoServer;
  self->setState([&] {
    self->isConnecting = true;
    serverId = road::serverIdOf(self->selectedServers);
    self->proxyName.clear();
  });
  co_await connectAttemptRoad(self, std::move(attempt), std::move(previous), serverId);
}

}  // namespace

QCoro::Task<> MainScreenState::connectOrDisconnect() { return toggle(this); }

bool MainScreenState::attemptInFlight() const { return isConnecting || (connectAttempt && !connectAttempt->stopped); }

QCoro::Task<> MainScreenState::_runSpeedTest(std::function<void(Measurements)> callback) {
  return probes().measure(this, std::move(callback));
}

QCoro::Task<qint64> MainScreenState::_runNetworkTest(int port, int retry) { return probes().probe(this, port, retry); }

void MainScreenState::_exitApplication(int code) { core().exit(this, code); }

namespace {

// The client's own core side.
class OwnCore : public mainscreen::Core {
 public:
  QCoro::Task<> toggle(mainscreen::Screen screen) override {
    if (screen && screen->liveness() == mainscreen::Liveness::live) co_await screen->connectOrDisconnect();
  }
  QCoro::Task<> connectCandidates(mainscreen::Screen screen, YamlMapping base,
                                  QList<ConnectInfoNg> candidates) override {
    if (!screen) co_return;
    co_await screen->connectByNg(std::move(base), std::move(candidates));
  }
  QCoro::Task<> syncRoute(mainscreen::Screen, bool init) override { return MainScreenState::syncRouteMode(init); }
  // Like every exit: no system proxy left pointing at the client.
  void exit(mainscreen::Screen, int code) override {
    fireAndForget(clearSystemProxyAndExit(QString::number(DrelvinApp::httpPort), code));
  }
};

}  // namespace

std::shared_ptr<mainscreen::Core> mainscreen::ownCore() {
  static const std::shared_ptr<Core> own = std::make_shared<OwnCore>();
  return own;
}

namespace road {

qint64 serverIdOf(const std::optional<QList<ServerItem>> &servers) {
  if (!servers || servers->isEmpty()) return kNoServer;
  return servers->first().profile.id.value_or(kNoServer);
}

QCoro::Task<std::optional<State::Measurements>> takeMeasurements(QPointer<State> self) {
  // The speed test hands its measurements over through the callback.
  struct HandOver {
    std::optional<State::Measurements> measurements;
    QPromise<void> done;
  };
  auto handOver = std::make_shared<HandOver>();
  handOver->done.start();
  QFuture<void> handed = handOver->done.future();
  const std::function<void(State::Measurements)> callback = [handOver](State::Measurements measurements) {
    if (handOver->measurements) return;
    handOver->measurements = std::move(measurements);
    handOver->done.finish();
  };
  if (!self) co_return std::nullopt;
  const Captured<void> speedTest = co_await captured(self->_runSpeedTest(callback));
  if (speedTest.failed() && !handOver->measurements) {
    devLog(lcUi(), QStringLiteral("speed test failed: ") + errorText(speedTest.failure));
    co_return std::nullopt;
  }
  co_await handed;
  co_return handOver->measurements;
}

QCoro::Task<PreparedConfig> mergeOffTheLoop(std::shared_ptr<std::optional<YamlMapping>> base, QString profileYaml,
                                            QString what, bool releaseBase) {
  // A fresh controller secret for each start; the stream and the route
  // sync send it.
  const QString secret = ClashApiUtils::drawSecret();
  const std::function<PreparedConfig()> merge = [base, profileYaml, what, secret, releaseBase] {
    const std::optional<YamlMapping> profile = YamlMapping::fromText(profileYaml, what);
    const MergedCoreConfig merged = mergeCoreConfig(**base, profile, secret);
    PreparedConfig prepared{merged.yamlText(), merged.proxyName, merged.port, merged.socksPort};
    if (releaseBase) base->reset();
    return prepared;
  };
  co_return co_await offTheLoop(merge);
}

QCoro::Task<> installCoreFiles(QPointer<State> self) {
  if (self) Q_EMIT self->coreFilesInstalling(true);
  const Captured<void> installed = co_await captured(ClashUtils::initNativeLibs());
  if (self) Q_EMIT self->coreFilesInstalling(false);
  installed.rethrow();
}

QCoro::Task<bool> saveConfig(QString yaml) {
  const bool saved = co_await ClashUtils::saveClashConfig(yaml);
  if (!saved) fireAndForget(ClashUtils::deleteClashConfig());
  co_return saved;
}

QCoro::Task<bool> startCore(PreparedConfig config) {
  const bool started = co_await ClashUtils::startClash(config.port, config.socksPort);
  if (started) co_return true;
  // The start may have pointed the system proxy at the core before the
  // launch failed: clear it again, as a stop does.
  co_await ClashUtils::stopClash();
  fireAndForget(ClashUtils::deleteClashConfig());
  co_return false;
}

void showStarted(State &state, const PreparedConfig &config) {
  const int httpPort = config.port.toInt();
  const int socksPort = config.socksPort.toInt();
  state.setState([&] {
    state.isConnected = true;
    state.proxySocksPort = socksPort;
    state.proxyHttpPort = httpPort;
  });
  DrelvinApp::httpPort = httpPort;
  DrelvinApp::socksPort = socksPort;
}

QCoro::Task<bool> saveAndStart(QPointer<State> self, PreparedConfig config) {
  const bool saved = co_await saveConfig(config.yaml);
  if (!self || !saved) co_return false;
  const bool started = co_await startCore(config);
  if (!self || !started) co_return false;
  showStarted(*self, config);
  co_return true;
}

QCoro::Task<> settleAndSyncRoute(QPointer<State> self) {
  if (!self) co_return;
  co_await QCoro::sleepFor(self->coreStartWait);
  if (!self) co_return;
  co_await self->checkProxyModeChanged(true);
}

QCoro::Task<QPointer<WebSocketUtility>> openConnectionsStream(QPointer<State> self) {
  if (!self) co_return QPointer<WebSocketUtility>();
  const WebSocketUtility::ErrorCallback onError = [](const QString &) {};
  const WebSocketUtility::MessageCallback onMessage = [](const QString &text) {
    try {
      const ClashMessage message = ClashMessage::fromJson(json::parse(text));
      Q_UNUSED(message);
    } catch (...) {
    }
  };
  const WebSocketUtility::OpenCallback onOpen = [] {};
  const ClashApiUtils controller;
  const QPointer<WebSocketUtility> stream = co_await controller.getConnections(self, onError, onMessage, onOpen);
  if (self && stream) Q_EMIT self->connectionsStreamOpened(stream);
  co_return stream;
}

QCoro::Task<> stopStartedCore(QPointer<WebSocketUtility> stream) {
  if (stream) stream->closeSocket();
  try {
    co_await ClashUtils::stopClash();
  } catch (...) {
    devLog(lcUi(),
           QStringLiteral("cannot stop the core after a failed connect: ") + errorText(std::current_exception()));
  }
  fireAndForget(ClashUtils::deleteClashConfig());
}

}  // namespace road
