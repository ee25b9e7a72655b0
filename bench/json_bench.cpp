// Parsing a JSON object of 40 000 keys, as the server map, the store and the
// preference file meet it, on the UI event loop: meant to take under 50 ms.
// nlohmann's own ordered JSON (a linear search per key) is timed beside it
// on a quarter of the keys, for comparison: its time grows with the square
// of the count. The same object through the client's reader (json::parse,
// with its nesting bound) shows what the bound costs.
//
// Then the backend replies that the client reads as JSON, one operation at
// a time against a local server, while a 1 ms timer on the UI event loop
// records how long the loop went without turning: hostile replies (64 MB of
// nested arrays, 100 000 levels deep, a 30 MB text) and the largest honest
// ones (a server list and a configuration near their bounds). For each: the
// time until the operation had its answer from the next candidate, the
// loop's largest gap and the resident memory the process added at its peak.
// Aims: a hostile reply over within a second, no gap of 50 ms or more.
//
//   build/bin/json_bench [--benchmark_filter=...]    (a Release build)

#include "bean/json_fields.h"
#include "http/http_helper.h"
#include "http/request_signing.h"
#include "store/shared_preference_util.h"
#include "time_recorder.h"
#include "utils/platform.h"

#include <plugins/preferences/platform/preferences_file.h>
#include <testutils/backend_server.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace {

constexpr int kKeys = 40000;
constexpr double kAimMs = 50;

std::string objectText(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key_" + std::to_string(i * 7919 % 100003) + "_" + std::to_string(i) + "\":\"value " + std::to_string(i) +
            "\"";
  }
  return text + "}";
}

