// The main button's road end to end on this machine: the local backend, the
// stand-in core installed from the build's assets, the stand-in networksetup
// on PATH, a private TMPDIR and data folder, the probe pointed at the
// backend's /generate_204. The speed test, the probe and the route sync are
// the screen's own (recorded on the way); the prompts record their calls.
// Tests start and kill cores by name: the suite holds the core lock.
#include "http/clash_api_utils.h"
#include "http/http_helper.h"
#include "http/network_utils.h"
#include "main.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"
#include "utils/yaml.h"

#include "road_support.h"

#include <plugins/paths/paths_channel.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/fake_windows_host.h>
#include <testutils/scripted_http_server.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

using testutils::BackendServer;
using testutils::wait;
using testutils::waitUntil;

namespace {

using road_test::expectedProxies;
using road_test::kBusyBound;
using road_test::kDemoToken;
using road_test::kServices;
using road_test::proxies;

// Ten levels of ten aliases of the level below: ten billion nodes written
// out.
QByteArray aliasBomb() {
  QByteArray text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 10; ++i) {
    text += "l" + QByteArray::number(i) + ": &l" + QByteArray::number(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j ? ", *l" : "*l") + QByteArray::number(i - 1);
    text += "]\n";
  }
  return text;
}

ServerItem server(qint64 id) {
  ServerItem item;
  item.profile.id = id;
  item.profile.name = QStringLiteral("Location %1").arg(id);
  return item;
}

class ConnectRoadTest : public road_test::RoadFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
    ASSERT_NO_FATAL_FAILURE(testutils::readyStoreFor(store, backend.baseUrl()));
    makeState();
  }

  void signIn(const QString &token) {
    LoginInfo info;
    info.token = token;
    info.email = QStringLiteral("demo@tamsik.example");
    ASSERT_TRUE(wait(store->setLoginInfo(info)));
  }

  void press() { wait(state->requestAndConnectVPN(), std::chrono::seconds(60)); }

  // A request through the core's HTTP proxy to a local server.
  static bool reachesThroughProxy(int port) {
    testutils::ScriptedHttpServer target(
        [](const testutils::HttpRequest &) { return testutils::ScriptedReply::full(200, "through"); });
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(port)));
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(target.url("/hello")))));
    if (!waitUntil([&] { return reply->isFinished(); }, road_test::kBusyBound)) return false;
    return reply->error() == QNetworkReply::NoError && reply->readAll() == "through" && target.requests().size() == 1;
  }
};

