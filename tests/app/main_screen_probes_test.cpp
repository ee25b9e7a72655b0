// The main screen's speed test before a connect and its connectivity probe,
// against the local backend (its test targets, /download and /generate_204),
// the real preference store and the stand-in core as the local HTTP proxy.
#include "generated/l10n.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "utils/intl.h"
#include "utils/platform.h"

#include <engine/engine.h>
#include <plugins/device_info/device_info_channel.h>
#include <plugins/paths/paths_channel.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <tamsik/build_settings.h>
#include <testutils/backend_server.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/scripted_http_server.h>
#include <testutils/stand_in_core.h>
#include <testutils/test_store.h>
#include <testutils/nothing_happens.h>
#include <testutils/testutils.h>

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using Measurements = std::optional<QList<NetworkAnalytics>>;

class ProbesTest : public ::testing::Test {
 protected:
  explicit ProbesTest(bool withPaths = true)
      : _probeUrl(tamsik::settings::probeUrlEnv, backend.baseUrl() + QStringLiteral("/generate_204")) {
    Platform::setOverride(TargetPlatform::macOS);
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    if (withPaths)
      plugins::PathsPlugin::registerWith(
          platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kPathsPluginKey)));
    plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    store = testutils::initializeStore();
    EXPECT_TRUE(waitUntil([this] { return store->isReady(); }));
    EXPECT_TRUE(wait(store->setRestUrls({backend.baseUrl()})));
    state.probeLineClearDelay = std::chrono::milliseconds(200);
  }
  ~ProbesTest() override {
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
    Platform::setOverride(std::nullopt);
  }

  void cacheConfig(const QString &json) { store->setServerConfig(json); }

  // Runs the speed test; the measurements handed on, and the count of
  // callbacks (which must be one).
  struct Outcome {
    Measurements handed;
    int calls = 0;
    bool testingAfterStart = false;
  };
  Outcome speedTest() {
    auto outcome = std::make_shared<Outcome>();
    const MainFragment::State::SpeedTestCallback callback = [outcome](Measurements list) {
      ++outcome->calls;
      outcome->handed = std::move(list);
    };
    wait(state._speedTest(callback));
    outcome->testingAfterStart = state.isSpeedTesting;
    EXPECT_TRUE(waitUntil([&] { return outcome->calls > 0 && !state.isSpeedTesting; }, std::chrono::seconds(60)));
    testutils::expectNothingFor(std::chrono::milliseconds(20), [&] { return outcome->calls != 1; });
    EXPECT_EQ(outcome->calls, 1);
    return *outcome;
  }

  Measurements stored() const { return wait(store->getSpeedTest()); }

  static NetworkAnalytics measurement(qint64 ts, const QString &ip, qint64 bytes = 1) {
    NetworkAnalytics item;
    item.analyticTs = ts;
    item.connectTs = ts;
    item.downloadTotal = bytes;
    item.maxNetworkDownloadSpeed = bytes;
    item.uploadTotal = 0;
    item.maxNetworkUploadSpeed = 0;
    item.cidr = QString();
    item.localIp = ip;
    return item;
  }

  // `count` targets, each a small download from the backend.
  void serveTargets(int count, bool testing = true, const QString &sameUrl = {}) {
    QStringList items;
    for (int i = 0; i < count; ++i) {
      const QString url = sameUrl.isEmpty() ? QStringLiteral("{{base}}/download?size=%1").arg(1000 + i) : sameUrl;
      items << QStringLiteral(R"({"testUrl": "%1", "mapping": "map-%2", "maxDownloadSize": 65536,)"
                              R"( "maxDownloadTime": 5000, "testing": %3})")
                   .arg(url)
                   .arg(i)
                   .arg(testing && i == 0 ? "true" : "false");
    }
    backend.writeFixture(QStringLiteral("network_test.json"), ("[" + items.join(',') + "]").toUtf8());
  }

  qsizetype targetRequests() const { return backend.requestsTo(QStringLiteral("/api/networkTest")).size(); }
  qsizetype probeRequests() const { return backend.requestsTo(QStringLiteral("/generate_204")).size(); }

  testutils::TestPlatform platform;
  testutils::BackendServer backend;
  SharedPreferenceUtil *store = nullptr;
  MainFragment::State state;
  const S s;

 private:
  testutils::OfflineBackendEnv _offline;
  testutils::ScopedEnv _probeUrl;
};

