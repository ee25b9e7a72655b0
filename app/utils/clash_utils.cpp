// Each operation of ClashUtils on the road of the platform: the macOS road
// in clash_macos.cpp, the Windows road in clash_windows.cpp, the core home in
// clash_home.cpp.
#include "clash_utils.h"

#include "clash_internal.h"
#include "exit_cleanup.h"
#include "logger/dev_log.h"
#include "platform.h"

namespace clash_internal {

// Looks at Termination afresh on each call and keeps no state of its own, which is why the roads
// call it right before every launch and not just once when a start begins.
void refuseOnceTerminating() {
  if (Termination::hasBegun()) throw TerminationBegun();
}

// Builds the "cannot <step>: <error>" entry for a failed step() body, with errorText turning the
// captured exception into text. WithStack adds the current stack trace; TextOnly keeps the entry
// short for refusals and queries that fail now and then.
void logStepFailure(const QString &step, const std::exception_ptr &error, Trace trace) {
  const QString text = QStringLiteral("cannot %1: %2").arg(step, errorText(error));
  if (trace == Trace::WithStack) {
    devLogWithStack(lcCore(), text);
  } else {
    devLog(lcCore(), text);
  }
}

}  // namespace clash_internal

namespace macos = clash_internal::macos;
namespace windows = clash_internal::windows;

// On macOS a failed write throws out of this task; on Windows installFiles logs it and completes.
// Other systems get only the home, with no files.
QCoro::Task<> ClashUtils::initNativeLibs() {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      macos::installFiles();
      break;
    case TargetPlatform::windows:
      co_await windows::installFiles();
      break;
    case TargetPlatform::other:
      clash_internal::ensureHome();
      break;
  }
  co_return;
}

// Only macOS and Windows have a core to look for, so every other system reports false.
QCoro::Task<bool> ClashUtils::isClashRunning() {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      co_return co_await macos::isRunning();
    case TargetPlatform::windows:
      co_return co_await windows::isRunning();
    case TargetPlatform::other:
      break;
  }
  co_return false;
}

QCoro::Task<bool> ClashUtils::startClash(QString port, QString socksPort) {
  // Not even the stale cores' kill: the process is ending.
  const bool allowed = co_await clash_internal::step(
      QStringLiteral("start the core"), clash_internal::refuseOnceTerminating, clash_internal::Trace::TextOnly);
  // Running the check through step() logs a refusal under "start the core" and yields false, so
  // the task never throws for it.
  if (!allowed) co_return false;
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      co_return co_await macos::start(port, socksPort);
    case TargetPlatform::windows:
      co_return co_await windows::start(port);
    case TargetPlatform::other:
      break;
  }
  co_return false;
}

// `onlyProxy` matters on Windows only: the macOS road always kills every core and clears the
// proxy.
QCoro::Task<> ClashUtils::stopClash(bool onlyProxy) {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      co_await macos::stop();
      break;
    case TargetPlatform::windows:
      co_await windows::stop(onlyProxy);
      break;
    case TargetPlatform::other:
      break;
  }
}

// Every system but macOS takes the Windows road here.
QCoro::Task<bool> ClashUtils::setNetworkProxy(int port, int socksPort) {
  // The same refusal as in startClash: once the process is ending, nothing may point the system
  // proxy at a core.
  const bool allowed = co_await clash_internal::step(
      QStringLiteral("set the system proxy"), clash_internal::refuseOnceTerminating, clash_internal::Trace::TextOnly);
  if (!allowed) co_return false;
  if (Platform::current() == TargetPlatform::macOS) co_return co_await macos::setProxy(port, socksPort);
  co_return co_await windows::setProxy(port);
}

// Every system but macOS queries through the Windows road, as in setNetworkProxy.
QCoro::Task<bool> ClashUtils::getNetworkProxyStatus(QString port) {
  if (Platform::current() == TargetPlatform::macOS) co_return co_await macos::proxyPointsAt(port);
  co_return co_await windows::proxyPointsAt(port);
}
