#pragma once

// Download speed test: each test URL is fetched in a background worker of
// its own, all at the same time, and cut off by a size or a time limit.

#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <chrono>

// One measurement: the test URL and the bytes received before the cut-off
// (the count of the last progress report; 0 when none came).
struct SpeedTestResult {
  QString url;
  qint64 bytes = 0;
  bool operator==(const SpeedTestResult &) const = default;
};
Q_DECLARE_METATYPE(SpeedTestResult)

// The routine of one worker. `args`: the test URL (text), the size limit in
// bytes and the time limit in milliseconds (integers), and optionally the
// connect/send/receive time-out in milliseconds (7000 when absent). A
// malformed list fails with TypeError; the download itself never fails.
QCoro::Task<SpeedTestResult> threadTask(QVariantList args);

class SpeedTestService {
 public:
  static constexpr std::chrono::milliseconds kTimeout{7000};

  // `timeout`: the connect, send and receive time-outs of every download.
  explicit SpeedTestService(std::chrono::milliseconds timeout = kTimeout) : _timeout(timeout) {}

  // One result per URL, in the order of `urls` (duplicates included). Fails
  // only when a worker fails, with that worker's error.
  QCoro::Task<QList<SpeedTestResult>> speedTest(QStringList urls, qint64 sizeLimit, qint64 timeLimit) const;

 private:
  std::chrono::milliseconds _timeout;
};
