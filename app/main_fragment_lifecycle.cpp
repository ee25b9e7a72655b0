// The main screen's start-up, the watcher tick, the window-focus check and
// the resume check: they keep the screen in step with the core, the backend
// and the user's consent.
#include "main_screen_state.h"

#include "http/http_helper.h"
#include "logger/dev_log.h"
#include "main.h"
#include "plugin/native_plugin.h"
#include "plugin/ss_plugin.h"
#include "store/shared_preference_util.h"
#include "main_screen_view.h"
#include "ui/clipboard.h"
#include "utils/bounded_interval.h"
#include "utils/captured.h"
#include "utils/clash_utils.h"
#include "utils/guard.h"

#include <plugins/window_manager/window_manager.h>
#include <tamsik/build_settings.h>

#include <QGuiApplication>
#include <QStringDecoder>

#include <stdexcept>

namespace {

using State = MainScreenState;

constexpr char kResumeEvent[] = "onResume";
constexpr char kLifecycleLogPrefix[] = "-didChangeAppLifecycleState-";
constexpr char kResumed[] = "resumed";
constexpr char kOkCode[] = "ok";
constexpr int kWatcherProbeAttempts = 3;
constexpr int kFocusProbeAttempts = 2;
constexpr int kStartProbeAttempts = 1;

// The process-wide store; before the root view has made it, a failure of
// the step that needs it.
SharedPreferenceUtil &store() {
  SharedPreferenceUtil *instance = SharedPreferenceUtil::getInstance();
  if (!instance) throw std::runtime_error("the preference store is not made yet");
  return *instance;
}

// The state's window-event listener: of the window events only focus
// matters.
class FocusListener : public QObject, public plugins::WindowListener {
 public:
  explicit FocusListener(State *state) : QObject(state), _state(state) {}
  void onWindowFocus() override {
    if (_state) _state->onWindowFocus();
  }

 private:
  QPointer<State> _state;
};

// The state's application-lifecycle observer. Qt reports the application
// state once per change; a window activation comes separately, through the
// window manager, as the focus event. Each change is told once, so a click
// that activates the application runs the resume check once and the focus
// check once.
class LifecycleObserver : public QObject {
 public:
  explicit LifecycleObserver(State *state) : QObject(state), _state(state) {
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) return;
    _last = State::lifecycleName(app->applicationState());
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) { changed(s); });
  }

  void changed(Qt::ApplicationState applicationState) {
    const QString name = State::lifecycleName(applicationState);
    if (name == _last) return;
    _last = name;
    if (_state) _state->didChangeAppLifecycleState(name);
  }

 private:
  QPointer<State> _state;
  QString _last;
};

QCoro::Task<> storeNetworkStatus(QPointer<State> self) {
  const QString status = co_await State::_getNetworkStatus();
  if (self) self->networkStatus = status;
}

QCoro::Task<> askNotificationPermission(QPointer<State> self) {
  const std::optional<qint64> permission = co_await NativePlugin::getNotificationPermission();
  if (!self) co_return;
  if (permission == 0) {
    co_await NativePlugin::requestNotificationPermission(false);
    co_return;
  }
  if (permission != 1) co_return;
  const std::optional<bool> answer = co_await mainscreen::view::askNotifications(self);
  if (answer == true) co_await NativePlugin::requestNotificationPermission(true);
}

// The configuration from the backend into the store. At start-up a
// configuration that asks for it clears the store first.
QCoro::Task<> fetchConfig(bool honourClearCache) {
  const ServerConfig config = co_await HttpHelper().requestConfig();
  SharedPreferenceUtil &prefs = store();
  const QString text = QString::fromStdString(config.toJson().dump());
  const bool hasUrls = config.urls && !config.urls->isEmpty();
  if (honourClearCache) {
    if (config.clearCache) co_await prefs.clearCache();
    prefs.setServerConfig(text);
    prefs.setServerConfigObj(config);
    if (hasUrls) co_await prefs.setRestUrls(*config.urls);
  } else {
    if (hasUrls) co_await prefs.setRestUrls(*config.urls);
    prefs.setServerConfig(text);
    prefs.setServerConfigObj(config);
  }
}

QCoro::Task<> fetchServerList() {
  const ServerMap map = co_await HttpHelper().requestServerList();
  store().setServerMap(QString::fromStdString(serverMapToJson(map).dump()));
}

