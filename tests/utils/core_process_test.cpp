// Start, check and stop of the core on the macOS road, with real processes:
// the test assets' core, the stand-in networksetup, the real ps/kill
// pipelines. These tests find and kill cores by name, so they hold the
// "tamsik_core_process" resource lock.
#include "utils/clash_utils.h"
#include "utils/platform.h"
#include "utils/process_runner.h"
#include "utils/system_proxy.h"

#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/processes.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

const QStringList kListing{QStringLiteral("-listallnetworkservices")};

QList<QStringList> sorted(QList<QStringList> list) {
  std::sort(list.begin(), list.end(),
            [](const QStringList &a, const QStringList &b) { return a.join('\n') < b.join('\n'); });
  return list;
}

class CoreProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::setOverride(TargetPlatform::macOS);
    // No core of an interrupted earlier run may be around, or the checks
    // below lie.
    ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  }
  void TearDown() override { Platform::setOverride(std::nullopt); }

  void install() {
    wait(ClashUtils::initNativeLibs());
    ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
  }
  bool start() { return wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))); }
  QStringList coreCommandLine() const {
    return {sandbox.core(), QStringLiteral("-d"), sandbox.home(), QStringLiteral("-f"), sandbox.config()};
  }
  bool coreGone() const { return sandbox.runningCores() == 0; }

  testutils::CoreSandbox sandbox;
};

TEST_F(CoreProcessTest, StartLaunchesTheOwnerOnlyCoreAfterSettingEveryServiceAndStopUndoesIt) {
  const QStringList services{QStringLiteral("Wi-Fi"), QStringLiteral("Thunderbolt Bridge")};
  sandbox.setServices(services);
  install();

  ASSERT_TRUE(start());
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  EXPECT_EQ(testutils::processesOf(sandbox.core()).first().arguments, coreCommandLine());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(sandbox.core()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(wait(ClashUtils::isClashRunning()));
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7 * 2));
  QList<QStringList> all = sandbox.invocations();
  EXPECT_EQ(all.first(), kListing);
  for (const QString &service : services) {
    EXPECT_EQ(testutils::CoreSandbox::naming(all, service), system_proxy::setCommands(service, "11086", "11080"));
  }
  EXPECT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));

  sandbox.clearInvocations();
  wait(ClashUtils::stopClash());
  EXPECT_TRUE(waitUntil([&] { return coreGone(); }));
  EXPECT_TRUE(waitUntil([] { return !wait(ClashUtils::isClashRunning()); }));
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 6 * 2));
  all = sandbox.invocations();
  EXPECT_EQ(all.first(), kListing);
  for (const QString &service : services) {
    EXPECT_EQ(testutils::CoreSandbox::naming(all, service), system_proxy::clearCommands(service));
  }
  // The stop leaves the installed files and the configuration alone.
  EXPECT_TRUE(QFileInfo::exists(sandbox.config()));
  EXPECT_TRUE(QFileInfo::exists(sandbox.core()));
}

TEST_F(CoreProcessTest, StartKillsStaleCoresFirst) {
  install();
  ASSERT_EQ(::chmod(QFile::encodeName(sandbox.core()).constData(), 0700), 0);
  wait(ProcessRunner::launch(sandbox.core(), {QStringLiteral("stale")}));
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  const qint64 stale = testutils::processesOf(sandbox.core()).first().pid;

  ASSERT_TRUE(start());
  ASSERT_TRUE(waitUntil([&] {
    const auto cores = testutils::processesOf(sandbox.core());
    return cores.size() == 1 && cores.first().pid != stale;
  }));
  EXPECT_EQ(testutils::processesOf(sandbox.core()).first().arguments, coreCommandLine());
}

