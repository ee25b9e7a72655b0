#include "process_runner.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr auto kShell = "/bin/sh";
// A group killed with SIGKILL is gone at once; this only keeps a process
// stuck in the kernel from holding its reader for ever.
constexpr milliseconds kReapWait{5000};

milliseconds g_callDeadline = ProcessRunner::kDefaultCallDeadline;
ProcessRunner::LaunchHook g_launchHook;
bool g_closed = false;

// The short commands that run now, by their process group (the id of the
// shell that leads it), and who waits for them all to end.
struct Commands {
  enum class Kind {
    read,      // run(): only its reader needs it
    launched,  // launch(): its effect is the point
  };
  struct Command {
    Kind kind;
    Clock::time_point deadline;
  };
  QHash<qint64, Command> running;
  QList<std::shared_ptr<QPromise<void>>> waiters;
};

void endAtExit();

// Never destroyed: the exit handler below still needs it after the statics
// have gone.
Commands &commands() {
  static Commands *instance = [] {
    auto *c = new Commands;
    std::atexit(endAtExit);
    return c;
  }();
  return *instance;
}

void killGroup(qint64 group) {
  if (group > 0) ::kill(-static_cast<pid_t>(group), SIGKILL);
}

void track(qint64 group, Commands::Kind kind, milliseconds deadline) {
  commands().running.insert(group, {kind, Clock::now() + deadline});
}

void untrack(qint64 group) {
  Commands &c = commands();
  c.running.remove(group);
  if (!c.running.isEmpty()) return;
  const QList<std::shared_ptr<QPromise<void>>> waiters = std::exchange(c.waiters, {});
  for (const std::shared_ptr<QPromise<void>> &waiter : waiters) waiter->finish();
}

// Whether the leader of `group` has ended: reaped here, or already by Qt.
bool leaderEnded(qint64 group) { return ::waitpid(static_cast<pid_t>(group), nullptr, WNOHANG) != 0; }

// The client ends (its main loop is over, or it exits): what is only read is
// killed now; a launched command gets what is left of its deadline, then its
// group goes too. Runs without an event loop.
void endAtExit() {
  const Commands &c = commands();
  for (auto it = c.running.cbegin(); it != c.running.cend(); ++it) {
    if (it->kind == Commands::Kind::read) killGroup(it.key());
  }
  for (auto it = c.running.cbegin(); it != c.running.cend(); ++it) {
    if (it->kind != Commands::Kind::launched) continue;
    while (Clock::now() < it->deadline && !leaderEnded(it.key())) {
      const timespec pause{0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
    killGroup(it.key());
  }
}

// While a short command runs: removes it from the running ones when the
// reading is over, whichever way.
class Tracked {
 public:
  Tracked(qint64 group, milliseconds deadline) : _group(group) { track(group, Commands::Kind::read, deadline); }
  ~Tracked() { untrack(_group); }
  Tracked(const Tracked &) = delete;
  Tracked &operator=(const Tracked &) = delete;

 private:
  qint64 _group;
};

// `exec` lets the shell be replaced by the program, so that the child that
// QProcess watches is the program itself (a kill by name ends it, and it is
// reaped at once).
void prepare(QProcess &process, const QString &program, const QStringList &arguments) {
  process.setProgram(QString::fromLatin1(kShell));
  process.setArguments(
      {QStringLiteral("-c"), QStringLiteral("exec ") + ProcessRunner::commandLine(program, arguments)});
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
}

// A short command leads a process group of its own, so that it can be
// killed with whatever it started. On Linux it also dies with the client's
// thread that started it, should the client be killed outright.
void isolate(QProcess &process) {
#ifdef Q_OS_LINUX
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  });
#else
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
}

QString describe(const QString &program) { return QStringLiteral("'%1'").arg(program); }

int timerMs(milliseconds duration) {
  return static_cast<int>(std::clamp<milliseconds::rep>(duration.count(), 0, INT_MAX));
}

[[noreturn]] void cannotStart(const QString &program, const QString &error) {
  throw ProcessError(QStringLiteral("cannot start %1: %2").arg(describe(program), error).toStdString());
}

void refuseOnceClosed(const QString &program) {
  if (g_closed) cannotStart(program, QStringLiteral("the client is ending"));
}

void callLaunchHook(const QString &program, const QStringList &arguments) {
  if (g_launchHook) g_launchHook(program, arguments);
}

}  // namespace

milliseconds ProcessRunner::callDeadline() { return g_callDeadline; }

void ProcessRunner::setCallDeadline(milliseconds deadline) { g_callDeadline = std::max(deadline, milliseconds(1)); }

