/*
 * Runs a program to completion while the caller's event loop keeps turning, then reports its exit
 * code and output.
 */
#include "event_process.h"

#include <QProcess>

namespace testutils {

ProcessResult runProcessServingEvents(const QString &program, const QStringList &args,
                                      std::chrono::milliseconds timeout) {
  QProcess p;
  p.start(program, args);
  ProcessResult r;
  if (!p.waitForStarted(10000)) return r;
  // Closing stdin lets a program that reads it see end of input instead of waiting for more.
  p.closeWriteChannel();
  // On time-out the program is killed and the result carries nothing read from it.
  if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, timeout)) {
    p.kill();
    p.waitForFinished(5000);
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

}  // namespace testutils
