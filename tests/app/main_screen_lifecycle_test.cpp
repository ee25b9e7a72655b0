// The main screen's start-up, consent gate, watcher tick, window-focus and
// resume checks, on a real shell (its dialogs answered through their
// buttons), the local backend, the preference store on a private data
// folder and the test assets' core (runs until killed). The prompts and the
// probe of other parts record their calls. The start-up stops cores by name,
// so the suite holds the core lock.
#include "screen_fixture.h"
#include "generated/l10n.h"
#include "main.h"
#include "main_fragment.h"
#include "plugin/native_plugin.h"
#include "store/shared_preference_util.h"
#include "ui/dialog_host.h"
#include "ui/loading_overlay.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "utils/clash_utils.h"
#include "utils/intl.h"
#include "utils/platform.h"

#include <engine/engine.h>
#include <engine/method_channel.h>
#include <plugins/window_manager/window_manager.h>
#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/fake_window_manager_plugin.h>
#include <testutils/main_screen_fakes.h>
#include <testutils/nothing_happens.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/app_globals.h>
#include <uitestutils/fake_clipboard.h>
#include <uitestutils/ui_testutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

using testutils::BackendServer;
using testutils::wait;
using testutils::waitUntil;

namespace {

const QString kDemoToken = QStringLiteral("demo-token-0001");
const QString kVipToken = QStringLiteral("vip-token-0002");
const QString kPlainToken = QStringLiteral("plain-token-0003");

class MainScreenLifecycleTest : public ::testing::Test {
 protected:
  MainScreenLifecycleTest() {
    Platform::setOverride(TargetPlatform::macOS);
    deviceInfo = plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    windowManager = plugins::FakeWindowManagerPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kWindowManagerPluginKey)));
    store = testutils::initializeStore();
  }

  void SetUp() override {
    ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
    ASSERT_NO_FATAL_FAILURE(testutils::readyStoreFor(store, backend.baseUrl()));

    shell = screen_test::openShell<MainFragment>(screen, window, std::nullopt,
                                                 [this] { return new MainFragment(fakes.parts()); });
    ASSERT_TRUE(waitUntil([&] { return screen != nullptr && shell->localeReady(); }));

    fakes.core->requestAndConnectVPN = [this]() -> QCoro::Task<> {
      calls << QStringLiteral("connect:") + (state().isConnected ? "connected" : "disconnected");
      co_return;
    };
    fakes.probes->networkTest = [this](int port, int retry) -> QCoro::Task<qint64> {
      calls << QStringLiteral("probe:%1:%2").arg(port).arg(retry);
      co_return probeResult;
    };
    fakes.prompts->showDisconnectDialog = [this]() -> QCoro::Task<> {
      calls << QStringLiteral("disconnect:") + (state().isConnected ? "connected" : "disconnected");
      co_return;
    };
    fakes.prompts->checkUpdate = [this] { calls << QStringLiteral("update"); };
    fakes.prompts->checkReview = [this] { calls << QStringLiteral("review"); };
    fakes.prompts->requestNotice = [this]() -> QCoro::Task<QString> {
      calls << QStringLiteral("notice");
      co_return QString();
    };
    fakes.core->exitApplication = [this](int code) { exits << code; };
  }

  void TearDown() override {
    window.reset();
    wait(ClashUtils::stopClash());
    // The guard resets App's process-wide values when the fixture goes.
  }

  MainFragment::State &state() { return *screen->state(); }
  uitest::DialogDriver dialogs() const { return uitest::DialogDriver(shell); }

  void storeConfig(const std::function<void(ServerConfig &)> &change) {
    ServerConfig config = ServerConfig::fromJson(Json::object());
    config.url = backend.baseUrl();
    change(config);
    store->setServerConfig(QString::fromStdString(config.toJson().dump()));
  }

  void storeAccount(const QString &token, std::optional<QString> premium) {
    LoginInfo info;
    info.token = token;
    info.email = QStringLiteral("someone@tamsik.example");
    info.premium = std::move(premium);
    ASSERT_TRUE(wait(store->setLoginInfo(info)));
  }

  // The idle core of the test assets, started as the connect road does.
  void startCore() {
    wait(ClashUtils::initNativeLibs());
    ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
    ASSERT_TRUE(waitUntil([this] { return sandbox.runningCores() > 0; }));
    // The start's set chain has run to its end.
    ASSERT_TRUE(waitUntil([this] {
      return sandbox.invocations().contains(QStringList{"-setsocksfirewallproxystate", "Wi-Fi", "on"});
    }));
    state().proxyHttpPort = 11086;
    state().proxySocksPort = 11080;
    state().isConnected = true;
  }

  qsizetype requestsTo(const char *path) const { return backend.requestsTo(QString::fromLatin1(path)).size(); }

  testutils::OfflineBackendEnv offline;
  testutils::TestPlatform platform;
  uitest::AppGlobalsGuard globals;
  testutils::CoreSandbox sandbox;
  BackendServer backend;
  std::shared_ptr<plugins::FakeDeviceInfoPlugin> deviceInfo;
  std::shared_ptr<plugins::FakeWindowManagerPlugin> windowManager;
  SharedPreferenceUtil *store = nullptr;
  // The screen's collaborators; each starts as the client's own.
  testutils::MainScreenFakes fakes;
  QPointer<MainFragment> screen;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;
  const S s;

  QStringList calls;
  QList<int> exits;
  qint64 probeResult = 12;
  // In place of the desktop's clipboard, for the payment marker.
  uitest::FakeClipboard clipboard;
};

