// Background workers, the download speed test and the connectivity probe,
// against local servers and the stand-in core.

#include "http/background_worker.h"
#include "http/network_utils.h"
#include "http/speed_test_service.h"
#include "utils/errors.h"
#include "utils/platform.h"

#include "testutils/scripted_http_server.h"
#include "testutils/stand_in_core.h"
#include "testutils/testutils.h"

#include <tamsik/build_settings.h>

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

using namespace std::chrono_literals;
using testutils::HttpRequest;
using testutils::ScriptedHttpServer;
using testutils::ScriptedReply;

namespace {

// ---- background workers ----

// A worker routine: GETs args[0] and reports its status and the thread it
// ran on.
QCoro::Task<QVariant> fetchStatus(QVariantList args) {
  QNetworkAccessManager client;
  client.setProxy(QNetworkProxy::NoProxy);
  QNetworkReply *reply = client.get(QNetworkRequest(QUrl(args.value(0).toString())));
  BackgroundWorker::abortWhenKilled(reply);
  co_await reply;
  reply->deleteLater();
  co_return QVariantMap{{"status", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()},
                        {"thread", quintptr(QThread::currentThread())}};
}

QCoro::Task<QVariant> failWithTypeError(QVariantList) {
  throw TypeError("bad argument");
  co_return QVariant();
}

TEST(BackgroundWorker, FirstAnswerWinsAndKillingAbortsTheOthersRequest) {
  ScriptedHttpServer server(
      [](const HttpRequest &r) { return r.path() == "/fast" ? ScriptedReply::full(204) : ScriptedReply::silent(); });
  auto slow = testutils::wait(BackgroundWorker::spawn(&fetchStatus, {server.url("/slow")}));
  ASSERT_TRUE(testutils::waitUntil([&] { return server.requests().size() == 1; }));
  auto fast = testutils::wait(BackgroundWorker::spawn(&fetchStatus, {server.url("/fast")}));

  const QVariantMap first = testutils::wait(BackgroundWorker::firstResult({slow.get(), fast.get()})).toMap();
  EXPECT_EQ(first.value("status").toInt(), 204);
  EXPECT_NE(first.value("thread").value<quintptr>(), quintptr(QThread::currentThread()));

  slow->kill();
  fast->kill();
  // The slow worker's request is aborted, and its answer never comes.
  EXPECT_TRUE(testutils::waitUntil([&] { return server.closedByClient() == 1; }));
  EXPECT_THROW(testutils::wait(slow->result()), WorkerKilledError);
}

TEST(BackgroundWorker, FailureComesBackWithItsType) {
  auto worker = testutils::wait(BackgroundWorker::spawn(&failWithTypeError, {}));
  EXPECT_THROW(testutils::wait(worker->result()), TypeError);
  auto other = testutils::wait(BackgroundWorker::spawn(&failWithTypeError, {}));
  EXPECT_THROW(testutils::wait(BackgroundWorker::firstResult({worker.get(), other.get()})), TypeError);
}

// ---- speed test ----

constexpr qint64 kMiB = 1 << 20;

QList<SpeedTestResult> speedTest(const QStringList &urls, qint64 size, qint64 time,
                                 std::chrono::milliseconds timeout = 20s) {
  return testutils::wait(SpeedTestService(timeout).speedTest(urls, size, time), 30s);
}

TEST(SpeedTest, EmptyListYieldsNoResults) { EXPECT_TRUE(speedTest({}, kMiB, 5000).isEmpty()); }

TEST(SpeedTest, AllTargetsDownloadAtOnceAndResultsKeepTheUrlOrder) {
  // Every answer is held back until all three requests are in: that only
  // happens when the downloads run side by side.
  ScriptedHttpServer server([](const HttpRequest &r) {
    return ScriptedReply::held(200, r.path() == "/a" ? QByteArray(300, 'a') : QByteArray(500, 'b'));
  });
  const QStringList urls{server.url("/a"), server.url("/b"), server.url("/a")};
  auto test = SpeedTestService(20s).speedTest(urls, kMiB, 60000);
  ASSERT_TRUE(testutils::waitUntil([&] { return server.requests().size() == 3; }));
  server.releaseHeld();
  const QList<SpeedTestResult> results = testutils::wait(std::move(test));
  EXPECT_EQ(results, QList<SpeedTestResult>({{urls[0], 300}, {urls[1], 500}, {urls[2], 300}}));
}

TEST(SpeedTest, SizeLimitCutsTheDownloadAtTheReportThatReachedIt) {
  // 64 KiB at once, then the target stalls: only the cut can end the
  // download before the long time-out.
  const QByteArray first(64 * 1024, 'x');
  ScriptedHttpServer server([&](const HttpRequest &) { return ScriptedReply::stream(first, 10 * kMiB); });
  const QList<SpeedTestResult> results = speedTest({server.url("/big")}, 1000, 60000);
  ASSERT_EQ(results.size(), 1);
  EXPECT_GE(results[0].bytes, 1000);
  EXPECT_LE(results[0].bytes, first.size());
  EXPECT_TRUE(testutils::waitUntil([&] { return server.closedByClient() == 1; }));
}

TEST(SpeedTest, StalledDownloadBelowTheLimitsEndsByTheTimeOutWithEveryByteCounted) {
  const QByteArray first(4000, 'x');
  ScriptedHttpServer server([&](const HttpRequest &) { return ScriptedReply::stream(first, 10 * kMiB); });
  const QList<SpeedTestResult> results = speedTest({server.url("/big")}, kMiB, 60000, 300ms);
  EXPECT_EQ(results, QList<SpeedTestResult>({{server.url("/big"), 4000}}));
}

TEST(SpeedTest, TimeLimitCutsADownloadThatKeepsFlowing) {
  // An endless body in small pieces: neither the size limit nor the
  // time-out can end it, only the time limit checked at each report.
  ScriptedHttpServer server(
      [](const HttpRequest &) { return ScriptedReply::stream("start", std::nullopt, QByteArray(100, 'y'), 20ms); });
  const QList<SpeedTestResult> results = speedTest({server.url("/endless")}, 100 * kMiB, 200);
  ASSERT_EQ(results.size(), 1);
  EXPECT_GT(results[0].bytes, 0);
  EXPECT_TRUE(testutils::waitUntil([&] { return server.closedByClient() == 1; }));
}

TEST(SpeedTest, ErrorStatusCountsTheErrorBodyThatArrived) {
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::full(500, "oops!"); });
  const QList<SpeedTestResult> results = speedTest({server.url("/broken")}, kMiB, 5000);
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(results[0].url, server.url("/broken"));
  EXPECT_EQ(results[0].bytes, 5);
}

