/*
 * Measures connectivity by fetching the probe URL up to `attempts` times, stopping at the first
 * 200 or 204 and returning the milliseconds since the first attempt began. One timer bounds all
 * attempts together. When it fires it marks the shared Deadline and queues an abort of the running
 * reply, after which the remaining attempts are skipped with a log line. Each request goes through
 * network::send, either on a private manager fixed to the core's local HTTP proxy or on the
 * thread's direct manager.
 */
#include "network_utils.h"

#include "background_worker.h"
#include "logger/dev_log.h"
#include "network_access.h"
#include "utils/platform.h"

#include <tamsik/build_settings.h>

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <memory>

QCoro::Task<qint64> NetworkUtils::connectGoogle204(int httpPort, int attempts, int socksPort, QString directory,
                                                   std::chrono::milliseconds attemptTime) {
  Q_UNUSED(socksPort);
  Q_UNUSED(directory);
  // Certificates are verified as usual either way. Through the core, the
  // probe needs a manager of its own with that fixed proxy; direct, it
  // borrows the thread's manager.
  std::unique_ptr<QNetworkAccessManager, network::DeleteLater> throughCore;
  if (httpPort > 0)
    throughCore = network::managerThrough(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("localhost"), quint16(httpPort)));
  QNetworkAccessManager *client = throughCore ? throughCore.get() : network::manager(network::Route::direct);
  const QUrl endpoint(tamsik::settings::probeUrl());
  const qint64 start = QDateTime::currentMSecsSinceEpoch();

  // The overall limit: when it runs out, the running request is cancelled
  // ("time out") and the remaining attempts fail at once.
  struct Deadline {
    bool passed = false;
    QPointer<QNetworkReply> running;
  };
  // Shared with the timer's lambda; the QPointer turns null once a reply is deleted, so no abort
  // is queued on a freed reply.
  auto deadline = std::make_shared<Deadline>();
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &timer, [deadline] {
    deadline->passed = true;
    if (deadline->running)
      QMetaObject::invokeMethod(deadline->running.data(), &QNetworkReply::abort, Qt::QueuedConnection);
  });
  // With 3 attempts and the default 12000 ms the limit is 36000 ms; a negative count gives a zero
  // interval.
  timer.start(attemptTime * qMax(attempts, 0));

  const bool sends = Platform::isMacOS() || Platform::isWindows();
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // On other systems the loop still runs but sends nothing, so the result is -1.
    if (!sends) continue;
    if (deadline->passed || BackgroundWorker::isKilled()) {
      devLog(lcHttp(), QStringLiteral("probe attempt %1: time out").arg(attempt + 1));
      continue;
    }
    QNetworkRequest request(endpoint);
    // The per-request transfer timeout bounds each attempt, while the timer above bounds all of
    // them together.
    request.setTransferTimeout(int(attemptTime.count()));
    const network::ReplyPtr reply = network::send(client, request, "GET");
    deadline->running = reply.get();
    BackgroundWorker::abortWhenKilled(reply.get());
    // Resumes when the reply finishes, whether by success, error, the deadline's abort or the
    // worker's kill.
    co_await reply.get();
    deadline->running = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && (status == 200 || status == 204))
      co_return QDateTime::currentMSecsSinceEpoch() - start;
    devLog(lcHttp(), QStringLiteral("probe attempt %1 failed: %2")
                         .arg(attempt + 1)
                         .arg(deadline->passed                           ? QStringLiteral("time out")
                              : reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                                         : QStringLiteral("status %1").arg(status)));
  }
  co_return -1;
}
