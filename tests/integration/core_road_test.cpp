#include "bean/clash_message.h"
#include "http/clash_api_utils.h"
#include "http/network_utils.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"

#include <testutils/core_sandbox.h>
#include <testutils/scripted_http_server.h>
#include <testutils/testutils.h>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

class CoreRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::setOverride(TargetPlatform::macOS);
    ASSERT_TRUE(testutils::CoreSandbox::killStrayCores().isEmpty());
  }
  void TearDown() override {
    wait(ClashUtils::stopClash());
    Platform::setOverride(std::nullopt);
  }

  // The configuration the connect road writes, on free ports and with a
  // fresh controller secret.
  QString configuration() const {
    return QStringLiteral(
               "mixed-port: 0\nallow-lan: false\nmode: rule\nlog-level: info\n"
               "port: %1\nsocks-port: %2\nexternal-controller: \"127.0.0.1:%3\"\nsecret: \"%4\"\n"
               "proxies:\n  - {name: \"hk 1\", type: ss, server: 192.0.2.1, port: 443, cipher: aes-128-gcm, "
               "password: x}\n"
               "proxy-groups:\n  - {name: Proxy, type: select, proxies: [\"hk 1\", DIRECT]}\n"
               "rules:\n  - MATCH,DIRECT\n")
        .arg(httpPort)
        .arg(socksPort)
        .arg(controllerPort)
        .arg(ClashApiUtils::secret());
  }

  // What the connect road does: a fresh secret, install, configuration, start.
  bool startCore() const {
    ClashApiUtils::drawSecret();
    wait(ClashUtils::initNativeLibs());
    return wait(ClashUtils::saveClashConfig(configuration())) &&
           wait(ClashUtils::startClash(QString::number(httpPort), QString::number(socksPort)));
  }

  ClashApiUtils controller() const {
    return ClashApiUtils({QStringLiteral("http://127.0.0.1:%1").arg(controllerPort)}, controllerPort);
  }

  // The controller comes up shortly after the launch.
  static bool controllerAnswers(const ClashApiUtils &api) {
    return waitUntil([&] {
      try {
        return wait(api.getConfigs()).is_object();
      } catch (...) {
        return false;
      }
    });
  }

  testutils::CoreSandbox sandbox{QStringLiteral(TAMSIK_BUILD_ASSETS_DIR)};
  const int httpPort = testutils::freePort();
  const int socksPort = testutils::freePort();
  const int controllerPort = testutils::freePort();
};

TEST_F(CoreRoadTest, InstalledCoreStartsIsControlledProbedAndStopped) {
  ASSERT_TRUE(startCore());

  ClashApiUtils api = controller();
  ASSERT_TRUE(controllerAnswers(api));
  EXPECT_TRUE(wait(ClashUtils::isClashRunning()));

  wait(api.setProxyMode(ProxyMode::GLOBAL));
  EXPECT_EQ(wait(api.getConfigs())["mode"], "global");
  const Json proxies = wait(api.getProxies());
  EXPECT_EQ(proxies["Proxy"]["type"], "Selector");
  EXPECT_EQ(proxies["hk 1"]["type"], "Shadowsocks");

  // The system proxy of the listed service points at the core's port.
  EXPECT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QString::number(httpPort))));

  // The connectivity probe goes through the core's HTTP proxy. The core has
  // listened on it since before its controller answered; the probe's time is
  // one a busy two-core machine keeps to.
  testutils::ScriptedHttpServer generate204(
      [](const testutils::HttpRequest &) { return testutils::ScriptedReply::full(204); });
  testutils::ScopedEnv probe("TAMSIK_PROBE_URL", generate204.url("/generate_204"));
  EXPECT_GE(wait(NetworkUtils::connectGoogle204(httpPort, 1, socksPort, sandbox.home(), std::chrono::seconds(20))), 0);
  ASSERT_EQ(generate204.requests().size(), 1);

  // The stream answers with the secret as its token.
  std::optional<ClashMessage> first;
  QObject owner;
  QPointer<WebSocketUtility> stream = wait(api.getConnections(
      &owner, [](const QString &) {}, [&](const QString &text) { first = ClashMessage::fromJson(json::parse(text)); },
      [] {}));
  ASSERT_TRUE(waitUntil([&] { return first.has_value(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(first->downloadTotal.has_value());
  if (stream) stream->closeSocket();

  wait(ClashUtils::stopClash());
  EXPECT_TRUE(waitUntil([] { return !wait(ClashUtils::isClashRunning()); }));
  // The clear chains are launched, not awaited: the proxy goes off shortly after.
  EXPECT_TRUE(waitUntil([&] { return !wait(ClashUtils::getNetworkProxyStatus(QString::number(httpPort))); }));
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));
}

TEST_F(CoreRoadTest, ControllerRefusesRequestsWithoutTheSecret) {
  ASSERT_TRUE(startCore());
  ClashApiUtils api = controller();
  ASSERT_TRUE(controllerAnswers(api));
  ClashApiUtils::setSecret(QStringLiteral("not-the-secret"));
  EXPECT_THROW(wait(api.getConfigs()), PlainError);
}

}  // namespace
