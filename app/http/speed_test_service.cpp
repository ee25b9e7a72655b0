#include "speed_test_service.h"

#include "background_worker.h"
#include "logger/dev_log.h"
#include "network_access.h"
#include "utils/errors.h"
#include "utils/guard.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <limits>
#include <memory>
#include <set>

namespace {

qint64 integerArg(const QVariantList &args, qsizetype index, const char *what) {
  const QVariant &v = args[index];
  const int type = v.typeId();
  if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt && type != QMetaType::ULongLong)
    throw TypeError(std::string("speed test: the ") + what + " must be an integer");
  return v.toLongLong();
}

QCoro::Task<QVariant> workerEntry(QVariantList args) {
  co_return QVariant::fromValue(co_await threadTask(std::move(args)));
}

// One speed test's shared state: the lanes take the next target in turn.
struct Batch {
  QStringList urls;
  qint64 sizeLimit = 0;
  qint64 timeLimit = 0;
  qint64 timeout = 0;
  QDeadlineTimer deadline;
  qsizetype next = 0;
  QList<std::optional<SpeedTestResult>> results;
  std::exception_ptr failure;
  qsizetype lanesLeft = 0;
  bool stopped = false;
  std::set<BackgroundWorker *> running;
  engine::Completion<> done;

  void stop() {
    stopped = true;
    for (BackgroundWorker *worker : running) worker->kill();
    done.complete();
  }
};

// Measures one target after another until none is left, the deadline has
// passed or the test was stopped.
QCoro::Task<> lane(std::shared_ptr<Batch> batch) {
  while (!batch->stopped && !batch->failure && batch->next < batch->urls.size()) {
    const qint64 left = batch->deadline.remainingTime();
    if (left <= 0) break;
    const qsizetype index = batch->next++;
    // No download runs past the deadline: it is cut there and yields its count.
    QVariantList args{batch->urls[index], batch->sizeLimit, qMin(batch->timeLimit, left), batch->timeout};
    try {
      const std::unique_ptr<BackgroundWorker> worker = co_await BackgroundWorker::spawn(&workerEntry, std::move(args));
      if (batch->stopped) break;
      batch->running.insert(worker.get());
      try {
        batch->results[index] = (co_await worker->result()).value<SpeedTestResult>();
      } catch (const WorkerKilledError &) {
        // Stopped: the target has no result.
      }
      batch->running.erase(worker.get());
    } catch (...) {
      if (!batch->failure) batch->failure = std::current_exception();
    }
  }
  if (--batch->lanesLeft == 0) batch->done.complete();
}

QCoro::Task<QList<SpeedTestResult>> runSpeedTest(QStringList urls, qint64 sizeLimit, qint64 timeLimit,
                                                 std::chrono::milliseconds timeout, SpeedTestService::Caps caps,
                                                 std::chrono::milliseconds deadline) {
  QList<SpeedTestResult> results;
  urls = urls.mid(0, qMax<qsizetype>(0, caps.maxTargets));
  if (urls.isEmpty()) co_return results;
  auto batch = std::make_shared<Batch>();
  batch->urls = urls;
  batch->sizeLimit = qMin(sizeLimit, caps.maxSize);
  batch->timeLimit = qMin<qint64>(timeLimit, caps.maxTime.count());
  batch->timeout = timeout.count();
  batch->deadline = QDeadlineTimer(qMax<qint64>(0, deadline.count()));
  batch->results.resize(urls.size());
  batch->lanesLeft = qBound<qsizetype>(1, caps.maxConcurrent, urls.size());

  // Whatever has not reported shortly after the deadline is dropped.
  QTimer hardStop;
  hardStop.setSingleShot(true);
  QObject::connect(&hardStop, &QTimer::timeout, &hardStop, [batch] { batch->stop(); });
  hardStop.start(qMax<qint64>(0, deadline.count()) + SpeedTestService::kReportGrace.count());

  const qsizetype lanes = batch->lanesLeft;
  for (qsizetype i = 0; i < lanes; ++i) fireAndForget(lane(batch));
  engine::Completion<> done = batch->done;
  co_await done;
  hardStop.stop();
  if (!batch->stopped) batch->stopped = true;  // lanes still winding down start nothing more
  if (batch->failure) std::rethrow_exception(batch->failure);
  for (const std::optional<SpeedTestResult> &result : batch->results)
    if (result) results.append(*result);
  co_return results;
}

}  // namespace

QCoro::Task<SpeedTestResult> threadTask(QVariantList args) {
  if (args.size() < 3) throw TypeError("speed test: expected [url, size limit, time limit]");
  if (args[0].typeId() != QMetaType::QString) throw TypeError("speed test: the URL must be a text");
  const QString url = args[0].toString();
  const SpeedTestService::Caps caps;
  const qint64 sizeLimit = qMin(integerArg(args, 1, "size limit"), caps.maxSize);
  const qint64 timeLimit = qMin<qint64>(integerArg(args, 2, "time limit"), caps.maxTime.count());
  // A timer's interval is an int of milliseconds.
  const qint64 timeout =
      qBound<qint64>(0, args.size() > 3 ? integerArg(args, 3, "time-out") : SpeedTestService::kTimeout.count(),
                     qint64(std::numeric_limits<int>::max()));

  // The worker thread's own client. Measured on the line itself, never
  // through a proxy of the system.
  QNetworkAccessManager *client = network::manager(network::Route::direct);
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(int(timeout));

  // Shared with the handlers, which may outlive this frame's use of it for
  // a moment.
  struct Progress {
    qint64 received = 0;
    bool cut = false;
  };
  auto progress = std::make_shared<Progress>();
  const qint64 start = QDateTime::currentMSecsSinceEpoch();

  const network::ReplyPtr reply = network::send(client, request, "GET");
  BackgroundWorker::abortWhenKilled(reply.get());
  QNetworkReply *raw = reply.get();
  // Queued: the download's end resumes the task outside the handler that cut it.
  const auto cut = [raw, progress] {
    if (progress->cut) return;
    progress->cut = true;
    QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
  };
  // Each arrival of data is a progress report: Qt's own downloadProgress is
  // held back to one per 100 ms, which would let a short burst pass the
  // limits unseen. The body is counted and dropped, never kept. The result
  // is the count of the report that cut it off.
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, progress, sizeLimit, timeLimit, start, cut] {
    if (progress->cut) return;
    progress->received += raw->skip(raw->bytesAvailable());
    if (progress->received >= sizeLimit || QDateTime::currentMSecsSinceEpoch() - start >= timeLimit) cut();
  });
  // The time limit also runs on its own, from the start: a target that
  // holds the connection or drips its body ends on time all the same.
  if (timeLimit > 0) QTimer::singleShot(int(timeLimit), raw, cut);
  co_await raw;
  if (raw->error() != QNetworkReply::NoError)
    devLog(lcHttp(), QStringLiteral("speed test of %1 ended: %2").arg(url, raw->errorString()));
  raw->disconnect();
  co_return SpeedTestResult{url, progress->received};
}

QCoro::Task<QList<SpeedTestResult>> SpeedTestService::speedTest(QStringList urls, qint64 sizeLimit, qint64 timeLimit,
                                                                std::chrono::milliseconds deadline) const {
  return runSpeedTest(std::move(urls), sizeLimit, timeLimit, _timeout, _caps, deadline);
}