TEST_F(ConnectRoadTest, PressConnectsThroughTheCoreAndPressAgainDisconnects) {
  signIn(kDemoToken);
  // The backend's configuration, stored as the start-up stores it.
  const ServerConfig config = wait(HttpHelper().requestConfig());
  store->setServerConfig(QString::fromStdString(config.toJson().dump()));
  state->selectedServers = QList<ServerItem>{server(3), server(4)};
  EXPECT_EQ(proxies(), expectedProxies("off", "off"));

  press();

  // The backend was asked for the test targets, the base configuration and
  // the first chosen server's profile.
  EXPECT_EQ(backend.requestsTo("/api/networkTest").size(), 1);
  EXPECT_EQ(backend.requestsTo("/api/baseConfig").size(), 1);
  const QList<testutils::RecordedRequest> profiles = backend.requestsTo("/api/clashprofile");
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles.first().target, "/api/clashprofile?requestId=3");
  // The speed test downloaded both targets and its measurements went with
  // the profile request.
  EXPECT_EQ(backend.requestsTo("/download").size(), 2);
  EXPECT_TRUE(profiles.first().body.contains("\"st\"")) << profiles.first().body.toStdString();

  // The configuration the core read: the client's ports and controller, and
  // the controller secret it sends.
  ASSERT_EQ(routeSyncs, QList<bool>{true});
  const std::optional<YamlMapping> written = YamlMapping::fromText(configAtRouteSync(), "the written configuration");
  ASSERT_TRUE(written.has_value()) << configAtRouteSync().toStdString();
  EXPECT_EQ(written->value("port").kind(), YamlNode::Kind::Int);
  EXPECT_EQ(written->value("port").scalar(), "11086");
  EXPECT_EQ(written->value("socks-port").kind(), YamlNode::Kind::Int);
  EXPECT_EQ(written->value("socks-port").scalar(), "11080");
  EXPECT_EQ(written->value("external-controller").scalar(), "127.0.0.1:19495");
  ASSERT_FALSE(ClashApiUtils::secret().isEmpty());
  EXPECT_EQ(written->value("secret").scalar(), ClashApiUtils::secret());

  // Connected: the core runs and every service's proxy points at it.
  EXPECT_TRUE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_EQ(state->proxyName, "Local relay");
  EXPECT_EQ(state->proxyHttpPort, 11086);
  EXPECT_EQ(state->proxySocksPort, 11080);
  EXPECT_EQ(DrelvinApp::httpPort, 11086);
  EXPECT_EQ(DrelvinApp::socksPort, 11080);
  EXPECT_TRUE(wait(ClashUtils::isClashRunning()));
  EXPECT_EQ(sandbox.runningCores(), 1);
  // The start launched the set chains without waiting for their end.
  EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("on:11086", "on:11080"); }, kBusyBound))
      << proxies().join(", ").toStdString();
  EXPECT_TRUE(reachesThroughProxy(11086));
  // The route sync reached the core through its controller (with the
  // secret): rule mode, the selector on the profile's "auto".
  const ClashApiUtils controller;
  EXPECT_EQ(wait(controller.getConfigs())["mode"], "rule");
  EXPECT_EQ(wait(controller.getProxies())["Proxy"]["now"], "auto");

  // The probe went through the core and passed; no question followed. The
  // file is gone once the core has read it.
  ASSERT_EQ(probes.size(), 1);
  EXPECT_GE(probes.first(), 0);
  // Two racing workers: one or both reached the endpoint through the core.
  EXPECT_GE(backend.requestsTo("/generate_204").size(), 1);
  EXPECT_TRUE(prompts.isEmpty());
  EXPECT_TRUE(waitUntil([this] { return !QFile::exists(sandbox.config()); }));

  // Pressed again: the core is gone and every proxy is off. The stop has
  // sent the kill; the core ends (and leaves the process list) a moment
  // later.
  press();
  EXPECT_FALSE(state->isConnected);
  EXPECT_TRUE(waitUntil([this] { return sandbox.runningCores() == 0; }, kBusyBound));
  EXPECT_TRUE(waitUntil([] { return !wait(ClashUtils::isClashRunning()); }, kBusyBound));
  EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, kBusyBound))
      << proxies().join(", ").toStdString();
}

TEST_F(ConnectRoadTest, WithoutAChosenServerTheProfileOfServerMinusOneIsAsked) {
  signIn(kDemoToken);
  press();
  ASSERT_EQ(backend.requestsTo("/api/clashprofile").size(), 1);
  EXPECT_EQ(backend.requestsTo("/api/clashprofile").first().target, "/api/clashprofile?requestId=-1");
  EXPECT_TRUE(state->isConnected);
}

// The backend's error texts: a sign-in or premium account is needed.
TEST_F(ConnectRoadTest, LoginAndPremiumErrorTextsOpenTheirPromptsAndLeaveTheCoreAlone) {
  struct Case {
    const char *name;
    std::optional<QString> token;
    qint64 serverId;
    QString prompt;
  };
  // Location 11 is premium in the backend's fixtures.
  const QList<Case> cases{
      {"no account", std::nullopt, 3, QStringLiteral("login")},
      {"premium location, plain account", kDemoToken, 11, QStringLiteral("premium")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token) signIn(*c.token);
    prompts.clear();
    state->selectedServers = QList<ServerItem>{server(c.serverId)};
    press();
    EXPECT_EQ(prompts, QStringList{c.prompt});
    EXPECT_FALSE(state->isConnecting);
    EXPECT_FALSE(state->isConnected);
    EXPECT_TRUE(routeSyncs.isEmpty());
    EXPECT_EQ(sandbox.runningCores(), 0);
    EXPECT_FALSE(QFile::exists(sandbox.config()));
  }
}

