// The main screen's route-mode sync against the real stand-in core, started
// by ClashUtils from the build's assets with its controller on the client's
// fixed address, and read back through the controller.
#include "http/clash_api_utils.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "utils/clash_utils.h"
#include "utils/core_config.h"
#include "utils/platform.h"

#include "road_support.h"

#include <testutils/core_sandbox.h>
#include <testutils/scripted_http_server.h>
#include <testutils/nothing_happens.h>
#include <testutils/testutils.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

// Two proxies and the groups of each case, before the listener keys.
constexpr char kOneUrlTest[] =
    "proxy-groups:\n"
    "  - {name: Fast, type: url-test, proxies: [p1, p2]}\n"
    "  - {name: Proxy, type: select, proxies: [p1, Fast]}\n";
// No "URLTest" group: the selectors go to "auto".
constexpr char kNoUrlTest[] =
    "proxy-groups:\n"
    "  - {name: auto, type: fallback, proxies: [p1, p2]}\n"
    "  - {name: Proxy, type: select, proxies: [p1, auto]}\n"
    "  - {name: Streaming, type: select, proxies: [p2, auto]}\n";
// Two of them, the later in the file first in the controller's reply.
constexpr char kTwoUrlTests[] =
    "proxy-groups:\n"
    "  - {name: Zeta, type: url-test, proxies: [p1, p2]}\n"
    "  - {name: Alpha, type: url-test, proxies: [p2, p1]}\n"
    "  - {name: Proxy, type: select, proxies: [p1, Zeta, Alpha]}\n";
// Neither a "URLTest" group nor "auto": pointing the selectors fails.
constexpr char kNoTarget[] =
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [p1, p2]}\n";

class RouteSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SharedPreferenceUtil::resetForTesting();
    Platform::setOverride(TargetPlatform::macOS);
    ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
    store = SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                             QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
    ASSERT_TRUE(waitUntil([this] { return store->isReady(); }));
    wait(store->setReviewed());
  }
  void TearDown() override {
    wait(ClashUtils::stopClash());
    Platform::setOverride(std::nullopt);
    SharedPreferenceUtil::resetForTesting();
  }

  // What the connect road does: a fresh secret, install, configuration,
  // start; then waits for the controller.
  void startCore(const char *groups, const QString &mode = QStringLiteral("rule")) {
    ClashApiUtils::drawSecret();
    wait(ClashUtils::initNativeLibs());
    const QString configuration =
        QStringLiteral(
            "mixed-port: 0\nallow-lan: false\nmode: %1\nlog-level: warning\n"
            "port: %2\nsocks-port: %3\nexternal-controller: \"127.0.0.1:%4\"\nsecret: \"%5\"\n"
            "proxies:\n"
            "  - {name: p1, type: ss, server: 192.0.2.1, port: 443, cipher: aes-128-gcm, password: x}\n"
            "  - {name: p2, type: ss, server: 192.0.2.2, port: 443, cipher: aes-128-gcm, password: x}\n")
            .arg(mode)
            .arg(httpPort)
            .arg(socksPort)
            .arg(ClashApiUtils::kControllerPort)
            .arg(ClashApiUtils::secret()) +
        QString::fromLatin1(groups) + QStringLiteral("rules:\n  - MATCH,Proxy\n");
    ASSERT_TRUE(wait(ClashUtils::saveClashConfig(configuration)));
    ASSERT_TRUE(wait(ClashUtils::startClash(QString::number(httpPort), QString::number(socksPort))));
    // Its ports take connections, then its controller answers with this
    // start's secret; on a busy machine either may take seconds.
    const std::function<qsizetype()> cores = [this] { return sandbox.runningCores(); };
    ASSERT_TRUE(wait(road_test::coreListening(httpPort, cores), road_test::kBusyBound + std::chrono::seconds(5)));
    ASSERT_TRUE(waitUntil(
        [&] {
          try {
            return wait(controller.getConfigs()).is_object();
          } catch (...) {
            return false;
          }
        },
        road_test::kBusyBound));
  }

  QString mode() { return QString::fromStdString(wait(controller.getConfigs())["mode"].get<std::string>()); }
  QString now(const QString &group) {
    return QString::fromStdString(wait(controller.getProxies())[group.toStdString()]["now"].get<std::string>());
  }
  // Puts the core back into a mode with its selectors on their first member.
  void reset(ProxyMode coreMode) {
    wait(controller.setProxyMode(coreMode));
    wait(controller.setSelectorProxies(QStringLiteral("p1"), ProxyMode::RULE));
    wait(controller.setSelectorProxies(QStringLiteral("DIRECT"), ProxyMode::GLOBAL));
  }

  testutils::TestPlatform platform;
  testutils::CoreSandbox sandbox{QStringLiteral(TAMSIK_BUILD_ASSETS_DIR)};
  SharedPreferenceUtil *store = nullptr;
  const ClashApiUtils controller;
  // The client's own ports: no other core runs meanwhile (the core lock),
  // and no port of the ephemeral range that any listener or connection of
  // the machine may take between a pick and the core's start.
  const int httpPort = QString::fromLatin1(kCoreHttpPort).toInt();
  const int socksPort = QString::fromLatin1(kCoreSocksPort).toInt();
};

