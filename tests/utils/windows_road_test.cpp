/*
 * Drives ClashUtils and the exit clear along the Windows road against FakeWindowsHost. The fake
 * records each host method and command text, and can answer a command normally, with null, with an
 * error, as not implemented, or hold it until released. The fixture forces the Windows platform
 * for each test and undoes it afterwards. Tests pin the exact order of steps (kill, set, launch
 * for a start; kill, clear, off for a stop) and whether each failing reply is passed over, turned
 * into false, or thrown.
 */
#include "plugin/native_plugin.h"
#include "utils/clash_utils.h"
#include "utils/exit_cleanup.h"
#include "utils/platform.h"
#include "utils/process_runner.h"
#include "utils/system_proxy.h"

#include <engine/engine.h>

#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/fake_windows_host.h>
#include <testutils/testutils.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using testutils::FakeWindowsHost;
using testutils::wait;
using Answer = FakeWindowsHost::Answer;
using namespace std::chrono_literals;

namespace {

// The running check runs the plain task list and looks for the core's image name in it.
const QString kTaskList = QStringLiteral("tasklist.exe");
const QString kTaskKill = QStringLiteral("taskkill /im quelloryfw.exe /f");

class WindowsRoadTest : public ::testing::Test {
 protected:
  // Each test runs on the Windows road whatever machine runs it. TearDown clears the override and
  // resets Termination after every test.
  void SetUp() override { Platform::setOverride(TargetPlatform::windows); }
  void TearDown() override {
    Platform::setOverride(std::nullopt);
    Termination::resetForTesting();
  }

  // The home as the command texts name it.
  QString home() const { return system_proxy::windowsPath(sandbox.home()); }
  // Answers and expectations are keyed by this full text, so it must equal what the code sends
  // character for character: the HTTP port followed by the local bypass list.
  QString setCommand() const {
    return home() + QStringLiteral(
                        "\\sysproxy64.exe global 127.0.0.1:11086 "
                        "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;"
                        "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*");
  }
  QString queryCommand() const { return home() + QStringLiteral("\\sysproxy_lan.exe show"); }

  testutils::CoreSandbox sandbox;
  testutils::TestPlatform platform;
  // Members are built in declaration order, so platform exists before host is bound to its engine.
  // Moving host above platform would hand it an unbuilt engine.
  FakeWindowsHost host{platform.engine()};
};

TEST_F(WindowsRoadTest, TaskListingNamingTheCoreAnywhereMeansRunning) {
  // A listing of a Chinese Windows: the header in GBK, the core on a row.
  host.setOutput(kTaskList, QStringLiteral("映像名称                       PID 会话名\r\n"
                                           "========================= ======== ========\r\n"
                                           "System Idle Process              0 Services\r\n"
                                           "quelloryfw.exe                9120 Console\r\n"));
  // The core is found by its own row, with the GBK header and other processes around it.
  EXPECT_TRUE(wait(ClashUtils::isClashRunning()));
  host.setOutput(kTaskList, QStringLiteral("映像名称   PID\r\nexplorer.exe   4711\r\n"));
  EXPECT_FALSE(wait(ClashUtils::isClashRunning()));
  EXPECT_EQ(host.commands(), (QStringList{kTaskList, kTaskList}));
}

TEST_F(WindowsRoadTest, CheckIsFalseForEveryAnswerWithoutAListing) {
  const struct {
    const char *name;
    Answer answer;
    // Only a not-implemented reply adds a dev-log entry here. Null and error replies end in false
    // without one.
    int devLogEntries;
  } cases[] = {
      {"null reply", Answer::Null, 0},
      {"error reply (logger entry, null)", Answer::Error, 0},
      {"not implemented", Answer::NotImplemented, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.setCommandAnswer(kTaskList, c.answer);
    testutils::DevLogCapture log;
    EXPECT_FALSE(wait(ClashUtils::isClashRunning()));
    EXPECT_EQ(log.messages().size(), testutils::devLogEntries(c.devLogEntries));
  }
}

TEST_F(WindowsRoadTest, StartKillsSetsTheProxyAndAsksTheHostToStartTheCore) {
  // The SOCKS port is taken, but no Windows command carries it; only the HTTP port reaches the
  // helper.
  EXPECT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  EXPECT_EQ(host.methods(), (QStringList{"runCommand", "runCommand", "startClashProcess"}));
  EXPECT_EQ(host.commands(), (QStringList{kTaskKill, setCommand()}));
  // The third call's argument is a single launch line: the core in home, then -d with home and -f
  // with the config file in home.
  EXPECT_EQ(host.calls().at(2).argument.toString(), home() + QStringLiteral("\\quelloryfw.exe -d ") + home() +
                                                        QStringLiteral(" -f ") + home() +
                                                        QStringLiteral("\\clashConfig.yaml"));
}

TEST_F(WindowsRoadTest, StartGoesOnPastAFailedKillAndStopsAtAFailedStep) {
  host.setCommandAnswer(kTaskKill, Answer::NotImplemented);
  // A failed kill is passed over, and a null reply to the launch still counts as a start.
  host.setAnswer(QStringLiteral("startClashProcess"), Answer::Null);
  EXPECT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));

