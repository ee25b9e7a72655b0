// Start, check and stop of the core on the macOS road, with real processes:
// the test assets' core, the stand-in networksetup, the real ps/kill
// pipelines. These tests find and kill cores by name, so they hold the
// "tamsik_core_process" resource lock.
#include "utils/clash_utils.h"
#include "utils/exit_cleanup.h"
#include "utils/platform.h"
#include "utils/process_runner.h"
#include "utils/system_proxy.h"

#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/processes.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testutils::wait;
using testutils::waitUntil;
using namespace std::chrono_literals;

namespace {

const QStringList kListing{QStringLiteral("-listallnetworkservices")};

QList<QStringList> sorted(QList<QStringList> list) {
  std::sort(list.begin(), list.end(),
            [](const QStringList &a, const QStringList &b) { return a.join('\n') < b.join('\n'); });
  return list;
}

// A folder put first on PATH for the life of the object, with small scripts
// that stand in front of real programs.
class FrontOfPath {
 public:
  FrontOfPath() : _path("PATH", _dir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")) {}

  void addScript(const QString &name, const QString &body) const {
    const QString path = _dir.path() + QLatin1Char('/') + name;
    testutils::writeFile(path, (QStringLiteral("#!/bin/sh\n") + body).toUtf8());
    ::chmod(QFile::encodeName(path).constData(), 0755);
  }

 private:
  QTemporaryDir _dir;
  testutils::ScopedEnv _path;
};

// A lock file held exclusively while closed; commands that wait for a shared
// lock on it ("flock -s") go on once it is opened, at the latest when the
// object goes.
class Gate {
 public:
  explicit Gate(QString path) : _path(std::move(path)) {
    _fd = ::open(QFile::encodeName(_path).constData(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (_fd < 0 || ::flock(_fd, LOCK_EX) != 0) throw std::runtime_error("cannot close the gate");
  }
  ~Gate() { open(); }
  Gate(const Gate &) = delete;
  Gate &operator=(const Gate &) = delete;

  const QString &path() const { return _path; }
  void open() {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }

 private:
  QString _path;
  int _fd = -1;
};

// A networksetup in front of the stand-in whose set and clear commands wait
// until the gate opens; the listing and the queries go through at once.
void waitAtGate(const FrontOfPath &front, const Gate &gate) {
  front.addScript(QStringLiteral("networksetup"),
                  QStringLiteral("case \"$1\" in -listallnetworkservices|-get*) ;; *) flock -s %1 true ;; esac\n"
                                 "exec %2 \"$@\"\n")
                      .arg(ProcessRunner::quote(gate.path()),
                           ProcessRunner::quote(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"))));
}

// The command lines of the test's children that the test core saw at its
// start.
QList<QStringList> readSnapshot(const QString &path) {
  QList<QStringList> processes;
  for (const QString &line : QString::fromUtf8(testutils::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    processes << line.split(QChar(0x1f));
  return processes;
}

// Command lines as JSON texts, for readable failures.
std::vector<std::string> asJson(const QList<QStringList> &commandLines) {
  std::vector<std::string> texts;
  for (const QStringList &arguments : commandLines)
    texts.push_back(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact).toStdString());
  return texts;
}

std::string lines(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &text : texts) out += text + '\n';
  return out;
}

// Whether `process` runs `program` with `arguments`: as the shell that
// ProcessRunner starts for it, or as the program itself once that shell has
// handed over (a script as its interpreter, the script and the arguments).
bool runs(const QStringList &process, const QString &program, const QStringList &arguments) {
  if (process == QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("exec ") + ProcessRunner::commandLine(program, arguments)})
    return true;
  const qsizetype head = process.size() - arguments.size();
  return head >= 1 && process.mid(head) == arguments && QFileInfo(process.at(head - 1)).fileName() == program;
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

TEST_F(CoreProcessTest, CheckAndKillHandTheShellTheirPipelinesAsOneText) {
  // A ps in front of the real one notes the command line of the shell that
  // runs it: the pipeline's whole text.
  const QString record = sandbox.workDir() + QStringLiteral("/shells");
  const QString realPs = QStandardPaths::findExecutable(QStringLiteral("ps"));
  ASSERT_FALSE(realPs.isEmpty());
  FrontOfPath front;
  front.addScript(QStringLiteral("ps"),
                  QStringLiteral("{ tr '\\0' '\\n' < /proc/$PPID/cmdline; echo; } >> %1\nexec %2 \"$@\"\n")
                      .arg(ProcessRunner::quote(record), ProcessRunner::quote(realPs)));
  install();

  EXPECT_FALSE(wait(ClashUtils::isClashRunning()));
  wait(ClashUtils::stopClash());
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  EXPECT_TRUE(wait(ClashUtils::isClashRunning()));

  const QStringList check{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("ps aux | grep 'quelloryfw' | grep -v grep")};
  const QStringList kill{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                         QStringLiteral("ps -ef | grep 'quelloryfw' | awk '{print $2}' | xargs kill -9")};
  QList<QStringList> shells;
  for (const QString &block :
       QString::fromUtf8(testutils::readFile(record)).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
    shells << block.split(QLatin1Char('\n'));
  EXPECT_EQ(asJson(shells), asJson({check, kill, kill, check}));
}

TEST_F(CoreProcessTest, CoreIsLaunchedOnlyOnceTheChainOfEveryServiceWasLaunched) {
  // The chains wait at a gate before their first command, so every chain
  // launched before the core is still there when the core starts and looks.
  const QStringList services{QStringLiteral("Wi-Fi"), QStringLiteral("Thunderbolt Bridge")};
  sandbox.setServices(services);
  Gate gate(sandbox.workDir() + QStringLiteral("/gate"));
  FrontOfPath front;
  waitAtGate(front, gate);
  const QString snapshot = sandbox.workDir() + QStringLiteral("/snapshot");
  testutils::ScopedEnv env("TAMSIK_TEST_CORE_SNAPSHOT", snapshot);
  install();

  ASSERT_TRUE(start());
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(snapshot); }));
  EXPECT_EQ(sandbox.invocations(), QList<QStringList>{kListing});  // the gate held
  const QList<QStringList> seen = readSnapshot(snapshot);
  SCOPED_TRACE("processes at the core's start:\n" + lines(asJson(seen)));
  for (const QString &service : services) {
    SCOPED_TRACE(service.toStdString());
    const QStringList chain{QStringLiteral("-c"),
                            system_proxy::chainLine(system_proxy::setCommands(service, "11086", "11080"))};
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [&](const QStringList &process) { return runs(process, QStringLiteral("sh"), chain); }));
  }

  gate.open();
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7 * 2));
  for (const QString &service : services) {
    EXPECT_EQ(testutils::CoreSandbox::naming(sandbox.invocations(), service),
              system_proxy::setCommands(service, "11086", "11080"));
  }
}

TEST_F(CoreProcessTest, CoreIsLaunchedOnlyOnceEveryWifiFallbackCommandWasLaunched) {
  sandbox.setEmptyListing(true);
  Gate gate(sandbox.workDir() + QStringLiteral("/gate"));
  FrontOfPath front;
  waitAtGate(front, gate);
  const QString snapshot = sandbox.workDir() + QStringLiteral("/snapshot");
  testutils::ScopedEnv env("TAMSIK_TEST_CORE_SNAPSHOT", snapshot);
  install();

  ASSERT_TRUE(start());
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(snapshot); }));
  const QList<QStringList> seen = readSnapshot(snapshot);
  SCOPED_TRACE("processes at the core's start:\n" + lines(asJson(seen)));
  const QList<QStringList> commands = system_proxy::setCommands(QStringLiteral("Wi-Fi"), "11086", "11080");
  for (const QStringList &command : commands) {
    SCOPED_TRACE(command.join(QLatin1Char(' ')).toStdString());
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const QStringList &process) {
      return runs(process, QStringLiteral("networksetup"), command);
    }));
  }

  gate.open();
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7));
  EXPECT_EQ(sorted(sandbox.invocations().mid(1)), sorted(commands));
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
  testutils::DevLogCapture log(QStringLiteral("tamsik.core"));
  EXPECT_FALSE(start());
  EXPECT_EQ(log.messages().size(), testutils::devLogEntries(1));
  EXPECT_TRUE(log.logged(QStringLiteral("cannot make the core runnable")));
  EXPECT_TRUE(sandbox.invocations().isEmpty());
}