// ---- speed test

TEST_F(ProbesTest, WithoutStoredMeasurementsAFreshTestRunsAndIsStored) {
  cacheConfig(QStringLiteral("{}"));
  const Outcome outcome = speedTest();
  EXPECT_TRUE(outcome.testingAfterStart);
  EXPECT_EQ(targetRequests(), 1);
  ASSERT_TRUE(outcome.handed.has_value());
  ASSERT_EQ(outcome.handed->size(), 2);  // the built-in two targets
  const NetworkAnalytics &first = outcome.handed->first();
  EXPECT_EQ(first.uuid, std::nullopt);
  EXPECT_EQ(first.downloadTotal, 262144);
  EXPECT_EQ(first.maxNetworkDownloadSpeed, first.downloadTotal);
  EXPECT_EQ(first.uploadTotal, 0);
  EXPECT_EQ(first.maxNetworkUploadSpeed, 0);
  EXPECT_EQ(first.cidr, QStringLiteral("local-1"));
  EXPECT_EQ(outcome.handed->at(1).cidr, QStringLiteral("local-2"));
  EXPECT_EQ(outcome.handed->at(1).downloadTotal, 131072);
  // The launcher answers no local address: the loopback one.
  EXPECT_EQ(first.localIp, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(first.connectTs, first.analyticTs);
  EXPECT_NEAR(double(*first.analyticTs), double(MainFragment::State::nowMs()), 60000.0);
  EXPECT_TRUE(waitUntil([&] { return stored() == outcome.handed; }));
}

TEST_F(ProbesTest, FreshMeasurementsOfThisAddressAreReusedWithoutARequest) {
  cacheConfig(QStringLiteral(R"({"maxUploadSpeedTest": 1})"));
  const qint64 now = MainFragment::State::nowMs();
  const QList<NetworkAnalytics> batch{measurement(now - 1000, "127.0.0.1", 5), measurement(now - 900, "10.0.0.2", 6),
                                      measurement(now - 1000, "127.0.0.1", 7)};
  ASSERT_TRUE(wait(store->setSpeedTest(batch)));
  const Outcome outcome = speedTest();
  EXPECT_FALSE(outcome.testingAfterStart);
  EXPECT_EQ(targetRequests(), 0);
  // Those of this address, in stored order, not cut.
  EXPECT_EQ(outcome.handed, Measurements(QList<NetworkAnalytics>{batch[0], batch[2]}));
  EXPECT_EQ(stored(), Measurements(batch));
}

TEST_F(ProbesTest, MeasurementsOfAnotherAddressAreReplacedByTheNewOnes) {
  cacheConfig(QStringLiteral("{}"));
  const qint64 now = MainFragment::State::nowMs();
  ASSERT_TRUE(wait(store->setSpeedTest(QList<NetworkAnalytics>{measurement(now, "10.0.0.2")})));
  const Outcome outcome = speedTest();
  EXPECT_TRUE(outcome.testingAfterStart);
  ASSERT_EQ(outcome.handed->size(), 2);
  EXPECT_TRUE(waitUntil([&] { return stored() == outcome.handed; }));
}

TEST_F(ProbesTest, ABatchAsOldAsTheLimitIsStaleAndEmptiedFirst) {
  cacheConfig(QStringLiteral(R"({"speedTestInvalidTime": 600000})"));
  ASSERT_TRUE(wait(
      store->setSpeedTest(QList<NetworkAnalytics>{measurement(MainFragment::State::nowMs() - 600000, "127.0.0.1")})));
  // The targets ask for no download: the stored list stays emptied and the
  // callback gets none.
  serveTargets(2, /*testing=*/false);
  const Outcome outcome = speedTest();
  EXPECT_EQ(targetRequests(), 1);
  EXPECT_EQ(outcome.handed, std::nullopt);
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(backend.requestsTo(QStringLiteral("/download")).isEmpty());
}

// On the screen's speed-test clock: the age of this address's first stored
// measurement against speedTestInvalidTime decides between reuse and a
// fresh test (one without downloads here, so a stale batch hands on none).
TEST_F(ProbesTest, TheAgeOfTheFirstMeasurementDecidesBetweenReuseAndAFreshTest) {
  constexpr qint64 kNow = 1700000000000;
  constexpr qint64 kLimit = 600000;
  state.speedTestClock = [] { return kNow; };
  cacheConfig(QStringLiteral(R"({"speedTestInvalidTime": 600000})"));
  serveTargets(2, /*testing=*/false);
  const auto takenAt = [](std::optional<qint64> ts) {
    NetworkAnalytics item = measurement(0, QStringLiteral("127.0.0.1"));
    item.analyticTs = ts;
    item.connectTs = ts;
    return item;
  };
  struct Case {
    const char *name;
    QList<NetworkAnalytics> stored;
    bool reused;
  };
  const QList<Case> cases{
      {"age one below the limit", {takenAt(kNow - (kLimit - 1))}, true},
      {"age the limit", {takenAt(kNow - kLimit)}, false},
      {"analyticTs unset", {takenAt(std::nullopt)}, true},
      {"the first fresh, the last stale", {takenAt(kNow - 1000), takenAt(kNow - kLimit - 1000)}, true},
      {"the first stale, the last fresh", {takenAt(kNow - kLimit - 1000), takenAt(kNow - 1000)}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(wait(store->setSpeedTest(c.stored)));
    backend.clearRequests();
    const Outcome outcome = speedTest();
    EXPECT_EQ(outcome.testingAfterStart, !c.reused);
    EXPECT_EQ(targetRequests(), c.reused ? 0 : 1);
    EXPECT_EQ(outcome.handed, c.reused ? Measurements(c.stored) : Measurements());
    EXPECT_EQ(stored(), c.reused ? Measurements(c.stored) : Measurements());
  }

  // A fresh batch is timed by the same clock.
  serveTargets(1);
  ASSERT_TRUE(wait(store->setSpeedTest(std::nullopt)));
  const Outcome fresh = speedTest();
  ASSERT_TRUE(fresh.handed.has_value());
  ASSERT_EQ(fresh.handed->size(), 1);
  EXPECT_EQ(fresh.handed->first().analyticTs, kNow);
  EXPECT_EQ(fresh.handed->first().connectTs, kNow);
}

TEST_F(ProbesTest, FiftyTargetsAreCutToTheStoreAndUploadLimits) {
  cacheConfig(QStringLiteral(R"({"maxStoreSpeedTest": 48, "maxUploadSpeedTest": 48})"));
  serveTargets(50);
  struct Row {
    const char *name;
    Measurements before;
    qsizetype storedCount;
  };
  const Row rows[] = {{"none stored", std::nullopt, 50}, {"an empty list stored", QList<NetworkAnalytics>{}, 48}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(wait(store->setSpeedTest(row.before)));
    const Outcome outcome = speedTest();
    ASSERT_TRUE(outcome.handed.has_value());
    ASSERT_EQ(outcome.handed->size(), 48);
    EXPECT_EQ(outcome.handed->first().cidr, QStringLiteral("map-0"));
    EXPECT_EQ(outcome.handed->last().cidr, QStringLiteral("map-47"));
    ASSERT_TRUE(waitUntil([&] { return stored() && stored()->size() == row.storedCount; }));
  }
}

TEST_F(ProbesTest, EqualTestUrlsTakeTheMappingOfTheLastTarget) {
  cacheConfig(QStringLiteral("{}"));
  serveTargets(3, true, QStringLiteral("{{base}}/download?size=500"));
  const Outcome outcome = speedTest();
  ASSERT_EQ(outcome.handed->size(), 3);
  for (const NetworkAnalytics &item : *outcome.handed) {
    EXPECT_EQ(item.cidr, QStringLiteral("map-2"));
    EXPECT_EQ(item.downloadTotal, 500);
  }
}

// A speed test that does not end by its deadline counts as failed too: the
// connect goes on without waiting for it any longer.
TEST_F(ProbesTest, FailuresHandOnTheLocalListAndStoreNothing) {
  cacheConfig(QStringLiteral("{}"));
  const qint64 now = MainFragment::State::nowMs();
  const QList<NetworkAnalytics> old{measurement(now - 700000, "127.0.0.1")};
  // A target that drips its body for ever, limited by nothing the backend
  // says.
  testutils::ScriptedHttpServer dripping([](const testutils::HttpRequest &) {
    return testutils::ScriptedReply::stream("x", std::nullopt, "x", std::chrono::milliseconds(50));
  });
  const QByteArray endless = QStringLiteral(R"([{"testUrl": "%1", "mapping": "m", "maxDownloadSize": 9007199254740992,)"
                                            R"( "maxDownloadTime": 9007199254740992, "testing": true}])")
                                 .arg(dripping.url(QStringLiteral("/download")))
                                 .toUtf8();
  state.speedTestDeadline = std::chrono::milliseconds(1000);
  struct Row {
    const char *name;
    QByteArray script;
    QByteArray targets;  // empty: the built-in targets
    bool endsAtTheDeadline = false;
  };
  const Row rows[] = {
      {"the target request fails", R"({"/api/networkTest": {"status": 500}})", {}},
      {"a target without testUrl", "{}", R"([{"mapping": "m", "testing": true}])"},
      {"the downloads do not end", "{}", endless, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    backend.setScript(row.script);
    if (!row.targets.isEmpty()) backend.writeFixture(QStringLiteral("network_test.json"), row.targets);
    ASSERT_TRUE(wait(store->setSpeedTest(old)));
    QElapsedTimer took;
    took.start();
    const Outcome outcome = speedTest();
    // The stale batch was dropped: none goes on, and the store stays empty.
    EXPECT_EQ(outcome.handed, std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);
    if (row.endsAtTheDeadline) {
      EXPECT_EQ(dripping.requests().size(), 1);
      // The deadline ended it, not a limit of the download (30 s at the
      // least): generous slack for a busy machine.
      EXPECT_LT(took.elapsed(), state.speedTestDeadline.count() + 15000);
    }
  }

  // Measurements of another address stay the local list (empty here), also
  // when the downloads do not end.
  for (const QByteArray &targets : {QByteArray(), endless}) {
    SCOPED_TRACE(targets.isEmpty() ? "the target request fails" : "the downloads do not end");
    backend.setScript(targets.isEmpty() ? "{\"/api/networkTest\": {\"status\": 500}}" : "{}");
    if (!targets.isEmpty()) backend.writeFixture(QStringLiteral("network_test.json"), targets);
    ASSERT_TRUE(wait(store->setSpeedTest(QList<NetworkAnalytics>{measurement(now, "10.1.1.1")})));
    const Outcome outcome = speedTest();
    EXPECT_EQ(outcome.handed, Measurements(QList<NetworkAnalytics>{}));
  }
}

TEST_F(ProbesTest, WithoutAStoredConfigurationTheNewMeasurementsAreStoredUncut) {
  const Outcome outcome = speedTest();
  EXPECT_EQ(outcome.handed, std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return stored() && stored()->size() == 2; }));
}

// ---- connectivity probe

class CoreProbesTest : public ProbesTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core.start()) << core.error().toStdString();
    state.proxySocksPort = core.socksPort();
  }
  testutils::StandInCore core;
};