TEST(SpeedTest, TargetThatNeverAnswersYieldsZeroAfterTheTimeOut) {
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::silent(); });
  const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(testutils::freePort());
  const QList<SpeedTestResult> results = speedTest({server.url("/silent"), refused}, kMiB, 5000, 300ms);
  EXPECT_EQ(results, QList<SpeedTestResult>({{server.url("/silent"), 0}, {refused, 0}}));
}

TEST(SpeedTest, TargetWithAnEndlessHeadYieldsZeroAfterTheTimeOutAndIsLetGo) {
  // Header lines without end, as fast as the worker takes them: no byte of
  // a body ever comes, and the time-out has to stop a reader that does not
  // stop by itself.
  QByteArray lines;
  for (int i = 0; i < 64; ++i) lines += "X-Filler: " + QByteArray(1000, 'h') + "\r\n";
  ScriptedHttpServer server([&](const HttpRequest &) { return ScriptedReply::flood("HTTP/1.1 200 OK\r\n", lines); });
  QElapsedTimer clock;
  clock.start();
  const QList<SpeedTestResult> results = speedTest({server.url("/endless")}, kMiB, 60000, 800ms);
  EXPECT_EQ(results, QList<SpeedTestResult>({{server.url("/endless"), 0}}));
  // Its connection ends soon after, and nothing waits for the reader
  // meanwhile (the worker's thread ending waits for its network thread).
  EXPECT_TRUE(testutils::waitUntil([&] { return server.openConnections() == 0; }));
  EXPECT_LT(clock.elapsed(), 800 + 1000);
}