TEST_F(RouteSyncTest, TheRouteTableAgainstTheCoresModeAndTheStart) {
  startCore(kOneUrlTest);
  struct Row {
    QString route;
    ProxyMode coreMode;
    bool init;
    // After the sync: the core's mode, the selector's and GLOBAL's choice.
    QString mode, proxy, global;
  };
  const QList<Row> rows{
      // Rule mode already: left alone when the menu closes, told again
      // after a start.
      {"bypass_china", ProxyMode::RULE, false, "rule", "p1", "DIRECT"},
      {"bypass_china", ProxyMode::RULE, true, "rule", "Fast", "DIRECT"},
      {"bypass_china", ProxyMode::GLOBAL, false, "rule", "Fast", "DIRECT"},
      {"bypass_china", ProxyMode::GLOBAL, true, "rule", "Fast", "DIRECT"},
      {"bypass_china", ProxyMode::DIRECT, false, "rule", "Fast", "DIRECT"},
      // Global mode already: nothing, also after a start.
      {"all", ProxyMode::GLOBAL, false, "global", "p1", "DIRECT"},
      {"all", ProxyMode::GLOBAL, true, "global", "p1", "DIRECT"},
      {"all", ProxyMode::RULE, false, "global", "p1", "Fast"},
      {"all", ProxyMode::RULE, true, "global", "p1", "Fast"},
      {"all", ProxyMode::DIRECT, false, "global", "p1", "Fast"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE((row.route + " " + ClashApiUtils::modeText(row.coreMode) + (row.init ? " init" : "")).toStdString());
    ASSERT_TRUE(wait(store->setRoute(row.route)));
    reset(row.coreMode);
    wait(MainFragment::State::syncRouteMode(row.init));
    EXPECT_EQ(mode(), row.mode);
    EXPECT_EQ(now("Proxy"), row.proxy);
    EXPECT_EQ(now("GLOBAL"), row.global);
  }
}

TEST_F(RouteSyncTest, TheMainScreensOperationIsTheSyncAndNoRouteStoredMeansRuleMode) {
  startCore(kOneUrlTest, QStringLiteral("global"));
  MainFragment::State state;
  wait(state.checkProxyModeChanged(false));
  EXPECT_EQ(mode(), "rule");
  EXPECT_EQ(now("Proxy"), "Fast");
}

TEST_F(RouteSyncTest, TheSelectorsGoToTheFirstUrlTestGroupOfTheReplyElseToAuto) {
  struct Row {
    const char *groups;
    QString chosen;
    QStringList selectors;
  };
  const QList<Row> rows{
      {kNoUrlTest, "auto", {"Proxy", "Streaming"}},
      {kOneUrlTest, "Fast", {"Proxy"}},
      {kTwoUrlTests, "Alpha", {"Proxy"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.chosen.toStdString());
    startCore(row.groups);
    const Json proxies = wait(controller.getProxies());
    EXPECT_EQ(MainFragment::State::urlTestGroup(proxies), row.chosen);

    ASSERT_TRUE(wait(store->setRoute(QStringLiteral("bypass_china"))));
    wait(MainFragment::State::syncRouteMode(true));
    for (const QString &selector : row.selectors) EXPECT_EQ(now(selector), row.chosen);
    EXPECT_EQ(now("GLOBAL"), "DIRECT");

    ASSERT_TRUE(wait(store->setRoute(QStringLiteral("all"))));
    wait(MainFragment::State::syncRouteMode(false));
    EXPECT_EQ(mode(), "global");
    EXPECT_EQ(now("GLOBAL"), row.chosen);
    wait(ClashUtils::stopClash());
    // The kill is sent; the next core needs the ports this one holds until
    // it has ended.
    ASSERT_TRUE(waitUntil([this] { return sandbox.runningCores() == 0; }, road_test::kBusyBound));
  }
}

TEST_F(RouteSyncTest, AFailedControllerRequestFailsTheSync) {
  startCore(kNoTarget);
  ASSERT_TRUE(wait(store->setRoute(QStringLiteral("all"))));
  EXPECT_ANY_THROW(wait(MainFragment::State::syncRouteMode(false)));
  // The core refuses an unknown member, so nothing was chosen.
  EXPECT_EQ(now("GLOBAL"), "DIRECT");
}

TEST_F(RouteSyncTest, WithoutARunningCoreNoControllerRequestIsSent) {
  // A listener on the controller's address counts who comes.
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, ClashApiUtils::kControllerPort));
  int connections = 0;
  QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
    ++connections;
    delete listener.nextPendingConnection();
  });
  for (const bool init : {false, true}) {
    wait(MainFragment::State::syncRouteMode(init));
    MainFragment::State state;
    wait(state.checkProxyModeChanged(init));
  }
  testutils::expectNothingFor(std::chrono::milliseconds(20), [&] { return connections != 0; });
  EXPECT_EQ(connections, 0);
}

TEST(UrlTestGroupTest, OnlyObjectsOfTypeUrlTestCount) {
  struct Row {
    Json proxies;
    QString chosen;
  };
  const QList<Row> rows{
      {Json::object(), "auto"},
      {Json::parse(R"({"a": "URLTest", "b": {"type": "Selector"}, "c": {"type": "URLTest"}})"), "c"},
      {Json::parse(R"({"x": {"type": "urltest"}, "y": {"name": "URLTest"}})"), "auto"},
      {Json::parse(R"({"second": {"type": "URLTest"}, "first": {"type": "URLTest"}})"), "second"},
  };
  for (const Row &row : rows) EXPECT_EQ(MainFragment::State::urlTestGroup(row.proxies), row.chosen);
}

}  // namespace
