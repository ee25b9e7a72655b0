/*
 * Tests ProcessRunner, which runs a program with its arguments as they stand: run yields its
 * standard output as text, and launch returns once the program has started. It also builds shell
 * command lines with quote and commandLine. Each command has a deadline, set for all by
 * setCallDeadline or given to launch, past which the command and what it started are killed; run
 * also fails past an output bound, on a nonzero status, on a signal or on text that is not UTF-8.
 * runningCommands counts live commands, endCommands and closeDown kill them, and closeDown refuses
 * new ones until reopenForTesting.
 */
#include "utils/process_runner.h"
#include "utils/system_proxy.h"

#include <testutils/processes.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using testutils::wait;
using testutils::waitUntil;
using namespace std::chrono_literals;

namespace {

// Arguments that a shell would split, expand or run if they were not quoted.
// $MARK stands for a file that must never be created.
const QStringList kTrickyArguments{
    QStringLiteral("plain"),
    QStringLiteral("two words"),
    QStringLiteral("  leading and trailing  "),
    QString(),
    QStringLiteral("it's"),
    QStringLiteral("'"),
    QStringLiteral("''"),
    QStringLiteral("\"double\""),
    QStringLiteral("$(touch $MARK)"),
    QStringLiteral("`touch $MARK`"),
    QStringLiteral("a; touch $MARK"),
    QStringLiteral("a && touch $MARK || true"),
    QStringLiteral("a | tee $MARK"),
    QStringLiteral("> $MARK"),
    QStringLiteral("$HOME ${PATH} $1 $@"),
    QStringLiteral("*"),
    QStringLiteral("~"),
    QStringLiteral("back\\slash\\"),
    QStringLiteral("line\nbreak"),
    QStringLiteral("tab\there"),
    QStringLiteral("-n"),
    QStringLiteral("--"),
    QStringLiteral("中文 ünïcödé"),
};

// Each test gets its own temporary folder, removed with the fixture, so marks and scripts never
// meet another test's.
class ProcessRunnerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString mark() const { return dir.path() + QStringLiteral("/mark"); }
  QStringList arguments() const {
    QStringList out;
    // Copied first, since QString::replace changes the string it is called on and the list is
    // const.
    for (const QString &argument : kTrickyArguments) out << QString(argument).replace(QStringLiteral("$MARK"), mark());
    return out;
  }
};

TEST_F(ProcessRunnerTest, EveryArgumentReachesTheProgramUnchangedAndNothingElseRuns) {
  // printf prints each argument followed by a NUL byte, so the output splits
  // back into exactly the argument vector the program received.
  QStringList printfArguments{QStringLiteral("%s\\0")};
  // The format comes first, so arguments such as -n and -- are data for it, not options.
  printfArguments << arguments();
  const QString output = wait(ProcessRunner::run(QStringLiteral("printf"), printfArguments));
  QStringList received = output.split(QChar(0));
  // The output ends with a NUL, so the split leaves an empty last piece; an empty argument shows
  // up as an empty piece in its own place.
  ASSERT_EQ(received.takeLast(), QString());
  EXPECT_EQ(received, arguments());
  // None of the $(...), backquote, ;, && or > arguments ran.
  EXPECT_FALSE(QFileInfo::exists(mark()));
}

TEST_F(ProcessRunnerTest, ProgramPathWithShellCharactersIsRunAsItStands) {
  // Quotes, spaces, $( ) and backquotes in both the folder name and the file name.
  const QString folder = dir.path() + QStringLiteral("/it's a $(folder); `x`");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/say \"hi\"");
  testutils::writeFile(program, "#!/bin/sh\necho \"hi $#\"\n");
  // Owner-only read, write and execute, enough for the runner to start the script.
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  // $# is 1: the argument a b stays one word, and the path is neither split nor expanded.
  EXPECT_EQ(wait(ProcessRunner::run(program, {QStringLiteral("a b")})), QStringLiteral("hi 1\n"));
}