// The phone channel's report of the system VPN (no native side answers it
// on the desktop).
QCoro::Task<> phoneStateCheck(QPointer<State> self, std::optional<bool> vpnRunning, bool atStartUp) {
  if (!self) co_return;
  self->setState([&] { self->isConnected = vpnRunning.value_or(false); });
  if (atStartUp) self->prompts().reviewRequest(self);
  if (!self->isConnected || State::nowMs() - self->lastStartTestMs <= State::kStartProbeThrottleMs) co_return;
  self->lastStartTestMs = State::nowMs();
  const qint64 probe = co_await self->_runNetworkTest(self->proxyHttpPort, kStartProbeAttempts);
  const std::optional<bool> stillRunning = co_await SsPlugin::isVPNRunning();
  if (!self) co_return;
  if (stillRunning.value_or(false) && probe < 0) fireAndForget(self->showDisconnectDialog());
}

QCoro::Task<> phoneStateAtStartUp(QPointer<State> self) {
  const std::optional<bool> running = co_await SsPlugin::isVPNRunning();
  co_await phoneStateCheck(self, running, true);
}

QCoro::Task<> askIdfa() {
  const std::optional<qint64> permission = co_await NativePlugin::hasIDFAPermission();
  if (permission == 0) co_await NativePlugin::requestIDFA();
}

QCoro::Task<> requestNotice(QPointer<State> self) {
  if (!self) co_return;
  co_await self->prompts().backendNotice(self);
}

QCoro::Task<> afterConsentAtStartUp(QPointer<State> self) {
  const std::optional<bool> answer = co_await self->_checkReviewPrivacy();
  if (!self) co_return;
  if (answer != true) {
    self->_exitApplication(0);
    co_return;
  }
  fireAndForget(fetchConfig(true));
  fireAndForget(fetchServerList());
  fireAndForget(phoneStateAtStartUp(self));
  if (store().getRoute() == QLatin1String(SharedPreferenceUtil::kRouteBypassChina))
    fireAndForget(store().setRoute(QString::fromLatin1(SharedPreferenceUtil::kRouteBypassChina)));
  self->prompts().updateNotice(self);
  fireAndForget(askIdfa());
  fireAndForget(requestNotice(self));
}

QCoro::Task<> afterConsentOnResume(QPointer<State> self) {
  const std::optional<bool> answer = co_await self->_checkReviewPrivacy();
  if (!self || !answer) co_return;
  if (!*answer) {
    self->_exitApplication(0);
    co_return;
  }
  fireAndForget(fetchConfig(false));
  fireAndForget(fetchServerList());
  self->_reInitConnection();
  self->prompts().updateNotice(self);
  self->prompts().reviewRequest(self);
}

// A core that is gone while this run's ports may still be the system proxy
// (it died on its own, or was killed): the stop clears the proxy, and the
// screen shows disconnected.
QCoro::Task<> clearAfterDeadCore(QPointer<State> self) {
  if (!self || self->proxyHttpPort <= 0) co_return;
  const bool pointed = co_await ClashUtils::getNetworkProxyStatus(QString::number(self->proxyHttpPort));
  if (!self) co_return;
  if (!pointed && !self->isConnected) co_return;
  co_await ClashUtils::stopClash();
  if (!self) co_return;
  self->setState([&] { self->isConnected = false; });
}

// A running core whose probe failed: stop it, then reconnect or ask, as the
// user chose.
QCoro::Task<> stopAfterFailedProbe(QPointer<State> self) {
  co_await ClashUtils::stopClash();
  if (!self) co_return;
  // The core is gone: show it, whether a reconnect follows or not.
  self->setState([&] { self->isConnected = false; });
  const bool keep = co_await store().isKeepConnection();
  if (!self) co_return;
  if (keep)
    fireAndForget(self->requestAndConnectVPN());
  else
    fireAndForget(self->showDisconnectDialog());
}

QCoro::Task<> watcherTick(QPointer<State> self) {
  const bool running = co_await ClashUtils::isClashRunning();
  if (!self) co_return;
  // A core that the connect road is still bringing up is its business: a
  // probe before its ports listen would fail and stop it, and between the
  // start's proxy change and its launch "no core" is no dead core.
  if (self->attemptInFlight()) co_return;
  if (!running) {
    co_await clearAfterDeadCore(self);
    co_return;
  }
  const qint64 probe = co_await self->_runNetworkTest(self->proxyHttpPort, kWatcherProbeAttempts);
  if (!self || probe >= 0) co_return;
  co_await stopAfterFailedProbe(self);
}

