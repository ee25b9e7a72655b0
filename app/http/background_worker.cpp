/*
 * Runs one coroutine routine per worker on a QThread of its own and carries its single answer back
 * to the starter. spawn makes a WorkerContext, moves it to the new thread and starts the thread.
 * The thread's started signal calls run there, and the context's done signal reaches onDone
 * through a queued connection, which settles the _result completion that result() and firstResult
 * await. kill cuts that link, queues WorkerContext::kill on the worker thread and fails _result at
 * once.
 */
#include "background_worker.h"

#ifndef Q_MOC_RUN
#include "utils/guard.h"
#endif

#include <QNetworkReply>
#include <QThread>

#include <atomic>

// Lets std::exception_ptr ride as a queued signal argument; spawn also registers it at run time
// before connecting.
Q_DECLARE_METATYPE(std::exception_ptr)

namespace detail {

// Lives on the worker's thread while the routine runs, then moves back to
// the starter's thread to be deleted there.
class WorkerContext : public QObject {
  Q_OBJECT
 public:
  WorkerContext(BackgroundWorker::Entry entry, QVariantList args, QThread *home)
      : _entry(entry), _args(std::move(args)), _home(home) {}

  // One per thread: non-null only on a worker thread from the start of run to the routine's end,
  // which is how isKilled and abortWhenKilled tell a routine's thread from any other.
  static inline thread_local WorkerContext *current = nullptr;
  std::atomic<bool> killed = false;

  void run() {
    current = this;
    fireAndForget([](WorkerContext *self) -> QCoro::Task<> {
      QVariant value;
      std::exception_ptr error;
      try {
        value = co_await self->_entry(std::move(self->_args));
      } catch (...) {
        error = std::current_exception();
      }
      current = nullptr;
      Q_EMIT self->done(value, error);
      // The context must be back on the starter's thread before this thread quits, so the finished
      // handler in spawn deletes it there; quit then ends this thread's event loop.
      self->moveToThread(self->_home);
      QThread::currentThread()->quit();
    }(this));
  }

  void kill() {
    killed = true;
    Q_EMIT killRequested();
  }

 Q_SIGNALS:
  void killRequested();
  void done(const QVariant &value, const std::exception_ptr &error);

 private:
  BackgroundWorker::Entry _entry;
  QVariantList _args;
  QThread *_home;
};

}  // namespace detail

using detail::WorkerContext;

QCoro::Task<std::unique_ptr<BackgroundWorker>> BackgroundWorker::spawn(Entry entry, QVariantList args) {
  qRegisterMetaType<std::exception_ptr>();
  std::unique_ptr<BackgroundWorker> worker(new BackgroundWorker);
  auto *thread = new QThread;
  auto *context = new WorkerContext(entry, std::move(args), QThread::currentThread());
  context->moveToThread(thread);
  worker->_context = context;

  connect(thread, &QThread::started, context, &WorkerContext::run);
  // Queued, so onDone runs on the starter's thread, where the worker lives.
  connect(context, &WorkerContext::done, worker.get(), &BackgroundWorker::onDone, Qt::QueuedConnection);
  // Whoever goes first, the starter or the routine, the thread and its
  // context are cleaned up on the starter's thread once the thread has ended.
  connect(
      thread, &QThread::finished, thread,
      [thread, context] {
        delete context;
        thread->deleteLater();
      },
      Qt::QueuedConnection);

  engine::Completion<> started;
  connect(
      thread, &QThread::started, worker.get(), [started]() mutable { started.complete(); }, Qt::QueuedConnection);
  thread->start();
  // The started completion is settled from a queued slot on the starter's thread, so spawn resumes
  // only after the new thread has begun running.
  co_await started;
  co_return worker;
}

BackgroundWorker::~BackgroundWorker() { kill(); }

void BackgroundWorker::onDone(const QVariant &value, const std::exception_ptr &error) {
  if (error)
    _result.fail(error);
  else
    _result.complete(value);
}

QCoro::Task<QVariant> BackgroundWorker::result() const {
  // The completion is copied: it stays valid if this worker goes away.
  engine::Completion<QVariant> result = _result;
  co_return co_await result;
}

void BackgroundWorker::kill() {
  if (_result.isDone() && !_context) return;
  if (_context) {
    // Cut first so a routine that ends after the kill cannot settle _result with its value.
    disconnect(_context.data(), nullptr, this, nullptr);
    QMetaObject::invokeMethod(_context.data(), &WorkerContext::kill, Qt::QueuedConnection);
  }
  _result.fail(std::make_exception_ptr(WorkerKilledError()));
}

QCoro::Task<QVariant> BackgroundWorker::firstResult(QList<BackgroundWorker *> workers) {
  struct Race {
    engine::Completion<QVariant> first;
    qsizetype failuresLeft;
  };
  if (workers.isEmpty()) throw std::invalid_argument("no workers to wait for");
  // Shared by every watcher coroutine, so the race outlives this call. With three workers the
  // first value wins; only when all three fail does the third failure fail first.
  auto race = std::make_shared<Race>(Race{{}, workers.size()});
  for (BackgroundWorker *worker : workers) {
    fireAndForget([](engine::Completion<QVariant> answer, std::shared_ptr<Race> race) -> QCoro::Task<> {
      try {
        race->first.complete(co_await answer);
      } catch (...) {
        if (--race->failuresLeft == 0) race->first.fail(std::current_exception());
      }
    }(worker->_result, race));
  }
  engine::Completion<QVariant> first = race->first;
  co_return co_await first;
}

bool BackgroundWorker::isKilled() { return WorkerContext::current && WorkerContext::current->killed; }

void BackgroundWorker::abortWhenKilled(QNetworkReply *reply) {
  WorkerContext *context = WorkerContext::current;
  if (!context) return;
  // Queued: the routine is resumed from the reply's end, never from inside
  // the kill.
  connect(context, &WorkerContext::killRequested, reply, &QNetworkReply::abort, Qt::QueuedConnection);
  // Checked after connecting, so a kill that came before the hook still aborts the reply.
  if (context->killed) QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

#include "background_worker.moc"
