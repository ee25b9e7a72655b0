#include "speed_test_service.h"

#include "background_worker.h"
#include "logger/dev_log.h"
#include "network_access.h"
#include "utils/errors.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QCoroNetworkReply>

#include <memory>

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

QCoro::Task<QList<SpeedTestResult>> runSpeedTest(QStringList urls, qint64 sizeLimit, qint64 timeLimit,
                                                 std::chrono::milliseconds timeout) {
  QList<SpeedTestResult> results;
  if (urls.isEmpty()) co_return results;
  // All workers start before the first result is awaited, so the downloads
  // run side by side.
  std::vector<std::unique_ptr<BackgroundWorker>> workers;
  for (const QString &url : urls) {
    QVariantList args{url, sizeLimit, timeLimit, qint64(timeout.count())};
    workers.push_back(co_await BackgroundWorker::spawn(&workerEntry, std::move(args)));
  }
  for (const auto &worker : workers) results.append((co_await worker->result()).value<SpeedTestResult>());
  co_return results;
}

}  // namespace

QCoro::Task<SpeedTestResult> threadTask(QVariantList args) {
  if (args.size() < 3) throw TypeError("speed test: expected [url, size limit, time limit]");
  if (args[0].typeId() != QMetaType::QString) throw TypeError("speed test: the URL must be a text");
  const QString url = args[0].toString();
  const qint64 sizeLimit = integerArg(args, 1, "size limit");
  const qint64 timeLimit = integerArg(args, 2, "time limit");
  const qint64 timeout = args.size() > 3 ? integerArg(args, 3, "time-out") : SpeedTestService::kTimeout.count();

  // The worker thread's own client. Measured on the line itself, never
  // through a proxy of the system.
  QNetworkAccessManager *client = network::manager(network::Route::direct);
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(int(timeout));

  // Shared with the progress handler, which may outlive this frame's use of
  // it for a moment.
  struct Progress {
    qint64 received = 0;
    bool cut = false;
  };
  auto progress = std::make_shared<Progress>();
  const qint64 start = QDateTime::currentMSecsSinceEpoch();

  const network::ReplyPtr reply = network::send(client, request, "GET");
  BackgroundWorker::abortWhenKilled(reply.get());
  QNetworkReply *raw = reply.get();
  // Each arrival of data is a progress report: Qt's own downloadProgress is
  // held back to one per 100 ms, which would let a short burst pass the
  // limits unseen. The body is counted and dropped, never kept. The limits
  // are checked when data arrives; a stalled download ends by the receive
  // time-out. The result is the count of the report that cut it off.
  QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, progress, sizeLimit, timeLimit, start] {
    if (progress->cut) return;
    progress->received += raw->skip(raw->bytesAvailable());
    if (progress->received >= sizeLimit || QDateTime::currentMSecsSinceEpoch() - start >= timeLimit) {
      progress->cut = true;
      // Queued: the download's end resumes the task outside this handler.
      QMetaObject::invokeMethod(raw, &QNetworkReply::abort, Qt::QueuedConnection);
    }
  });
  co_await raw;
  if (raw->error() != QNetworkReply::NoError)
    devLog(lcHttp(), QStringLiteral("speed test of %1 ended: %2").arg(url, raw->errorString()));
  raw->disconnect();
  co_return SpeedTestResult{url, progress->received};
}

QCoro::Task<QList<SpeedTestResult>> SpeedTestService::speedTest(QStringList urls, qint64 sizeLimit,
                                                                qint64 timeLimit) const {
  return runSpeedTest(std::move(urls), sizeLimit, timeLimit, _timeout);
}
