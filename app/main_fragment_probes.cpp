// The main screen's measurements: the download speed test before a connect
// (stored measurements are reused while fresh) and the connectivity probe
// through the core's local proxy, in two racing background workers.
#include "main_screen_state.h"

#include "bean/network_test.h"
#include "bean/server_config.h"
#include "generated/l10n.h"
#include "http/background_worker.h"
#include "http/http_helper.h"
#include "http/network_utils.h"
#include "http/speed_test_service.h"
#include "logger/dev_log.h"
#include "main_screen_view.h"
#include "plugin/native_plugin.h"
#include "store/shared_preference_util.h"
#include "utils/guard.h"
#include "utils/within_deadline.h"

#include <plugins/paths/paths.h>

#include <QTimer>

#include <memory>

namespace {

using State = MainScreenState;

// The fixed failure text of the test line (English in every locale).
constexpr char kInternetUnavailable[] = "Internet Unavailable";

QCoro::Task<QString> localAddress() {
  const std::optional<QString> ip = co_await NativePlugin::getLocalIp();
  co_return ip.value_or(QStringLiteral("127.0.0.1"));
}

void setSpeedTesting(const QPointer<State> &state, bool testing) {
  if (state) state->setState([&] { state->isSpeedTesting = testing; });
}

// One measurement per result: the target of the same URL (the last one when
// several match) gives its mapping.
QList<NetworkAnalytics> measurements(const QList<SpeedTestResult> &results, const QList<NetworkTest> &targets,
                                     qint64 batchTime, const QString &ip) {
  QList<NetworkAnalytics> made;
  made.reserve(results.size());
  for (const SpeedTestResult &result : results) {
    QString cidr;
    for (const NetworkTest &target : targets)
      if (target.testUrl == result.url) cidr = target.mapping.value_or(QString());
    NetworkAnalytics item;
    item.analyticTs = batchTime;
    item.uploadTotal = 0;
    item.downloadTotal = result.bytes;
    item.cidr = cidr;
    item.maxNetworkUploadSpeed = 0;
    item.maxNetworkDownloadSpeed = result.bytes;
    item.connectTs = batchTime;
    item.localIp = ip;
    made.append(item);
  }
  return made;
}

// What a fresh test shares between its steps and its error handler: the
// local list as it is at each moment, and whether the callback ran.
struct FreshTest {
  QPointer<State> state;
  std::optional<ServerConfig> config;
  std::optional<QList<NetworkAnalytics>> local;
  State::SpeedTestCallback callback;
  bool calledBack = false;

  void handOn(std::optional<QList<NetworkAnalytics>> list) {
    calledBack = true;
    callback(std::move(list));
  }
};

// The downloads of a fresh test. The service lives in this frame, which may
// outlast the wait for it.
QCoro::Task<QList<SpeedTestResult>> downloads(QStringList urls, qint64 sizeLimit, qint64 timeLimit) {
  const SpeedTestService service;
  co_return co_await service.speedTest(std::move(urls), sizeLimit, timeLimit);
}

// Steps after the test targets arrived: store them, download each target
// and make, store and hand on the measurements.
QCoro::Task<> measure(std::shared_ptr<FreshTest> test, QList<NetworkTest> targets) {
  SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
  if (targets.isEmpty()) {
    setSpeedTesting(test->state, false);
    test->handOn(test->local);
    co_return;
  }
  co_await prefs->setNetworkTest(targets);
  QStringList urls;
  for (const NetworkTest &target : targets) {
    if (!target.testUrl) throw std::runtime_error("a test target has no testUrl");
    urls.append(*target.testUrl);
  }
  const NetworkTest &first = targets.first();
  if (!first.testing) {
    setSpeedTesting(test->state, false);
    test->handOn(test->local);
    co_return;
  }
  const std::chrono::milliseconds limit = test->state ? test->state->speedTestDeadline : State::kSpeedTestDeadline;
  const std::optional<QList<SpeedTestResult>> finished =
      co_await deadline::within(downloads(urls, first.maxDownloadSize, first.maxDownloadTime), limit);
  // A speed test that has not ended by then counts as failed: the connect
  // goes on with the local list, and nothing new is stored.
  if (!finished) throw std::runtime_error("the speed test did not end within its deadline");
  const QList<SpeedTestResult> &results = *finished;

  const QString ip = co_await localAddress();
  const qint64 batchTime = test->state ? test->state->speedTestClock() : State::nowMs();
  const QList<NetworkAnalytics> made = measurements(results, targets, batchTime, ip);
  QList<NetworkAnalytics> handed;
  if (!test->local) {
    fireAndForget(prefs->setSpeedTest(made));
    if (!test->config) throw std::runtime_error("no stored configuration to cut the measurements by");
    handed = made.mid(0, int(qMin<qint64>(made.size(), qMax<qint64>(0, test->config->maxUploadSpeedTest))));
  } else {
    test->local->append(made);
    if (!test->config) throw std::runtime_error("no stored configuration to cut the measurements by");
    const qint64 maxStore = test->config->maxStoreSpeedTest;
    if (test->local->size() > maxStore) *test->local = test->local->mid(0, int(qMax<qint64>(0, maxStore)));
    fireAndForget(prefs->setSpeedTest(*test->local));
    handed = *test->local;
    const qint64 maxUpload = test->config->maxUploadSpeedTest;
    if (handed.size() > maxUpload) handed = handed.mid(0, int(qMax<qint64>(0, maxUpload)));
  }
  test->handOn(handed);
  setSpeedTesting(test->state, false);
}

// The fresh test's road from the target request on; any failure before the
// callback hands on the local list as it is then.
QCoro::Task<> freshTest(std::shared_ptr<FreshTest> test) {
  try {
    // The client lives in this frame for as long as its request runs.
    HttpHelper helper;
    QList<NetworkTest> targets = co_await helper.requestNetworkTest();
    co_await measure(test, std::move(targets));
  } catch (const std::exception &e) {
    devLogWithStack(errorText(e));
    setSpeedTesting(test->state, false);
    if (!test->calledBack) test->handOn(test->local);
  }
}

}  // namespace

