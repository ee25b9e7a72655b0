// The network access layer: one manager per thread and route, destroyed on
// its own thread; HTTPS connections reused between operations, plain-HTTP
// ones each request's own; the proxy of each
// request read from the environment at the time of the request, so a reused
// manager never carries one request's proxy into the next; no redirect
// followed and no certificate taken unverified for the backend.

#include "http/background_worker.h"
#include "http/clash_api_utils.h"
#include "http/network_access.h"
#include "http_test_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>

using http_test::HttpTest;
using testutils::wait;

namespace {

// An HTTP/1.1 server on 127.0.0.1 that keeps connections alive and counts
// them: every request (a head without body) gets the answer `reply` gives
// for its request line.
class KeepAliveServer {
 public:
  using Reply = std::function<QByteArray(const QByteArray &requestLine)>;

  static QByteArray ok(const QByteArray &body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
  }

  explicit KeepAliveServer(Reply reply = [](const QByteArray &) { return ok("Hello"); }) : _reply(std::move(reply)) {
    _server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
      while (QTcpSocket *socket = _server.nextPendingConnection()) {
        ++_connections;
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
          buffer->append(socket->readAll());
          qsizetype end;
          while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
            const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
            buffer->remove(0, end + 4);
            _requestLines << line;
            socket->write(_reply(line));
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
          --_open;
          socket->deleteLater();
        });
        ++_open;
      }
    });
  }

  QString url(const QString &path = {}) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()) + path;
  }
  int connections() const { return _connections; }
  int openConnections() const { return _open; }
  const QList<QByteArray> &requestLines() const { return _requestLines; }

 private:
  Reply _reply;
  QTcpServer _server;
  int _connections = 0;
  int _open = 0;
  QList<QByteArray> _requestLines;
};

// A TLS server on 127.0.0.1 with a self-signed certificate of its own (made
// with openssl), answering every request that gets through with "Trusted",
// or with `reply` as it stands, closing the connection after it.
class TlsServer {
 public:
  explicit TlsServer(QByteArray reply = {}) {
    const QString key = _dir.filePath(QStringLiteral("key.pem"));
    const QString cert = _dir.filePath(QStringLiteral("cert.pem"));
    QStringList args = QStringLiteral(
                           "req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                           "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1")
                           .split(QLatin1Char(' '));
    args << QStringLiteral("-keyout") << key << QStringLiteral("-out") << cert;
    const testutils::ProcessResult made = testutils::runProcess(QStringLiteral("openssl"), args);
    QFile keyFile(key);
    QFile certFile(cert);
    if (made.exitCode != 0 || !keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) return;
    certificates = QSslCertificate::fromDevice(&certFile);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(certificates);
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    _server.setSslConfiguration(configuration);
    QObject::connect(&_server, &QSslServer::pendingConnectionAvailable, &_server, [this, reply] {
      while (auto *socket = qobject_cast<QSslSocket *>(_server.nextPendingConnection())) {
        socket->setParent(&_server);
        ++connections;
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, reply] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          ++requests;
          if (reply.isEmpty()) {
            socket->write(KeepAliveServer::ok("Trusted"));
            return;
          }
          socket->write(reply);
          socket->disconnectFromHost();
        });
      }
    });
    _listening = _server.listen(QHostAddress::LocalHost, 0);
  }

  bool ok() const { return _listening && !certificates.isEmpty(); }
  QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(_server.serverPort()); }

  QList<QSslCertificate> certificates;
  int requests = 0;
  int connections = 0;

 private:
  QTemporaryDir _dir;
  QSslServer _server;
  bool _listening = false;
};

// ---- one manager per thread ----

std::atomic<quintptr> g_workerManagerDestroyedOn{0};

QCoro::Task<QVariant> workerManagers(QVariantList) {
  QNetworkAccessManager *direct = network::manager(network::Route::direct);
  QObject::connect(
      direct, &QObject::destroyed, QCoreApplication::instance(),
      [] { g_workerManagerDestroyedOn = quintptr(QThread::currentThread()); }, Qt::DirectConnection);
  co_return QVariantMap{{"direct", quintptr(direct)},
                        {"backend", quintptr(network::manager(network::Route::backend))},
                        {"again", quintptr(network::manager(network::Route::direct))},
                        {"managerThread", quintptr(direct->thread())},
                        {"thread", quintptr(QThread::currentThread())}};
}