  host.clearCalls();
  host.setCommandAnswer(setCommand(), Answer::NotImplemented);
  testutils::DevLogCapture log;
  EXPECT_FALSE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  // A failed set stops the start before the launch: two commands, no startClashProcess, and one
  // logged reason.
  EXPECT_EQ(host.methods(), (QStringList{"runCommand", "runCommand"}));
  EXPECT_EQ(log.messages().size(), testutils::devLogEntries(1));
  EXPECT_TRUE(log.logged(QStringLiteral("cannot set the system proxy")));

  host.setCommandAnswer(setCommand(), Answer::Normal);
  host.setAnswer(QStringLiteral("startClashProcess"), Answer::NotImplemented);
  EXPECT_FALSE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  // A failed launch adds a second logged reason; the capture has been counting since the set
  // failure.
  EXPECT_EQ(log.messages().size(), testutils::devLogEntries(2));
  EXPECT_TRUE(log.logged(QStringLiteral("cannot launch the core")));
}

TEST_F(WindowsRoadTest, AppTerminateDuringTheStartsKillLeavesTheStartNothingToDoAfterIt) {
  NativePlugin plugin;  // the app's handler of "appTerminate"
  host.holdCommand(kTaskKill);
  struct Outcome {
    std::optional<bool> started;
  };
  // Outcome is shared with the coroutine, so it stays alive even if an ASSERT returns early while
  // the start is still suspended.
  const auto outcome = std::make_shared<Outcome>();
  [](std::shared_ptr<Outcome> o) -> QCoro::Task<> {
    o->started = co_await ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"));
  }(outcome);
  // The kill is now held, so appTerminate arrives between the kill and the set.
  ASSERT_TRUE(testutils::waitUntil([&] { return host.held() == 1; }));

  // The handler turns the system proxy off while the kill still waits.
  EXPECT_EQ(wait(host.callApp(QStringLiteral("appTerminate"))), QVariant());
  host.release();
  ASSERT_TRUE(testutils::waitUntil([&] { return outcome->started.has_value(); }));
  // Resumed after the termination, the start reports false and sends neither the set nor the
  // launch. The only proxy change is the handler's nativeSetProxyOff.
  EXPECT_FALSE(*outcome->started);
  EXPECT_EQ(host.commands(), QStringList{kTaskKill});
  EXPECT_EQ(host.methods(), (QStringList{"runCommand", "nativeSetProxyOff"}));
}

// The tray's exit clears on every system: a host that never answers holds
// the clear only up to its bound.
TEST_F(WindowsRoadTest, TheExitsClearGivesUpAtItsBoundWhenTheHostNeverAnswers) {
  // A short call deadline keeps the test fast. The deleter below restores the default however the
  // test leaves.
  ProcessRunner::setCallDeadline(300ms);
  const std::shared_ptr<void> restore(
      nullptr, [](void *) { ProcessRunner::setCallDeadline(ProcessRunner::kDefaultCallDeadline); });
  // The clear's task listing never answers while it is held.
  host.holdCommand(kTaskList);
  struct Outcome {
    bool ended = false;
    QString error;
  };
  const auto outcome = std::make_shared<Outcome>();
  [](std::shared_ptr<Outcome> o) -> QCoro::Task<> {
    try {
      co_await clearSystemProxyBeforeExit(QStringLiteral("11086"));
    } catch (const std::exception &e) {
      o->error = QString::fromLocal8Bit(e.what());
    }
    o->ended = true;
  }(outcome);
  ASSERT_TRUE(testutils::waitUntil([&] { return host.held() == 1; }));

  // Generous for a loaded machine: only "it ended" is the point.
  EXPECT_TRUE(testutils::waitUntil([&] { return outcome->ended; }, exitClearBound() + 10s));
  // The bound shows up as an exception from the clear, caught inside the coroutine, with this text
  // in its message.
  EXPECT_TRUE(outcome->error.contains(QStringLiteral("did not end within"))) << outcome->error.toStdString();
  // What the clear left goes on alone once the host answers: a check that
  // finds no core.
  host.release();
  // After release, the abandoned work still runs on and reaches the LAN helper's query.
  EXPECT_TRUE(testutils::waitUntil([&] { return outcome->ended && host.commands().contains(queryCommand()); }));
}

