// The server choice of the main screen against the real core check: the
// test assets' core, the real ps/grep pipeline. It finds cores by name, so
// the suite holds the "tamsik_core_process" lock.
#include "main_fragment.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"

#include <testutils/core_sandbox.h>
#include <testutils/main_screen_fakes.h>
#include <testutils/testutils.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

ServerItem server(qint64 id, const QString &name) {
  ServerItem item;
  item.profile.id = id;
  item.profile.name = name;
  return item;
}

class SelectServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::setOverride(TargetPlatform::macOS);
    ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
    fakes.core->requestAndConnectVPN = [this]() -> QCoro::Task<> {
      ++connects;
      co_return;
    };
  }
  void TearDown() override {
    wait(ClashUtils::stopClash());
    Platform::setOverride(std::nullopt);
  }

  testutils::CoreSandbox sandbox;
  testutils::MainScreenFakes fakes;
  MainFragment::State state{fakes.parts()};
  int connects = 0;
};

TEST_F(SelectServerTest, WithTheCoreStoppedTheChoiceConnectsAtOnce) {
  ASSERT_FALSE(wait(ClashUtils::isClashRunning()));
  state.selectServer({server(4, "Frankfurt")});
  // Stored at once, inside a state update.
  ASSERT_TRUE(state.selectedServers.has_value());
  EXPECT_EQ(state.selectedServers->first().profile.id, 4);
  EXPECT_TRUE(state.rebuildPending());
  ASSERT_TRUE(waitUntil([&] { return connects == 1; }));

  // An empty choice is stored as it is and connects too.
  state.selectServer({});
  ASSERT_TRUE(waitUntil([&] { return connects == 2; }));
  EXPECT_TRUE(state.selectedServers->isEmpty());
}

TEST_F(SelectServerTest, WithTheCoreRunningTheChoiceOnlyChangesTheSelection) {
  wait(ClashUtils::initNativeLibs());
  ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() > 0; }));
  ASSERT_TRUE(wait(ClashUtils::isClashRunning()));

  QSignalSpy answered(&state, &MainFragment::State::runningCheckAnswered);
  state.selectServer({server(9, "Paris")});
  EXPECT_EQ(state.selectedServers->first().profile.name, "Paris");
  // The check answers that the core runs, and no connect follows.
  ASSERT_TRUE(waitUntil([&] { return answered.count() == 1; }));
  EXPECT_TRUE(answered.first().first().toBool());
  EXPECT_EQ(connects, 0);
}

}  // namespace