TEST(NetworkAccess, EachThreadHasItsOwnManagersAndDestroysThemItself) {
  QNetworkAccessManager *direct = network::manager(network::Route::direct);
  QNetworkAccessManager *backend = network::manager(network::Route::backend);
  EXPECT_EQ(network::manager(network::Route::direct), direct);
  EXPECT_EQ(network::manager(network::Route::backend), backend);
  EXPECT_NE(direct, backend);
  EXPECT_EQ(direct->thread(), QThread::currentThread());
  // A borrower looks the manager up on the thread that sends.
  EXPECT_EQ(network::ManagerRef(network::Route::backend).get(), backend);

  g_workerManagerDestroyedOn = 0;
  auto worker = wait(BackgroundWorker::spawn(&workerManagers, {}));
  const QVariantMap seen = wait(worker->result()).toMap();
  const quintptr workerThread = seen.value("thread").value<quintptr>();
  EXPECT_NE(workerThread, quintptr(QThread::currentThread()));
  EXPECT_EQ(seen.value("managerThread").value<quintptr>(), workerThread);
  EXPECT_EQ(seen.value("again"), seen.value("direct"));
  EXPECT_NE(seen.value("direct").value<quintptr>(), quintptr(direct));
  EXPECT_NE(seen.value("backend").value<quintptr>(), quintptr(backend));
  // When the worker's thread ends, its manager goes, on that thread.
  ASSERT_TRUE(testutils::waitUntil([] { return g_workerManagerDestroyedOn != 0; }));
  EXPECT_EQ(g_workerManagerDestroyedOn, workerThread);
  // The main thread's managers stay.
  EXPECT_EQ(network::manager(network::Route::direct), direct);
}

TEST(NetworkAccess, FreshManagersForTestingGiveEachBorrowerItsOwn) {
  const network::ManagerRef shared(network::Route::backend);
  std::optional<network::ManagerRef> own;
  {
    network::FreshManagersForTesting fresh;
    own.emplace(network::Route::backend);
  }
  EXPECT_EQ(shared.get(), network::manager(network::Route::backend));
  EXPECT_NE(own->get(), shared.get());
  EXPECT_FALSE(network::FreshManagersForTesting::active());
}

// ---- reuse and the proxy of each request ----

TEST_F(HttpTest, OperationsInARowShareOneTlsConnectionWhilePlainHttpTakesOneEach) {
  // Plain HTTP: each request's reader owns its connection, which ends with it.
  KeepAliveServer plain;
  storeRestUrls({plain.url()});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("Hello"));
  EXPECT_EQ(plain.requestLines().size(), 3);
  EXPECT_EQ(plain.connections(), 3);
  EXPECT_TRUE(testutils::waitUntil([&] { return plain.openConnections() == 0; }));

  // HTTPS goes through the thread's manager: one connection for all three.
  TlsServer tls;
  ASSERT_TRUE(tls.ok());
  const testutils::ScopedEnv direct("no_proxy", QStringLiteral("127.0.0.1"));
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = before;
  trusting.addCaCertificates(tls.certificates);
  QSslConfiguration::setDefaultConfiguration(trusting);
  storeRestUrls({tls.url()});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("Trusted"));
  EXPECT_EQ(tls.requests, 3);
  EXPECT_EQ(tls.connections, 1);

  // Each client with a manager of its own: a connection each.
  {
    network::FreshManagersForTesting fresh;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("Trusted"));
  }
  QSslConfiguration::setDefaultConfiguration(before);
  EXPECT_EQ(tls.connections, 4);
}

TEST_F(HttpTest, TheBackendProxyIsReadForEachRequestOnTheSharedManager) {
  KeepAliveServer backend;
  // A proxy answers for the host itself; it sees the absolute target.
  KeepAliveServer proxy([](const QByteArray &) { return KeepAliveServer::ok("From the proxy"); });
  storeRestUrls({backend.url()});
  const QByteArray viaProxy = "GET " + backend.url(QStringLiteral("/api/news")).toUtf8() + " HTTP/1.1";

  EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("Hello"));
  {
    testutils::ScopedEnv env("http_proxy", proxy.url());
    EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("From the proxy"));
    {
      testutils::ScopedEnv bypass("no_proxy", QStringLiteral("127.0.0.1"));
      EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("Hello"));
    }
    // The controller client never takes a proxy.
    ClashApiUtils controller({backend.url()}, 1);
    EXPECT_EQ(wait(controller.setProxyMode(ProxyMode::RULE)), QStringLiteral("Hello"));
    EXPECT_EQ(network::proxyFor(network::Route::direct, QUrl(backend.url())).type(), QNetworkProxy::NoProxy);
  }
  EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("Hello"));

  EXPECT_EQ(proxy.requestLines(), QList<QByteArray>{viaProxy});
  EXPECT_EQ(backend.requestLines(), QList<QByteArray>({"GET /api/news HTTP/1.1", "GET /api/news HTTP/1.1",
                                                       "PATCH /configs HTTP/1.1", "GET /api/news HTTP/1.1"}));
  // Plain HTTP: a connection for each request, none kept.
  EXPECT_EQ(backend.connections(), 4);
}

