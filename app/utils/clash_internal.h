#pragma once

// What the parts of ClashUtils share: the core home (clash_home.cpp), the
// macOS road (clash_macos.cpp), the Windows road (clash_windows.cpp) and the
// step helper of both roads. Internal to app/utils; callers include
// clash_utils.h.

#include <QCoroTask>
#include <QString>

#include <exception>
#include <stdexcept>
#include <type_traits>

namespace clash_internal {

// A file or folder of the core home that cannot be used.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The core home (clash_home.cpp) -------------------------------------------

// The home, missing or a folder of this user's own; anything else there
// throws FileError (with a developer-log entry).
QString checkedHome();
// The home, created owner-only when missing; an existing one of this user's
// is narrowed to its owner. Throws FileError for a home it must not use.
QString ensureHome();
// `name` inside `home`.
QString pathIn(const QString &home, const char *name);
// Rewrites `name` in `home` whole with the asset "assets/libs/<assetPath>".
void install(const QString &home, const QString &assetPath, const char *name);

// The end of the process ------------------------------------------------------

// Throws TerminationBegun once the process is ending (Termination in
// exit_cleanup.h): called right before each thing that would start a core or
// point the system proxy at it, after the awaits before it, so that a start
// already under way when "appTerminate" arrives goes no further. Clearing is
// never refused.
class TerminationBegun : public std::runtime_error {
 public:
  TerminationBegun() : std::runtime_error("the application is terminating") {}
};
void refuseOnceTerminating();

// One step of a road ---------------------------------------------------------

enum class Trace {
  WithStack,  // the error's text, then the current stack trace
  TextOnly,   // the error's text alone
};

// Writes "cannot <step>: <error>" to the core's developer log.
void logStepFailure(const QString &step, const std::exception_ptr &error, Trace trace);

// Runs `body` (plain, or returning a task to await) as the step `name` of a
// road: true when it completes, false when it fails, the failure logged under
// the step's name. `body` may capture the caller's locals by reference: the
// caller awaits the step before they go.
template <typename Body>
QCoro::Task<bool> step(QString name, Body body, Trace trace = Trace::WithStack) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
      body();
    } else {
      co_await body();
    }
    co_return true;
  } catch (...) {
    logStepFailure(name, std::current_exception(), trace);
  }
  co_return false;
}

// The macOS road (clash_macos.cpp): the client runs every command itself ----

namespace macos {
void installFiles();
QCoro::Task<bool> isRunning();
QCoro::Task<bool> start(QString port, QString socksPort);
QCoro::Task<> stop();
QCoro::Task<bool> setProxy(int port, int socksPort);
QCoro::Task<bool> proxyPointsAt(QString port);
}  // namespace macos

// The Windows road (clash_windows.cpp): the host program runs everything ----

namespace windows {
QCoro::Task<> installFiles();
QCoro::Task<bool> isRunning();
QCoro::Task<bool> start(QString port);
QCoro::Task<> stop(bool onlyProxy);
QCoro::Task<bool> setProxy(int port);
QCoro::Task<bool> proxyPointsAt(QString port);
}  // namespace windows

}  // namespace clash_internal