TEST_F(WindowsRoadTest, StopKillsThenClearsWithGlobalPort80BeforeOff) {
  wait(ClashUtils::stopClash());
  const QString sysproxy = home() + QStringLiteral("\\sysproxy64.exe");
  // Port 80 is set before off, and nothing else follows: three commands and three host calls in
  // all.
  EXPECT_EQ(host.commands(), (QStringList{kTaskKill, sysproxy + QStringLiteral(" global 127.0.0.1:80"),
                                          sysproxy + QStringLiteral(" off")}));
  EXPECT_EQ(host.methods().size(), 3);
}

TEST_F(WindowsRoadTest, StopWithOnlyProxyTurnsTheProxyOffAndKeepsTheCore) {
  wait(ClashUtils::stopClash(true));
  EXPECT_EQ(host.methods(), QStringList{"nativeSetProxyOff"});
}

TEST_F(WindowsRoadTest, StopFailsWhenAClearStepFails) {
  host.setCommandAnswer(kTaskKill, Answer::NotImplemented);
  // The kill failure is passed over, but the failed clear step throws, and off is never sent.
  host.setCommandAnswer(home() + QStringLiteral("\\sysproxy64.exe global 127.0.0.1:80"), Answer::NotImplemented);
  EXPECT_THROW(wait(ClashUtils::stopClash()), engine::MissingPluginException);
  EXPECT_EQ(host.commands().size(), 2);  // "off" is not sent

  host.setAnswer(QStringLiteral("nativeSetProxyOff"), Answer::NotImplemented);
  EXPECT_THROW(wait(ClashUtils::stopClash(true)), engine::MissingPluginException);
}

TEST_F(WindowsRoadTest, SetSendsThePortToTheHelperAndIsTrueForAnyReply) {
  EXPECT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  host.setCommandAnswer(setCommand(), Answer::Null);
  // A null reply still counts as set; only a not-implemented reply gives false.
  EXPECT_TRUE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
  EXPECT_EQ(host.commands(), (QStringList{setCommand(), setCommand()}));
  host.setCommandAnswer(setCommand(), Answer::NotImplemented);
  EXPECT_FALSE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
}

TEST_F(WindowsRoadTest, CheckReadsThePortFromTheLanHelper) {
  const struct {
    const char *name;
    QString output;
    Answer answer;
    bool passes;
  } cases[] = {
      {"points at the port", QStringLiteral("127.0.0.1:11086"), Answer::Normal, true},
      {"other port", QStringLiteral("127.0.0.1:8080"), Answer::Normal, false},
      {"no colon", QStringLiteral("代理已关闭"), Answer::Normal, false},
      {"null reply", QString(), Answer::Null, false},
      {"not implemented", QString(), Answer::NotImplemented, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Output and answer are set for the same query text. A null or not-implemented answer gives
    // false whatever the output says.
    host.setOutput(queryCommand(), c.output);
    host.setCommandAnswer(queryCommand(), c.answer);
    EXPECT_EQ(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))), c.passes);
  }
}

TEST_F(WindowsRoadTest, OtherSystemsRunNothing) {
  // On other systems, start and check give false and both stops finish, with no host call and no
  // sandbox invocation.
  Platform::setOverride(TargetPlatform::other);
  EXPECT_FALSE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  EXPECT_FALSE(wait(ClashUtils::isClashRunning()));
  wait(ClashUtils::stopClash());
  wait(ClashUtils::stopClash(true));
  EXPECT_TRUE(host.calls().isEmpty());
  EXPECT_TRUE(sandbox.invocations().isEmpty());
}

}  // namespace