TEST_F(CoreProbesTest, ASuccessShowsTheTimeAndClearsTheLineLater) {
  // The answer is held back so that the second worker's request is sure to
  // arrive before the first answer wins and the other worker is killed.
  backend.setScript(R"({"/generate_204": {"delayMs": 1000}})");
  const qint64 result = wait(state._networkTest(core.httpPort(), 2));
  EXPECT_GE(result, 0);
  EXPECT_EQ(probeRequests(), 2);  // one from each worker
  EXPECT_EQ(state.testStatusText, s.httpsHandshakeTs(result));
  EXPECT_TRUE(waitUntil([&] { return state.testStatusText.isEmpty(); }));
}

TEST_F(CoreProbesTest, AFailureShowsInternetUnavailableAndKeepsIt) {
  const qint64 result = wait(state._networkTest(testutils::freePort(), 1));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(state.testStatusText, "Internet Unavailable");
  // Well past the clearing time of a success, the line still shows it.
  bool passed = false;
  QTimer::singleShot(state.probeLineClearDelay * 3, &state, [&] { passed = true; });
  ASSERT_TRUE(waitUntil([&] { return passed; }));
  EXPECT_EQ(state.testStatusText, "Internet Unavailable");
}

TEST_F(CoreProbesTest, TheFirstAnswerWinsOverASlowerFailure) {
  // The first probe request to arrive fails late; the other worker's
  // answers at once and decides.
  backend.setScript(R"({"/generate_204": {"status": 500, "delayMs": 3000, "count": 1}})");
  const qint64 result = wait(state._networkTest(core.httpPort(), 1));
  EXPECT_GE(result, 0);
  EXPECT_EQ(state.testStatusText, s.httpsHandshakeTs(result));
}

