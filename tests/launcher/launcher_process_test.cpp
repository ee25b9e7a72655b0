// tamsikdesktop as a real process under the offscreen platform, running the
// test app library (test_app/) in App's place; the test reads what the app
// sees and what the launcher prints on standard output.

#include "launcher_process.h"

#include <launcher/single_instance.h>

#include <testutils/testutils.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using testutils::LauncherHome;
using testutils::LauncherProcess;

namespace {

const QString kTestApp = QStringLiteral(TAMSIK_TEST_APP_LIBRARY);
const QString kShown = QStringLiteral("app: shown size=420x840 resizable=false visible=true title=Tamsik");

std::string all(const LauncherProcess &launcher) {
  return (launcher.lines().join(QLatin1Char('\n')) + QStringLiteral("\n-- stderr --\n") + launcher.standardError())
      .toStdString();
}

TEST(LauncherProcess, StartsHiddenUntilTheAppShowsItFixedAt420x840) {
  LauncherHome home;
  LauncherProcess launcher(home.environment(kTestApp));
  ASSERT_TRUE(launcher.waitForLine(QStringLiteral("app: visible at entry=false"))) << all(launcher);
  ASSERT_TRUE(launcher.waitForLine(kShown)) << all(launcher);
  EXPECT_LT(*launcher.waitForLine(QStringLiteral("app: entry")),
            *launcher.waitForLine(QStringLiteral("app: window ready")));

  // The analytics service started once, with its two services in order and
  // no secret in the clear.
  const QByteArray recorded = testutils::readFile(home.dataDir() + QStringLiteral("/analytics.jsonl"));
  const QList<QByteArray> lines = recorded.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 1) << recorded.toStdString();
  const QJsonObject start = QJsonDocument::fromJson(lines.first()).object();
  EXPECT_EQ(start.value("services").toVariant().toStringList(), (QStringList{"Analytics", "Crashes"}));
  EXPECT_FALSE(recorded.contains("5f0c2b7e")) << "the build's secret in the clear";
  EXPECT_TRUE(launcher.isRunning());
}

TEST(LauncherProcess, LogNativePrintsItsTextAndAnswersTrue) {
  LauncherHome home;
  LauncherProcess launcher(home.environment(kTestApp, QStringLiteral("log")));
  ASSERT_TRUE(launcher.waitForLine(QStringLiteral("app: steps done"))) << all(launcher);
  const std::optional<int> text = launcher.waitForLine(QStringLiteral("abc"));
  ASSERT_TRUE(text);
  EXPECT_EQ(launcher.lines().value(*text + 1), QStringLiteral("app: logNative(abc)=true"));
  // Without an argument: nothing printed, true answered.
  const int before = *launcher.waitForLine(QStringLiteral("app: before-empty"));
  EXPECT_EQ(launcher.lines().value(before + 1), QStringLiteral("app: after-empty=true")) << all(launcher);
}

TEST(LauncherProcess, EveryOtherMethodIsNotImplemented) {
  LauncherHome home;
  LauncherProcess launcher(home.environment(kTestApp, QStringLiteral("unknown")));
  ASSERT_TRUE(launcher.waitForLine(QStringLiteral("app: steps done"))) << all(launcher);
  for (const char *method : {"getLocalIp", "isWifi", "nope"})
    EXPECT_EQ(launcher.count(QStringLiteral("app: %1 not-implemented").arg(QLatin1String(method))), 1) << method << "\n"
                                                                                                       << all(launcher);
}

TEST(LauncherProcess, ClosingKeepsTheProcessAndASecondStartReopensTheWindow) {
  LauncherHome home;
  LauncherProcess first(home.environment(kTestApp, QStringLiteral("close")));
  ASSERT_TRUE(first.waitForLine(QStringLiteral("app: closed"))) << all(first);
  ASSERT_TRUE(first.waitForLine(QStringLiteral("app: visible=false"))) << all(first);
  EXPECT_TRUE(first.isRunning());

  // The second start hands over and ends with 0; the first shows its window.
  LauncherProcess second(home.environment(kTestApp));
  ASSERT_TRUE(second.waitForExit()) << all(second);
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0) << all(second);
  EXPECT_EQ(second.count(QStringLiteral("app: entry")), 0) << "the second start runs no app";
  ASSERT_TRUE(first.waitForLine(QStringLiteral("app: visible=true"))) << all(first);
  EXPECT_TRUE(first.isRunning());

  // A reopen request while the window is visible changes nothing.
  LauncherProcess third(home.environment(kTestApp));
  ASSERT_TRUE(third.waitForExit());
  EXPECT_EQ(third.process().exitCode(), 0);
  testutils::processEventsFor(std::chrono::milliseconds(100));
  EXPECT_EQ(first.count(QStringLiteral("app: visible=true")), 1);
  EXPECT_EQ(first.count(QStringLiteral("app: visible=false")), 1);

  // A launcher of another data folder is another launcher.
  LauncherHome elsewhere;
  LauncherProcess other(elsewhere.environment(kTestApp));
  ASSERT_TRUE(other.waitForLine(kShown)) << all(other);
}

