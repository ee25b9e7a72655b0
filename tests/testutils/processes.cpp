/*
 * Finds processes by reading /proc. processesOf splits each numeric entry's cmdline at NUL bytes
 * into arguments and keeps those whose first argument matches. The other two functions filter that
 * result or kill what it finds.
 */
#include "processes.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace testutils {

QList<ProcessInfo> processesOf(const QString &program) {
  QList<ProcessInfo> found;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    // Skips non-numeric entries such as "self".
    if (!ok) continue;
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QByteArray data = file.readAll();
    // A zombie or kernel thread shows an empty cmdline and is skipped; a process that exits
    // mid-scan fails to open and is skipped too.
    if (data.isEmpty()) continue;
    if (data.endsWith('\0')) data.chop(1);
    QStringList arguments;
    for (const QByteArray &part : data.split('\0')) arguments << QFile::decodeName(part);
    if (arguments.value(0) == program) found.append({pid, arguments});
  }
  return found;
}

QList<ProcessInfo> processesRunning(const QStringList &commandLine) {
  QList<ProcessInfo> found;
  for (const ProcessInfo &process : processesOf(commandLine.value(0))) {
    if (process.arguments == commandLine) found.append(process);
  }
  return found;
}

void killProcessesOf(const QString &program) {
  for (const ProcessInfo &process : processesOf(program)) ::kill(static_cast<pid_t>(process.pid), SIGKILL);
}

}  // namespace testutils
