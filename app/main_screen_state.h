#pragma once

// The main screen's state and the steps it runs (the connect road, the
// lifecycle checks, the probes): no widget header comes in here.

#include "bean/connect_info_ng.h"
#include "bean/json_fields.h"
#include "bean/login_info.h"
#include "bean/network_analytics.h"
#include "bean/server_item.h"
#include "main_screen_parts.h"
#include "ui/state.h"
#include "utils/yaml.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class S;
class QWidget;
class WebSocketUtility;

// The status dot's look: a circle, its fill the border colour at half
// opacity.
struct StatusDecoration {
  QColor fill;
  QColor border;
  double borderWidth = 1.5;
  bool operator==(const StatusDecoration &) const = default;

  static StatusDecoration connected() { return {QColor::fromRgba(0x8044d7b6), QColor::fromRgba(0xff44d7b6)}; }
  static StatusDecoration disconnected() { return {QColor::fromRgba(0x80e46767), QColor::fromRgba(0xffe46767)}; }
};

// The main screen's state: the whole connection state of the client and
// its operations, testable without painting. No widget header reaches it:
// the view (MainFragment, which calls it MainFragment::State) renders it.
class MainScreenState : public ui::State {
  Q_OBJECT
 public:
  using Liveness = mainscreen::Liveness;
  using Parts = mainscreen::Parts;

  static constexpr char kNetworkNone[] = "none";
  static constexpr char kNetworkMobile[] = "mobile";
  static constexpr char kNetworkWifi[] = "wifi";

  // Made with the client's own core side, probes and prompts, or with those
  // that `parts` hands in; a live state's main button runs the connect road,
  // an inert one's does nothing unless its core side says otherwise.
  explicit MainScreenState(Parts parts = {}, QObject *parent = nullptr);
  explicit MainScreenState(Liveness liveness, QObject *parent = nullptr);
  ~MainScreenState() override;

  // The connection state. Shown values change inside setState(); ports,
  // throttle times, the network kind and the timer are written directly.
  bool isConnected = false;
  // The main screen's frame, so short messages can be shown on it from
  // outside its build (the view sets it when it makes the frame).
  QPointer<QWidget> scaffoldKey;
  std::optional<QString> statusText;  // derived by each build
  bool isConnecting = false;
  std::optional<QList<ServerItem>> selectedServers;
  QString testStatusText;
  qint64 lastStartTestMs = 0;
  bool isSpeedTesting = false;
  QString proxyName;
  std::optional<StatusDecoration> statusDecoration;  // derived by each build
  QString networkStatus = QString::fromLatin1(kNetworkNone);
  QPointer<QWidget> privacyDialogContext;
  int proxySocksPort = -1;
  int proxyHttpPort = -1;
  qint64 lastFocusTestMs;  // the time of construction
  QPointer<QTimer> watcherTimer;
  std::optional<LoginInfo> accountInfo;

  // The collaborators, by job (main_screen_parts.h).
  Liveness liveness() const { return _parts.liveness; }
  mainscreen::Core &core() const { return *_parts.core; }
  mainscreen::Probes &probes() const { return *_parts.probes; }
  mainscreen::Prompts &prompts() const { return *_parts.prompts; }

  // Undo the start-up's registrations as application-lifecycle observer and
  // as window-event listener of the window manager (set by initState).
  struct Registrations {
    std::function<void()> removeLifecycleObserver;
    std::function<void()> removeWindowListener;
  };
  Registrations registrations;

  // ---- Connect road (main_fragment_connect.cpp); start-up, watcher, focus
  // and resume checks (main_fragment_lifecycle.cpp)

  using Measurements = mainscreen::Measurements;