// One instance per data folder, whatever the environment says about runtime
// folders: each second start hands over to the first, whose window comes
// back.
struct SecondStart {
  const char *name;
  // Changes the environments of both starts (the first's, the second's).
  std::function<void(QProcessEnvironment &first, QProcessEnvironment &second)> change;
};

void PrintTo(const SecondStart &start, std::ostream *out) { *out << start.name; }

class OneInstancePerDataFolder : public ::testing::TestWithParam<SecondStart> {};

TEST_P(OneInstancePerDataFolder, TheSecondStartHandsOverAndTheFirstShowsItsWindow) {
  LauncherHome home;
  QProcessEnvironment firstEnv = home.environment(kTestApp, QStringLiteral("close"));
  QProcessEnvironment secondEnv = home.environment(kTestApp);
  GetParam().change(firstEnv, secondEnv);
  LauncherProcess first(firstEnv);
  ASSERT_TRUE(first.waitForLine(QStringLiteral("app: visible=false"))) << all(first);

  LauncherProcess second(secondEnv);
  ASSERT_TRUE(second.waitForExit()) << all(second);
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0) << all(second);
  EXPECT_EQ(second.count(QStringLiteral("app: entry")), 0) << "a second instance";
  ASSERT_TRUE(first.waitForLine(QStringLiteral("app: visible=true"))) << all(first);
  EXPECT_TRUE(first.isRunning());
  // The killed launcher leaves its socket; one outside the test's folders
  // goes with the test.
  first.process().kill();
  ASSERT_TRUE(first.waitForExit());
  const QString socket =
      launcher::SingleInstance::placesFor(firstEnv.value(QStringLiteral("TAMSIK_DATA_DIR"))).socketPath;
  if (!socket.startsWith(home.dataDir())) QFile::remove(socket);
}

QString otherRuntimeFolder() {
  static QTemporaryDir dir;
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return dir.path();
}

INSTANTIATE_TEST_SUITE_P(Environments, OneInstancePerDataFolder,
                         ::testing::Values(SecondStart{"AnotherRuntimeFolder",
                                                       [](QProcessEnvironment &, QProcessEnvironment &second) {
                                                         second.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                                                                       otherRuntimeFolder());
                                                       }},
                                           SecondStart{"NoRuntimeFolder",
                                                       [](QProcessEnvironment &, QProcessEnvironment &second) {
                                                         second.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                                                       }},
                                           // Too long a path for a socket address inside it.
                                           SecondStart{"ALongDataFolder",
                                                       [](QProcessEnvironment &first, QProcessEnvironment &second) {
                                                         const QString data =
                                                             first.value(QStringLiteral("TAMSIK_DATA_DIR")) +
                                                             QLatin1Char('/') + QString(120, QLatin1Char('d'));
                                                         first.insert(QStringLiteral("TAMSIK_DATA_DIR"), data);
                                                         second.insert(QStringLiteral("TAMSIK_DATA_DIR"), data);
                                                       }}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each road to the end: "appTerminate" goes out once, the app's handler can
// do async work, and the process lives on at least 2.0 s.
struct Road {
  const char *name;
  int signal;  // 0: the app asks for the quit itself
  bool signalTwice;
};

void PrintTo(const Road &road, std::ostream *out) { *out << road.name; }

class Termination : public ::testing::TestWithParam<Road> {};

TEST_P(Termination, SendsAppTerminateOnceAndWaitsWithTheEventLoopRunning) {
  const Road road = GetParam();
  LauncherHome home;
  LauncherProcess launcher(home.environment(kTestApp, road.signal ? QString() : QStringLiteral("quit")));
  const std::optional<int> ready =
      launcher.waitForLine(road.signal ? QStringLiteral("app: steps done") : QStringLiteral("app: quit requested at "),
                           /*prefix=*/true);
  ASSERT_TRUE(ready) << all(launcher);
  const qint64 signalled = launcher.now();
  if (road.signal) {
    launcher.sendSignal(road.signal);
    if (road.signalTwice) {
      ASSERT_TRUE(launcher.waitForLine(QStringLiteral("app: appTerminate")));
      launcher.sendSignal(road.signal);
    }
  }
  const std::optional<int> received = launcher.waitForLine(QStringLiteral("app: appTerminate"));
  ASSERT_TRUE(received) << all(launcher);
  ASSERT_TRUE(launcher.waitForExit(std::chrono::seconds(30))) << all(launcher);
  // A moment no later than the start of termination: the signal's sending,
  // or the app's clock reading just before it asked to quit. A line's arrival
  // is no such moment: it may be read late, when the machine is busy.
  qint64 began = signalled;
  if (!road.signal) {
    bool read = false;
    began = launcher.fromMonotonic(launcher.lines().at(*ready).section(QLatin1Char(' '), -1).toLongLong(&read));
    ASSERT_TRUE(read) << all(launcher);
  }
  EXPECT_GE(launcher.exitedAt() - began, 2000) << all(launcher);
  EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit) << all(launcher);
  EXPECT_EQ(launcher.process().exitCode(), 0);
  EXPECT_EQ(launcher.count(QStringLiteral("app: appTerminate")), 1) << all(launcher);
  EXPECT_EQ(launcher.count(QStringLiteral("app: child said child")), 1) << all(launcher);
  EXPECT_EQ(launcher.count(QStringLiteral("app: timer fired")), 1) << all(launcher);
}