TEST_F(CoreProbesTest, ASecondProbeWhileOneRunsYieldsZeroWithoutProbing) {
  backend.setScript(R"({"/generate_204": {"delayMs": 1500}})");
  auto first = state._networkTest(core.httpPort(), 1);
  ASSERT_TRUE(waitUntil([&] { return probeRequests() == 2; }));
  EXPECT_EQ(state.testStatusText, s.waitingResponse());
  EXPECT_EQ(wait(state._networkTest(core.httpPort(), 1)), 0);
  EXPECT_GE(wait(std::move(first)), 0);
  EXPECT_EQ(probeRequests(), 2);
}

TEST_F(CoreProbesTest, AnEarlierSuccessDoesNotClearALaterProbesMarker) {
  const qint64 first = wait(state._networkTest(core.httpPort(), 1));
  ASSERT_GE(first, 0);
  backend.setScript(R"({"/generate_204": {"delayMs": 2000}})");
  auto second = state._networkTest(core.httpPort(), 1);
  ASSERT_EQ(state.testStatusText, s.waitingResponse());
  // Past the first probe's clearing time: the second's marker still holds
  // further probes off.
  bool passed = false;
  QTimer::singleShot(state.probeLineClearDelay * 2, &state, [&] { passed = true; });
  ASSERT_TRUE(waitUntil([&] { return passed; }));
  EXPECT_EQ(state.testStatusText, s.waitingResponse());
  EXPECT_EQ(wait(state._networkTest(core.httpPort(), 1)), 0);
  EXPECT_GE(wait(std::move(second)), 0);
}