TEST_F(CoreProcessTest, StartRefusesAHomeThatIsALink) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::link(elsewhere.path(), sandbox.home()));
  testutils::writeFile(elsewhere.path() + QStringLiteral("/quelloryfw"), "#!/bin/sh\ntouch \"$0.ran\"\n");
  testutils::DevLogCapture log;
  EXPECT_FALSE(start());
  EXPECT_TRUE(log.logged(QStringLiteral("symbolic link")));
  EXPECT_TRUE(sandbox.invocations().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(elsewhere.path() + QStringLiteral("/quelloryfw.ran")));
}

TEST_F(CoreProcessTest, FailedListingFailsTheStartBeforeTheCoreAndFailsTheStop) {
  install();
  sandbox.hideNetworkSetup();
  testutils::DevLogCapture log;
  EXPECT_FALSE(start());
  EXPECT_EQ(log.messages().size(), testutils::devLogEntries(1));
  EXPECT_TRUE(log.logged(QStringLiteral("cannot set the system proxy")));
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

TEST_F(CoreProcessTest, TerminationBegunWhileTheLastChainIsLaunchedStartsNoCore) {
  sandbox.setServices({QStringLiteral("Wi-Fi")});
  install();
  const QStringList lastChain{QStringLiteral("-c"),
                              system_proxy::chainLine(system_proxy::setCommands("Wi-Fi", "11086", "11080"))};
  // "appTerminate" arrives while that launch is under way.
  ProcessRunner::setLaunchHookForTesting([&](const QString &program, const QStringList &arguments) {
    if (program == QLatin1String("sh") && arguments == lastChain) Termination::begin();
  });
  const std::shared_ptr<void> cleanup(nullptr, [](void *) {
    ProcessRunner::setLaunchHookForTesting({});
    Termination::resetForTesting();
  });
  EXPECT_FALSE(start());
  EXPECT_EQ(sandbox.runningCores(), 0);
  ASSERT_TRUE(sandbox.waitForInvocations(1 + 7));
  EXPECT_EQ(sandbox.invocations().mid(1), system_proxy::setCommands("Wi-Fi", "11086", "11080"));
}

TEST_F(CoreProcessTest, StartWithAMissingTemporaryDirectoryFailsBeforeAnyCommand) {
  install();
  testutils::ScopedEnv tmp("TMPDIR", sandbox.tmpDir() + QStringLiteral("/gone"));
  testutils::DevLogCapture log(QStringLiteral("tamsik.core"));
  EXPECT_FALSE(start());
  EXPECT_TRUE(log.logged(QStringLiteral("the temporary directory")));
  EXPECT_TRUE(sandbox.invocations().isEmpty());
  EXPECT_EQ(sandbox.runningCores(), 0);
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tamsik")));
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

// A networksetup that misbehaves, in front of the stand-in: what every call
// does in each mode (the stand-in answers while no mode is set).
struct HostileTool {
  const char *name;
  const char *mode;
  // The listing answers: the start launches the core (it does not wait for
  // the chains), and the stop and the exit's clear run their chains.
  bool listingAnswers;
};

const HostileTool kHostileTools[] = {
    {"HangsOnEveryCall", "hangs", false},
    {"DoesItsWorkThenHangs", "worksThenHangs", false},
    {"ListsThenEverySettingHangs", "settingsHang", true},
    {"ExitsWithStatus1", "exits1", false},
    {"ListsInvalidUtf8", "invalidUtf8", false},
    {"ListsAMillionLines", "millionLines", false},
    {"ListsOneLineOf10To8Bytes", "hugeLine", false},
    {"ListsMoreServicesThanItMay", "manyServices", false},
};

// What the tool's calls leave running, if anything outlives them.
const QList<QStringList> kHostileProcesses{
    {QStringLiteral("sleep"), QStringLiteral("987611")},
    {QStringLiteral("yes"), QStringLiteral("tamsik-service")},
    {QStringLiteral("head"), QStringLiteral("-n"), QStringLiteral("1000000")},
    {QStringLiteral("head"), QStringLiteral("-c"), QStringLiteral("100000000")},
};

enum class Road { start, stop, exitClear };

class HostileToolTest : public CoreProcessTest, public ::testing::WithParamInterface<HostileTool> {
 protected:
  static constexpr std::chrono::milliseconds kDeadline{600};
  // Generous for a loaded machine: only "it ended" is the point.
  static constexpr std::chrono::milliseconds kSlack{10000};

  void SetUp() override {
    CoreProcessTest::SetUp();
    ProcessRunner::setCallDeadline(kDeadline);
    sandbox.setServices(kServices);
    front.addScript(
        QStringLiteral("networksetup"),
        QStringLiteral(
            "real=%1\n"
            "case \"$(cat %2 2>/dev/null)\" in\n"
            "  hangs) sleep 987611; exit 0 ;;\n"
            "  worksThenHangs) \"$real\" \"$@\"; sleep 987611; exit 0 ;;\n"
            "  settingsHang) case \"$1\" in -list*|-get*) ;; *) \"$real\" \"$@\"; sleep 987611; exit 0 ;; esac ;;\n"
            "  exits1) exit 1 ;;\n"
            "  invalidUtf8) case \"$1\" in -list*) printf 'header\\n\\377\\376\\n'; exit 0 ;; esac ;;\n"
            "  millionLines) case \"$1\" in -list*) echo header; yes tamsik-service | head -n 1000000; "
            "exit 0 ;; esac ;;\n"
            "  hugeLine) case \"$1\" in -list*) head -c 100000000 /dev/zero | tr '\\0' y; exit 0 ;; esac ;;\n"
            "  manyServices) case \"$1\" in -list*) echo header; seq -f 'Service %g' %3; exit 0 ;; esac ;;\n"
            "esac\n"
            "exec \"$real\" \"$@\"\n")
            .arg(ProcessRunner::quote(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup")),
                 ProcessRunner::quote(modeFile()))
            .arg(system_proxy::kMaxServices + 1));
  }
  void TearDown() override {
    ProcessRunner::setCallDeadline(ProcessRunner::kDefaultCallDeadline);
    Termination::resetForTesting();
    CoreProcessTest::TearDown();
  }

  QString modeFile() const { return sandbox.workDir() + QStringLiteral("/mode"); }
  void setMode(const char *mode) const { testutils::writeFile(modeFile(), mode); }

  // Connected with a tool that behaves: the core runs and every service's
  // three proxies are on, their chains over. Where the tool will not let a
  // clear run, a running core is all that matters.
  void connect(bool withTheProxy) {
    setMode("");
    if (withTheProxy) {
      ASSERT_TRUE(start());
      ASSERT_TRUE(waitUntil([] { return ProcessRunner::runningCommands() == 0; }));
      for (const QString &service : kServices) ASSERT_EQ(proxiesOn(service), 3) << service.toStdString();
    } else {
      ASSERT_EQ(::chmod(QFile::encodeName(sandbox.core()).constData(), 0700), 0);
      wait(ProcessRunner::launchLongLived(sandbox.core(), coreCommandLine().mid(1)));
    }
    ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
  }

  // How many of the service's web, secure web and SOCKS proxies are on, as
  // the stand-in keeps them.
  int proxiesOn(const QString &service) const {
    int on = 0;
    for (const char *kind : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy"}) {
      const testutils::ProcessResult r = testutils::runProcess(
          testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"), {QLatin1String(kind), service});
      if (r.out.contains("Enabled: Yes")) ++on;
    }
    return on;
  }

  bool nothingLeft() const {
    if (ProcessRunner::runningCommands() != 0) return false;
    for (const QStringList &process : kHostileProcesses)
      if (!testutils::processesRunning(process).isEmpty()) return false;
    return true;
  }

  const QStringList kServices{QStringLiteral("Wi-Fi"), QStringLiteral("USB 10/100 LAN")};
  FrontOfPath front;
};

TEST_P(HostileToolTest, StartStopAndTheExitsClearEachEndWithinTheirBoundAndLeaveNothingRunning) {
  const HostileTool tool = GetParam();
  install();
  const struct {
    const char *name;
    Road road;
    std::chrono::milliseconds bound;
  } roads[] = {
      // The kill and the mode change behave; the listing takes up to its
      // deadline.
      {"start", Road::start, 3 * kDeadline},
      {"stop", Road::stop, 3 * kDeadline},
      {"the exit's clear", Road::exitClear, exitClearBound()},
  };
  for (const auto &r : roads) {
    SCOPED_TRACE(r.name);
    connect(tool.listingAnswers && r.road != Road::start);
    if (HasFatalFailure()) return;
    setMode(tool.mode);
    const qint64 before = testutils::residentKiB();
    testutils::writeFile(QStringLiteral("/proc/self/clear_refs"), "5");  // the peak starts again from here
    QElapsedTimer clock;
    clock.start();
    bool completed = true;
    switch (r.road) {
      case Road::start:
        completed = start();
        break;
      case Road::stop:
        try {
          wait(ClashUtils::stopClash());
        } catch (...) {
          completed = false;
        }
        break;
      case Road::exitClear:
        try {
          wait(clearSystemProxyBeforeExit(QStringLiteral("11086")));
        } catch (...) {
          completed = false;
        }
        break;
    }
    EXPECT_LT(clock.elapsed(), (r.bound + kSlack).count());
    // Only a tool that lists its services lets the road go on.
    EXPECT_EQ(completed, tool.listingAnswers);
    // The exit's clear itself waits for what it launched, and ends the rest.
    if (r.road == Road::exitClear) {
      EXPECT_EQ(ProcessRunner::runningCommands(), 0);
      if (tool.listingAnswers) {
        for (const QString &service : kServices) EXPECT_EQ(proxiesOn(service), 0) << service.toStdString();
      }
    }
    // Read up to the output bound at most, never the flood.
    EXPECT_LT(testutils::statusKiB("VmHWM") - before, 48 * 1024);

    // Every command ends by its deadline, and with it whatever it started.
    EXPECT_TRUE(waitUntil([&] { return nothingLeft(); }, exitClearBound() + kSlack));
    setMode("");
    // A kill is only sent, and a launched core or state-off step comes in its
    // own time: each is waited for, within the bound a busy machine needs.
    if (r.road == Road::start) {
      // The old core was killed first; a new one only where the start went on.
      const qsizetype cores = tool.listingAnswers ? 1 : 0;
      EXPECT_TRUE(waitUntil([&] { return sandbox.runningCores() == cores; }, exitClearBound() + kSlack))
          << sandbox.runningCores() << " cores";
    } else {
      EXPECT_TRUE(waitUntil([&] { return sandbox.runningCores() == 0; }, exitClearBound() + kSlack))
          << sandbox.runningCores() << " cores";
      // The clear went on past each setting that hung, down to its state-off
      // steps.
      if (tool.listingAnswers) {
        for (const QString &service : kServices)
          EXPECT_TRUE(waitUntil([&] { return proxiesOn(service) == 0; }, exitClearBound() + kSlack))
              << service.toStdString();
      }
    }
    Termination::resetForTesting();
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, HostileToolTest, ::testing::ValuesIn(kHostileTools),
                         [](const ::testing::TestParamInfo<HostileTool> &info) { return info.param.name; });

}  // namespace