// ---- Start-up and the consent gate

TEST_F(MainScreenLifecycleTest, AtFirstStartTheConsentDialogAsksAndAgreeingFetches) {
  storeAccount(kDemoToken, std::nullopt);
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return !dialogs().openDialogs().isEmpty(); }));
  const uitest::OpenDialog consent = dialogs().openDialogs().first();
  EXPECT_EQ(consent.title, s.privacyPolicy());
  EXPECT_EQ(consent.content, s.privacyContent());
  EXPECT_EQ(consent.actions, (QStringList{s.agree(), s.cancel()}));
  EXPECT_FALSE(consent.barrierDismissible);
  EXPECT_TRUE(state().privacyDialogContext);
  uitest::saveScreenshot(window->window(), QStringLiteral("main_consent_dialog"));
  // A tap outside does not close it; nothing is fetched while it is open.
  EXPECT_FALSE(dialogs().tapOutside());
  EXPECT_EQ(requestsTo("/api/config"), 0);

  ASSERT_TRUE(dialogs().pressAction(s.agree()));
  EXPECT_FALSE(state().privacyDialogContext);
  // The configuration, the server list, the route, the update check and the
  // notice follow; the configuration's base URLs are stored.
  ASSERT_TRUE(waitUntil([&] { return store->getServerConfigObj().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return store->getServerMap().has_value(); }));
  EXPECT_EQ(requestsTo("/api/config"), 1);
  EXPECT_EQ(requestsTo("/api/getVpsListV2"), 1);
  EXPECT_TRUE(wait(store->isAgreePrivacy()));
  EXPECT_EQ(wait(store->getRestUrls()), QStringList{backend.baseUrl()});
  EXPECT_EQ(store->getRoute(), "bypass_china");
  EXPECT_TRUE(calls.contains("update"));
  EXPECT_TRUE(waitUntil([&] { return calls.contains("notice"); }));
  EXPECT_TRUE(exits.isEmpty());
  // The first start has no stored configuration: the watcher runs every 5
  // minutes.
  ASSERT_TRUE(state().watcherTimer);
  EXPECT_EQ(state().watcherTimer->interval(), 300000);
  EXPECT_TRUE(state().watcherTimer->isActive());
}

TEST_F(MainScreenLifecycleTest, RefusingConsentExitsWithCodeZeroAndStoresNothing) {
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return !dialogs().openDialogs().isEmpty(); }));
  ASSERT_TRUE(dialogs().pressAction(s.cancel()));
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }));
  EXPECT_EQ(exits, QList<int>{0});
  EXPECT_FALSE(state().privacyDialogContext);
  EXPECT_FALSE(wait(store->isAgreePrivacy()));
  EXPECT_EQ(requestsTo("/api/config"), 0);
}

TEST_F(MainScreenLifecycleTest, StoredConsentKeepsTheGateSilent) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  storeConfig([](ServerConfig &c) { c.watcherLoopTime = 45000; });
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/config") == 1; }));
  EXPECT_TRUE(dialogs().openDialogs().isEmpty());
  // The stored configuration's period.
  EXPECT_EQ(state().watcherTimer->interval(), 45000);
}

// A stored period of 0 or less would spin the timer: the watcher takes the
// 5-minute period then.
TEST_F(MainScreenLifecycleTest, AWatcherLoopTimeOfZeroOrLessFallsBackToFiveMinutes) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  for (const qint64 loopTime : {qint64(0), qint64(-1), qint64(-300000)}) {
    SCOPED_TRACE(loopTime);
    // The fetch of an earlier start-up may land late: it brings the same.
    backend.writeFixture("config.json",
                         QStringLiteral(R"({"url": "{{base}}", "watcherLoopTime": %1})").arg(loopTime).toUtf8());
    storeConfig([loopTime](ServerConfig &c) { c.watcherLoopTime = loopTime; });
    state().initState();
    ASSERT_TRUE(state().watcherTimer);
    EXPECT_EQ(state().watcherTimer->interval(), 300000);
    EXPECT_TRUE(state().watcherTimer->isActive());
    state().dispose();
  }
}

