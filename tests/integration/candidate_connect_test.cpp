// The candidate-list connect end to end: the local backend hands over a list
// of candidates (its connect_info.json fixture), the stand-in core installed
// from the build's assets runs each, the stand-in networksetup on PATH takes
// the system proxy, and the screen's own route sync and probe run against
// the core. A candidate's probe fails through a profile whose last rule
// rejects everything (the base configuration here routes nothing itself).
// Tests start and kill cores by name: the suite holds the core lock.
#include "http/clash_api_utils.h"
#include "http/websocket_utility.h"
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
#include <testutils/dev_log_capture.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QFile>
#include <QPointer>

#include <gtest/gtest.h>

#include <stdexcept>

using testutils::BackendServer;
using testutils::wait;
using testutils::waitUntil;

namespace {

using road_test::expectedProxies;
using road_test::kDemoToken;
using road_test::kServices;
using road_test::proxies;

// A base configuration without rules of its own, so that a candidate's
// rules decide about the probe to the local backend.
const QByteArray kBase = "mode: rule\nlog-level: info\nallow-lan: false\n";

// The profile of a candidate whose one proxy is `name`; `last` is the rule
// that decides every connection ("Proxy" passes, "REJECT" fails the probe).
std::string profileYaml(const QString &name, const char *last) {
  return QStringLiteral(
             "proxies:\n"
             "  - name: \"%1\"\n"
             "    type: http\n"
             "    server: 127.0.0.1\n"
             "    port: 18080\n"
             "proxy-groups:\n"
             "  - name: auto\n"
             "    type: url-test\n"
             "    proxies: [\"%1\"]\n"
             "  - name: Proxy\n"
             "    type: select\n"
             "    proxies: [auto, DIRECT]\n"
             "rules:\n"
             "  - MATCH,%2\n")
      .arg(name, QLatin1String(last))
      .toStdString();
}

// A candidate as the backend sends it: clashProfile is the JSON text of an
// object whose "clash" member holds the profile's YAML.
Json candidate(const QString &name, const char *last) {
  return Json{
      {"core", "clash"}, {"clashProfile", Json{{"clash", profileYaml(name, last)}}.dump()}, {"iOSSsProfile", nullptr}};
}
Json passing(const QString &name) { return candidate(name, "Proxy"); }
Json rejecting(const QString &name) { return candidate(name, "REJECT"); }

bool streamEnded(const QPointer<WebSocketUtility> &stream) { return !stream || stream->hasEndedForGood(); }

class CandidateConnectTest : public road_test::RoadFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
    ASSERT_NO_FATAL_FAILURE(testutils::readyStoreFor(store, backend.baseUrl()));
    LoginInfo info;
    info.token = kDemoToken;
    info.email = QStringLiteral("demo@tamsik.example");
    ASSERT_TRUE(wait(store->setLoginInfo(info)));
    ServerConfig config = ServerConfig::fromJson(Json::object());
    config.useConnectInfoNG = true;
    store->setServerConfig(QString::fromStdString(config.toJson().dump()));
    backend.writeFixture("base_config.yaml", kBase);
    makeState();
  }

  void setCandidates(const Json &list) {
    backend.writeFixture("connect_info.json", QByteArray::fromStdString(list.dump()));
  }

  void press() { wait(state->requestAndConnectVPN(), std::chrono::seconds(120)); }

  // Which candidate each started core read, by its proxy's name.
  QStringList relaysAtRouteSync() const {
    QStringList names;
    for (const QString &config : configsAtRouteSync) {
      const std::optional<YamlMapping> read =
          YamlMapping::fromText(config, QStringLiteral("the written configuration"));
      const QList<YamlNode> list = read ? read->value("proxies").items() : QList<YamlNode>();
      names << (list.isEmpty() ? QStringLiteral("?") : list.first().value("name").scalar());
    }
    return names;
  }

  void expectAllStopped() {
    EXPECT_FALSE(state->isConnected);
    EXPECT_FALSE(state->isConnecting);
    EXPECT_EQ(sandbox.runningCores(), 0);
    EXPECT_FALSE(QFile::exists(sandbox.config()));
    EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("off", "off"); }, road_test::kBusyBound))
        << proxies().join(", ").toStdString();
    for (const QPointer<WebSocketUtility> &stream : streams) EXPECT_TRUE(streamEnded(stream));
  }
};

