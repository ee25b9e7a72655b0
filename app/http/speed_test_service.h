#pragma once

// Download speed test: each test URL is fetched in a background worker of
// its own, a few at a time, and cut off by a size or a time limit. The
// limits come from the backend and are bounded here, and so are the number
// of targets taken and the time the whole test may take.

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
// connect/send/receive time-out in milliseconds (7000 when absent). The
// limits are bounded by SpeedTestCaps' defaults. The time limit
// runs on a timer of its own from the start of the request, so a target
// that keeps a connection open or drips its body ends on time. A malformed
// list fails with TypeError; the download itself never fails.
QCoro::Task<SpeedTestResult> threadTask(QVariantList args);

// What the backend's figures are held to.
struct SpeedTestCaps {
  // A size or time limit above these is taken as these.
  qint64 maxSize = 64 * 1024 * 1024;
  std::chrono::milliseconds maxTime{30000};
  // Only the first targets of a longer list are measured (a batch of 48,
  // the backend's default store and upload counts, fits).
  qsizetype maxTargets = 64;
  // Downloads running at once, each in its own worker (a thread and a
  // socket each).
  qsizetype maxConcurrent = 4;
};

class SpeedTestService {
 public:
  static constexpr std::chrono::milliseconds kTimeout{7000};

  using Caps = SpeedTestCaps;

  // The time a whole speed test may take unless its caller says otherwise:
  // 48 targets of the default 5 s limit, four at a time, take 60 s.
  // Whatever the backend names, the connect never waits longer for them.
  static constexpr std::chrono::milliseconds kOverallDeadline{90000};
  // How long after the deadline the workers still running have to report
  // their counts before they are dropped.
  static constexpr std::chrono::milliseconds kReportGrace{2000};

  // `timeout`: the connect, send and receive time-outs of every download.
  explicit SpeedTestService(std::chrono::milliseconds timeout = kTimeout, Caps caps = {})
      : _timeout(timeout), _caps(caps) {}

  // Measures the first Caps::maxTargets of `urls`, Caps::maxConcurrent at a
  // time, each with the size and time limits (capped). One result per
  // measured URL, in the order of `urls` (duplicates included). `deadline`
  // bounds the whole test from this call on: no download starts after it,
  // the running ones are cut at it (each yields what it counted), and the
  // future completes at the latest kReportGrace later with the results it
  // has; the targets left out by then have no result. Fails only when a
  // worker fails, with that worker's error.
  QCoro::Task<QList<SpeedTestResult>> speedTest(QStringList urls, qint64 sizeLimit, qint64 timeLimit,
                                                std::chrono::milliseconds deadline = kOverallDeadline) const;

 private:
  std::chrono::milliseconds _timeout;
  Caps _caps;
};