TEST_F(CoreProcessTest, AnyProcessWhoseListingLineNamesTheCoreCountsAndIsKilled) {
  // A copy of the core elsewhere, under a folder name of its own.
  install();
  const QString other = sandbox.workDir() + QStringLiteral("/elsewhere/quelloryfw");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(other).path()));
  ASSERT_TRUE(QFile::copy(sandbox.core(), other));
  ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0700), 0);
  const std::shared_ptr<void> cleanup(nullptr, [&](void *) { testutils::killProcessesOf(other); });
  wait(ProcessRunner::launch(other));
  ASSERT_TRUE(waitUntil([&] { return testutils::processesOf(other).size() == 1; }));

  EXPECT_TRUE(wait(ClashUtils::isClashRunning()));
  wait(ClashUtils::stopClash());
  EXPECT_TRUE(waitUntil([&] { return testutils::processesOf(other).isEmpty(); }));
  EXPECT_TRUE(waitUntil([] { return !wait(ClashUtils::isClashRunning()); }));
}

TEST_F(CoreProcessTest, CheckWithoutACoreIsFalseAndSilent) {
  testutils::DevLogCapture log;
  EXPECT_FALSE(wait(ClashUtils::isClashRunning()));
  EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(CoreProcessTest, StartIsTrueOnceLaunchedEvenWhenTheCoreEndsAtOnce) {
  QTemporaryDir assets;
  ASSERT_TRUE(QDir().mkpath(assets.path() + QStringLiteral("/libs")));
  testutils::writeFile(assets.path() + QStringLiteral("/libs/quelloryfw"), "#!/bin/sh\nexit 1\n");
  testutils::writeFile(assets.path() + QStringLiteral("/libs/Country.mmdb"), "db");
  testutils::ScopedEnv env("TAMSIK_ASSETS_DIR", assets.path());
  install();
  EXPECT_TRUE(start());
  EXPECT_TRUE(waitUntil([] { return !wait(ClashUtils::isClashRunning()); }));
}

TEST_F(CoreProcessTest, StartWithoutAnInstalledCoreFailsAtItsModeChangeAndGoesNoFurther) {
  testutils::DevLogCapture log;
  EXPECT_FALSE(start());
  EXPECT_EQ(log.messages().size(), 1);
  EXPECT_TRUE(sandbox.invocations().isEmpty());
}

TEST_F(CoreProcessTest, StartRefusesAHomeThatIsALink) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), sandbox.home()));
  testutils::writeFile(elsewhere.path() + QStringLiteral("/quelloryfw"), "#!/bin/sh\ntouch \"$0.ran\"\n");
  testutils::DevLogCapture log;
  EXPECT_FALSE(start());
  EXPECT_TRUE(log.contains(QStringLiteral("symbolic link")));
  EXPECT_TRUE(sandbox.invocations().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/quelloryfw.ran")));
}

TEST_F(CoreProcessTest, FailedListingFailsTheStartBeforeTheCoreAndFailsTheStop) {
  install();
  sandbox.hideNetworkSetup();
  testutils::DevLogCapture log;
  EXPECT_FALSE(start());
  EXPECT_EQ(log.messages().size(), 1);
  EXPECT_TRUE(coreGone());
  EXPECT_ANY_THROW(wait(ClashUtils::stopClash()));
}

TEST_F(CoreProcessTest, EmptyListingFallsBackToWifi) {
  sandbox.setEmptyListing(true);
  install();
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  // Launched in turn, not awaited: their order in the log is not fixed.
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7));
  QList<QStringList> all = sandbox.invocations();
  EXPECT_EQ(all.takeFirst(), kListing);
  EXPECT_EQ(sorted(all), sorted(system_proxy::setCommands(QStringLiteral("Wi-Fi"), "11086", "11080")));

  sandbox.clearInvocations();
  wait(ClashUtils::stopClash(true));  // the same as a plain stop on macOS
  EXPECT_TRUE(waitUntil([&] { return coreGone(); }));
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 3));
  all = sandbox.invocations();
  EXPECT_EQ(all.takeFirst(), kListing);
  EXPECT_EQ(sorted(all), sorted(system_proxy::wifiStateOffCommands()));
}

TEST_F(CoreProcessTest, HeaderOnlyListingTouchesNoServiceAndStillStartsTheCore) {
  sandbox.setServices({});
  install();
  ASSERT_TRUE(start());
  EXPECT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  wait(ClashUtils::stopClash());
  EXPECT_TRUE(waitUntil([&] { return coreGone(); }));
  EXPECT_EQ(sandbox.invocations(), (QList<QStringList>{kListing, kListing}));
}

}  // namespace