TEST_F(ProcessRunnerTest, RunYieldsStandardOutputOnlyAndInheritsEnvironmentAndFolder) {
  // Set in this process for the test's length; the child must inherit it.
  testutils::ScopedEnv env("TAMSIK_RUNNER_PROBE", QStringLiteral("inherited"));
  const QString output = wait(ProcessRunner::run(
      QStringLiteral("sh"),
      {QStringLiteral("-c"), QStringLiteral("echo \"$TAMSIK_RUNNER_PROBE\"; echo noise >&2; pwd -P")}));
  // Only standard output counts, so the noise on standard error is left out; pwd -P resolves
  // links, hence the canonical path.
  EXPECT_EQ(output, QStringLiteral("inherited\n") + QDir::current().canonicalPath() + QStringLiteral("\n"));
}

TEST_F(ProcessRunnerTest, RunFailsUnlessTheCommandEndsWithStatusZeroAndPrintsUtf8) {
  // The failing commands: status 1 even after printing, status 127, a shell killing itself with
  // SIGKILL, a program that cannot be found, and the octal escapes 377 and 376, bytes that never
  // occur in UTF-8.
  const struct {
    const char *name;
    QString program;
    QStringList arguments;
  } cases[] = {
      {"exit status 1", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo partial; exit 1")}},
      {"exit status 127", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 127")}},
      {"killed by a signal", QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}},
      {"program not found", QStringLiteral("tamsik-no-such-program"), {}},
      {"malformed UTF-8", QStringLiteral("printf"), {QStringLiteral("ok \\377\\376")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(wait(ProcessRunner::run(c.program, c.arguments)), ProcessError);
  }
  // An empty format prints nothing and ends with status 0: empty output is a success, not a
  // failure.
  EXPECT_EQ(wait(ProcessRunner::run(QStringLiteral("printf"), {QString()})), QString());
}

TEST_F(ProcessRunnerTest, RunKeepsTheEventLoopGoing) {
  // The child waits for a file that only a timer of this event loop creates.
  const QString go = dir.path() + QStringLiteral("/go");
  // Fires only once the event loop runs, which is while run awaits the child; a runner that
  // blocked the loop would leave the child waiting.
  QTimer::singleShot(0, [&] { testutils::writeFile(go, {}); });
  // $0 is the first argument after the script, here the go file.
  const QString script = QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.02; done; echo done");
  EXPECT_EQ(wait(ProcessRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), script, go})),
            QStringLiteral("done\n"));
}

TEST_F(ProcessRunnerTest, LaunchReturnsOnceStartedAndLeavesTheProgramRunning) {
  const QString go = dir.path() + QStringLiteral("/go");
  const QString done = dir.path() + QStringLiteral("/done");
  const QString script =
      QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.02; done; echo out; echo err >&2; touch \"$1\"");
  // Returns once the shell has started; its output and error lines are never read.
  wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), script, go, done}));
  // The launch is over while the program still waits for its go.
  EXPECT_FALSE(QFileInfo::exists(done));
  // Only now may the program finish; done shows that it was still alive after launch returned.
  testutils::writeFile(go, {});
  EXPECT_TRUE(testutils::waitUntil([&] { return QFileInfo::exists(done); }));
}