// The stored period has a floor, and a period beyond what a timer takes is
// held to that (it would wrap: a negative interval never runs, a wrapped
// tiny one spins).
TEST_F(MainScreenLifecycleTest, AStoredWatcherLoopTimeIsBoundedToWhatATimerTakes) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  struct Row {
    qint64 loopTime;
    int period;
  };
  const QList<Row> rows{
      {1, 1000},
      {999, 1000},
      {1000, 1000},
      {60000, 60000},
      {qint64(1) << 31, std::numeric_limits<int>::max()},
      {qint64(1) << 32, std::numeric_limits<int>::max()},
      {qint64(1) << 53, std::numeric_limits<int>::max()},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.loopTime);
    backend.writeFixture("config.json",
                         QStringLiteral(R"({"url": "{{base}}", "watcherLoopTime": %1})").arg(row.loopTime).toUtf8());
    storeConfig([&row](ServerConfig &c) { c.watcherLoopTime = row.loopTime; });
    state().initState();
    ASSERT_TRUE(state().watcherTimer);
    EXPECT_EQ(state().watcherTimer->interval(), row.period);
    EXPECT_TRUE(state().watcherTimer->isActive());
    state().dispose();
  }
}

// A listing runs for the client while the pipeline that started it (its
// parent) does: the start-up's stop kills a running check's pipeline by name,
// and what is left of it is no check any more.
constexpr char kProcessListingScript[] = R"sh(#!/bin/sh
[ "$1" = aux ] || exec /bin/ps "$@"
dir="$(dirname "$0")"
alive() { case "$(cut -d' ' -f3 /proc/$1/stat 2>/dev/null)" in ''|Z) return 1;; esac; }
echo $PPID > "$dir/running.$$"
n=0
for f in "$dir"/running.*; do
  p=$(cat "$f" 2>/dev/null) && alive "$p" && n=$((n+1))
done
echo $n >> "$dir/listings"
if [ -e "$dir/hold" ]; then
  : > "$dir/held.$$"
  while [ -e "$dir/hold" ] && alive $PPID; do sleep 0.02; done
  rm -f "$dir/held.$$"
fi
/bin/ps "$@"
status=$?
rm -f "$dir/running.$$"
exit $status
)sh";

