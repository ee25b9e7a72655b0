#pragma once

// A wait for a task that gives up at a deadline: the waiter goes on, the
// task runs on to its own end and what it yields then is dropped.

#include "bounded_interval.h"
#include "guard.h"

#ifndef Q_MOC_RUN
#include <QCoroFuture>
#include <QCoroTask>
#endif
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace deadline {

namespace detail {

// Whichever comes first, the task's end or the deadline, decides.
template <typename T>
struct Race {
  Race() { decided.start(); }
  std::optional<T> value;
  std::exception_ptr failure;
  QPromise<void> decided;
  bool over = false;

  void decide() {
    if (over) return;
    over = true;
    decided.finish();
  }
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    T value = co_await std::move(task);
    if (!race->over) race->value = std::move(value);
  } catch (...) {
    if (!race->over) race->failure = std::current_exception();
  }
  race->decide();
}

}  // namespace detail

// The task's value, or none once `limit` has passed without one. A failure
// of the task before the deadline fails the wait; one after it is dropped.
template <typename T>
QCoro::Task<std::optional<T>> within(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  auto race = std::make_shared<detail::Race<T>>();
  QFuture<void> decided = race->decided.future();
  // Lives as long as this wait: once decided, the timer is gone with it.
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &timer, [race] { race->decide(); });
  timer.start(interval::bounded(limit.count(), std::chrono::milliseconds(0)));
  fireAndForget(detail::runInto(std::move(task), race));
  co_await decided;
  if (race->failure) std::rethrow_exception(race->failure);
  std::optional<T> value = std::move(race->value);
  co_return value;
}

}  // namespace deadline
