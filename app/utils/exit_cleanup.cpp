#include "exit_cleanup.h"

#include "clash_utils.h"
#include "logger/dev_log.h"
#include "ui/process_exit.h"

#include <exception>

namespace {
bool g_terminationBegan = false;
}  // namespace

void Termination::begin() { g_terminationBegan = true; }

bool Termination::hasBegun() { return g_terminationBegan; }

void Termination::resetForTesting() { g_terminationBegan = false; }

QCoro::Task<> clearSystemProxyBeforeExit(QString httpPort) {
  // From here on nothing may start: an attempt still in flight would bring up
  // a core (and point the system proxy at it) after the clear below.
  Termination::begin();
  const bool running = co_await ClashUtils::isClashRunning();
  if (running) {
    co_await ClashUtils::stopClash();
    co_return;
  }
  const bool pointsAtUs = co_await ClashUtils::getNetworkProxyStatus(httpPort);
  if (pointsAtUs) co_await ClashUtils::stopClash();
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