// An empty list installs the core's files and starts nothing.
TEST_F(CandidateConnectTest, AnEmptyListInstallsTheCoreAndYieldsFalse) {
  state->isConnected = true;
  const std::optional<YamlMapping> base = YamlMapping::fromText(kBase, QStringLiteral("the base"));
  ASSERT_TRUE(base.has_value());
  EXPECT_FALSE(wait(state->connectByNg(*base, {})));
  EXPECT_TRUE(QFile::exists(sandbox.core()));
  EXPECT_FALSE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 0);
  EXPECT_TRUE(routeSyncs.isEmpty());
  EXPECT_EQ(prompts, QStringList{"disconnect"});
}

// The second of three passes: the first was started, probed and undone, the
// second keeps its core, file and stream, the third is never tried.
TEST_F(CandidateConnectTest, ThreeCandidatesOfWhichTheSecondPasses) {
  setCandidates(Json::array({rejecting("Relay 1"), passing("Relay 2"), passing("Relay 3")}));
  press();

  ASSERT_EQ(backend.requestsTo("/api/connectInfoNGDk").size(), 1);
  EXPECT_EQ(backend.requestsTo("/api/clashprofile").size(), 0);
  EXPECT_EQ(routeSyncs, (QList<bool>{true, true}));
  EXPECT_EQ(relaysAtRouteSync(), (QStringList{"Relay 1", "Relay 2"}));
  ASSERT_EQ(probes.size(), 2);
  EXPECT_LT(probes[0], 1);
  EXPECT_GE(probes[1], 1);

  EXPECT_TRUE(state->isConnected);
  EXPECT_FALSE(state->isConnecting);
  EXPECT_EQ(state->proxyName, "Relay 2");
  EXPECT_EQ(state->proxyHttpPort, 11086);
  EXPECT_EQ(state->proxySocksPort, 11080);
  EXPECT_EQ(DrelvinApp::httpPort, 11086);
  EXPECT_EQ(sandbox.runningCores(), 1);
  EXPECT_TRUE(prompts.isEmpty());
  // The passing candidate's file stays.
  ASSERT_TRUE(QFile::exists(sandbox.config()));
  EXPECT_TRUE(testutils::readFile(sandbox.config()).contains("Relay 2"));
  EXPECT_TRUE(waitUntil([] { return proxies() == expectedProxies("on:11086", "on:11080"); }, road_test::kBusyBound))
      << proxies().join(", ").toStdString();
  // The running core is the second candidate's, in rule mode.
  const ClashApiUtils controller;
  const Json running = wait(controller.getProxies());
  EXPECT_TRUE(running.contains("Relay 2"));
  EXPECT_FALSE(running.contains("Relay 1"));
  EXPECT_EQ(wait(controller.getConfigs())["mode"], "rule");

  // The first candidate's stream ended for good with its core, so it never
  // reconnects to the second's; the second's stays open.
  ASSERT_EQ(streams.size(), 2);
  EXPECT_TRUE(streamEnded(streams[0]));
  ASSERT_TRUE(streams[1]);
  EXPECT_FALSE(streams[1]->hasEndedForGood());

  // The next press stops it.
  press();
  EXPECT_FALSE(state->isConnected);
  EXPECT_EQ(sandbox.runningCores(), 0);
}