TEST_F(ProcessRunnerTest, LaunchDoesNotLookAtTheEndOfTheProgram) {
  // A nonzero status is not reported to a launch.
  EXPECT_NO_THROW(wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")})));
  // The shell starts even when the program is missing; only running to the
  // end can tell.
  EXPECT_NO_THROW(wait(ProcessRunner::launch(QStringLiteral("tamsik-no-such-program"))));
}

// A command line that only these tests run: `sleep` for an odd while.
QStringList sleeper(int marker) { return {QStringLiteral("sleep"), QString::number(marker)}; }

// True when no process with this exact command line is running; the odd sleep lengths keep other
// sleeps from matching.
bool gone(const QStringList &commandLine) { return testutils::processesRunning(commandLine).isEmpty(); }

// The peak resident set starts again from the current one.
void resetPeakMemory() { testutils::writeFile(QStringLiteral("/proc/self/clear_refs"), "5"); }

// The short commands' deadline, shortened for one test.
class ShortDeadline : public ProcessRunnerTest {
 protected:
  // Short enough to cut off a sleeping command, long enough for quick commands to finish.
  static constexpr std::chrono::milliseconds kDeadline{300};
  // Generous for a loaded machine: only "it ended" is the point.
  static constexpr std::chrono::milliseconds kSlack{10000};
  // Every command in the test gets this deadline unless given its own.
  void SetUp() override { ProcessRunner::setCallDeadline(kDeadline); }
  void TearDown() override {
    // Restores the default and waits until no command is counted, so the next test starts from
    // zero.
    ProcessRunner::setCallDeadline(ProcessRunner::kDefaultCallDeadline);
    EXPECT_TRUE(waitUntil([] { return ProcessRunner::runningCommands() == 0; }));
  }
};

TEST_F(ShortDeadline, RunKillsACommandAndWhatItStartedAtTheDeadline) {
  // The trailing : gives the shell one more command after sleep, so the sleep runs as the shell's
  // child and killing the shell alone would leave it running.
  const QStringList grandchild = sleeper(987601);
  QElapsedTimer clock;
  clock.start();
  try {
    wait(
        ProcessRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), grandchild.join(' ') + QStringLiteral("; :")}));
    ADD_FAILURE() << "a command past its deadline counts as failed";
  } catch (const ProcessError &e) {
    // The message names the deadline in milliseconds: 300, from kDeadline.
    EXPECT_TRUE(QString::fromLocal8Bit(e.what()).contains(QStringLiteral("did not end within 300 ms"))) << e.what();
  }
  // Ended by the deadline, not by the sleep's own length.
  EXPECT_LT(clock.elapsed(), (kDeadline + kSlack).count());
  // The grandchild is killed along with its shell.
  EXPECT_TRUE(waitUntil([&] { return gone(grandchild); }));
}

TEST_F(ShortDeadline, RunReadsUpToItsBoundAndFailsAndKillsPastIt) {
  // The output's bound ends these, not the deadline: a whole bound's worth
  // takes longer than the fixture's deadline on a busy machine.
  ProcessRunner::setCallDeadline(60s);
  // The cases sit at and just past this bound, with two far beyond it.
  const qsizetype bound = ProcessRunner::kMaxOutputBytes;
  // An endless stream of lines, found again by its command line once it is killed.
  const QStringList flood{QStringLiteral("yes"), QStringLiteral("tamsik-flood")};
  const struct {
    const char *name;
    QString script;
    bool read;
  } cases[] = {
      {"exactly the bound", QStringLiteral("head -c %1 /dev/zero | tr '\\0' a").arg(bound), true},
      {"one byte more", QStringLiteral("head -c %1 /dev/zero | tr '\\0' a").arg(bound + 1), false},
      {"a flood that never ends", flood.join(' '), false},
      {"one line of 10^8 bytes", QStringLiteral("head -c 100000000 /dev/zero | tr '\\0' y"), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Read before the reset: the peak afterwards may exceed this by less than 32 MiB (32 × 1024
    // KiB), so the 10^8-byte line is never held whole.
    const qint64 before = testutils::residentKiB();
    resetPeakMemory();
    const QStringList arguments{QStringLiteral("-c"), c.script};
    if (c.read) {
      // Exactly bound bytes of 'a' come back as bound characters.
      EXPECT_EQ(wait(ProcessRunner::run(QStringLiteral("sh"), arguments)), QString(bound, QLatin1Char('a')));
    } else {
      try {
        wait(ProcessRunner::run(QStringLiteral("sh"), arguments));
        ADD_FAILURE() << "more than the bound counts as failed";
      } catch (const ProcessError &e) {
        // Past the bound the run throws with "printed more than", whether or not the output would
        // have ended.
        EXPECT_TRUE(QString::fromLocal8Bit(e.what()).contains(QStringLiteral("printed more than"))) << e.what();
      }
    }
    // The output is held once as bytes and once as text at most.
    EXPECT_LT(testutils::statusKiB("VmHWM") - before, 32 * 1024);
  }
  // The flood's yes does not outlive its failed run.
  EXPECT_TRUE(waitUntil([&] { return gone(flood); }));
}

TEST_F(ShortDeadline, LaunchKillsTheCommandWithItsGroupAtItsDeadline) {
  const QStringList grandchild = sleeper(987602);
  // A launch given its own deadline of 500 ms.
  wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), grandchild.join(' ') + QStringLiteral("; :")},
                             500ms));
  // Still counted after launch returns: the count covers the running program, not the call.
  EXPECT_EQ(ProcessRunner::runningCommands(), 1);
  ASSERT_TRUE(waitUntil([&] { return !gone(grandchild); }));
  // Within the deadline plus slack, the sleep is gone and the count is back to 0.
  EXPECT_TRUE(waitUntil([&] { return gone(grandchild) && ProcessRunner::runningCommands() == 0; }, 500ms + kSlack));
}

