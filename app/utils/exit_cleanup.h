#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

// The end of the process has begun: the host said "appTerminate". From then on
// the client starts nothing on the machine, whichever road asks for it (a
// click, a key, a screen reader's press, the tray, a reconnect): no connect
// attempt, no core, no system proxy pointing at the client. Stopping the core
// and clearing the system proxy stay allowed. One process-wide mark, set once
// and never cleared.
class Termination {
 public:
  static void begin();
  static bool hasBegun();
  // For tests that send "appTerminate" and go on in the same process (also
  // lets short commands start again after a clear that was cut short).
  static void resetForTesting();
};

// What every way out of the application runs before the process ends, so
// that the machine is never left with its system proxy pointing at a port
// where nothing listens. A running core is stopped (ClashUtils::stopClash,
// which also clears the system proxy). When no core runs but the system
// proxy still points at `httpPort` (the core died, or was killed from
// outside), the same clear sequence runs. A system proxy that points
// elsewhere is the user's own and is left alone.
//
// It begins the termination first (Termination::begin), so that no attempt
// still in flight starts a core or sets the system proxy after the clear.
// Then it lets the commands that the clear launched (and any other short
// command) end, and kills what still runs: nothing the client started but
// the core outlives it.
//
// Whatever the tools do, it ends within exitClearBound() (long enough for a
// clear chain whose every command runs to its deadline); a clear cut at the
// bound is given up, and no further command starts in this process. A failure
// of the clear, or a clear cut at the bound, fails the task, as stopClash does;
// exits that must end the process all the same catch it
// (clearSystemProxyAndExit).
QCoro::Task<> clearSystemProxyBeforeExit(QString httpPort);
std::chrono::milliseconds exitClearBound();

// The same, then the process ends with `code` (ui::ProcessExit): the road of
// the exits that the client makes itself. A failed clear is written to the
// developer log and the exit goes on.
QCoro::Task<> clearSystemProxyAndExit(QString httpPort, int code = 0);