// A `ps` first on PATH that records every process listing of the running
// check ("ps aux") and how many checks run at its start, and holds each one
// that starts while the hold is on (a slow check).
class ProcessListing {
 public:
  ProcessListing() {
    QFile file(_dir.path() + QStringLiteral("/ps"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kProcessListingScript);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _path =
        std::make_unique<testutils::ScopedEnv>("PATH", _dir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
  }
  ~ProcessListing() { release(); }

  void hold() {
    QFile marker(_dir.path() + QStringLiteral("/hold"));
    EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
  }
  void release() { QFile::remove(_dir.path() + QStringLiteral("/hold")); }

  // For each listing so far, how many checks ran at its start (itself
  // included).
  QList<int> listings() const {
    QList<int> counts;
    const QString text = QString::fromLatin1(testutils::readFile(_dir.path() + QStringLiteral("/listings")));
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) counts << line.toInt();
    return counts;
  }
  // A listing killed with its check's process group leaves its mark behind:
  // only marks of listings still alive count.
  bool anyRunning() const {
    for (const QString &name : QDir(_dir.path()).entryList({QStringLiteral("running.*")}, QDir::Files)) {
      const QByteArray stat = testutils::readFile(QStringLiteral("/proc/%1/stat").arg(name.mid(8)));
      const qsizetype end = stat.lastIndexOf(')');
      if (end >= 0 && stat.mid(end + 2, 1) != "Z") return true;
    }
    return false;
  }
  bool anyHeld() const { return any("held.*"); }

 private:
  bool any(const char *pattern) const {
    return !QDir(_dir.path()).entryList({QString::fromLatin1(pattern)}, QDir::Files).isEmpty();
  }

  QTemporaryDir _dir;
  std::unique_ptr<testutils::ScopedEnv> _path;
};

// A watcher whose check is slow never runs two checks at once, however
// short its period: a tick while one runs is dropped. The stored period of
// 1 ms is held to its floor; the tests' own setting may go below it (the
// ticks still wait for each other).
TEST_F(MainScreenLifecycleTest, WatcherTicksNeverOverlapAndAStoredPeriodHasAFloor) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  struct Row {
    const char *what;
    std::optional<QString> setting;
    int period;
  };
  const QList<Row> rows{
      {"stored period 1", std::nullopt, 1000},
      {"the tests' setting 1", QStringLiteral("1"), 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<testutils::ScopedEnv> setting;
    if (row.setting) setting.emplace("TAMSIK_WATCHER_PERIOD_MS", *row.setting);
    backend.writeFixture("config.json", QByteArray(R"({"url": "{{base}}", "watcherLoopTime": 1})"));
    storeConfig([](ServerConfig &c) { c.watcherLoopTime = 1; });
    ProcessListing listing;
    sandbox.clearInvocations();
    state().initState();
    ASSERT_TRUE(state().watcherTimer);
    EXPECT_EQ(state().watcherTimer->interval(), row.period);
    // The start-up's stop kills by name, and a running check's pipeline
    // names the core too: the checks are watched from the end of that kill
    // on (the stop then lists the network services).
    ASSERT_TRUE(waitUntil([&] { return !sandbox.invocations().isEmpty(); }, std::chrono::seconds(30)));
    listing.hold();
    const qsizetype watchedFrom = listing.listings().size();
    // A tick's check begins and is held.
    ASSERT_TRUE(waitUntil([&] { return listing.anyHeld(); }, std::chrono::seconds(30)));
    const qsizetype whileHeld = listing.listings().size();
    // Two seconds of ticks while it runs: none starts another check.
    int mostTicks = 0;
    testutils::expectNothingFor(std::chrono::seconds(2), [&] {
      mostTicks = std::max(mostTicks, state().watcherTicksRunning());
      return listing.listings().size() > whileHeld;
    });
    EXPECT_EQ(mostTicks, 1);

    // Let go, the held check and its tick end; the next ones come one at a
    // time.
    listing.release();
    ASSERT_TRUE(waitUntil([&] { return listing.listings().size() > whileHeld || !listing.anyRunning(); },
                          std::chrono::seconds(30)));
    state().dispose();
    ASSERT_TRUE(waitUntil([&] { return state().watcherTicksRunning() == 0 && !listing.anyRunning(); },
                          std::chrono::seconds(30)));
    for (const int running : listing.listings().mid(watchedFrom)) EXPECT_EQ(running, 1);
  }
}

// At start-up and on resume the fetched configuration's base URLs replace
// stored ones that differ.
TEST_F(MainScreenLifecycleTest, AConfigurationWhoseUrlsDifferFromTheStoredOnesIsStored) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  const QString second = QStringLiteral("http://127.0.0.1:9/second");
  backend.writeFixture("config.json",
                       QStringLiteral(R"({"url": "{{base}}", "urls": ["%1", "{{base}}"]})").arg(second).toUtf8());
  const QStringList fetched{second, backend.baseUrl()};
  for (const bool atStartUp : {true, false}) {
    SCOPED_TRACE(atStartUp ? "start-up" : "resume");
    ASSERT_TRUE(wait(store->setRestUrls({backend.baseUrl()})));
    backend.clearRequests();
    if (atStartUp) {
      state().initState();
    } else {
      state().didChangeAppLifecycleState("resumed");
    }
    EXPECT_TRUE(waitUntil([&] { return wait(store->getRestUrls()) == fetched; }));
    EXPECT_EQ(requestsTo("/api/config"), 1);
    if (atStartUp) state().dispose();
  }
}

// After consent at start-up the route is written, also into a store that
// had none (whose reads give the default without anything on disk).
TEST_F(MainScreenLifecycleTest, AfterConsentTheRouteIsStoredInAStoreThatHadNone) {
  const auto routeOnDisk = [this]() -> std::optional<std::string> {
    const QByteArray text = testutils::readFile(platform.preferencesFile());
    if (text.isEmpty()) return std::nullopt;
    const Json stored = Json::parse(text.toStdString(), nullptr, false);
    if (!stored.is_object() || !stored.contains("key_route") || !stored["key_route"].is_string()) return std::nullopt;
    return stored["key_route"].get<std::string>();
  };
  ASSERT_EQ(routeOnDisk(), std::nullopt);
  ASSERT_EQ(store->getRoute(), "bypass_china");
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return !dialogs().openDialogs().isEmpty(); }));
  ASSERT_TRUE(dialogs().pressAction(s.agree()));
  EXPECT_TRUE(waitUntil([&] { return routeOnDisk() == std::optional<std::string>("bypass_china"); }));
}