QCoro::Task<> MainScreenState::_speedTest(SpeedTestCallback callback) {
  QPointer<MainScreenState> self = this;
  SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
  const std::optional<ServerConfig> config = prefs->getServerConfigObj();
  const std::optional<QList<NetworkAnalytics>> stored = co_await prefs->getSpeedTest();

  std::optional<QList<NetworkAnalytics>> local;
  if (stored && stored->isEmpty()) {
    local = *stored;
  } else if (stored) {
    const QString ip = co_await localAddress();
    local.emplace();
    for (const NetworkAnalytics &item : *stored)
      if (item.localIp == ip) local->append(item);
  }

  if (config && local && !local->isEmpty()) {
    const qint64 now = speedTestClock();
    const qint64 age = now - local->first().analyticTs.value_or(now);
    if (age < config->speedTestInvalidTime) {
      setSpeedTesting(self, false);
      callback(std::move(local));
      co_return;
    }
    local.reset();
    co_await prefs->setSpeedTest(std::nullopt);
  }

  setSpeedTesting(self, true);
  auto test = std::make_shared<FreshTest>(FreshTest{self, config, std::move(local), std::move(callback)});
  // The request goes out here; the rest follows without being waited for.
  fireAndForget(freshTest(test));
}

QCoro::Task<qint64> MainScreenState::_networkTest(int port, int retry) {
  QPointer<MainScreenState> self = this;
  const S s = mainscreen::view::texts(self);
  const QString waiting = s.waitingResponse();
  // The line doubles as the busy marker: checked and set in one turn.
  if (testStatusText == waiting) co_return 0;
  setState([&] { testStatusText = waiting; });

  std::unique_ptr<BackgroundWorker> first;
  std::unique_ptr<BackgroundWorker> second;
  try {
    const QString directory = co_await plugins::Paths::getTemporaryDirectory();
    const QVariantList args{retry, proxySocksPort, port, directory};
    first = co_await BackgroundWorker::spawn(&staticSpeedTest, args);
    second = co_await BackgroundWorker::spawn(&staticSpeedTest, args);
  } catch (...) {
    // Without this the waiting text would stay and every later probe would
    // count as passed at once without probing.
    if (self) self->setState([&] { self->testStatusText = QString::fromLatin1(kInternetUnavailable); });
    throw;
  }

  const QList<BackgroundWorker *> racing{first.get(), second.get()};
  const QVariant answer = co_await BackgroundWorker::firstResult(racing);
  first->kill();
  second->kill();
  const qint64 result = answer.toLongLong();
  if (!self) co_return result;

  if (result < 0) {
    setState([&] { testStatusText = QString::fromLatin1(kInternetUnavailable); });
  } else {
    const QString shown = s.httpsHandshakeTs(result);
    setState([&] { testStatusText = shown; });
    // Cleared later only while the line still shows this probe's outcome:
    // a later probe's waiting marker must stay.
    QTimer::singleShot(probeLineClearDelay, this, [this, shown] {
      if (testStatusText == shown) setState([this] { testStatusText.clear(); });
    });
  }
  co_return result;
}

QCoro::Task<QVariant> staticSpeedTest(QVariantList args) {
  const int attempts = args.value(0).toInt();
  const int socksPort = args.size() > 1 ? args.at(1).toInt() : -1;
  const int httpPort = args.size() > 2 ? args.at(2).toInt() : -1;
  const QString directory = args.value(3).toString();
  qint64 result = -1;
  try {
    result = co_await NetworkUtils::connectGoogle204(httpPort, attempts, socksPort, directory);
  } catch (const std::exception &e) {
    devLog(errorText(e));
    result = -1;
  }
  co_return QVariant(result);
}

namespace {

// The client's own measurements: the screen's speed test and probe.
class OwnProbes : public mainscreen::Probes {
 public:
  QCoro::Task<> measure(mainscreen::Screen screen, mainscreen::SpeedTestCallback callback) override {
    if (!screen) co_return;
    co_await screen->_speedTest(std::move(callback));
  }
  QCoro::Task<qint64> probe(mainscreen::Screen screen, int port, int retry) override {
    if (!screen) co_return 0;
    co_return co_await screen->_networkTest(port, retry);
  }
};

}  // namespace

std::shared_ptr<mainscreen::Probes> mainscreen::ownProbes() {
  static const std::shared_ptr<Probes> own = std::make_shared<OwnProbes>();
  return own;
}
