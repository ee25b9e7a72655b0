#pragma once

#include "testutils.h"

namespace testutils {

// Like runProcess, but keeps this thread's event loop running while the
// program runs, so that servers of the test itself can answer it (curl
// against a local server, for one). Gives up after `timeout`.
ProcessResult runProcessServingEvents(const QString &program, const QStringList &args,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace testutils