// A core killed from outside while connected: the next watcher tick (on a
// short period) stops it, which clears every proxy, and shows disconnected,
// whether keep-connection is on or off.
TEST_F(ConnectRoadTest, ACoreKilledFromOutsideIsClearedByTheNextWatcherTick) {
  signIn(kDemoToken);
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keep-connection on" : "keep-connection off");
    ASSERT_TRUE(wait(store->setKeepConnection(keep)));
    ASSERT_TRUE(wait(store->setAgreePrivacy()));
    testutils::ScopedEnv period("TAMSIK_WATCHER_PERIOD_MS", QStringLiteral("100"));
    makeState();
    sandbox.clearInvocations();
    state->initState();
    // The start-up's stop of a stale core has cleared every service before
    // the press sets them.
    ASSERT_TRUE(waitUntil([this] {
      qsizetype cleared = 0;
      for (const QStringList &call : sandbox.invocations())
        if (call.value(0) == "-setsocksfirewallproxystate" && call.value(2) == "off") ++cleared;
      return cleared >= kServices.size();
    }));
    ASSERT_TRUE(state->watcherTimer);
    EXPECT_EQ(state->watcherTimer->interval(), 100);

    press();
    ASSERT_TRUE(state->isConnected);
    ASSERT_TRUE(waitUntil([] { return proxies() == expectedProxies("on:11086", "on:11080"); }, road_test::kBusyBound));

    // The kill falls between ticks: a tick already probing would see a
    // failed probe instead, which is another road.
    state->watcherTimer->stop();
    ASSERT_TRUE(waitUntil([this] { return state->watcherTicksRunning() == 0; }));
    ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
    const int probesBefore = probes.size();
    state->watcherTimer->start();
    EXPECT_TRUE(waitUntil([this] { return !state->isConnected; }));
    EXPECT_EQ(probes.size(), probesBefore);
    EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, road_test::kBusyBound))
        << proxies().join(", ").toStdString();
    EXPECT_EQ(sandbox.runningCores(), 0);
    EXPECT_FALSE(state->isConnecting);
    state->dispose();
  }
}

// The core exits right after its launch (here: it is killed before the
// probe): the failed probe finds no core, so the stop clears the proxy and
// the screen shows disconnected, with no question asked. A core that still
// runs after a failed probe is asked about and keeps running.
TEST_F(ConnectRoadTest, AFailedProbeChecksTheCoreAgain) {
  signIn(kDemoToken);
  const auto realProbe = fakes.probes->networkTest;
  fakes.probes->networkTest = [realProbe](int port, int retry) -> QCoro::Task<qint64> {
    testutils::CoreSandbox::killStrayCores();
    co_return co_await realProbe(port, retry);
  };
  press();
  ASSERT_EQ(probes.size(), 1);
  EXPECT_LT(probes.first(), 0);
  EXPECT_FALSE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_TRUE(prompts.isEmpty());
  EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, road_test::kBusyBound))
      << proxies().join(", ").toStdString();

  fakes.probes->networkTest = [](int, int) -> QCoro::Task<qint64> { co_return -1; };
  press();
  EXPECT_EQ(prompts, QStringList{"disconnect"});
  EXPECT_TRUE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 1);
}

// A probe that met another one running yields 0: that counts as passed.
TEST_F(ConnectRoadTest, AProbeResultOfZeroIsNoFailure) {
  signIn(kDemoToken);
  fakes.probes->networkTest = [](int, int) -> QCoro::Task<qint64> { co_return 0; };
  press();
  EXPECT_TRUE(state->isConnected);
  EXPECT_TRUE(prompts.isEmpty());
}