QString ProcessRunner::quote(const QString &argument) {
  QString quoted = argument;
  quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString ProcessRunner::commandLine(const QString &program, const QStringList &arguments) {
  QString line = quote(program);
  for (const QString &argument : arguments) line += QLatin1Char(' ') + quote(argument);
  return line;
}

QCoro::Task<QString> ProcessRunner::run(QString program, QStringList arguments) {
  refuseOnceClosed(program);
  const milliseconds deadline = callDeadline();
  QProcess process;
  prepare(process, program, arguments);
  isolate(process);
  // Read as it comes, up to the bound: a command that floods its output is
  // killed rather than kept in memory.
  qint64 group = 0;
  QByteArray output;
  bool flooded = false;
  QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
    const QByteArray chunk = process.readAllStandardOutput();
    if (flooded) return;
    if (output.size() + chunk.size() > kMaxOutputBytes) {
      flooded = true;
      output = QByteArray();
      killGroup(group);
      return;
    }
    output += chunk;
  });
  // Named first: g++ 12 miscompiles a co_await inside an if condition.
  const bool started = co_await qCoro(process).start(QIODevice::ReadOnly);
  if (!started) cannotStart(program, process.errorString());
  group = process.processId();
  const Tracked tracked(group, deadline);
  if (process.state() != QProcess::NotRunning) {
    const bool ended = co_await qCoro(process).waitForFinished(deadline);
    if (!ended) {
      killGroup(group);
      co_await qCoro(process).waitForFinished(kReapWait);
      throw ProcessError(
          QStringLiteral("%1 did not end within %2 ms").arg(describe(program)).arg(deadline.count()).toStdString());
    }
  }
  // Whatever the command left running in its group goes with it.
  killGroup(group);
  if (!flooded) {
    const QByteArray rest = process.readAllStandardOutput();
    flooded = output.size() + rest.size() > kMaxOutputBytes;
    if (!flooded) output += rest;
  }
  if (flooded) {
    throw ProcessError(
        QStringLiteral("%1 printed more than %2 bytes").arg(describe(program)).arg(kMaxOutputBytes).toStdString());
  }
  if (process.exitStatus() != QProcess::NormalExit) {
    throw ProcessError(QStringLiteral("%1 was killed").arg(describe(program)).toStdString());
  }
  if (process.exitCode() != 0) {
    throw ProcessError(
        QStringLiteral("%1 exited with status %2").arg(describe(program)).arg(process.exitCode()).toStdString());
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(output);
  if (utf8.hasError()) {
    throw ProcessError(QStringLiteral("the output of %1 is not UTF-8").arg(describe(program)).toStdString());
  }
  co_return text;
}

QCoro::Task<> ProcessRunner::launch(QString program, QStringList arguments, std::optional<milliseconds> deadline) {
  refuseOnceClosed(program);
  const milliseconds limit = deadline.value_or(callDeadline());
  // Not parented: the object lives as long as the child and deletes itself
  // when the child ends.
  auto *process = new QProcess();
  prepare(*process, program, arguments);
  process->setStandardOutputFile(QProcess::nullDevice());
  isolate(*process);
  const bool started = co_await qCoro(process).start(QIODevice::ReadOnly);
  if (!started) {
    const QString error = process->errorString();
    process->deleteLater();
    cannotStart(program, error);
  }
  const qint64 group = process->processId();
  if (process->state() == QProcess::NotRunning) {
    killGroup(group);
    process->deleteLater();
  } else {
    track(group, Commands::Kind::launched, limit);
    auto *timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [group] { killGroup(group); });
    QObject::connect(process, &QProcess::finished, process, [process, group] {
      killGroup(group);
      untrack(group);
      process->deleteLater();
    });
    timer->start(timerMs(limit));
  }
  callLaunchHook(program, arguments);
}

QCoro::Task<> ProcessRunner::launchLongLived(QString program, QStringList arguments) {
  // Not parented: the object lives as long as the child and deletes itself
  // when the child ends; a child still running at the client's exit is left
  // running (its output goes nowhere, so it never meets a closed pipe).
  auto *process = new QProcess();
  prepare(*process, program, arguments);
  process->setStandardOutputFile(QProcess::nullDevice());
  const bool started = co_await qCoro(process).start(QIODevice::ReadOnly);
  if (!started) {
    const QString error = process->errorString();
    process->deleteLater();
    cannotStart(program, error);
  }
  if (process->state() == QProcess::NotRunning) {
    process->deleteLater();
  } else {
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
  }
  callLaunchHook(program, arguments);
}

qsizetype ProcessRunner::runningCommands() { return commands().running.size(); }

QCoro::Task<> ProcessRunner::commandsEnded() {
  if (commands().running.isEmpty()) co_return;
  auto waiter = std::make_shared<QPromise<void>>();
  waiter->start();
  commands().waiters.append(waiter);
  QFuture<void> ended = waiter->future();
  co_await ended;
}

void ProcessRunner::endCommands() {
  const Commands &c = commands();
  for (auto it = c.running.cbegin(); it != c.running.cend(); ++it) killGroup(it.key());
}

void ProcessRunner::closeDown() {
  g_closed = true;
  endCommands();
}

void ProcessRunner::reopenForTesting() { g_closed = false; }

void ProcessRunner::setLaunchHookForTesting(LaunchHook hook) { g_launchHook = std::move(hook); }
