#include "utils/process_runner.h"

#include <testutils/testutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using testutils::wait;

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

class ProcessRunnerTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString mark() const { return dir.path() + QStringLiteral("/mark"); }
  QStringList arguments() const {
    QStringList out;
    for (const QString &argument : kTrickyArguments) out << QString(argument).replace(QStringLiteral("$MARK"), mark());
    return out;
  }
};

TEST_F(ProcessRunnerTest, EveryArgumentReachesTheProgramUnchangedAndNothingElseRuns) {
  // printf prints each argument followed by a NUL byte, so the output splits
  // back into exactly the argument vector the program received.
  QStringList printfArguments{QStringLiteral("%s\\0")};
  printfArguments << arguments();
  const QString output = wait(ProcessRunner::run(QStringLiteral("printf"), printfArguments));
  QStringList received = output.split(QChar(0));
  ASSERT_EQ(received.takeLast(), QString());
  EXPECT_EQ(received, arguments());
  EXPECT_FALSE(QFileInfo::exists(mark()));
}

TEST_F(ProcessRunnerTest, ProgramPathWithShellCharactersIsRunAsItStands) {
  const QString folder = dir.path() + QStringLiteral("/it's a $(folder); `x`");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString program = folder + QStringLiteral("/say \"hi\"");
  testutils::writeFile(program, "#!/bin/sh\necho \"hi $#\"\n");
  QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  EXPECT_EQ(wait(ProcessRunner::run(program, {QStringLiteral("a b")})), QStringLiteral("hi 1\n"));
}

TEST_F(ProcessRunnerTest, RunYieldsStandardOutputOnlyAndInheritsEnvironmentAndFolder) {
  testutils::ScopedEnv env("TAMSIK_RUNNER_PROBE", QStringLiteral("inherited"));
  const QString output = wait(ProcessRunner::run(
      QStringLiteral("sh"),
      {QStringLiteral("-c"), QStringLiteral("echo \"$TAMSIK_RUNNER_PROBE\"; echo noise >&2; pwd -P")}));
  EXPECT_EQ(output, QStringLiteral("inherited\n") + QDir::current().canonicalPath() + QStringLiteral("\n"));
}

TEST_F(ProcessRunnerTest, RunFailsUnlessTheCommandEndsWithStatusZeroAndPrintsUtf8) {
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
  EXPECT_EQ(wait(ProcessRunner::run(QStringLiteral("printf"), {QString()})), QString());
}

TEST_F(ProcessRunnerTest, RunKeepsTheEventLoopGoing) {
  // The child waits for a file that only a timer of this event loop creates.
  const QString go = dir.path() + QStringLiteral("/go");
  QTimer::singleShot(0, [&] { testutils::writeFile(go, {}); });
  const QString script = QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.02; done; echo done");
  EXPECT_EQ(wait(ProcessRunner::run(QStringLiteral("sh"), {QStringLiteral("-c"), script, go})),
            QStringLiteral("done\n"));
}

TEST_F(ProcessRunnerTest, LaunchReturnsOnceStartedAndLeavesTheProgramRunning) {
  const QString go = dir.path() + QStringLiteral("/go");
  const QString done = dir.path() + QStringLiteral("/done");
  const QString script =
      QStringLiteral("while [ ! -e \"$0\" ]; do sleep 0.02; done; echo out; echo err >&2; touch \"$1\"");
  wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), script, go, done}));
  // The launch is over while the program still waits for its go.
  EXPECT_FALSE(QFileInfo::exists(done));
  testutils::writeFile(go, {});
  EXPECT_TRUE(testutils::waitUntil([&] { return QFileInfo::exists(done); }));
}

TEST_F(ProcessRunnerTest, LaunchDoesNotLookAtTheEndOfTheProgram) {
  EXPECT_NO_THROW(wait(ProcessRunner::launch(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")})));
  // The shell starts even when the program is missing; only running to the
  // end can tell.
  EXPECT_NO_THROW(wait(ProcessRunner::launch(QStringLiteral("tamsik-no-such-program"))));
}

TEST(ProcessRunnerQuote, QuotesForAPosixShell) {
  EXPECT_EQ(ProcessRunner::quote(QStringLiteral("a b")), QStringLiteral("'a b'"));
  EXPECT_EQ(ProcessRunner::quote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
  EXPECT_EQ(ProcessRunner::quote(QString()), QStringLiteral("''"));
  EXPECT_EQ(ProcessRunner::commandLine(QStringLiteral("networksetup"), {QStringLiteral("-x"), QStringLiteral("Wi-Fi")}),
            QStringLiteral("'networksetup' '-x' 'Wi-Fi'"));
}

}  // namespace
