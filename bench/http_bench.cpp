// The backend client's costs: building one HttpHelper (20005 base URLs, the
// default headers, its HTTP client), one sign-in round trip against the
// local backend (header refresh, cipher, request, decipher, reading), and ten
// operations in a row on one thread, each client borrowing the thread's
// manager (connections and TLS sessions reused) or, as before the shared
// manager, building its own; over plain HTTP and over TLS.

#include "http/http_helper.h"
#include "http/network_access.h"
#include "store/shared_preference_util.h"
#include "utils/platform.h"

#include <testutils/fake_device_info_plugin.h>
#include <testutils/backend_server.h>
#include <testutils/testutils.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// On its own this one mostly measures glibc giving the freed list back to the
// system and faulting it in again each round (run with
// MALLOC_TRIM_THRESHOLD_=100000000 to see the building alone).
void BM_BuiltInBaseUrls(benchmark::State &state) {
  const QDate today = QDate::currentDate();
  for (auto _ : state) benchmark::DoNotOptimize(HttpHelper::builtInBaseUrlsFor(today));
}
BENCHMARK(BM_BuiltInBaseUrls)->Unit(benchmark::kMicrosecond);

void BM_ConstructHttpHelper(benchmark::State &state) {
  for (auto _ : state) {
    HttpHelper helper;
    benchmark::DoNotOptimize(helper.builtInBaseUrls().size());
  }
}
BENCHMARK(BM_ConstructHttpHelper)->Unit(benchmark::kMicrosecond);

// The preference store ready, the fake device information and the local
// backend, for the round-trip benchmarks.
class BackendFixture {
 public:
  BackendFixture() {
    Platform::setOverride(TargetPlatform::macOS);
    plugins::FakeDeviceInfoPlugin::registerWith(
        _platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    SharedPreferenceUtil::resetForTesting();
    store = SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                             QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
    testutils::waitUntil([this] { return store->isReady(); });
  }
  ~BackendFixture() {
    SharedPreferenceUtil::resetForTesting();
    Platform::setOverride(std::nullopt);
  }

  testutils::TestPlatform _platform;
  SharedPreferenceUtil *store = nullptr;
  testutils::BackendServer backend;
};

void BM_SignInRoundTrip(benchmark::State &state) {
  BackendFixture fixture;
  for (auto _ : state) {
    ErrorTextBuffer errorText;
    const AccountResult result = testutils::wait(HttpHelper().loginByEmail(
        fixture.backend.baseUrl(), QStringLiteral("demo@tamsik.example"), QStringLiteral("demo-pass-1"), errorText));
    if (result.code != QLatin1String("ok")) state.SkipWithError("sign-in failed");
  }
}
BENCHMARK(BM_SignInRoundTrip)->Unit(benchmark::kMicrosecond);

// A TLS front for the local backend on 127.0.0.1: a certificate of its own
// (made with openssl, trusted as a CA by this process only, so certificates
// are still verified), each connection relayed to the backend's port.
class TlsFront {
 public:
  explicit TlsFront(quint16 backendPort) : _backendPort(backendPort) {
    const QString key = _dir.filePath(QStringLiteral("key.pem"));
    const QString cert = _dir.filePath(QStringLiteral("cert.pem"));
    QStringList args = QStringLiteral(
                           "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                           .split(QLatin1Char(' '));
    args << QStringLiteral("-keyout") << key << QStringLiteral("-out") << cert;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished() || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) return;
    QFile keyFile(key);
    QFile certFile(cert);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) return;
    const QList<QSslCertificate> certificates = QSslCertificate::fromDevice(&certFile);
    QSslConfiguration server = QSslConfiguration::defaultConfiguration();
    server.setLocalCertificateChain(certificates);
    server.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    _server.setSslConfiguration(server);
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(client);
    QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, &_server, [this] {
      while (auto *tls = qobject_cast<QSslSocket *>(_server.nextPendingConnection())) relay(tls);
    });
    _ok = _server.listen(QHostAddress::LocalHost, 0);
  }

  bool ok() const { return _ok; }
  QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(_server.serverPort()); }

 private:
  void relay(QSslSocket *tls) {
    tls->setParent(&_server);
    auto *plain = new QTcpSocket(tls);
    plain->connectToHost(QHostAddress::LocalHost, _backendPort);
    QObject::connect(tls, &QSslSocket::readyRead, plain, [tls, plain] { plain->write(tls->readAll()); });
    QObject::connect(plain, &QTcpSocket::readyRead, tls, [tls, plain] { tls->write(plain->readAll()); });
    QObject::connect(plain, &QTcpSocket::disconnected, tls, [tls] { tls->disconnectFromHost(); });
    QObject::connect(tls, &QSslSocket::disconnected, tls, &QObject::deleteLater);
  }

  QTemporaryDir _dir;
  QSslServer _server;
  quint16 _backendPort;
  bool _ok = false;
};