// A configuration left by a run that ended without its clean-up (it holds
// the controller's secret) goes at start-up, with the stale core.
TEST_F(MainScreenLifecycleTest, StartUpDeletesALeftoverConfiguration) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  wait(ClashUtils::initNativeLibs());
  ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("secret: left-behind\n"))));
  ASSERT_TRUE(QFileInfo::exists(sandbox.config()));
  state().initState();
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(sandbox.config()); }));
  // The installed core stays.
  EXPECT_TRUE(QFileInfo::exists(sandbox.core()));
}

TEST_F(MainScreenLifecycleTest, AConfigurationThatAsksClearsTheStoreAtStartUpOnly) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  storeAccount(kDemoToken, std::nullopt);
  backend.writeFixture("config.json",
                       R"({"url": "{{base}}", "urls": [], "clearCache": true, "watcherLoopTime": 1234})");

  // On resume the same configuration clears nothing, and its empty base URL
  // list leaves the stored ones.
  state().didChangeAppLifecycleState("resumed");
  ASSERT_TRUE(waitUntil([&] {
    const auto c = store->getServerConfigObj();
    return c && c->watcherLoopTime == 1234;
  }));
  EXPECT_TRUE(store->getLoginInfo().has_value());
  EXPECT_EQ(wait(store->getRestUrls()), QStringList{backend.baseUrl()});

  // At start-up it clears the whole store (consent and account included)
  // before the configuration is stored.
  store->setServerConfig(QString());
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return store->getServerConfigObj().has_value(); }));
  EXPECT_FALSE(store->getLoginInfo().has_value());
  EXPECT_FALSE(wait(store->isAgreePrivacy()));
}

// The start-up's questions to the native side: the network kind, the
// notification permission (1: ask the user first, 0: answer false at once),
// the advertising identifier and the "onResume" event.
TEST_F(MainScreenLifecycleTest, StartUpAsksTheNativeSide) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  engine::MethodChannel host(QString::fromLatin1(NativePlugin::kChannelName), platform.engine().platformMessenger());
  QStringList nativeCalls;
  qint64 permission = 1;
  host.setMethodCallHandler([&](engine::MethodCall call) -> QCoro::Task<QVariant> {
    nativeCalls << call.method + QLatin1Char(':') + call.arguments.toString();
    if (call.method == "isMobileData") co_return true;
    if (call.method == "isWifi") co_return true;
    if (call.method == "getNotificationPermission") co_return permission;
    if (call.method == "hasIDFAPermission") co_return qint64(0);
    co_return QVariant();
  });
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return !dialogs().openDialogs().isEmpty(); }));
  const uitest::OpenDialog question = dialogs().openDialogs().first();
  EXPECT_EQ(question.title, s.notification());
  EXPECT_EQ(question.content, s.allowAppSendNotification());
  EXPECT_EQ(question.actions, (QStringList{s.ok(), s.cancel()}));
  EXPECT_TRUE(question.barrierDismissible);
  EXPECT_FALSE(nativeCalls.contains("requestNotificationPermission:true"));
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  EXPECT_TRUE(waitUntil([&] { return nativeCalls.contains("requestNotificationPermission:true"); }));
  EXPECT_TRUE(waitUntil([&] { return nativeCalls.contains("requestIDFA:"); }));
  EXPECT_TRUE(nativeCalls.contains("logEvent:onResume"));
  EXPECT_EQ(state().networkStatus, "wifi");

  // Permission 0: the answer false, without a question.
  state().dispose();
  permission = 0;
  nativeCalls.clear();
  state().initState();
  EXPECT_TRUE(waitUntil([&] { return nativeCalls.contains("requestNotificationPermission:false"); }));
  EXPECT_TRUE(dialogs().openDialogs().isEmpty());
}

// A main screen made as the splash makes it runs the start-up by itself,
// once it is in the shell: the consent dialog opens above it.
TEST_F(MainScreenLifecycleTest, ANewMainScreenRunsTheStartUpInItsShell) {
  QPointer<MainFragment> made;
  QList<int> madeExits;
  const testutils::MainScreenFakes madeWith;
  madeWith.core->exitApplication = [&](int code) { madeExits << code; };
  ui::ShellConfig config;
  config.systemLocales = [] { return QList<Locale>{Locale::fromTag("en_US")}; };
  config.home = [&](ui::Shell &, QWidget *previous) -> QWidget * {
    if (!previous) {
      made = new MainFragment(madeWith.parts(MainFragment::Liveness::live));
    }
    return made;
  };
  auto *otherShell = new ui::Shell(config);
  uitest::Window otherWindow(otherShell);
  ASSERT_TRUE(waitUntil([&] { return made != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return made->state()->watcherTimer != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return !uitest::DialogDriver(otherShell).openDialogs().isEmpty(); }));
  EXPECT_EQ(uitest::DialogDriver(otherShell).openDialogs().first().title, s.privacyPolicy());
  EXPECT_TRUE(madeExits.isEmpty());
}

