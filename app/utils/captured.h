#pragma once

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif

#include <exception>
#include <type_traits>
#include <utility>

// What an awaited task came to: its value, or the failure it threw. For the
// steps that must do something (tidy up, tell the screen, decide by another
// answer) before a failure goes on: `co_await captured(step())` instead of a
// try block around the co_await and an exception_ptr beside it.
template <typename T>
struct Captured {
  T value{};
  std::exception_ptr failure;

  bool failed() const { return bool(failure); }
  // Lets the failure go on, if there is one.
  void rethrow() const {
    if (failure) std::rethrow_exception(failure);
  }
};

template <>
struct Captured<void> {
  std::exception_ptr failure;

  bool failed() const { return bool(failure); }
  void rethrow() const {
    if (failure) std::rethrow_exception(failure);
  }
};

// Awaits `task` and yields its value or its failure; never throws itself.
template <typename T>
QCoro::Task<Captured<T>> captured(QCoro::Task<T> task) {
  Captured<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      outcome.value = co_await std::move(task);
    }
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}