// Candidates that cannot be read are skipped with a log entry; the next one
// is tried.
TEST_F(CandidateConnectTest, UnreadableCandidatesAreSkipped) {
  struct Case {
    const char *name;
    Json first;
    const char *logged;
  };
  const QList<Case> cases{
      {"profile unset", Json{{"core", "clash"}, {"clashProfile", nullptr}}, "no clashProfile"},
      {"profile not JSON", Json{{"core", "clash"}, {"clashProfile", "proxies: []"}}, "candidate failed"},
      {"no clash text", Json{{"core", "clash"}, {"clashProfile", R"({"clash": 7})"}}, "no text \"clash\""},
      {"profile YAML a list", Json{{"core", "clash"}, {"clashProfile", R"({"clash": "- a\n- b\n"})"}},
       "candidate failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testutils::DevLogCapture log;
    wait(ClashUtils::stopClash());
    // The kill is only sent: a core still listed (also as a zombie) would
    // make the press a disconnect.
    ASSERT_TRUE(waitUntil([] { return !wait(ClashUtils::isClashRunning()); }, road_test::kBusyBound));
    makeState();
    probes.clear();
    routeSyncs.clear();
    configsAtRouteSync.clear();
    setCandidates(Json::array({c.first, passing("Relay 2")}));
    press();
    EXPECT_TRUE(log.logged(QString::fromLatin1(c.logged))) << log.messages().join("\n").toStdString();
    EXPECT_EQ(relaysAtRouteSync(), QStringList{"Relay 2"});
    EXPECT_EQ(probes.size(), 1);
    EXPECT_TRUE(state->isConnected);
    EXPECT_EQ(state->proxyName, "Relay 2");
    EXPECT_EQ(sandbox.runningCores(), 1);
  }
}

// Candidates that fail after their start: each is stopped like one whose
// probe failed, so after the last nothing stays live under a screen that
// shows disconnected.
TEST_F(CandidateConnectTest, EveryCandidateFailingLeavesNothingRunning) {
  struct Case {
    const char *name;
    Json list;
    bool routeSyncFails;
    bool probeBusy;
    int expectedProbes;
  };
  const QList<Case> cases{
      {"both rejected", Json::array({rejecting("Relay 1"), rejecting("Relay 2")}), false, false, 2},
      {"route sync fails", Json::array({passing("Relay 1")}), true, false, 0},
      {"probe met another one (0)", Json::array({passing("Relay 1")}), false, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    makeState();
    probes.clear();
    routeSyncs.clear();
    prompts.clear();
    streams.clear();
    if (c.routeSyncFails) {
      fakes.core->checkProxyModeChanged = [this](bool init) -> QCoro::Task<> {
        routeSyncs << init;
        throw std::runtime_error("the controller does not answer");
        co_return;
      };
    }
    if (c.probeBusy) {
      fakes.probes->networkTest = [this](int, int) -> QCoro::Task<qint64> {
        probes << 0;
        co_return 0;
      };
    }
    setCandidates(c.list);
    press();
    EXPECT_EQ(routeSyncs.size(), c.list.size());
    EXPECT_EQ(probes.size(), c.expectedProbes);
    EXPECT_EQ(prompts, QStringList{"disconnect"});
    expectAllStopped();
  }
}

// A candidate whose route sync fails is stopped and the next one connects
// on the same ports.
TEST_F(CandidateConnectTest, ACandidateWhoseRouteSyncFailsIsStoppedAndTheNextConnects) {
  int syncs = 0;
  // The next candidate's sync is the road's own: it waits for that core's
  // ports first, as a just-started core on a busy machine needs.
  const auto roadSync = fakes.core->checkProxyModeChanged;
  fakes.core->checkProxyModeChanged = [&syncs, roadSync](bool init) -> QCoro::Task<> {
    if (++syncs == 1) throw std::runtime_error("the controller does not answer");
    co_await roadSync(init);
  };
  setCandidates(Json::array({passing("Relay 1"), passing("Relay 2")}));
  press();
  EXPECT_EQ(syncs, 2);
  ASSERT_EQ(probes.size(), 1);
  EXPECT_GE(probes[0], 1);
  EXPECT_TRUE(state->isConnected);
  EXPECT_EQ(state->proxyName, "Relay 2");
  EXPECT_EQ(sandbox.runningCores(), 1);
  EXPECT_TRUE(wait(ClashApiUtils().getProxies()).contains("Relay 2"));
  EXPECT_TRUE(prompts.isEmpty());
}

}  // namespace