// isConnecting holds from the press until the save has answered: the
// spinner shows through the speed test, the requests and the merge. From the
// save until the core's start has answered, a press that finds no core
// starts no second attempt; the route sync and the probe then run with
// isConnecting clear, so a press there could stop the attempt.
TEST_F(ConnectRoadTest, IsConnectingEndsWhenTheSaveHasAnsweredAndTheStartIsGuarded) {
  signIn(kDemoToken);
  QList<bool> connectingAtSteps;
  const auto speedTest = fakes.probes->speedTest;
  fakes.probes->speedTest = [this, speedTest,
                             &connectingAtSteps](MainFragment::State::SpeedTestCallback callback) -> QCoro::Task<> {
    connectingAtSteps << state->isConnecting;
    co_await speedTest(callback);
  };
  const auto sync = fakes.core->checkProxyModeChanged;
  fakes.core->checkProxyModeChanged = [this, sync, &connectingAtSteps](bool init) -> QCoro::Task<> {
    connectingAtSteps << state->isConnecting;
    co_await sync(init);
  };
  const auto realProbe = fakes.probes->networkTest;
  fakes.probes->networkTest = [this, realProbe, &connectingAtSteps](int port, int retry) -> QCoro::Task<qint64> {
    connectingAtSteps << state->isConnecting;
    co_return co_await realProbe(port, retry);
  };
  road_test::StartHold hold;
  hold.arm();
  const std::shared_ptr<bool> first = road_test::runInBackground(state->requestAndConnectVPN());
  ASSERT_TRUE(hold.waitHeld());
  EXPECT_FALSE(state->isConnecting);
  EXPECT_FALSE(state->isConnected);
  ASSERT_EQ(sandbox.runningCores(), 0);

  // A press inside the start: no core yet, and it is ignored.
  const std::shared_ptr<bool> second = road_test::runInBackground(state->requestAndConnectVPN());
  EXPECT_TRUE(waitUntil([&] { return *second; }));
  EXPECT_FALSE(state->isConnecting);

  hold.release();
  ASSERT_TRUE(waitUntil([&] { return *first && *second; }, std::chrono::seconds(60)));
  EXPECT_EQ(connectingAtSteps, (QList<bool>{true, false, false}));
  EXPECT_FALSE(state->isConnecting);
  EXPECT_TRUE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 1);
  EXPECT_EQ(backend.requestsTo("/api/clashprofile").size(), 1);
  EXPECT_TRUE(prompts.isEmpty());
}

// A press while the attempt probes its fresh core stops that core at once.
// The attempt then does nothing more when its probe answers, whether the
// probe fails or fails with an error: no proxy command, no prompt, and the
// screen stays as the stop left it.
TEST_F(ConnectRoadTest, APressDuringTheProbeStopsTheCoreAtOnceAndEndsTheAttempt) {
  signIn(kDemoToken);
  for (const bool probeThrows : {false, true}) {
    SCOPED_TRACE(probeThrows ? "the probe fails with an error" : "the probe fails");
    makeState();
    road_test::Gate answer;
    bool probing = false;
    fakes.probes->networkTest = [&](int, int) -> QCoro::Task<qint64> {
      probing = true;
      co_await answer.passage();
      if (probeThrows) throw std::runtime_error("the probe's workers did not start");
      co_return -1;
    };
    const std::shared_ptr<bool> attempt = road_test::runInBackground(state->requestAndConnectVPN());
    ASSERT_TRUE(waitUntil([&] { return probing; }, std::chrono::seconds(60)));
    EXPECT_FALSE(state->isConnecting);
    ASSERT_TRUE(state->isConnected);
    ASSERT_EQ(sandbox.runningCores(), 1);
    ASSERT_TRUE(QFile::exists(sandbox.config()));

    press();
    // The stop has sent the kill; the core leaves a moment later.
    EXPECT_TRUE(waitUntil([this] { return sandbox.runningCores() == 0; }, kBusyBound));
    EXPECT_FALSE(state->isConnected);
    EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, road_test::kBusyBound))
        << proxies().join(", ").toStdString();

    sandbox.clearInvocations();
    answer.open();
    ASSERT_TRUE(waitUntil([&] { return *attempt; }));
    QStringList commands;
    for (const QStringList &call : sandbox.invocations()) commands << call.join(' ');
    EXPECT_TRUE(commands.isEmpty()) << commands.join("\n").toStdString();
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join(", ").toStdString();
    EXPECT_FALSE(state->isConnected);
    EXPECT_FALSE(state->isConnecting);
    EXPECT_EQ(sandbox.runningCores(), 0);
    // The configuration (the profile's credentials, the controller secret)
    // went with the attempt.
    EXPECT_FALSE(QFile::exists(sandbox.config()));
  }
}

// The screen's state goes while its attempt probes: the attempt ends at its
// next wait and takes the configuration file along. The core it started
// runs on (the client's exit stops it).
TEST_F(ConnectRoadTest, AnAttemptWhoseScreenGoesTakesItsConfigurationAlong) {
  signIn(kDemoToken);
  road_test::Gate answer;
  bool probing = false;
  fakes.probes->networkTest = [&](int, int) -> QCoro::Task<qint64> {
    probing = true;
    co_await answer.passage();
    co_return -1;
  };
  const std::shared_ptr<bool> attempt = road_test::runInBackground(state->requestAndConnectVPN());
  ASSERT_TRUE(waitUntil([&] { return probing; }, std::chrono::seconds(60)));
  ASSERT_TRUE(QFile::exists(sandbox.config()));
  state.reset();
  answer.open();
  ASSERT_TRUE(waitUntil([&] { return *attempt; }));
  EXPECT_FALSE(QFile::exists(sandbox.config()));
  EXPECT_TRUE(prompts.isEmpty()) << prompts.join(", ").toStdString();
}