TEST_F(ShortDeadline, EndCommandsKillsEveryShortCommandAndTheWaitForThemEnds) {
  // Five minutes, so only endCommands can end the two commands.
  ProcessRunner::setCallDeadline(5min);
  const QStringList launched = sleeper(987603);
  const QStringList read = sleeper(987604);
  wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), launched.join(' ') + QStringLiteral("; :")}));
  bool readEnded = false;
  // Started and not awaited; readEnded records when run returns or throws. commandLine is taken by
  // value because takeFirst changes it.
  [](bool *ended, QStringList commandLine) -> QCoro::Task<> {
    try {
      co_await ProcessRunner::run(commandLine.takeFirst(), commandLine);
    } catch (const ProcessError &) {
    }
    *ended = true;
  }(&readEnded, read);
  // One launched command and one being read.
  ASSERT_TRUE(waitUntil([] { return ProcessRunner::runningCommands() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return !gone(launched) && !gone(read); }));

  ProcessRunner::endCommands();
  // Waits at most 30 s for both to leave the count.
  wait(ProcessRunner::commandsEnded(), 30s);
  EXPECT_EQ(ProcessRunner::runningCommands(), 0);
  // The read's run returns or throws once its command is killed.
  EXPECT_TRUE(waitUntil([&] { return readEnded; }));
  EXPECT_TRUE(waitUntil([&] { return gone(launched) && gone(read); }));
  wait(ProcessRunner::commandsEnded());  // nothing runs: at once
}

// A clear given up at its bound would go on alone and start the next command
// of its chain: once closed down, nothing new starts.
TEST_F(ShortDeadline, OnceClosedDownNoCommandStartsUntilReopened) {
  ProcessRunner::setCallDeadline(5min);
  const QStringList launched = sleeper(987606);
  wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), launched.join(' ') + QStringLiteral("; :")}));
  ASSERT_TRUE(waitUntil([&] { return !gone(launched); }));
  // Kills what is running and refuses new commands.
  ProcessRunner::closeDown();
  EXPECT_TRUE(waitUntil([&] { return gone(launched) && ProcessRunner::runningCommands() == 0; }));

  const QString marker = dir.path() + QStringLiteral("/ran");
  // quote keeps the marker path one word for sh.
  const QStringList touch{QStringLiteral("-c"), QStringLiteral("touch ") + ProcessRunner::quote(marker)};
  // Both calls are refused while closed, and the missing marker shows that sh never ran.
  EXPECT_THROW(wait(ProcessRunner::run(QStringLiteral("sh"), touch)), ProcessError);
  EXPECT_THROW(wait(ProcessRunner::launch(QStringLiteral("sh"), touch)), ProcessError);
  EXPECT_FALSE(QFile::exists(marker));

  // Lifts the close-down, and the same run now executes.
  ProcessRunner::reopenForTesting();
  wait(ProcessRunner::run(QStringLiteral("sh"), touch));
  EXPECT_TRUE(QFile::exists(marker));
}