TEST(SpeedTest, TheBackendsLimitsAreCapped) {
  const SpeedTestService::Caps caps;
  EXPECT_EQ(caps.maxSize, 64 * kMiB);
  EXPECT_EQ(caps.maxTime, 30s);
  EXPECT_EQ(caps.maxTargets, 64);
  EXPECT_EQ(caps.maxConcurrent, 4);
  EXPECT_EQ(SpeedTestService::kOverallDeadline, 90s);
}

TEST(SpeedTest, ATargetThatDripsEndsAtTheCappedTimeLimit) {
  // One byte at once, then one every 5 s: each re-arms the 7 s time-out, so
  // only the time limit, on a timer of its own, can end it; the backend's
  // limits are far beyond any cap.
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::stream("x", std::nullopt, "x", 5s); });
  SpeedTestService::Caps caps;
  caps.maxTime = 1000ms;
  QElapsedTimer clock;
  clock.start();
  const QList<SpeedTestResult> results =
      testutils::wait(SpeedTestService(SpeedTestService::kTimeout, caps)
                          .speedTest({server.url("/drip")}, 1000000000000000, 9000000000000),
                      30s);
  EXPECT_GE(clock.elapsed(), 950);  // the timer may fire a little early
  EXPECT_LT(clock.elapsed(), 1000 + 3000);
  EXPECT_EQ(results, QList<SpeedTestResult>({{server.url("/drip"), 1}}));
  EXPECT_TRUE(testutils::waitUntil([&] { return server.closedByClient() == 1; }));
}

TEST(SpeedTest, ATargetThatNeverAnswersEndsAtItsTimeLimit) {
  // The connection is taken and nothing comes back: the time limit ends
  // the wait, however long the time-outs.
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::silent(); });
  QElapsedTimer clock;
  clock.start();
  const QList<SpeedTestResult> results = speedTest({server.url("/silent")}, kMiB, 500, 60s);
  EXPECT_LT(clock.elapsed(), 500 + 3000);
  EXPECT_EQ(results, QList<SpeedTestResult>({{server.url("/silent"), 0}}));
}

// The soft limit of open descriptors, lowered for the life of the object.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t most) {
    ::getrlimit(RLIMIT_NOFILE, &_before);
    rlimit lowered = _before;
    lowered.rlim_cur = std::min(most, _before.rlim_max);
    _set = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &_before); }
  bool set() const { return _set; }

 private:
  rlimit _before{};
  bool _set = false;
};

TEST(SpeedTest, FiveHundredTargetsMeasureTheFirstFewAtATimeUnderADescriptorLimit) {
  // Every answer is held until the test lets it go, so the server sees how
  // many downloads run at once: a new request can only come after an
  // earlier one was answered.
  int received = 0;
  int released = 0;
  int mostAtOnce = 0;
  ScriptedHttpServer server([&](const HttpRequest &) {
    ++received;
    mostAtOnce = std::max(mostAtOnce, received - released);
    return ScriptedReply::held(200, QByteArray(1000, 'x'));
  });
  QStringList urls;
  for (int i = 0; i < 500; ++i) urls << server.url(QStringLiteral("/t%1").arg(i));
  const DescriptorLimit limit(256);
  ASSERT_TRUE(limit.set());

  const SpeedTestService::Caps caps;
  auto test = SpeedTestService(20s).speedTest(urls, kMiB, 60000);
  while (released < caps.maxTargets) {
    const int running = int(std::min<qsizetype>(caps.maxConcurrent, caps.maxTargets - released));
    ASSERT_TRUE(testutils::waitUntil([&] { return received - released >= running; }))
        << received << " requests, " << released << " answered";
    released = received;
    server.releaseHeld();
  }
  const QList<SpeedTestResult> results = testutils::wait(std::move(test), 60s);
  EXPECT_LE(mostAtOnce, caps.maxConcurrent);
  EXPECT_EQ(received, caps.maxTargets);
  ASSERT_EQ(results.size(), caps.maxTargets);
  for (qsizetype i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], (SpeedTestResult{urls[i], 1000}));
}