void BM_ParseObject(benchmark::State &state) {
  const std::string text = objectText(int(state.range(0)));
  for (auto _ : state) {
    Json value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseObject)->Arg(kKeys)->Unit(benchmark::kMillisecond);

void BM_ParseObjectBounded(benchmark::State &state) {
  const QString text = QString::fromStdString(objectText(int(state.range(0))));
  for (auto _ : state) {
    Json value = json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseObjectBounded)->Arg(kKeys)->Unit(benchmark::kMillisecond);

void BM_ParseObjectLinearSearch(benchmark::State &state) {
  const std::string text = objectText(int(state.range(0)));
  for (auto _ : state) {
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ParseObjectLinearSearch)->Arg(kKeys / 4)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadPreferenceFile(benchmark::State &state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the file");
  file.write(QByteArray::fromStdString(objectText(int(state.range(0)))));
  file.close();
  for (auto _ : state) {
    const QVariantMap values = plugins::PreferencesFile(path).load();
    if (values.size() != state.range(0)) state.SkipWithError("not every key was read");
  }
}
BENCHMARK(BM_LoadPreferenceFile)->Arg(kKeys)->Unit(benchmark::kMillisecond);

// --- backend replies ----------------------------------------------------------------

constexpr double kAimFailMs = 1000;
constexpr double kAimGapMs = 50;
const QString kC1 = QStringLiteral("BenchKeySeed");
const QString kA1 = QStringLiteral("BenchIvSeed");

// The preference store ready, the fake device information, built-in base
// URLs that refuse at once, and the local backend as the next candidate.
class ReplyStage {
 public:
  ReplyStage() {
    Platform::setOverride(TargetPlatform::macOS);
    plugins::FakeDeviceInfoPlugin::registerWith(
        _platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    SharedPreferenceUtil::resetForTesting();
    store = testutils::initializeStore();
    testutils::waitUntil([this] { return store->isReady(); });
    LoginInfo account;
    account.token = QStringLiteral("demo-token-0001");
    testutils::wait(store->setLoginInfo(account));
  }
  ~ReplyStage() {
    SharedPreferenceUtil::resetForTesting();
    Platform::setOverride(std::nullopt);
  }

  testutils::OfflineBackendEnv offline;
  testutils::TestPlatform _platform;
  SharedPreferenceUtil *store = nullptr;
  testutils::BackendServer good;
};

// This thread's CPU time: a gap with little of it was the machine's other
// work taking the cores, not work on the loop.
qint64 threadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How long the UI event loop went without turning, at most, while it lives,
// and the most CPU time the UI thread spent within one such gap.
class LoopGaps : public QObject {
 public:
  LoopGaps() {
    _clock.start();
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
    _last = _clock.nsecsElapsed();
    _lastCpu = threadCpuNs();
    _timer.start();
  }
  void tick() {
    const qint64 now = _clock.nsecsElapsed();
    const qint64 cpu = threadCpuNs();
    _largest = std::max(_largest, now - _last);
    _busiest = std::max(_busiest, cpu - _lastCpu);
    _last = now;
    _lastCpu = cpu;
  }
  double largestMs() const { return double(_largest) / 1e6; }
  double busiestMs() const { return double(_busiest) / 1e6; }

 private:
  QElapsedTimer _clock;
  QTimer _timer;
  qint64 _last = 0;
  qint64 _lastCpu = 0;
  qint64 _largest = 0;
  qint64 _busiest = 0;
};

// The resident memory added at the peak since it was made ("5" in
// clear_refs resets the peak to what is resident now).
class PeakMemory {
 public:
  PeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    _before = testutils::residentKiB();
  }
  double addedMiB() const { return double(testutils::statusKiB("VmHWM") - _before) / 1024; }

 private:
  qint64 _before;
};

// An operation whose reply is read as JSON, with a payload it takes that
// holds `value` where it does not look.
struct Operation {
  const char *name;
  const char *path;
  bool enciphered;
  std::function<QByteArray(const QByteArray &value)> payload;
  std::function<QCoro::Task<bool>(QString hostile)> run;
};

template <typename T>
QCoro::Task<bool> succeeds(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
    co_return true;
  } catch (...) {
    co_return false;
  }
}

const Operation kOperations[] = {
    {"configuration", "/api/config", false, [](const QByteArray &v) { return R"({"x":)" + v + "}"; },
     [](QString) { return succeeds(HttpHelper().requestConfig()); }},
    {"notice", "/api/news", false, [](const QByteArray &v) { return v; },
     [](QString) { return succeeds(HttpHelper().requestNotice()); }},
    {"sign-in", "/api/login/user", false, [](const QByteArray &v) { return R"({"code":"ok","body":{"x":)" + v + "}}"; },
     [](QString hostile) {
       return succeeds(HttpHelper().loginByEmail(hostile, "demo@tamsik.example", "demo-pass-1", ErrorTextBuffer()));
     }},
    {"server list", "/api/getVpsListV2", true,
     [](const QByteArray &v) { return R"({"G":[{"profile":{},"x":)" + v + "}]}"; },
     [](QString) { return succeeds(HttpHelper().requestServerList()); }},
    {"phone profile", "/api/ssprofile", true, [](const QByteArray &v) { return R"({"x":)" + v + "}"; },
     [](QString) { return succeeds(HttpHelper().requestSsProfile(-1, std::nullopt)); }},
};

QList<std::pair<QByteArray, QByteArray>> headersFor(const Operation &op) {
  if (op.enciphered) return {{"Content-Type", "text/plain"}, {"c1", kC1.toLatin1()}, {"a1", kA1.toLatin1()}};
  return {{"Content-Type", "application/json"}};
}

QByteArray bodyOf(const Operation &op, const QByteArray &value) {
  const QByteArray payload = op.payload(value);
  if (!op.enciphered) return payload;
  return signing::encrypt(QString::fromUtf8(payload), kA1, kC1, signing::payloadCipherSliceStart()).toLatin1();
}

QByteArray repeated(const QByteArray &unit, qint64 size) {
  QByteArray out;
  out.reserve(size);
  while (out.size() + unit.size() <= size) out += unit;
  return out;
}

// Hostile values, all whole JSON.
QByteArray nestedArrays(qint64 size) { return "[" + repeated("[[],[[]],[],[]],", size - 2) + "[]]"; }
QByteArray deep(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }
QByteArray longText(qint64 size) { return '"' + repeated("x", size - 2) + '"'; }

struct ReplyCase {
  const char *name;
  std::function<QByteArray()> value;
};

// Serves one fixed reply to every connection from a thread of its own, a
// piece at a time as the client takes it: neither its work nor a copy of
// the reply lands on the UI event loop or in the measured peak.
class ReplyServer {
  static constexpr qint64 kPiece = 256 * 1024;

 public:
  explicit ReplyServer(QByteArray reply) : _reply(std::move(reply)) {
    _context.moveToThread(&_thread);
    _thread.start();
    QMetaObject::invokeMethod(
        &_context,
        [this] {
          _server = new QTcpServer(&_context);
          _server->listen(QHostAddress::LocalHost, 0);
          _port = _server->serverPort();
          QObject::connect(_server, &QTcpServer::newConnection, _server, [this] {
            while (QTcpSocket *socket = _server->nextPendingConnection()) serve(socket);
          });
        },
        Qt::BlockingQueuedConnection);
  }
  ~ReplyServer() {
    QMetaObject::invokeMethod(
        &_context, [this] { delete _server; }, Qt::BlockingQueuedConnection);
    _thread.quit();
    _thread.wait();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }

 private:
  void serve(QTcpSocket *socket) {
    auto sent = std::make_shared<qint64>(-1);
    const auto more = [this, socket, sent] {
      while (*sent < _reply.size() && socket->bytesToWrite() < kPiece) {
        socket->write(_reply.constData() + *sent, std::min(kPiece, _reply.size() - *sent));
        *sent += kPiece;
      }
      if (*sent >= _reply.size() && socket->bytesToWrite() == 0) socket->disconnectFromHost();
    };
    // The request is read and dropped; the reply starts with its first bytes.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, sent, more] {
      socket->readAll();
      if (*sent >= 0) return;
      *sent = 0;
      more();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [sent, more] {
      if (*sent >= 0) more();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

  const QByteArray _reply;
  QThread _thread;
  QObject _context;
  QTcpServer *_server = nullptr;
  quint16 _port = 0;
};

QByteArray replyOf(const Operation &op, const QByteArray &body) {
  QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
  for (const auto &[name, value] : headersFor(op)) head += name + ": " + value + "\r\n";
  return head + "Connection: close\r\n\r\n" + body;
}

struct Figures {
  double ms = 0;
  double gapMs = 0;
  double peakMiB = 0;
};

// One operation against `body` first and the local backend next.
Figures measure(ReplyStage &stage, const Operation &op, const char *reply, const QByteArray &body) {
  const ReplyServer hostile(replyOf(op, body));
  const bool account = QByteArray(op.path).startsWith("/api/login");
  const QStringList urls =
      account ? QStringList{stage.good.baseUrl()} : QStringList{hostile.url(), stage.good.baseUrl()};
  testutils::wait(stage.store->setRestUrls(urls));
  stage.good.clearRequests();
  const PeakMemory peak;
  LoopGaps gaps;
  QElapsedTimer clock;
  clock.start();
  const bool answered = testutils::wait(op.run(hostile.url()), std::chrono::seconds(300));
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  gaps.tick();
  const bool fellBack = !stage.good.requestsTo(QString::fromLatin1(op.path)).isEmpty();
  std::printf("  %-14s %-20s %6.1f MB  %s %-11s %8.1f ms  gap %6.1f ms (UI work %5.1f ms)  peak +%6.1f MiB\n", op.name,
              reply, double(body.size()) / 1e6, answered ? "answered" : "FAILED  ",
              fellBack ? "by the next" : "by this", ms, gaps.largestMs(), gaps.busiestMs(), peak.addedMiB());
  return {ms, gaps.largestMs(), peak.addedMiB()};
}

int runReplies() {
  ReplyStage stage;
  const ReplyCase hostile[] = {
      {"64 MB nested arrays", [] { return nestedArrays(64000000); }},
      {"100 000 deep", [] { return deep(100000); }},
      {"30 MB text", [] { return longText(30000000); }},
  };
  std::printf("\nhostile replies, then the local backend (aims: over within %.0f ms, no loop gap of %.0f ms)\n",
              kAimFailMs, kAimGapMs);
  Figures worst;
  for (const ReplyCase &c : hostile) {
    const QByteArray value = c.value();
    for (const Operation &op : kOperations) {
      const Figures f = measure(stage, op, c.name, bodyOf(op, value));
      worst = {std::max(worst.ms, f.ms), std::max(worst.gapMs, f.gapMs), std::max(worst.peakMiB, f.peakMiB)};
    }
  }
  std::printf("  the slowest %.1f ms, the largest gap %.1f ms, the largest peak +%.1f MiB: %s\n", worst.ms, worst.gapMs,
              worst.peakMiB, worst.ms < kAimFailMs && worst.gapMs < kAimGapMs ? "met" : "NOT met");
  // Near the bounds, read in full: a server list of 16 000 servers (every
  // field set) and a configuration of nested arrays just under its bound.
  std::printf("\nthe largest replies that are read\n");
  const QByteArray server =
      R"({"country":"JP","serverName":"Tokyo 01","serverMsg":"Fast","profile":{"id":1,"name":"Tokyo",)"
      R"("host":"203.0.113.10","remotePort":443,"password":"p","method":"aes-256-gcm","route":"all",)"
      R"("remoteDns":"1.1.1.1","proxyApps":false,"bypass":false,"udpdns":false,"ipv6":false,)"
      R"("metered":false,"individual":"","tx":0,"rx":0,"userOrder":1,"plugin":"","dirty":false},)"
      R"("isVisible":true,"isComment":false,"isRetry":false,"mode":"","jump2List":false,)"
      R"("jump2Detail":false,"detailId":"","iconLight":"https://icons.example/jp.png",)"
      R"("iconDark":"https://icons.example/jp-dark.png"})";
  QByteArray servers;
  for (int i = 0; i < 16000; ++i) servers += (i ? "," : "") + server;
  const Operation &list = kOperations[3];
  const Operation wholeList{list.name, list.path, true, [](const QByteArray &v) { return R"({"G":[)" + v + "]}"; },
                            list.run};
  measure(stage, wholeList, "16 000 servers", bodyOf(wholeList, servers));
  measure(stage, kOperations[0], "4 MB nested arrays", bodyOf(kOperations[0], nestedArrays(4000000)));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  TimeRecorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  const auto time = [&](const std::string &name) {
    const auto it = recorder.times.find(name);
    return it == recorder.times.end() ? -1.0 : it->second;
  };
  const double parse = time("BM_ParseObject/" + std::to_string(kKeys));
  std::printf("\n%d-key object: parsed in %.1f ms (aim: under %.0f ms): %s\n", kKeys, parse, kAimMs,
              parse >= 0 && parse < kAimMs ? "met" : "NOT met");
  std::printf("%d-key preference file: loaded in %.1f ms\n", kKeys,
              time("BM_LoadPreferenceFile/" + std::to_string(kKeys)));
  std::printf("the same object through the client's bounded reader: %.1f ms\n",
              time("BM_ParseObjectBounded/" + std::to_string(kKeys)));
  std::printf("nlohmann's ordered JSON, %d keys: %.1f ms\n", kKeys / 4,
              time("BM_ParseObjectLinearSearch/" + std::to_string(kKeys / 4) + "/iterations:1"));
  return runReplies();
}