INSTANTIATE_TEST_SUITE_P(Roads, Termination,
                         ::testing::Values(Road{"Sigterm", SIGTERM, false}, Road{"Sigint", SIGINT, false},
                                           Road{"SigtermTwice", SIGTERM, true}, Road{"QuitRequest", 0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// The app's own exits (its tray's Exit, a refused consent, update, reset)
// have done their clean-up already: the process ends at once with the app's
// code, without "appTerminate" and without the wait.
TEST(LauncherProcess, AnExitOfTheAppsOwnEndsAtOnceWithItsCodeWithoutAppTerminate) {
  for (const int code : {0, 3}) {
    SCOPED_TRACE(code);
    LauncherHome home;
    LauncherProcess launcher(home.environment(kTestApp, QStringLiteral("exit:%1").arg(code)));
    const std::optional<int> asked = launcher.waitForLine(QStringLiteral("app: exit requested at "), /*prefix=*/true);
    ASSERT_TRUE(asked) << all(launcher);
    ASSERT_TRUE(launcher.waitForExit(std::chrono::seconds(30))) << all(launcher);
    bool read = false;
    const qint64 askedAt =
        launcher.fromMonotonic(launcher.lines().at(*asked).section(QLatin1Char(' '), -1).toLongLong(&read));
    ASSERT_TRUE(read) << all(launcher);
    EXPECT_LT(launcher.exitedAt() - askedAt, 2000) << "the termination wait came";
    EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit) << all(launcher);
    EXPECT_EQ(launcher.process().exitCode(), code) << all(launcher);
    EXPECT_EQ(launcher.count(QStringLiteral("app: appTerminate")), 0) << all(launcher);
  }
}

TEST(LauncherProcess, WithoutTheAppLibraryItSaysSoAndKeepsRunning) {
  LauncherHome home;
  LauncherProcess launcher(home.environment(QStringLiteral("/nonexistent/libApp.so")));
  ASSERT_TRUE(testutils::waitUntil([&] { return launcher.standardError().contains(QLatin1String("libApp.so")); }))
      << all(launcher);
  EXPECT_TRUE(launcher.standardError().contains(QLatin1String("does not exist"))) << all(launcher);
  EXPECT_TRUE(launcher.isRunning());
  const qint64 signalled = launcher.now();
  launcher.sendSignal(SIGTERM);
  ASSERT_TRUE(launcher.waitForExit(std::chrono::seconds(30)));
  EXPECT_GE(launcher.exitedAt() - signalled, 2000) << "the wait comes without an app too";
  EXPECT_EQ(launcher.process().exitCode(), 0);
  EXPECT_TRUE(launcher.lines().isEmpty()) << all(launcher);
}

}  // namespace