  // The wait between the start of the core and the route sync (setting
  // TAMSIK_CORE_START_WAIT_MS).
  std::chrono::milliseconds coreStartWait{1500};
  // The iOS road's wait between a start request and the status read
  // (tests shorten it).
  std::chrono::milliseconds phoneStatusWait{2000};
  // How long a window-focus probe keeps the next one away.
  static constexpr qint64 kFocusProbeThrottleMs = 60000;
  static constexpr qint64 kStartProbeThrottleMs = 30000;
  static constexpr qint64 kDefaultWatcherPeriodMs = 300000;
  // The shortest watcher period a stored configuration gives.
  static constexpr std::chrono::milliseconds kShortestWatcherPeriod{1000};
  static constexpr std::chrono::seconds kPaymentNoticeDuration{5};

  // The main button's toggle: stops a running core, else connects to the
  // first chosen server. The task ends with the attempt.
  QCoro::Task<> connectOrDisconnect();
  // A desktop connect attempt, from the press that starts it until it has
  // wound down (main_fragment_road.h).
  struct ConnectAttempt;
  // The desktop attempt in flight, if any.
  std::shared_ptr<ConnectAttempt> connectAttempt;
  // An attempt is under way that no press has stopped, from its press until
  // it has wound down (isConnecting ends earlier, when the save has
  // answered). The watcher and the focus check leave the core and the
  // system proxy alone meanwhile.
  bool attemptInFlight() const;

  // The start-up sequence: returns at once, its steps go on by themselves.
  void initState();
  // The privacy-consent gate: true (given or stored), false (refused) or
  // none (closed without an answer, or no dialog host to ask in).
  QCoro::Task<std::optional<bool>> _checkReviewPrivacy();
  // The watcher tick, and how many ticks are running now (at most one: a
  // tick while another runs ends at once).
  QCoro::Task<> doInBackground();
  int watcherTicksRunning() const { return _watcherTicksRunning; }
  // The window gained focus: starts the four checks below and returns.
  void onWindowFocus();
  QCoro::Task<> focusCoreCheck();
  QCoro::Task<> focusTokenSignIn();
  QCoro::Task<> focusServerList();
  QCoro::Task<> focusPaymentMarker();
  // An application lifecycle change: "resumed", "inactive", "hidden",
  // "paused" or "detached".
  void didChangeAppLifecycleState(const QString &state);
  // Re-reads whether the connection is up; returns at once.
  void _reInitConnection();

  // The lifecycle name of a Qt application state.
  static QString lifecycleName(Qt::ApplicationState state);
  // The watcher's period for a stored configuration (none: not stored):
  // its watcherLoopTime within [kShortestWatcherPeriod, the longest timer
  // interval], the default for 0 or less or none.
  static qint64 watcherPeriodMs(const std::optional<qint64> &storedLoopTime);

  // The probes' speed test and network test, and the core side's exit.
  QCoro::Task<> _runSpeedTest(std::function<void(Measurements)> callback);
  QCoro::Task<qint64> _runNetworkTest(int port, int retry);
  void _exitApplication(int code);

  // Removes the state as lifecycle observer and window listener, cancels the
  // watcher timer and clears it.
  void dispose() override;

  // Stores the choice (a state update) and, when no core runs, connects.
  // The running check is not waited for; a failed check starts nothing.
  void selectServer(QList<ServerItem> servers);
  // "none", "mobile" or "wifi" from the desktop channel (Wi-Fi wins when
  // both are true). Catches nothing: a failed native call fails it.
  static QCoro::Task<QString> _getNetworkStatus();

  // The build's derivations, stored back into the state: statusText,
  // statusDecoration and testStatusText.
  void deriveForBuild(const S &s);
  // The location line: proxyName while connected, else the first chosen
  // server's profile name, else S.location.
  QString locationText(const S &s) const;

  // ---- Route mode (main_fragment_route.cpp)

  // Brings a running core's mode and selector groups in line with the
  // stored route: "bypass_china" is rule mode, any other route global mode.
  // Right after a start (`init`) rule mode is sent even when the core
  // reports it already. Ends quietly without a running core, a
  // configuration or proxies; a failed controller request fails it.
  static QCoro::Task<> syncRouteMode(bool init);
  // The group the selectors point at: the first "URLTest" group in the
  // order of the controller's reply, else "auto".
  static QString urlTestGroup(const Json &proxies);

