#pragma once

#ifndef Q_MOC_RUN
#include <QCoroFuture>
#include <QCoroTask>
#endif
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Runs `work` on a thread of its own and hands its value back on the
// caller's thread, so that reading or writing a large configuration does not
// hold up the UI event loop. `work` must not touch objects of the caller's
// thread. A failure of `work` is rethrown here.
template <typename R>
QCoro::Task<R> offTheLoop(std::function<R()> work) {
  struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
    QPromise<void> done;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->done.start();
  QFuture<void> finished = outcome->done.future();
  QThread *thread = QThread::create([outcome, work] {
    try {
      outcome->value.emplace(work());
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done.finish();
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  co_await finished;
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}