// A stand-in networksetup that notes its first argument and, by it, hangs
// (-hang), fails (-fail) or succeeds.
class ChainLine : public ShortDeadline {
 protected:
  // The fixture's PATH member, built before SetUp, already puts this folder first, so a chain's
  // networksetup resolves to the script written here.
  void SetUp() override {
    ShortDeadline::SetUp();
    // -hang execs sleep, so the sleep itself is the process the deadline must kill; -fail exits
    // with 3.
    testutils::writeFile(dir.path() + QStringLiteral("/networksetup"),
                         QStringLiteral("#!/bin/sh\necho \"$1\" >> %1\n"
                                        "case \"$1\" in -hang) exec sleep 987605 ;; -fail) exit 3 ;; esac\n")
                             .arg(ProcessRunner::quote(log()))
                             .toUtf8());
    ::chmod(QFile::encodeName(dir.path() + QStringLiteral("/networksetup")).constData(), 0755);
  }
  QString log() const { return dir.path() + QStringLiteral("/log"); }
  testutils::ScopedEnv path{"PATH", dir.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")};
};

TEST_F(ChainLine, KillsAHungCommandAtItsDeadlineAndGoesOnOnlyWhenToldTo) {
  using system_proxy::AfterDeadline;
  const QStringList ok1{QStringLiteral("-ok1")};
  const QStringList ok2{QStringLiteral("-ok2")};
  const QStringList hang{QStringLiteral("-hang")};
  const QStringList fail{QStringLiteral("-fail")};
  // Under stop, a hung command ends the chain with 137, 128 plus SIGKILL's 9, and -ok2 never runs;
  // under goOn the chain moves past the hang to -ok2 and ends with 0. A plain failure stops even a
  // goOn chain, with its status 3.
  const struct {
    const char *name;
    QList<QStringList> commands;
    AfterDeadline after;
    QStringList ran;
    int status;
  } cases[] = {
      {"all succeed", {ok1, ok2}, AfterDeadline::stop, {"-ok1", "-ok2"}, 0},
      {"hung, the set chain stops", {ok1, hang, ok2}, AfterDeadline::stop, {"-ok1", "-hang"}, 137},
      {"hung, the clear chain goes on", {ok1, hang, ok2}, AfterDeadline::goOn, {"-ok1", "-hang", "-ok2"}, 0},
      {"a failure stops either", {ok1, fail, ok2}, AfterDeadline::goOn, {"-ok1", "-fail"}, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(log());
    QElapsedTimer clock;
    clock.start();
    // The whole chain line is run by /bin/sh.
    const testutils::ProcessResult result = testutils::runProcess(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), system_proxy::chainLine(c.commands, c.after)});
    // The hang was ended at the deadline, not after the sleep's length.
    EXPECT_LT(clock.elapsed(), (kDeadline + kSlack).count());
    EXPECT_EQ(result.exitCode, c.status);
    // The log lists each first argument in the order the commands ran.
    EXPECT_EQ(QString::fromUtf8(testutils::readFile(log())).split('\n', Qt::SkipEmptyParts), c.ran);
    // No hung sleep is left behind.
    EXPECT_TRUE(gone(sleeper(987605)));
  }
}

// The client as a process of its own (tests/utils/core_child_main.cpp) that
// ends while its commands still run.
class ClientEnd : public ProcessRunnerTest {
 protected:
  // Runs the separately built client, CORE_CHILD, with a mode and its arguments.
  static testutils::ProcessResult child(const QStringList &arguments) {
    return testutils::runProcess(QStringLiteral(CORE_CHILD), arguments);
  }
};