QCoro::Task<> focusCore(QPointer<State> self) {
  const bool running = co_await ClashUtils::isClashRunning();
  if (!self) co_return;
  self->setState([&] { self->isConnected = running; });
  // As in the watcher tick: the core and the system proxy belong to a
  // connect attempt while it brings them up.
  if (self->attemptInFlight()) co_return;
  if (!running) {
    co_await clearAfterDeadCore(self);
    co_return;
  }
  // Only ports that a start of this run has set go into the system proxy.
  const int httpPort = self->proxyHttpPort;
  const int socksPort = self->proxySocksPort;
  if (httpPort > 0 && socksPort > 0) {
    const bool pointed = co_await ClashUtils::getNetworkProxyStatus(QString::number(httpPort));
    if (!pointed) co_await ClashUtils::setNetworkProxy(httpPort, socksPort);
    if (!self) co_return;
  }
  const qint64 now = State::nowMs();
  if (self->attemptInFlight() || now - self->lastFocusTestMs < State::kFocusProbeThrottleMs) co_return;
  self->lastFocusTestMs = now;
  const qint64 probe = co_await self->_runNetworkTest(self->proxyHttpPort, kFocusProbeAttempts);
  if (!self || probe >= 0) co_return;
  co_await stopAfterFailedProbe(self);
}

QCoro::Task<> focusSignIn(QPointer<State> self) {
  const std::optional<LoginInfo> account = store().getLoginInfo();
  if (!account) co_return;
  const std::optional<QString> premium = account->premium;
  const std::optional<ServerConfig> config = store().getServerConfigObj();
  if (!config || !config->url) co_return;
  // The sign-in needs the token; an account stored without one is left as
  // it is.
  if (!account->token) co_return;
  const AccountResult result = co_await HttpHelper().loginByToken(*config->url, *account->token);
  if (!self || result.code != QLatin1String(kOkCode) || !result.loginInfo) co_return;
  const LoginInfo &info = *result.loginInfo;
  if (info.premium && info.premium != premium && !info.premium->isEmpty())
    fireAndForget(store().setKeepConnection(true));
  fireAndForget(store().setLoginInfo(info));
  self->setState([&] { self->accountInfo = info; });
}

// The payment-success marker, Base64-encoded, on the clipboard.
QCoro::Task<> focusMarker(QPointer<State> self) {
  const std::optional<QString> text = co_await ui::Clipboard::instance().getText();
  if (!self || !text || text->isEmpty()) co_return;
  // What the user copied stays out of the log: only the kind of fault.
  const QByteArray encoded = text->toUtf8();
  const QByteArray::FromBase64Result bytes =
      QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) {
    devLog(lcUi(), QStringLiteral("clipboard text is not Base64"));
    co_return;
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(*bytes);
  if (decoder.hasError()) {
    devLog(lcUi(), QStringLiteral("clipboard text is not UTF-8"));
    co_return;
  }
  if (decoded != tamsik::settings::paymentMarker()) co_return;
  mainscreen::view::showPaymentSuccess(self, State::kPaymentNoticeDuration);
  co_await ui::Clipboard::instance().setText(QStringLiteral(" "));
  fireAndForget(store().setKeepConnection(true));
}

QCoro::Task<> reInitPhone(QPointer<State> self) {
  const std::optional<qint64> status = co_await SsPlugin::isSsRunning();
  if (!self) co_return;
  if (status == 0 || status == 3) self->setState([&] { self->isConnected = false; });
  if (status == 1 || status == 2) self->setState([&] { self->isConnected = true; });
  const std::optional<bool> vpn = co_await SsPlugin::isVPNRunning();
  co_await phoneStateCheck(self, vpn, false);
}

QCoro::Task<> reInitCore(QPointer<State> self) {
  const bool running = co_await ClashUtils::isClashRunning();
  if (!self) co_return;
  self->setState([&] { self->isConnected = running; });
}

}  // namespace

QString MainScreenState::lifecycleName(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return QString::fromLatin1(kResumed);
    case Qt::ApplicationInactive:
      return QStringLiteral("inactive");
    case Qt::ApplicationHidden:
      return QStringLiteral("hidden");
    case Qt::ApplicationSuspended:
      return QStringLiteral("paused");
  }
  return QStringLiteral("detached");
}

