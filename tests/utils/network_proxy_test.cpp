#include "utils/clash_utils.h"
#include "utils/platform.h"
#include "utils/system_proxy.h"

#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/testutils.h>

#include <QFileInfo>

#include <gtest/gtest.h>

using testutils::wait;

namespace {

// The first call of both a set and a check: the listing of the network services.
const QStringList kListing{QStringLiteral("-listallnetworkservices")};

// The call a check makes for one service, with the service name as an argument of its own.
QStringList query(const QString &service) { return {QStringLiteral("-getsecurewebproxy"), service}; }

class NetworkProxyTest : public ::testing::Test {
 protected:
  // Forces the macOS path, so ClashUtils drives networksetup whatever the host; TearDown clears it
  // so later tests see the real platform.
  void SetUp() override { Platform::setOverride(TargetPlatform::macOS); }
  void TearDown() override { Platform::setOverride(std::nullopt); }

  // Sets the proxy and waits for every chain to have run to its end.
  void setAndSettle(const QStringList &services) {
    sandbox.setServices(services);
    sandbox.clearInvocations();
    ASSERT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
    ASSERT_TRUE(sandbox.waitForInvocations(1 + 7 * services.size()));
    // Cleared again so the test that follows sees only the calls of its own check.
    sandbox.clearInvocations();
  }

  testutils::CoreSandbox sandbox;
};

TEST_F(NetworkProxyTest, SetRunsTheChainOfEveryServiceInOrderAndTheCheckSeesIt) {
  const QStringList services{QStringLiteral("Wi-Fi"), QStringLiteral("USB 10/100/1000 LAN")};
  sandbox.setServices(services);
  ASSERT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  // 1 listing + 7 × 2 services = 15 calls, awaited after the set's result.
  ASSERT_TRUE(sandbox.waitForInvocations(15));
  const QList<QStringList> all = sandbox.invocations();
  EXPECT_EQ(all.first(), kListing);
  EXPECT_EQ(all.size(), 15);
  for (const QString &service : services) {
    // Picks out the calls naming this service, which must be exactly the set commands, with the
    // two ports as text.
    EXPECT_EQ(testutils::CoreSandbox::naming(all, service), system_proxy::setCommands(service, "11086", "11080"));
  }

  sandbox.clearInvocations();
  EXPECT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  // The check queries the services in listing order, one call each.
  EXPECT_EQ(sandbox.invocations(), (QList<QStringList>{kListing, query(services[0]), query(services[1])}));
  // Same settings with another port: the check must fail.
  EXPECT_FALSE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("8080"))));
}

TEST_F(NetworkProxyTest, ServiceNamesWithShellCharactersReachTheToolAsOneArgumentAndRunNothing) {
  // A file that only a shell running one of these names would create.
  const QString mark = sandbox.workDir() + QStringLiteral("/ran");
  const QStringList services{
      QStringLiteral("Wi-Fi 2"),
      QStringLiteral("it's \"quoted\""),
      QStringLiteral("$(touch %1)").arg(mark),
      QStringLiteral("`touch %1`").arg(mark),
      QStringLiteral("a; touch %1; b").arg(mark),
      QStringLiteral("x' ; touch %1 ; '").arg(mark),
      QStringLiteral("back\\slash && touch %1").arg(mark),
  };
  sandbox.setServices(services);
  ASSERT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7 * services.size()));
  const QList<QStringList> all = sandbox.invocations();
  for (const QString &service : services) {
    SCOPED_TRACE(service.toStdString());
    EXPECT_EQ(testutils::CoreSandbox::naming(all, service), system_proxy::setCommands(service, "11086", "11080"));
  }
  // Exactly 1 + 7 × 7 calls: no name was split into extra calls.
  EXPECT_EQ(all.size(), 1 + 7 * services.size());
  EXPECT_FALSE(QFileInfo::exists(mark));

  sandbox.clearInvocations();
  EXPECT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  QList<QStringList> queries{kListing};
  for (const QString &service : services) queries << query(service);
  // Each query still carries its whole name.
  EXPECT_EQ(sandbox.invocations(), queries);
  EXPECT_FALSE(QFileInfo::exists(mark));
}

TEST_F(NetworkProxyTest, EmptyListingSetsNothingAndChecksFalse) {
  sandbox.setEmptyListing(true);
  EXPECT_FALSE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  EXPECT_FALSE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  // With no listing at all, both stop right after listing: nothing is set or queried, and both
  // report failure.
  EXPECT_EQ(sandbox.invocations(), (QList<QStringList>{kListing, kListing}));
}

TEST_F(NetworkProxyTest, HeaderOnlyListingTouchesNothingAndChecksTrue) {
  sandbox.setServices({});
  // No services means nothing to set or query, so both succeed.
  EXPECT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  EXPECT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  EXPECT_EQ(sandbox.invocations(), (QList<QStringList>{kListing, kListing}));
}

TEST_F(NetworkProxyTest, FailedListingFailsTheSetAndMakesTheCheckFalse) {
  sandbox.hideNetworkSetup();
  // With the tool hidden the listing cannot run: the set throws, while the check returns false.
  EXPECT_ANY_THROW(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  // Made after the set, so only the check's log is counted.
  testutils::DevLogCapture log;
  EXPECT_FALSE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  EXPECT_EQ(log.messages().size(), testutils::devLogEntries(1));
  EXPECT_TRUE(log.logged(QStringLiteral("cannot list the network services")));
}

TEST_F(NetworkProxyTest, ServiceWhoseQueryFailsIsSkipped) {
  // The listing marks a disabled service with "*", a name the tool does not
  // know: its query fails.
  setAndSettle({QStringLiteral("Wi-Fi")});
  // Wi-Fi now points at the port, and the disabled service is listed before it.
  sandbox.setServices({QStringLiteral("*Bluetooth PAN"), QStringLiteral("Wi-Fi")});
  testutils::DevLogCapture log;
  // The failed query is logged and skipped, and Wi-Fi alone decides the check.
  EXPECT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  EXPECT_EQ(sandbox.invocations(),
            (QList<QStringList>{kListing, query(QStringLiteral("*Bluetooth PAN")), query(QStringLiteral("Wi-Fi"))}));
  EXPECT_EQ(log.messages().size(), testutils::devLogEntries(1));
  EXPECT_TRUE(log.logged(QStringLiteral("cannot query the proxy of *Bluetooth PAN")));
}

TEST_F(NetworkProxyTest, FirstServiceThatDoesNotPointAtThePortEndsTheCheck) {
  setAndSettle({QStringLiteral("Wi-Fi")});
  sandbox.setServices({QStringLiteral("Ethernet"), QStringLiteral("Wi-Fi")});
  EXPECT_FALSE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
  // Ethernet was never set, so the check ends after its query and Wi-Fi is never asked.
  EXPECT_EQ(sandbox.invocations(), (QList<QStringList>{kListing, query(QStringLiteral("Ethernet"))}));
}

TEST_F(NetworkProxyTest, SecureWebProxyTurnedOffFailsTheCheck) {
  setAndSettle({QStringLiteral("Wi-Fi")});
  ASSERT_EQ(
      testutils::runProcess(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"),
                            {QStringLiteral("-setsecurewebproxystate"), QStringLiteral("Wi-Fi"), QStringLiteral("off")})
          .exitCode,
      0);
  EXPECT_FALSE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
}

}  // namespace