TEST_F(ClientEnd, WhatTheClientReadsIsKilledAsItEnds) {
  const QStringList grandchild = sleeper(987606);
  QElapsedTimer clock;
  clock.start();
  // run-and-end takes only the sleep length, here the grandchild's second word.
  const testutils::ProcessResult result = child({QStringLiteral("run-and-end"), grandchild.value(1)});
  EXPECT_EQ(result.exitCode, 0);
  // The client reports only that it is ending.
  EXPECT_EQ(result.out, "ending\n");
  // Not held until the command's deadline (5 minutes there).
  EXPECT_LT(clock.elapsed(), 60000);
  // The sleep it was reading did not survive the client.
  EXPECT_TRUE(waitUntil([&] { return gone(grandchild); }));
}

TEST_F(ClientEnd, ALaunchedCommandGetsTheRestOfItsDeadlineAndNoMore) {
  const QString mark = dir.path() + QStringLiteral("/finished");
  // A 60 s deadline and a command done in 0.3 s: the client waits for it before ending.
  testutils::ProcessResult result = child({QStringLiteral("launch-and-end"), QStringLiteral("60000"),
                                           QStringLiteral("sleep 0.3; touch %1").arg(ProcessRunner::quote(mark))});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(QFileInfo::exists(mark)) << "the client ended before its launched command";

  const QStringList grandchild = sleeper(987607);
  QElapsedTimer clock;
  clock.start();
  result =
      child({QStringLiteral("launch-and-end"), QStringLiteral("500"), grandchild.join(' ') + QStringLiteral("; :")});
  EXPECT_EQ(result.exitCode, 0);
  // The client was held for at least the deadline, not cut short when it began ending.
  EXPECT_GE(clock.elapsed(), 500);
  EXPECT_LT(clock.elapsed(), 60000);
  EXPECT_TRUE(waitUntil([&] { return gone(grandchild); }));
}

TEST_F(ClientEnd, AClientKilledOutrightTakesTheProgramItReadsWithIt) {
  const QStringList program = sleeper(987608);
  QProcess client;
  testutils::tieToTestProcess(client);
  client.start(QStringLiteral(CORE_CHILD), {QStringLiteral("run-and-wait"), program.value(1)});
  ASSERT_TRUE(client.waitForStarted(10000));
  QByteArray said;
  // Reads output until the client says its command is running, within 20 s.
  ASSERT_TRUE(waitUntil(
      [&] {
        said += client.readAllStandardOutput();
        return said.contains("running");
      },
      20s));
  ASSERT_TRUE(waitUntil([&] { return !gone(program); }));
  // QProcess::kill sends SIGKILL, so the client cannot end its commands itself; the program must
  // go anyway.
  client.kill();
  ASSERT_TRUE(client.waitForFinished(10000));
  EXPECT_TRUE(waitUntil([&] { return gone(program); }));
}

TEST(ProcessRunnerQuote, QuotesForAPosixShell) {
  EXPECT_EQ(ProcessRunner::quote(QStringLiteral("a b")), QStringLiteral("'a b'"));
  // An embedded quote closes the quoting, adds an escaped quote and reopens: it's becomes
  // 'it'\''s'.
  EXPECT_EQ(ProcessRunner::quote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
  // An empty argument still yields a word: two quotes.
  EXPECT_EQ(ProcessRunner::quote(QString()), QStringLiteral("''"));
  // The program and each argument are quoted separately and joined by single spaces.
  EXPECT_EQ(ProcessRunner::commandLine(QStringLiteral("networksetup"), {QStringLiteral("-x"), QStringLiteral("Wi-Fi")}),
            QStringLiteral("'networksetup' '-x' 'Wi-Fi'"));
}

}  // namespace
