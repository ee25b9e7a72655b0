#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace testutils {

// A live process of this machine, read from /proc (zombies have no command
// line and are left out).
struct ProcessInfo {
  qint64 pid = 0;
  QStringList arguments;  // the whole command line, program first
};

// Every process whose program (first argument) is exactly `program`.
QList<ProcessInfo> processesOf(const QString &program);
// Sends SIGKILL to each of them; tests use it to leave nothing behind.
void killProcessesOf(const QString &program);
// Every process whose whole command line is exactly `commandLine`.
QList<ProcessInfo> processesRunning(const QStringList &commandLine);

}  // namespace testutils