// ---- Resume

TEST_F(MainScreenLifecycleTest, ResumeRefreshesAndReReadsTheCore) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  state().isConnected = true;
  testutils::DevLogCapture log;
  state().didChangeAppLifecycleState("inactive");
  EXPECT_TRUE(log.logged("-didChangeAppLifecycleState-inactive"));
  EXPECT_EQ(requestsTo("/api/config"), 0);

  state().didChangeAppLifecycleState("resumed");
  EXPECT_TRUE(log.logged("-didChangeAppLifecycleState-resumed"));
  // No core runs: the screen shows disconnected.
  ASSERT_TRUE(waitUntil([&] { return !state().isConnected; }));
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/config") == 1 && requestsTo("/api/getVpsListV2") == 1; }));
  EXPECT_TRUE(calls.contains("update"));
  EXPECT_TRUE(calls.contains("review"));

  // With a core running the resume shows connected.
  startCore();
  state().isConnected = false;
  state().didChangeAppLifecycleState("resumed");
  EXPECT_TRUE(waitUntil([&] { return state().isConnected; }));
}

// Each resume sends the native event "onResume"; the other lifecycle
// changes send nothing.
TEST_F(MainScreenLifecycleTest, EachResumeSendsOnResume) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  engine::MethodChannel host(QString::fromLatin1(NativePlugin::kChannelName), platform.engine().platformMessenger());
  QStringList events;
  host.setMethodCallHandler([&](engine::MethodCall call) -> QCoro::Task<QVariant> {
    if (call.method == "logEvent") events << call.arguments.toString();
    co_return QVariant();
  });
  for (const char *other : {"inactive", "hidden", "paused"}) state().didChangeAppLifecycleState(other);
  state().didChangeAppLifecycleState("resumed");
  ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
  EXPECT_EQ(events, QStringList{"onResume"});
  state().didChangeAppLifecycleState("inactive");
  state().didChangeAppLifecycleState("resumed");
  ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (QStringList{"onResume", "onResume"}));
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/config") == 2; }));
  host.setMethodCallHandler({});
}

TEST_F(MainScreenLifecycleTest, AResumeWhileTheConsentDialogIsOpenAsksNothingMore) {
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return state().privacyDialogContext; }));
  state().didChangeAppLifecycleState("resumed");
  testutils::expectNothingFor(std::chrono::milliseconds(0), [&] { return dialogs().openDialogs().size() != 1; });
  EXPECT_EQ(dialogs().openDialogs().size(), 1);
  ASSERT_TRUE(dialogs().pressAction(s.agree()));
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/config") == 1; }));
}

TEST_F(MainScreenLifecycleTest, RefusingConsentOnResumeExits) {
  state().didChangeAppLifecycleState("resumed");
  ASSERT_TRUE(waitUntil([&] { return !dialogs().openDialogs().isEmpty(); }));
  ASSERT_TRUE(dialogs().pressAction(s.cancel()));
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }));
  EXPECT_EQ(exits, QList<int>{0});
}

// ---- Application and window events

TEST_F(MainScreenLifecycleTest, LifecycleNamesOfTheApplicationStates) {
  const QList<std::pair<Qt::ApplicationState, QString>> table{
      {Qt::ApplicationActive, "resumed"},
      {Qt::ApplicationInactive, "inactive"},
      {Qt::ApplicationHidden, "hidden"},
      {Qt::ApplicationSuspended, "paused"},
  };
  for (const auto &[qtState, name] : table) EXPECT_EQ(MainFragment::State::lifecycleName(qtState), name);
}

// A click that activates the application raises the application state and
// the window activation together: each check runs once.
TEST_F(MainScreenLifecycleTest, OneActivationRunsTheResumeAndTheFocusCheckOnceEach) {
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  state().initState();
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/getVpsListV2") == 1; }));
  backend.clearRequests();

  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
  Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
  plugins::WindowManager::dispatch(QStringLiteral("focus"));

  // One resume (configuration and server list) and one focus (server list).
  ASSERT_TRUE(waitUntil([&] { return requestsTo("/api/config") == 1 && requestsTo("/api/getVpsListV2") == 2; }));
  testutils::expectNothingFor(std::chrono::milliseconds(200),
                              [&] { return requestsTo("/api/config") != 1 || requestsTo("/api/getVpsListV2") != 2; });
  EXPECT_EQ(requestsTo("/api/config"), 1);
  EXPECT_EQ(requestsTo("/api/getVpsListV2"), 2);

  // After dispose neither event reaches the state, and the watcher is gone.
  state().dispose();
  EXPECT_FALSE(state().watcherTimer);
  backend.clearRequests();
  Q_EMIT app->applicationStateChanged(Qt::ApplicationInactive);
  Q_EMIT app->applicationStateChanged(Qt::ApplicationActive);
  plugins::WindowManager::dispatch(QStringLiteral("focus"));
  testutils::expectNothingFor(std::chrono::milliseconds(200), [&] { return !backend.requests().isEmpty(); });
  EXPECT_EQ(backend.requests().size(), 0);
}

