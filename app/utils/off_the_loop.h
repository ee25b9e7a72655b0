#pragma once

#ifndef Q_MOC_RUN
#include <QCoroFuture>
#include <QCoroTask>
#endif
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "memory_release.h"

namespace offtheloop {

// The one worker that large texts are read, merged and written on. One
// long-lived thread uses one malloc arena: with a new thread per call, glibc
// handed out further arenas, each keeping the freed pages of a large
// configuration resident (three connects with 100 000 rules left 250 MB).
inline QThreadPool &worker() {
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setExpiryTimeout(-1);
    p->setObjectName(QStringLiteral("tamsik-off-the-loop"));
    return p;
  }();
  return *pool;
}

// Gives the pages that freed blocks leave back to the system: a large
// configuration's documents are freed in many small blocks, which the
// allocator would otherwise keep.
inline void giveMemoryBack() { memory::releaseUnused(); }

// The same on the worker, without holding up the caller: for the end of a
// connect attempt, whose replies, probes and speed-test workers were freed on
// other threads (each with a malloc arena of its own).
inline void giveMemoryBackSoon() {
  worker().start([] { giveMemoryBack(); });
}

}  // namespace offtheloop

// Runs `work` on the worker above and hands its value back on the caller's
// thread, so that reading or writing a large configuration does not hold up
// the UI event loop. `work` must not touch objects of the caller's thread.
// A failure of `work` is rethrown here. After each piece of work (and what
// it captured) is gone, the memory it used goes back to the system.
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
  auto job = std::make_shared<std::function<R()>>(std::move(work));
  offtheloop::worker().start([outcome, job] {
    {
      const std::function<R()> run = std::exchange(*job, nullptr);
      try {
        outcome->value.emplace(run());
      } catch (...) {
        outcome->error = std::current_exception();
      }
    }
    offtheloop::giveMemoryBack();
    outcome->done.finish();
  });
  co_await finished;
  if (outcome->error) std::rethrow_exception(outcome->error);
  co_return std::move(*outcome->value);
}