// Connect, stop while the attempt still probes, connect again: the new
// attempt waits until the stopped one has wound down (its speed test starts
// only then), and the stopped one leaves the new core alone. One core runs,
// every proxy points at it, no question is asked.
TEST_F(ConnectRoadTest, ConnectStopConnectInQuickSuccessionLeavesOneCoreWithItsProxy) {
  signIn(kDemoToken);
  road_test::Gate firstAnswer;
  int probesCalled = 0;
  const auto realProbe = fakes.probes->networkTest;
  fakes.probes->networkTest = [&, realProbe](int port, int retry) -> QCoro::Task<qint64> {
    if (++probesCalled == 1) {
      co_await firstAnswer.passage();
      co_return -1;
    }
    co_return co_await realProbe(port, retry);
  };
  int attemptsEnded = 0;
  QObject::connect(state.get(), &MainFragment::State::connectAttemptEnded, state.get(), [&] { ++attemptsEnded; });
  QList<int> endedAtSpeedTests;
  const auto speedTest = fakes.probes->speedTest;
  fakes.probes->speedTest = [&, speedTest](MainFragment::State::SpeedTestCallback callback) -> QCoro::Task<> {
    endedAtSpeedTests << attemptsEnded;
    co_await speedTest(callback);
  };

  const std::shared_ptr<bool> first = road_test::runInBackground(state->requestAndConnectVPN());
  ASSERT_TRUE(waitUntil([&] { return probesCalled == 1; }, std::chrono::seconds(60)));
  press();
  EXPECT_EQ(sandbox.runningCores(), 0);
  const std::shared_ptr<bool> third = road_test::runInBackground(state->requestAndConnectVPN());
  ASSERT_TRUE(waitUntil([&] { return state->isConnecting; }));
  firstAnswer.open();
  ASSERT_TRUE(waitUntil([&] { return *first && *third; }, std::chrono::seconds(60)));

  EXPECT_EQ(endedAtSpeedTests, (QList<int>{0, 1}));
  EXPECT_EQ(probesCalled, 2);
  EXPECT_EQ(backend.requestsTo("/api/clashprofile").size(), 2);
  EXPECT_EQ(sandbox.runningCores(), 1);
  EXPECT_TRUE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_TRUE(prompts.isEmpty()) << prompts.join(", ").toStdString();
  EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("on:11086", "on:11080"); }, road_test::kBusyBound))
      << proxies().join(", ").toStdString();
  EXPECT_TRUE(reachesThroughProxy(11086));
}

