/*
 * Runs the launcher program as a child of the test, with its own data and runtime folders, and
 * collects what it prints. LauncherHome builds the child's environment, and LauncherProcess starts
 * the child with it. Signal handlers append each complete standard output line to _lines and all
 * standard error to _err. The exit time is recorded on a clock started at construction. The
 * handlers run from the event loop, so output arrives only while events are processed, as during
 * the waits.
 */
#include "launcher_process.h"

#include <testutils/testutils.h>

#include <QDir>
#include <QFile>

#include <csignal>

namespace testutils {

LauncherHome::LauncherHome() {
  // The folder must exist before its permissions can be narrowed.
  QDir().mkpath(runtimeDir());
  // Qt takes a runtime folder only when it is the user's alone.
  QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment LauncherHome::environment(const QString &appLibrary, const QString &steps) const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TAMSIK_APP_LIBRARY"), appLibrary);
  env.insert(QStringLiteral("TAMSIK_DATA_DIR"), dataDir());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
  env.insert(QStringLiteral("TAMSIK_TEST_APP_STEPS"), steps);
  return env;
}

LauncherProcess::LauncherProcess(const QProcessEnvironment &environment, const QString &program)
    : _process(std::make_unique<QProcess>()) {
  // Started before the child so that exitedAt() and now() share one origin.
  _clock.start();
  _process->setProcessEnvironment(environment);
  tieToTestProcess(*_process);
  QObject::connect(_process.get(), &QProcess::readyReadStandardOutput, _process.get(), [this] { readLines(); });
  QObject::connect(_process.get(), &QProcess::readyReadStandardError, _process.get(),
                   [this] { _err += _process->readAllStandardError(); });
  QObject::connect(_process.get(), &QProcess::finished, _process.get(), [this] {
    // Reads the last output before marking the exit, so a waiter that sees the exit also sees
    // every line.
    readLines();
    _err += _process->readAllStandardError();
    _exitedAt = _clock.elapsed();
  });
  _process->start(program.isEmpty() ? QStringLiteral(TAMSIK_LAUNCHER_PROGRAM) : program, {});
  _process->waitForStarted(10000);
}

LauncherProcess::~LauncherProcess() {
  if (_process->state() != QProcess::NotRunning) {
    _process->kill();
    _process->waitForFinished(10000);
  }
}

void LauncherProcess::readLines() {
  _pending += _process->readAllStandardOutput();
  // For example, _pending "a\nb" yields line "a" and keeps "b" until its newline comes. A final
  // line without a newline is never added.
  for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
    _lines.append(QString::fromUtf8(_pending.left(end)));
    _pending.remove(0, end + 1);
  }
}

std::optional<int> LauncherProcess::waitForLine(const QString &line, bool prefix, std::chrono::milliseconds timeout) {
  std::optional<int> found;
  int from = 0;
  waitUntil(
      [&] {
        // from survives across predicate calls, so each line is checked once. Lines printed before
        // the exit are still scanned before the exit ends the wait.
        for (; from < _lines.size(); ++from) {
          const QString &seen = _lines.at(from);
          if (seen == line || (prefix && seen.startsWith(line))) {
            found = from;
            return true;
          }
        }
        return _exitedAt >= 0;
      },
      timeout);
  return found;
}

int LauncherProcess::count(const QString &line) const { return int(_lines.count(line)); }

bool LauncherProcess::waitForExit(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return _exitedAt >= 0; }, timeout);
}

void LauncherProcess::sendSignal(int number) { ::kill(pid_t(_process->processId()), number); }

}  // namespace testutils
