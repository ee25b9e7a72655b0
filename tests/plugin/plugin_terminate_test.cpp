// "appTerminate" on the macOS road, with a real core and the stand-in
// networksetup. It finds and kills cores by name: these tests hold the
// "tamsik_core_process" resource lock.
#include "bridge_host.h"

#include "plugin/native_plugin.h"
#include "utils/clash_utils.h"
#include "utils/exit_cleanup.h"
#include "utils/platform.h"
#include "utils/system_proxy.h"

#include <testutils/core_sandbox.h>
#include <testutils/testutils.h>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

const QStringList kListing{QStringLiteral("-listallnetworkservices")};

class AppTerminateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::setOverride(TargetPlatform::macOS);
    ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  }
  void TearDown() override {
    Platform::setOverride(std::nullopt);
    Termination::resetForTesting();
  }

  QVariant terminate() { return wait(host.callApp(QStringLiteral("appTerminate"))); }

  testutils::CoreSandbox sandbox;
  testutils::TestPlatform platform;
  BridgeHost host{platform.engine(), QString::fromLatin1(NativePlugin::kChannelName)};
  NativePlugin plugin;
};

TEST_F(AppTerminateTest, WithoutACoreNothingIsStopped) {
  EXPECT_EQ(terminate(), QVariant());
  // Only the check whether the system proxy still points at us: nothing set.
  const QList<QStringList> calls = sandbox.invocations();
  EXPECT_EQ(calls, (QList<QStringList>{kListing, {QStringLiteral("-getsecurewebproxy"), QStringLiteral("Wi-Fi")}}));
}

TEST_F(AppTerminateTest, RepliesOnlyOnceTheCoreIsKilledAndTheProxyClearIsUnderWay) {
  wait(ClashUtils::initNativeLibs());
  ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
  ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7));
  sandbox.clearInvocations();

  EXPECT_EQ(terminate(), QVariant());
  // The clear sequence's listing ran to its end before the reply.
  ASSERT_FALSE(sandbox.invocations().isEmpty());
  EXPECT_EQ(sandbox.invocations().first(), kListing);
  EXPECT_TRUE(waitUntil([&] { return sandbox.runningCores() == 0; }));
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 6));
  EXPECT_EQ(sandbox.invocations().mid(1), system_proxy::clearCommands(QStringLiteral("Wi-Fi")));
}

}  // namespace

namespace {

TEST_F(AppTerminateTest, ACoreThatDiedLeavesTheProxyPointingAtUsAndTheClearStillRuns) {
  wait(ClashUtils::initNativeLibs());
  ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
  ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))); }));
  // The start's set chain has run to its last command.
  const QStringList lastSet{QStringLiteral("-setsocksfirewallproxystate"), QStringLiteral("Wi-Fi"),
                            QStringLiteral("on")};
  ASSERT_TRUE(waitUntil([&] { return sandbox.invocations().contains(lastSet); }));
  // Killed from outside: nothing of ours cleared the proxy.
  ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  sandbox.clearInvocations();

  EXPECT_EQ(terminate(), QVariant());
  ASSERT_TRUE(sandbox.waitForInvocations(3 + 6));
  const QList<QStringList> calls = sandbox.invocations();
  // The check (listing, query), then stopClash's clear sequence.
  EXPECT_EQ(calls.at(0), kListing);
  EXPECT_EQ(calls.at(1), (QStringList{QStringLiteral("-getsecurewebproxy"), QStringLiteral("Wi-Fi")}));
  EXPECT_EQ(calls.at(2), kListing);
  EXPECT_EQ(calls.mid(3), system_proxy::clearCommands(QStringLiteral("Wi-Fi")));
}

TEST_F(AppTerminateTest, WithoutACoreAProxyThatPointsElsewhereIsLeftAlone) {
  ASSERT_EQ(testutils::runProcess(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"),
                                  {QStringLiteral("-setsecurewebproxy"), QStringLiteral("Wi-Fi"),
                                   QStringLiteral("10.0.0.1"), QStringLiteral("3128")})
                .exitCode,
            0);
  sandbox.clearInvocations();
  EXPECT_EQ(terminate(), QVariant());
  const QList<QStringList> calls = sandbox.invocations();
  ASSERT_EQ(calls.size(), 2) << "only the check";
  EXPECT_EQ(calls.at(1), (QStringList{QStringLiteral("-getsecurewebproxy"), QStringLiteral("Wi-Fi")}));
}

// The invocations that point a proxy of `service` at the client's ports.
QList<QStringList> pointingAtTheClient(const QList<QStringList> &calls, const QString &service) {
  const QList<QStringList> set = system_proxy::setCommands(service, QStringLiteral("11086"), QStringLiteral("11080"));
  QList<QStringList> found;
  for (const QStringList &call : calls)
    if (set.contains(call)) found.append(call);
  return found;
}

// Once "appTerminate" has come nothing starts any more: no core and no system
// proxy pointing at it, also not from a start that was under way when the
// call came; stopping and clearing still run.
TEST_F(AppTerminateTest, FromThenOnNothingStartsButTheClearStillRuns) {
  wait(ClashUtils::initNativeLibs());
  ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
  sandbox.clearInvocations();

  // Under way: the stale cores' kill runs while the call arrives.
  QCoro::Task<bool> underWay = ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"));
  EXPECT_EQ(terminate(), QVariant());
  EXPECT_FALSE(wait(std::move(underWay)));
  EXPECT_EQ(sandbox.runningCores(), 0);

  // Asked afterwards: refused before any command.
  const qsizetype before = sandbox.invocations().size();
  EXPECT_FALSE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  EXPECT_FALSE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  EXPECT_EQ(sandbox.invocations().size(), before);
  EXPECT_EQ(sandbox.runningCores(), 0);
  EXPECT_EQ(pointingAtTheClient(sandbox.invocations(), QStringLiteral("Wi-Fi")), QList<QStringList>());

  // The clear is never refused.
  wait(ClashUtils::stopClash());
  ASSERT_TRUE(sandbox.waitForInvocations(before + 1 + 6));
  EXPECT_EQ(sandbox.invocations().mid(before + 1), system_proxy::clearCommands(QStringLiteral("Wi-Fi")));
  EXPECT_EQ(sandbox.runningCores(), 0);
}

}  // namespace