// While an attempt is in flight, with the system proxy still pointing at
// this client from an earlier connection and no core yet, neither the
// watcher tick nor the focus check clears the proxy or stops anything:
// before the attempt's save (its speed test held) and inside the core's
// start (after the save, before the launch). The attempt then connects.
TEST_F(ConnectRoadTest, NeitherTheWatcherNorTheFocusCheckDisturbsAnAttemptInFlight) {
  signIn(kDemoToken);
  struct Case {
    const char *name;
    bool insideTheStart;
    bool focusCheck;
  };
  const QList<Case> cases{
      {"before the save, watcher tick", false, false},
      {"before the save, focus check", false, true},
      {"inside the start, watcher tick", true, false},
      {"inside the start, focus check", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    makeState();
    state->proxyHttpPort = 11086;
    state->proxySocksPort = 11080;
    state->lastFocusTestMs = 0;
    ASSERT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
    ASSERT_TRUE(waitUntil([] { return proxies() == expectedProxies("on:11086", "on:11080"); }, road_test::kBusyBound));
    // The set chains are launched, not awaited: their last commands may
    // still be on the way once the ports read back.
    ASSERT_TRUE(waitUntil([&] {
      for (const QString &service : road_test::kServices)
        if (!sandbox.invocations().contains(
                QStringList{QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("on")}))
          return false;
      return true;
    }));
    ASSERT_EQ(sandbox.runningCores(), 0);

    road_test::Gate speedTestGate;
    bool speedTestHeld = false;
    road_test::StartHold hold;
    if (c.insideTheStart) {
      hold.arm();
    } else {
      const auto speedTest = fakes.probes->speedTest;
      fakes.probes->speedTest = [&, speedTest](MainFragment::State::SpeedTestCallback callback) -> QCoro::Task<> {
        speedTestHeld = true;
        co_await speedTestGate.passage();
        co_await speedTest(callback);
      };
    }
    const std::shared_ptr<bool> attempt = road_test::runInBackground(state->requestAndConnectVPN());
    if (c.insideTheStart) {
      ASSERT_TRUE(hold.waitHeld());
    } else {
      ASSERT_TRUE(waitUntil([&] { return speedTestHeld; }));
    }
    sandbox.clearInvocations();
    if (c.focusCheck) {
      wait(state->focusCoreCheck());
    } else {
      wait(state->doInBackground());
    }
    QStringList setCommands;
    for (const QStringList &call : sandbox.invocations())
      if (call.value(0).startsWith("-set")) setCommands << call.join(' ');
    EXPECT_TRUE(setCommands.isEmpty()) << setCommands.join("\n").toStdString();
    EXPECT_EQ(proxies(), expectedProxies("on:11086", "on:11080"));

    if (c.insideTheStart) {
      hold.release();
    } else {
      speedTestGate.open();
    }
    ASSERT_TRUE(waitUntil([&] { return *attempt; }, std::chrono::seconds(60)));
    EXPECT_TRUE(state->isConnected);
    EXPECT_EQ(sandbox.runningCores(), 1);
    EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("on:11086", "on:11080"); }, road_test::kBusyBound))
        << proxies().join(", ").toStdString();
    press();
    ASSERT_EQ(sandbox.runningCores(), 0);
    // The stop's clear chains have run before the next case sets the proxy.
    ASSERT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, road_test::kBusyBound));
  }
}

// A failure after the core has started (here the route sync): the core of
// the attempt is stopped, which clears the proxy, the screen shows
// disconnected, and the next press connects.
TEST_F(ConnectRoadTest, AFailureAfterTheStartStopsTheCore) {
  signIn(kDemoToken);
  const auto sync = fakes.core->checkProxyModeChanged;
  fakes.core->checkProxyModeChanged = [](bool) -> QCoro::Task<> {
    throw std::runtime_error("the controller does not answer");
    co_return;
  };
  press();
  EXPECT_FALSE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_EQ(sandbox.runningCores(), 0);
  EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, road_test::kBusyBound))
      << proxies().join(", ").toStdString();
  EXPECT_TRUE(waitUntil([this] { return !QFile::exists(sandbox.config()); }));

  fakes.core->checkProxyModeChanged = sync;
  press();
  EXPECT_TRUE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 1);
}

// A start that fails after the system proxy was set clears the proxy again
// and ends quietly. On the Windows road (its host answered by the fake) the
// host refuses to launch the core after the proxy helper has run.
TEST_F(ConnectRoadTest, AStartThatFailsAfterSettingTheProxyClearsIt) {
  signIn(kDemoToken);
  testutils::FakeWindowsHost host(platform.engine());
  host.setAnswer("startClashProcess", testutils::FakeWindowsHost::Answer::NotImplemented);
  Platform::setOverride(TargetPlatform::windows);
  press();
  EXPECT_FALSE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_TRUE(routeSyncs.isEmpty());
  // The helper set the proxy, the launch failed, then the stop's clear.
  const QStringList methods = host.methods();
  const qsizetype launch = methods.indexOf("startClashProcess");
  ASSERT_GE(launch, 0) << methods.join(", ").toStdString();
  const QStringList commands = host.commands();
  const auto setAt = std::find_if(commands.begin(), commands.end(),
                                  [](const QString &c) { return c.contains(" global 127.0.0.1:11086 "); });
  ASSERT_NE(setAt, commands.end()) << commands.join("\n").toStdString();
  ASSERT_GE(commands.size(), 2);
  EXPECT_TRUE(commands.last().endsWith(" off")) << commands.join("\n").toStdString();
  EXPECT_TRUE(commands[commands.size() - 2].endsWith(" global 127.0.0.1:80"));
  EXPECT_GT(methods.lastIndexOf("runCommand"), launch);
  EXPECT_TRUE(waitUntil([this] { return !QFile::exists(sandbox.config()); }));
  Platform::setOverride(TargetPlatform::macOS);
}

