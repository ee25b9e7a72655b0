#pragma once

#include <QCoroTask>
#include <QString>

// What every way out of the application runs before the process ends, so
// that the machine is never left with its system proxy pointing at a port
// where nothing listens. A running core is stopped (ClashUtils::stopClash,
// which also clears the system proxy). When no core runs but the system
// proxy still points at `httpPort` (the core died, or was killed from
// outside), the same clear sequence runs. A system proxy that points
// elsewhere is the user's own and is left alone.
//
// A failure of the clear fails the task, as stopClash does; exits that must
// end the process all the same catch it (clearSystemProxyAndExit).
QCoro::Task<> clearSystemProxyBeforeExit(QString httpPort);

// The same, then the process ends with `code` (ui::ProcessExit): the road of
// the exits that the client makes itself. A failed clear is written to the
// developer log and the exit goes on.
QCoro::Task<> clearSystemProxyAndExit(QString httpPort, int code = 0);