// Ten operations as the start-up, a refresh and a connect make them, one
// HttpHelper each.
QCoro::Task<bool> tenOperations(QString baseUrl) {
  ErrorTextBuffer errorText;
  const QString token = QStringLiteral("demo-token-0001");
  const ServerConfig config = co_await HttpHelper().requestConfig();
  const ServerMap servers = co_await HttpHelper().requestServerList();
  const std::optional<QString> notice = co_await HttpHelper().requestNotice();
  const QList<NetworkTest> targets = co_await HttpHelper().requestNetworkTest();
  const AccountResult byToken = co_await HttpHelper().loginByToken(baseUrl, token);
  const QByteArray base = co_await HttpHelper().getBaseConfig();
  const QString profile = co_await HttpHelper().requestClashProfile(-1, errorText, std::nullopt);
  const auto candidates = co_await HttpHelper().requestConnectInfoNG(5, errorText, std::nullopt);
  const AccountResult byEmail = co_await HttpHelper().loginByEmail(baseUrl, QStringLiteral("demo@tamsik.example"),
                                                                   QStringLiteral("demo-pass-1"), errorText);
  const ServerMap again = co_await HttpHelper().requestServerList();
  co_return config.url && !servers.isEmpty() && notice && !targets.isEmpty() && byToken.code == QLatin1String("ok") &&
      !base.isEmpty() && !profile.isEmpty() && candidates && byEmail.code == QLatin1String("ok") && !again.isEmpty();
}

// First argument 1: every client borrows the thread's manager; 0: every
// client builds its own (how it was before the shared manager). Second
// argument 1: the backend behind TLS.
void BM_TenOperationsInARow(benchmark::State &state) {
  BackendFixture fixture;
  std::optional<TlsFront> tls;
  if (state.range(1)) {
    tls.emplace(fixture.backend.port());
    if (!tls->ok()) {
      state.SkipWithError("no TLS front (openssl missing?)");
      return;
    }
  }
  const QString baseUrl = tls ? tls->baseUrl() : fixture.backend.baseUrl();
  testutils::wait(fixture.store->setRestUrls({baseUrl}));
  LoginInfo account;
  account.token = QStringLiteral("demo-token-0001");
  account.email = QStringLiteral("demo@tamsik.example");
  testutils::wait(fixture.store->setLoginInfo(account));
  std::optional<network::FreshManagersForTesting> fresh;
  if (state.range(0) == 0) fresh.emplace();
  for (auto _ : state) {
    const bool ok = testutils::wait(tenOperations(baseUrl));
    if (!ok) state.SkipWithError("an operation failed");
  }
  state.SetLabel(QStringLiteral("%1, %2")
                     .arg(state.range(1) ? "TLS" : "plain HTTP",
                          state.range(0) ? "shared manager" : "a manager per client (before)")
                     .toStdString());
}
BENCHMARK(BM_TenOperationsInARow)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"shared", "tls"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