// Attempts that end before the core: an empty base configuration (in both
// paths), a base configuration that is not YAML, a profile that is no
// mapping, texts with a NUL or that are not UTF-8 (refused, never read
// shortened), a base whose aliases expand past the bound. None touches the
// core.
TEST_F(ConnectRoadTest, AttemptsThatEndBeforeTheCore) {
  signIn(kDemoToken);
  struct Case {
    const char *name;
    QByteArray base;
    QByteArray profile;
    bool candidateList;
    int profileRequests;
  };
  const QList<Case> cases{
      {"empty base, single profile", "", "", false, 1},
      {"empty base, candidate list", "", "", true, 0},
      {"base not YAML", "rules: [unclosed\n", "", false, 0},
      {"profile a list", "mode: rule\n", "- a\n- b\n", false, 1},
      {"profile proxies a text", "mode: rule\n", "proxies: none\n", false, 1},
      {"base with a NUL", QByteArray("mode: rule\n\0rules: [x]\n", 23), "", false, 0},
      {"profile with a NUL", "mode: rule\n", QByteArray("proxies: []\n\0rules: [x]\n", 24), false, 1},
      {"profile not UTF-8", "mode: rule\n", "proxies: []\nnote: caf\xe9\n", false, 1},
      {"base expanding past the bound", aliasBomb(), "", false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    backend.writeFixture("base_config.yaml", c.base);
    if (!c.profile.isEmpty()) backend.writeFixture("profile.yaml", c.profile);
    ServerConfig config = ServerConfig::fromJson(Json::object());
    config.useConnectInfoNG = c.candidateList;
    store->setServerConfig(QString::fromStdString(config.toJson().dump()));
    backend.clearRequests();
    int candidateConnects = 0;
    fakes.core->connectByNg = [&](YamlMapping, QList<ConnectInfoNg>) -> QCoro::Task<> {
      ++candidateConnects;
      co_return;
    };
    press();
    EXPECT_FALSE(state->isConnecting);
    EXPECT_FALSE(state->isConnected);
    EXPECT_EQ(backend.requestsTo("/api/clashprofile").size(), c.profileRequests);
    EXPECT_EQ(backend.requestsTo("/api/connectInfoNGDk").size(), 0);
    EXPECT_EQ(candidateConnects, 0);
    EXPECT_TRUE(routeSyncs.isEmpty());
    EXPECT_EQ(sandbox.runningCores(), 0);
  }
}

// A base of 100 000 rules (about 4 MB) goes the whole road within the
// reader's bounds: fetched, read, merged and written, read by the core, which
// then carries the proxy.
TEST_F(ConnectRoadTest, ABaseOf100000RulesConnects) {
  signIn(kDemoToken);
  QByteArray base = "mixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: silent\nrules:\n";
  for (int i = 0; i < 100000; ++i) base += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,DIRECT\n";
  backend.writeFixture("base_config.yaml", base);
  press();
  ASSERT_TRUE(state->isConnected);
  ASSERT_EQ(routeSyncs, QList<bool>{true});
  const std::optional<YamlMapping> written = YamlMapping::fromText(configAtRouteSync(), "the written configuration");
  ASSERT_TRUE(written.has_value());
  const QList<YamlNode> rules = written->value("rules").items();
  // The base's rules, then the profile's three.
  ASSERT_EQ(rules.size(), 100003);
  EXPECT_EQ(rules.at(99999).scalar(), "DOMAIN-SUFFIX,site99999.example,DIRECT");
  EXPECT_EQ(rules.last().scalar(), "MATCH,Proxy");
  EXPECT_TRUE(reachesThroughProxy(11086));
  press();
  EXPECT_FALSE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 0);
}