TEST(SpeedTest, TheOverallDeadlineYieldsWhatWasMeasuredByThen) {
  // Endless bodies under a long time limit: the first two targets run until
  // the deadline cuts them, the others never start.
  ScriptedHttpServer server(
      [](const HttpRequest &) { return ScriptedReply::stream("start", std::nullopt, QByteArray(100, 'y'), 20ms); });
  QStringList urls;
  for (int i = 0; i < 6; ++i) urls << server.url(QStringLiteral("/t%1").arg(i));
  SpeedTestService::Caps caps;
  caps.maxConcurrent = 2;
  QElapsedTimer clock;
  clock.start();
  const QList<SpeedTestResult> results =
      testutils::wait(SpeedTestService(20s, caps).speedTest(urls, 100 * kMiB, 60000, 800ms), 30s);
  EXPECT_LT(clock.elapsed(), 800 + SpeedTestService::kReportGrace.count() + 1000);
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0].url, urls[0]);
  EXPECT_EQ(results[1].url, urls[1]);
  EXPECT_GT(results[0].bytes, 0);
  EXPECT_GT(results[1].bytes, 0);
  EXPECT_EQ(server.requests().size(), 2);
  EXPECT_TRUE(testutils::waitUntil([&] { return server.closedByClient() == 2; }));
}

TEST(SpeedTest, MalformedWorkerArgumentsAreATypeError) {
  const QVariantList cases[] = {
      {}, {QStringLiteral("http://x/"), 1}, {1, 2, 3}, {QStringLiteral("http://x/"), QStringLiteral("big"), 3}};
  for (const QVariantList &args : cases) EXPECT_THROW(testutils::wait(threadTask(args)), TypeError);
}

// ---- connectivity probe ----

class ProbeTest : public ::testing::Test {
 protected:
  ~ProbeTest() override { Platform::setOverride(std::nullopt); }

  // The probe endpoint of this test, answered as `reply` says.
  void serve(std::function<ScriptedReply(const HttpRequest &)> reply) {
    endpoint = std::make_unique<ScriptedHttpServer>(std::move(reply));
    env.reset();  // first, or it would restore the old value after the new one
    env = std::make_unique<testutils::ScopedEnv>(tamsik::settings::probeUrlEnv, endpoint->url("/generate_204"));
  }
  qint64 probe(int port, int attempts, std::chrono::milliseconds attemptTime = 10s) {
    return testutils::wait(NetworkUtils::connectGoogle204(port, attempts, -1, QString(), attemptTime), 30s);
  }
  void startCore() {
    core = std::make_unique<testutils::StandInCore>();
    ASSERT_TRUE(core->start()) << core->error().toStdString();
  }

  std::unique_ptr<ScriptedHttpServer> endpoint;
  std::unique_ptr<testutils::ScopedEnv> env;
  std::unique_ptr<testutils::StandInCore> core;
};

TEST_F(ProbeTest, GoesThroughTheCoreAndYieldsTheTime) {
  serve([](const HttpRequest &) { return ScriptedReply::full(204); });
  startCore();
  EXPECT_GE(probe(core->httpPort(), 2), 0);
  ASSERT_EQ(endpoint->requests().size(), 1);
  EXPECT_EQ(endpoint->requests()[0].target, "/generate_204");
  // The core carried it.
  EXPECT_TRUE(core->output().contains(QStringLiteral("--> 127.0.0.1:%1").arg(endpoint->port()).toUtf8()));
}

