#pragma once

#include "logger/dev_log.h"

#include <QCoroTask>

#include <exception>
#include <utility>

// The outermost guard of fire-and-forget work: runs the task to its end and
// swallows whatever escapes it, writing the failure to the developer log
// (silent in release builds). Use it for every task nobody awaits, so that a
// failure never goes unobserved or terminates the process.
template <typename T>
void fireAndForget(QCoro::Task<T> task) {
  [](QCoro::Task<T> inner) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
      const QString text = errorText(std::current_exception());
      devLog(QStringLiteral("unhandled failure: ") + text);
    }
  }(std::move(task));
}