// With the candidate list configured, the backend's candidates go to the
// candidate-list connect with the base configuration.
TEST_F(ConnectRoadTest, TheCandidateListGoesToTheCandidateConnect) {
  signIn(kDemoToken);
  ServerConfig config = ServerConfig::fromJson(Json::object());
  config.useConnectInfoNG = true;
  store->setServerConfig(QString::fromStdString(config.toJson().dump()));
  state->selectedServers = QList<ServerItem>{server(4)};
  QStringList baseKeys;
  qsizetype candidates = -1;
  fakes.core->connectByNg = [&](YamlMapping base, QList<ConnectInfoNg> list) -> QCoro::Task<> {
    baseKeys = base.keys();
    candidates = list.size();
    EXPECT_TRUE(state->isConnecting);
    co_return;
  };
  press();
  ASSERT_EQ(backend.requestsTo("/api/connectInfoNGDk").size(), 1);
  EXPECT_EQ(backend.requestsTo("/api/connectInfoNGDk").first().target, "/api/connectInfoNGDk?requestId=4");
  EXPECT_EQ(backend.requestsTo("/api/clashprofile").size(), 0);
  EXPECT_EQ(candidates, 1);
  EXPECT_TRUE(baseKeys.contains("rules"));
  EXPECT_FALSE(state->isConnecting);
}

// A press while an attempt is in flight and a core runs: macOS leaves the
// core alone, Windows stops it at once.
TEST_F(ConnectRoadTest, APressDuringAnAttemptStopsARunningCoreOnWindowsOnly) {
  signIn(kDemoToken);
  press();
  ASSERT_TRUE(state->isConnected);
  state->isConnecting = true;
  press();
  EXPECT_TRUE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 1);

  testutils::FakeWindowsHost host(platform.engine());
  host.setOutput("tasklist.exe", "Image Name   PID\r\nquelloryfw.exe   4711\r\n");
  Platform::setOverride(TargetPlatform::windows);
  press();
  EXPECT_FALSE(state->isConnected);
  EXPECT_TRUE(state->isConnecting);
  EXPECT_TRUE(host.commands().contains("taskkill /im quelloryfw.exe /f")) << host.commands().join("\n").toStdString();
  Platform::setOverride(TargetPlatform::macOS);
}

// A speed test that fails before handing over its measurements ends the
// attempt: the spinner stops and the next press tries again.
TEST_F(ConnectRoadTest, ASpeedTestThatFailsEndsTheAttempt) {
  signIn(kDemoToken);
  const auto speedTest = fakes.probes->speedTest;
  fakes.probes->speedTest = [](std::function<void(MainFragment::State::Measurements)>) -> QCoro::Task<> {
    throw std::runtime_error("no test targets");
    co_return;
  };
  press();
  EXPECT_FALSE(state->isConnecting);
  EXPECT_FALSE(state->isConnected);
  EXPECT_EQ(backend.requestsTo("/api/baseConfig").size(), 0);

  fakes.probes->speedTest = speedTest;
  press();
  EXPECT_TRUE(state->isConnected);
}

// A speed test whose downloads never end (a target that drips, no limit
// that cuts it) holds the connect until its deadline only: then the connect
// goes on without new measurements and connects.
TEST_F(ConnectRoadTest, ASpeedTestThatNeverEndsHoldsTheConnectUntilItsDeadline) {
  signIn(kDemoToken);
  const ServerConfig config = wait(HttpHelper().requestConfig());
  store->setServerConfig(QString::fromStdString(config.toJson().dump()));
  testutils::ScriptedHttpServer dripping([](const testutils::HttpRequest &) {
    return testutils::ScriptedReply::stream("x", std::nullopt, "x", std::chrono::milliseconds(50));
  });
  backend.writeFixture("network_test.json",
                       QStringLiteral(R"([{"testUrl": "%1", "mapping": "m", "maxDownloadSize": 9007199254740992,)"
                                      R"( "maxDownloadTime": 9007199254740992, "testing": true}])")
                           .arg(dripping.url(QStringLiteral("/download")))
                           .toUtf8());
  state->speedTestDeadline = std::chrono::milliseconds(1000);
  press();
  EXPECT_EQ(dripping.requests().size(), 1);
  EXPECT_FALSE(state->isSpeedTesting);
  ASSERT_EQ(backend.requestsTo("/api/clashprofile").size(), 1);
  EXPECT_TRUE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_EQ(sandbox.runningCores(), 1);
  // Nothing new was stored.
  EXPECT_EQ(wait(store->getSpeedTest()), std::nullopt);
}

}  // namespace