TEST_F(HttpTest, ARedirectIsAFailedAttemptNotFollowed) {
  KeepAliveServer target;
  KeepAliveServer redirecting([&](const QByteArray &) {
    return "HTTP/1.1 302 Found\r\nLocation: " + target.url(QStringLiteral("/api/news")).toUtf8() +
           "\r\nContent-Length: 0\r\n\r\n";
  });
  KeepAliveServer good([](const QByteArray &) { return KeepAliveServer::ok("The second"); });
  storeRestUrls({redirecting.url(), good.url()});
  EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("The second"));
  EXPECT_EQ(redirecting.requestLines().size(), 1);
  EXPECT_TRUE(target.requestLines().isEmpty());
}

TEST_F(HttpTest, AnUntrustedCertificateIsAFailedAttempt) {
  TlsServer tls;
  ASSERT_TRUE(tls.ok());
  KeepAliveServer good([](const QByteArray &) { return KeepAliveServer::ok("The second"); });
  testutils::ScopedEnv direct("no_proxy", QStringLiteral("127.0.0.1"));
  storeRestUrls({tls.url(), good.url()});
  EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("The second"));
  EXPECT_EQ(tls.requests, 0);

  // Trusted, the same server answers: it was the certificate that failed.
  // (On a fresh manager: a manager that has talked to a host and port
  // keeps the TLS settings it had then.)
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = before;
  trusting.addCaCertificates(tls.certificates);
  QSslConfiguration::setDefaultConfiguration(trusting);
  std::optional<QString> answer;
  {
    network::FreshManagersForTesting fresh;
    answer = wait(HttpHelper().requestNotice());
  }
  QSslConfiguration::setDefaultConfiguration(before);
  EXPECT_EQ(answer, QStringLiteral("Trusted"));
  EXPECT_EQ(tls.requests, 1);
}

TEST_F(HttpTest, AnHttpsReplyOneByteShortOfItsLengthFailsItsAttempt) {
  // Over TLS the manager reads the reply; the client counts the body
  // against the announced length itself.
  TlsServer shortOne(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"
      "Half a notice");
  ASSERT_TRUE(shortOne.ok());
  KeepAliveServer good([](const QByteArray &) { return KeepAliveServer::ok("The second"); });
  const testutils::ScopedEnv direct("no_proxy", QStringLiteral("127.0.0.1"));
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = before;
  trusting.addCaCertificates(shortOne.certificates);
  QSslConfiguration::setDefaultConfiguration(trusting);
  storeRestUrls({shortOne.url(), good.url()});
  std::optional<QString> notice;
  {
    network::FreshManagersForTesting fresh;
    notice = wait(HttpHelper().requestNotice());
  }
  QSslConfiguration::setDefaultConfiguration(before);
  EXPECT_EQ(notice, QStringLiteral("The second"));
  EXPECT_EQ(shortOne.requests, 1);
}

TEST(NetworkAccess, APlainHttpRedirectToHttpsIsFollowedByTheManager) {
  TlsServer tls;
  ASSERT_TRUE(tls.ok());
  KeepAliveServer moving([&](const QByteArray &) {
    return "HTTP/1.1 302 Found\r\nLocation: " + tls.url().toUtf8() + "/secure\r\nContent-Length: 0\r\n\r\n";
  });
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration trusting = before;
  trusting.addCaCertificates(tls.certificates);
  QSslConfiguration::setDefaultConfiguration(trusting);
  QByteArray body;
  QUrl landed;
  {
    network::FreshManagersForTesting fresh;
    const network::ManagerRef manager(network::Route::direct);
    const network::ReplyPtr reply = network::send(manager.get(), QNetworkRequest(QUrl(moving.url("/start"))), "GET");
    EXPECT_TRUE(testutils::waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    body = reply->readAll();
    landed = reply->url();
  }
  QSslConfiguration::setDefaultConfiguration(before);
  EXPECT_EQ(body, "Trusted");
  EXPECT_EQ(landed, QUrl(tls.url() + QStringLiteral("/secure")));
  EXPECT_EQ(tls.requests, 1);
}

}  // namespace