qint64 MainScreenState::watcherPeriodMs(const std::optional<qint64> &storedLoopTime) {
  bool valid = false;
  const qint64 override = tamsik::settings::watcherPeriodMs().toLongLong(&valid);
  // The tests' own setting may go below the stored value's floor: it never
  // comes from the backend, and ticks do not overlap however short it is.
  if (valid && override > 0) return interval::bounded(override, std::chrono::milliseconds(1)).count();
  // A period of 0 or less would spin the timer: take the default then. Each
  // tick lists the processes, so a stored period has a floor.
  if (storedLoopTime && *storedLoopTime > 0) return interval::bounded(*storedLoopTime, kShortestWatcherPeriod).count();
  return kDefaultWatcherPeriodMs;
}

void MainScreenState::initState() {
  QPointer<MainScreenState> self = this;

  auto *listener = new FocusListener(this);
  plugins::WindowManager::addListener(listener);
  QPointer<QObject> listenerObject = listener;
  registrations.removeWindowListener = [listener, listenerObject] {
    if (listenerObject) plugins::WindowManager::removeListener(listener);
  };
  QPointer<LifecycleObserver> observer = new LifecycleObserver(this);
  registrations.removeLifecycleObserver = [observer] { delete observer.data(); };

  SsPlugin ssPlugin;
  NativePlugin nativePlugin;

  fireAndForget(ClashUtils::stopClash());
  fireAndForget(ClashUtils::deleteClashConfig());
  fireAndForget(storeNetworkStatus(self));
  fireAndForget(askNotificationPermission(self));
  fireAndForget(afterConsentAtStartUp(self));

  std::optional<qint64> storedLoopTime;
  try {
    if (const std::optional<ServerConfig> config = store().getServerConfigObj())
      storedLoopTime = config->watcherLoopTime;
  } catch (...) {
    // Without a store handle yet there is no stored configuration either.
  }
  auto *timer = new QTimer(this);
  timer->setInterval(std::chrono::milliseconds(watcherPeriodMs(storedLoopTime)));
  connect(timer, &QTimer::timeout, this, [this] { fireAndForget(doInBackground()); });
  timer->start();
  watcherTimer = timer;

  fireAndForget(NativePlugin::logEvent(QString::fromLatin1(kResumeEvent)));
}

QCoro::Task<std::optional<bool>> MainScreenState::_checkReviewPrivacy() {
  QPointer<MainScreenState> self = this;
  const bool agreed = co_await store().isAgreePrivacy();
  if (agreed) co_return true;
  if (!self) co_return std::nullopt;
  co_return co_await mainscreen::view::askPrivacyConsent(self);
}

QCoro::Task<> MainScreenState::doInBackground() {
  // A tick that comes while the previous one still runs is dropped: ticks
  // of a slow check would otherwise pile up, each with its own processes.
  if (_watcherTicksRunning > 0) co_return;
  QPointer<MainScreenState> self = this;
  ++_watcherTicksRunning;
  const Captured<void> tick = co_await captured(watcherTick(self));
  if (self) --self->_watcherTicksRunning;
  tick.rethrow();
}

void MainScreenState::onWindowFocus() {
  fireAndForget(focusCoreCheck());
  fireAndForget(focusTokenSignIn());
  fireAndForget(focusServerList());
  fireAndForget(focusPaymentMarker());
}

QCoro::Task<> MainScreenState::focusCoreCheck() { return focusCore(this); }

QCoro::Task<> MainScreenState::focusTokenSignIn() { return focusSignIn(this); }

QCoro::Task<> MainScreenState::focusServerList() {
  if (const std::optional<Locale> locale = mainscreen::view::shellLocale(this)) DrelvinApp::local = *locale;
  return fetchServerList();
}

QCoro::Task<> MainScreenState::focusPaymentMarker() { return focusMarker(this); }

void MainScreenState::didChangeAppLifecycleState(const QString &state) {
  devLog(lcUi(), QString::fromLatin1(kLifecycleLogPrefix) + state);
  if (state != QLatin1String(kResumed)) return;
  QPointer<MainScreenState> self = this;
  fireAndForget(storeNetworkStatus(self));
  if (privacyDialogContext.isNull()) fireAndForget(afterConsentOnResume(self));
  fireAndForget(NativePlugin::logEvent(QString::fromLatin1(kResumeEvent)));
}

void MainScreenState::_reInitConnection() {
  QPointer<MainScreenState> self = this;
  fireAndForget(reInitPhone(self));
  fireAndForget(reInitCore(self));
}
