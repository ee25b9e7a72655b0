#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace testutils {

// The private places of one launcher test: its data folder (where the
// launcher's instance lock and reopen socket lie) and runtime folder, shared
// by the launchers it starts.
class LauncherHome {
 public:
  LauncherHome();
  QString dataDir() const { return _dir.filePath(QStringLiteral("data")); }
  QString runtimeDir() const { return _dir.filePath(QStringLiteral("run")); }
  QProcessEnvironment environment(const QString &appLibrary, const QString &steps = {}) const;

 private:
  QTemporaryDir _dir;
};

// tamsikdesktop as a child of the test, its standard output read as lines as
// they come, each with the moment it arrived.
class LauncherProcess {
 public:
  explicit LauncherProcess(const QProcessEnvironment &environment, const QString &program = {});
  ~LauncherProcess();

  QProcess &process() { return *_process; }
  qint64 pid() const { return _process->processId(); }
  bool isRunning() const { return _process->state() == QProcess::Running; }

  // Every line so far (waiting for events meanwhile).
  const QStringList &lines() const { return _lines; }
  QString standardError() const { return QString::fromUtf8(_err); }
  // Waits for a line equal to `line`, or starting with it when `prefix`;
  // its index, none on time-out or when the process ended first.
  std::optional<int> waitForLine(const QString &line, bool prefix = false,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  qint64 now() const { return _clock.elapsed(); }
  // A reading of the system's monotonic clock (QElapsedTimer's reference,
  // as another process prints it) on the test's clock.
  qint64 fromMonotonic(qint64 ms) const { return ms - _clock.msecsSinceReference(); }
  int count(const QString &line) const;

  bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  qint64 exitedAt() const { return _exitedAt; }

  void sendSignal(int number);

 private:
  void readLines();

  std::unique_ptr<QProcess> _process;
  QElapsedTimer _clock;
  QByteArray _pending;
  QByteArray _err;
  QStringList _lines;
  qint64 _exitedAt = -1;
};

}  // namespace testutils