TEST_F(ProbeTest, OnlyStatus200And204CountAsSuccess) {
  startCore();
  const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {201, false}, {404, false}, {500, false}};
  for (const auto &[status, success] : cases) {
    const int code = status;
    serve([code](const HttpRequest &) { return ScriptedReply::full(code); });
    const qint64 result = probe(core->httpPort(), 2);
    if (success) {
      EXPECT_GE(result, 0) << status;
      EXPECT_EQ(endpoint->requests().size(), 1) << status;
    } else {
      EXPECT_EQ(result, -1) << status;
      EXPECT_EQ(endpoint->requests().size(), 2) << status;
    }
  }
}

TEST_F(ProbeTest, PortZeroGoesDirectAndADeadProxyFails) {
  serve([](const HttpRequest &) { return ScriptedReply::full(204); });
  EXPECT_GE(probe(0, 1), 0);
  EXPECT_EQ(endpoint->requests().size(), 1);
  // Through a proxy port where nothing listens, nothing reaches the endpoint.
  EXPECT_EQ(probe(testutils::freePort(), 2), -1);
  EXPECT_EQ(endpoint->requests().size(), 1);
}

TEST_F(ProbeTest, ZeroAttemptsSendNothing) {
  serve([](const HttpRequest &) { return ScriptedReply::full(204); });
  startCore();
  EXPECT_EQ(probe(core->httpPort(), 0), -1);
  EXPECT_TRUE(endpoint->requests().isEmpty());
}

TEST_F(ProbeTest, SendsOnlyOnMacOSAndWindows) {
  serve([](const HttpRequest &) { return ScriptedReply::full(204); });
  startCore();
  Platform::setOverride(TargetPlatform::other);
  EXPECT_EQ(probe(core->httpPort(), 3), -1);
  EXPECT_TRUE(endpoint->requests().isEmpty());
  Platform::setOverride(TargetPlatform::windows);
  EXPECT_GE(probe(core->httpPort(), 1), 0);
  Platform::setOverride(TargetPlatform::macOS);
  EXPECT_GE(probe(core->httpPort(), 1), 0);
  EXPECT_EQ(endpoint->requests().size(), 2);
}

TEST_F(ProbeTest, TimedOutFirstAttemptCountsIntoTheTime) {
  serve([this](const HttpRequest &) {
    return endpoint->requests().size() == 1 ? ScriptedReply::silent() : ScriptedReply::full(204);
  });
  startCore();
  // The second attempt gets what is left of 2 × 1 s once the first timed
  // out: plenty for a local answer even on a loaded machine.
  const qint64 result = probe(core->httpPort(), 2, 1000ms);
  // Qt's transfer time-out runs on a coarse timer, which may fire up to 5 %
  // early.
  EXPECT_GE(result, 950);
  EXPECT_EQ(endpoint->requests().size(), 2);
}

TEST_F(ProbeTest, OverallLimitEndsTheProbeAndTheAttemptsLeftSendNothing) {
  // A body that keeps trickling never trips the per-request time-out; only
  // the overall limit of 3 × 300 ms ends it.
  serve([](const HttpRequest &) { return ScriptedReply::stream("", 10 * kMiB, "z", 20ms); });
  startCore();
  EXPECT_EQ(probe(core->httpPort(), 3, 300ms), -1);
  EXPECT_EQ(endpoint->requests().size(), 1);
}

QCoro::Task<QVariant> probeInWorker(QVariantList args) {
  co_return co_await NetworkUtils::connectGoogle204(args[0].toInt(), args[1].toInt(), -1, QString(), 20s);
}

TEST_F(ProbeTest, KilledProbeWorkerAbortsItsRequest) {
  serve([](const HttpRequest &) { return ScriptedReply::silent(); });
  startCore();
  auto worker = testutils::wait(BackgroundWorker::spawn(&probeInWorker, {core->httpPort(), 3}));
  ASSERT_TRUE(testutils::waitUntil([&] { return endpoint->requests().size() == 1; }));
  worker->kill();
  // The core sees the client go and closes its side to the endpoint.
  EXPECT_TRUE(testutils::waitUntil([&] { return endpoint->closedByClient() == 1; }));
  EXPECT_THROW(testutils::wait(worker->result()), WorkerKilledError);
}

}  // namespace