// ---- Watcher tick

TEST_F(MainScreenLifecycleTest, AWatcherTickWithoutACoreDoesNothing) {
  wait(state().doInBackground());
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(MainScreenLifecycleTest, AWatcherTickProbesARunningCore) {
  startCore();
  wait(state().doInBackground());
  EXPECT_EQ(calls, QStringList{"probe:11086:3"});
  EXPECT_EQ(sandbox.runningCores(), 1);
  EXPECT_TRUE(state().isConnected);
}

// While the connect road brings a core up, neither the watcher nor the focus
// check probes it (its ports may not listen yet).
TEST_F(MainScreenLifecycleTest, NoProbeOfACoreThatAnAttemptIsBringingUp) {
  startCore();
  state().isConnecting = true;
  state().lastFocusTestMs = 0;
  probeResult = -1;
  wait(state().doInBackground());
  wait(state().focusCoreCheck());
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(sandbox.runningCores(), 1);
  EXPECT_TRUE(state().isConnected);
}

// A failed probe stops the core; the screen shows it at once. Then the
// keep-connection flag decides between a reconnect and the question.
TEST_F(MainScreenLifecycleTest, AFailedWatcherProbeStopsTheCore) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep-connection on" : "keep-connection off");
    ASSERT_TRUE(wait(store->setKeepConnection(keep)));
    calls.clear();
    startCore();
    probeResult = -1;
    wait(state().doInBackground());
    EXPECT_EQ(sandbox.runningCores(), 0);
    EXPECT_FALSE(state().isConnected);
    EXPECT_EQ(calls, (QStringList{"probe:11086:3", keep ? "connect:disconnected" : "disconnect:disconnected"}));
  }
}

// ---- Window focus

TEST_F(MainScreenLifecycleTest, FocusReSetsASwitchedOffProxyAndProbesAtMostOncePerMinute) {
  startCore();
  // The user switches the secure web proxy off.
  testutils::runProcess("networksetup", {"-setsecurewebproxystate", "Wi-Fi", "off"});
  ASSERT_FALSE(wait(ClashUtils::getNetworkProxyStatus("11086")));
  state().isConnected = false;
  state().lastFocusTestMs = 0;
  wait(state().focusCoreCheck());
  EXPECT_TRUE(state().isConnected);
  EXPECT_TRUE(waitUntil([] { return wait(ClashUtils::getNetworkProxyStatus("11086")); }));
  EXPECT_EQ(calls, QStringList{"probe:11086:2"});
  // Again within the minute: the re-check, no probe.
  wait(state().focusCoreCheck());
  EXPECT_EQ(calls, QStringList{"probe:11086:2"});
}

// A core that no start of this run made (ports unset): the system proxy is
// never pointed at a port of 0 or less.
TEST_F(MainScreenLifecycleTest, FocusNeverSetsTheProxyToAnUnsetPort) {
  startCore();
  // The user switches the secure web proxy off.
  testutils::runProcess("networksetup", {"-setsecurewebproxystate", "Wi-Fi", "off"});
  state().proxyHttpPort = -1;
  state().proxySocksPort = -1;
  sandbox.clearInvocations();
  wait(state().focusCoreCheck());
  EXPECT_TRUE(state().isConnected);
  for (const QStringList &call : sandbox.invocations())
    EXPECT_FALSE(call.value(0).startsWith("-set")) << call.join(' ').toStdString();
}

// A failed focus probe: the stop is awaited and the screen shows
// disconnected before the question or the reconnect.
TEST_F(MainScreenLifecycleTest, AFailedFocusProbeStopsTheCoreFirst) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep-connection on" : "keep-connection off");
    ASSERT_TRUE(wait(store->setKeepConnection(keep)));
    calls.clear();
    startCore();
    state().lastFocusTestMs = 0;
    probeResult = -1;
    wait(state().focusCoreCheck());
    EXPECT_EQ(sandbox.runningCores(), 0);
    EXPECT_FALSE(state().isConnected);
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (QStringList{"probe:11086:2", keep ? "connect:disconnected" : "disconnect:disconnected"}));
    probeResult = 12;
  }
}