  // Operations of the core side and the prompts (main_screen_parts.h).
  QCoro::Task<> requestAndConnectVPN();
  // The candidate-list connect (main_fragment_ng.cpp): tries the candidates
  // in order until one passes its probe and yields whether one did. A
  // candidate that fails after its start is stopped again (its stream
  // closed, the core stopped, the file deleted). A failed install of the
  // core's files fails it.
  QCoro::Task<bool> connectByNg(YamlMapping base, QList<ConnectInfoNg> candidates);
  QCoro::Task<> checkProxyModeChanged(bool init = false);
  QCoro::Task<> showDisconnectDialog();
  void _shareApp();
  void _showPcGuide();
  void _showResetVpn();

  static qint64 nowMs();

  // ---- Prompts (main_fragment_prompts.cpp) and probes
  // (main_fragment_probes.cpp)

  // The update notice when the cached configuration asks for a newer
  // version; returns at once.
  void _checkUpdate();
  // Fetches the backend's notice and shows it when it is not empty; yields
  // the notice text, empty when the fetch failed.
  QCoro::Task<QString> _requestNotice();
  // The review request (never opens on the desktop: no start time is stored
  // and no phone side answers); returns at once.
  void _checkReview();
  // The sign-in prompt: OK pushes the sign-in page.
  void showLoginDialog();
  // The premium prompt, when the cached configuration has a pay URL: OK
  // opens the pay page for the stored account.
  void showPremiumDialog();

  // The clock of the speed test: the age of stored measurements and the
  // time of a new batch, in milliseconds since the epoch (tests set their
  // own).
  std::function<qint64()> speedTestClock = &MainScreenState::nowMs;

  using SpeedTestCallback = mainscreen::SpeedTestCallback;
  // Hands the measurements to send with a profile request to `callback`
  // (exactly once): fresh stored ones of this local address, else new ones.
  // Completes once the decision is taken (on a new test, as soon as the
  // target request went out).
  QCoro::Task<> _speedTest(SpeedTestCallback callback);
  // Probes connectivity through the local HTTP proxy `port` in two racing
  // workers (each making `retry` attempts) and shows the outcome in the test
  // line. Yields the first answer's milliseconds, -1 on failure, and 0 at
  // once while another probe runs. Fails when the workers cannot be started
  // (the line then shows the failure text, so later probes still run).
  QCoro::Task<qint64> _networkTest(int port, int retry = 1);
  // How long a successful probe's text stays in the test line (tests
  // shorten it).
  std::chrono::milliseconds probeLineClearDelay{5000};
  // How long a connect waits for a fresh speed test's downloads; after it
  // the speed test counts as failed (the local list goes on). Well above
  // what a speed test takes that ends by itself, so it cuts only one that
  // does not. Tests shorten it.
  static constexpr std::chrono::milliseconds kSpeedTestDeadline{70000};
  std::chrono::milliseconds speedTestDeadline = kSpeedTestDeadline;

 Q_SIGNALS:
  // The running check of selectServer answered (a connect follows when the
  // core was not running).
  void runningCheckAnswered(bool running);
  // A connect attempt (from the press that started it) has ended.
  void connectAttemptEnded();
  // The road copies the core's files into its home (true) and is done
  // (false): the one step that keeps the UI loop busy on purpose.
  void coreFilesInstalling(bool installing);
  // A connect road opened the core's connections stream (tests watch the
  // candidates' streams through it).
  void connectionsStreamOpened(WebSocketUtility *stream);

 private:
  Parts _parts;
  int _watcherTicksRunning = 0;
};

// The entry routine of one probe worker: `args` is [attempts, SOCKS port,
// HTTP proxy port, temporary directory] (absent ports: -1); the worker's one
// answer is the probe's milliseconds, or -1 (also when the probe failed with
// an error, which goes to the developer log).
QCoro::Task<QVariant> staticSpeedTest(QVariantList args);