TEST(ProbeWorker, SendsOneIntegerAndTakesAbsentPortsAsMinusOne) {
  Platform::setOverride(TargetPlatform::macOS);
  testutils::BackendServer backend;
  testutils::ScopedEnv probeUrl(tamsik::settings::probeUrlEnv, backend.baseUrl() + QStringLiteral("/generate_204"));
  // No HTTP proxy port: direct to the endpoint.
  EXPECT_GE(wait(staticSpeedTest({1})).toLongLong(), 0);
  EXPECT_EQ(wait(staticSpeedTest({1, -1, int(testutils::freePort()), QString()})).toLongLong(), -1);
  Platform::setOverride(std::nullopt);
}

// Without the paths plug-in the temporary folder cannot be had and no worker
// starts.
class ProbesWithoutPathsTest : public ProbesTest {
 protected:
  ProbesWithoutPathsTest() : ProbesTest(/*withPaths=*/false) {}
};

TEST_F(ProbesWithoutPathsTest, AFailedStartClearsTheBusyMarker) {
  EXPECT_ANY_THROW(wait(state._networkTest(8080, 1)));
  EXPECT_EQ(state.testStatusText, "Internet Unavailable");
  // A later probe tries again instead of counting as passed at once.
  EXPECT_ANY_THROW(wait(state._networkTest(8080, 1)));
  EXPECT_EQ(probeRequests(), 0);
}

}  // namespace