// The core died on its own while the proxy still points at this run's
// ports: the focus check stops it, which clears the proxy.
TEST_F(MainScreenLifecycleTest, FocusClearsTheProxyOfADeadCore) {
  startCore();
  ASSERT_TRUE(waitUntil([] { return wait(ClashUtils::getNetworkProxyStatus("11086")); }));
  ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
  wait(state().focusCoreCheck());
  EXPECT_FALSE(state().isConnected);
  EXPECT_TRUE(waitUntil([] { return !wait(ClashUtils::getNetworkProxyStatus("11086")); }));
  EXPECT_TRUE(calls.isEmpty());
}

// The token sign-in: a changed, non-empty premium switches keep-connection
// on; the returned account is stored and shown.
TEST_F(MainScreenLifecycleTest, FocusSignsInByToken) {
  struct Case {
    const char *name;
    QString token;
    std::optional<QString> storedPremium;
    bool keepAfter;
  };
  const QList<Case> cases{
      {"premium newly set", kVipToken, std::nullopt, true},
      {"premium unchanged", kVipToken, QStringLiteral("2099-12-31"), false},
      {"no premium", kDemoToken, std::nullopt, false},
      {"an empty premium", kPlainToken, std::nullopt, false},
  };
  // The backend's accounts, with one whose premium is the empty text.
  backend.writeFixture(
      "accounts.json",
      R"([{"id": 1, "email": "demo@tamsik.example", "password": "demo-pass-1", "token": "demo-token-0001",)"
      R"( "premium": null},)"
      R"( {"id": 2, "email": "vip@tamsik.example", "password": "vip-pass-2", "token": "vip-token-0002",)"
      R"( "premium": "2099-12-31"},)"
      R"( {"id": 3, "email": "plain@tamsik.example", "password": "plain-pass-3", "token": "plain-token-0003",)"
      R"( "premium": ""}])");
  storeConfig([](ServerConfig &) {});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait(store->setKeepConnection(false)));
    storeAccount(c.token, c.storedPremium);
    state().accountInfo.reset();
    wait(state().focusTokenSignIn());
    ASSERT_TRUE(state().accountInfo.has_value());
    EXPECT_EQ(state().accountInfo->token, c.token);
    EXPECT_TRUE(waitUntil([&] { return store->getLoginInfo()->email != "someone@tamsik.example"; }));
    EXPECT_EQ(wait(store->isKeepConnection()), c.keepAfter);
  }
  // An unknown token changes nothing.
  storeAccount(QStringLiteral("unknown-token"), std::nullopt);
  state().accountInfo.reset();
  wait(state().focusTokenSignIn());
  EXPECT_FALSE(state().accountInfo.has_value());
  EXPECT_EQ(store->getLoginInfo()->token, "unknown-token");
}

TEST_F(MainScreenLifecycleTest, FocusStoresTheServerListAndTheLocale) {
  wait(state().focusServerList());
  EXPECT_EQ(requestsTo("/api/getVpsListV2"), 1);
  EXPECT_TRUE(store->getServerMap().has_value());
  ASSERT_TRUE(DrelvinApp::local.has_value());
  EXPECT_EQ(*DrelvinApp::local, shell->locale());
}

// The payment-success marker on the clipboard, Base64-encoded.
TEST_F(MainScreenLifecycleTest, FocusFindsThePaymentMarkerOnTheClipboard) {
  struct Case {
    const char *name;
    std::optional<QString> clipboard;
    bool marker;
  };
  const QString marker = QString::fromLatin1(QByteArray("tamsik-payment-success").toBase64());
  const QList<Case> cases{
      {"nothing", std::nullopt, false},
      {"plain text", QStringLiteral("hello there"), false},
      {"another Base64 text", QString::fromLatin1(QByteArray("paid?").toBase64()), false},
      {"Base64 of bytes that are not UTF-8", QString::fromLatin1(QByteArray("\xff\xfe\x80").toBase64()), false},
      {"the marker", marker, true},
  };
  ui::LoadingOverlay *overlay = ui::LoadingOverlay::of(screen);
  ASSERT_NE(overlay, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait(store->setKeepConnection(false)));
    clipboard.setContent(c.clipboard);
    const qsizetype writesBefore = clipboard.writes().size();
    wait(state().focusPaymentMarker());
    EXPECT_EQ(overlay->isSuccess(), c.marker);
    // The marker is replaced by a blank; anything else stays as it was.
    EXPECT_EQ(clipboard.writes().mid(writesBefore), c.marker ? QStringList{" "} : QStringList());
    EXPECT_TRUE(waitUntil([&] { return wait(store->isKeepConnection()) == c.marker; }));
  }
  EXPECT_EQ(overlay->status(), s.paymentSuccessful());
  uitest::saveScreenshot(window->window(), QStringLiteral("main_payment_success"));
}

}  // namespace
