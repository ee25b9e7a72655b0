#include "exit_cleanup.h"

#include "clash_utils.h"
#include "logger/dev_log.h"
#include "process_runner.h"
#include "ui/process_exit.h"

#include "within_deadline.h"

#include <exception>
#include <optional>
#include <stdexcept>

namespace {
bool g_terminationBegan = false;
}  // namespace

void Termination::begin() { g_terminationBegan = true; }

bool Termination::hasBegun() { return g_terminationBegan; }

void Termination::resetForTesting() {
  g_terminationBegan = false;
  ProcessRunner::reopenForTesting();
}

namespace {

QCoro::Task<> clear(QString httpPort) {
  const bool running = co_await ClashUtils::isClashRunning();
  if (running) {
    co_await ClashUtils::stopClash();
    co_return;
  }
  const bool pointsAtUs = co_await ClashUtils::getNetworkProxyStatus(httpPort);
  if (pointsAtUs) co_await ClashUtils::stopClash();
}

// The clear, then the commands it launched (and any other still running)
// until they end; the clear's failure comes after that wait.
QCoro::Task<> clearAndLetCommandsEnd(QString httpPort) {
  std::exception_ptr failure;
  try {
    co_await clear(std::move(httpPort));
  } catch (...) {
    failure = std::current_exception();
  }
  co_await ProcessRunner::commandsEnded();
  if (failure) std::rethrow_exception(failure);
}

// Runs `task` and yields true when it ended within `bound` (its failure is
// rethrown), false when the bound came first; the task then goes on alone.
QCoro::Task<bool> endsWithin(QCoro::Task<> task, std::chrono::milliseconds bound) {
  const std::optional<bool> ended = co_await deadline::within(
      [](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
      }(std::move(task)),
      bound);
  co_return ended.has_value();
}

}  // namespace

// The check, the kill and the listing, each up to its deadline, then the
// clear chains, each up to its own (one per command, and one more).
std::chrono::milliseconds exitClearBound() { return ProcessRunner::callDeadline() * 10; }

QCoro::Task<> clearSystemProxyBeforeExit(QString httpPort) {
  // From here on nothing may start: an attempt still in flight would bring up
  // a core (and point the system proxy at it) after the clear below.
  Termination::begin();
  const std::chrono::milliseconds bound = exitClearBound();
  const bool inTime = co_await endsWithin(clearAndLetCommandsEnd(std::move(httpPort)), bound);
  // Nothing the client started outlives it. A clear cut short would go on
  // alone and start more: it is refused from here on.
  if (inTime) {
    ProcessRunner::endCommands();
  } else {
    ProcessRunner::closeDown();
  }
  if (!inTime) {
    throw std::runtime_error(QStringLiteral("the clear did not end within %1 ms").arg(bound.count()).toStdString());
  }
}

QCoro::Task<> clearSystemProxyAndExit(QString httpPort, int code) {
  try {
    co_await clearSystemProxyBeforeExit(std::move(httpPort));
  } catch (...) {
    devLog(lcCore(),
           QStringLiteral("cannot clear the system proxy before the exit: ") + errorText(std::current_exception()));
  }
  ui::ProcessExit::exit(code);
}
