#pragma once

// Background workers with separate memory: each runs one entry routine on a
// thread of its own, with its own event loop (so the routine's requests go
// through that thread's own managers, network::manager, which end with the
// thread, on it). Only the argument list (copied in) and one
// result (sent back by a queued signal) cross between the worker and its
// starter. Killing a worker aborts its network requests and drops its answer.

// moc cannot parse the coroutine headers; it does not need them.
#ifndef Q_MOC_RUN
#include <engine/completion.h>

#include <QCoroTask>
#endif
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <memory>
#include <stdexcept>

class QNetworkReply;
class QThread;

// The failure of result() for a worker that was killed.
class WorkerKilledError : public std::runtime_error {
 public:
  WorkerKilledError() : std::runtime_error("the background worker was killed") {}
};

namespace detail {
class WorkerContext;
}

class BackgroundWorker : public QObject {
  Q_OBJECT
 public:
  // A plain function: a routine cannot capture state of its starter.
  using Entry = QCoro::Task<QVariant> (*)(QVariantList args);

  // Starts a worker running `entry(args)`; resumes once its thread runs.
  static QCoro::Task<std::unique_ptr<BackgroundWorker>> spawn(Entry entry, QVariantList args);

  // Kills a worker that is still running.
  ~BackgroundWorker() override;

  // The routine's value, or its failure; WorkerKilledError after kill().
  QCoro::Task<QVariant> result() const;
  bool hasAnswered() const { return _result.isDone(); }

  // Aborts the worker's requests and drops its answer. The thread ends as
  // soon as the routine has run to its end.
  void kill();

  // The first value any of the workers yields; when all of them fail (a
  // killed or deleted worker counts as failed), the last failure. The others
  // keep running: kill them once the answer is in.
  static QCoro::Task<QVariant> firstResult(QList<BackgroundWorker *> workers);

  // For routines, on their worker thread: whether the worker was killed, and
  // a hook that aborts `reply` when it is (at once if it already was).
  // Outside a worker nothing is ever killed.
  static bool isKilled();
  static void abortWhenKilled(QNetworkReply *reply);

 private:
  BackgroundWorker() = default;
  void onDone(const QVariant &value, const std::exception_ptr &error);

  engine::Completion<QVariant> _result;
  QPointer<detail::WorkerContext> _context;
};
