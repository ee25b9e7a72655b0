// The stand-in proxy core as a real child process, driven by curl and by a
// WebSocket client: its command line, its configuration checks, the two
// proxies, the controller and the connections stream.

#include "testutils/event_process.h"
#include "testutils/scripted_http_server.h"
#include "testutils/stand_in_core.h"
#include "testutils/testutils.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <QElapsedTimer>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using testutils::HttpRequest;
using testutils::ProcessResult;
using testutils::ScriptedHttpServer;
using testutils::ScriptedReply;
using testutils::StandInCore;

namespace {

// Five proxies of different kinds, each kind of group, and two rules: blocked.test goes to REJECT
// and everything else to the selector, whose name mixes an emoji, a space, a slash and non-ASCII
// letters. The servers are in a documentation address range.
const QByteArray kProfile = R"(
proxies:
  - {name: "hk 1", type: ss, server: 192.0.2.1, port: 443, cipher: aes-128-gcm, password: p}
  - {name: jp, type: vmess, server: 192.0.2.2, port: 443, uuid: u, alterId: 0, cipher: auto}
  - {name: us, type: trojan, server: 192.0.2.3, port: 443, password: p}
  - {name: s5, type: socks5, server: 192.0.2.4, port: 1080}
  - {name: web, type: http, server: 192.0.2.5, port: 8080}
proxy-groups:
  - {name: "🚀 Proxy/香港", type: select, proxies: ["hk 1", jp, DIRECT]}
  - {name: Auto, type: url-test, proxies: ["hk 1", jp], url: "http://www.gstatic.com/generate_204", interval: 300}
  - {name: Backup, type: fallback, proxies: [us, jp], url: "http://www.gstatic.com/generate_204", interval: 300}
  - {name: Spread, type: load-balance, proxies: [s5, web], url: "http://www.gstatic.com/generate_204", interval: 300}
rules:
  - DOMAIN-SUFFIX,blocked.test,REJECT
  - MATCH,🚀 Proxy/香港
)";

// The arguments become "-sS --max-time 20 ...": silent output with curl's errors still in err, and
// no call hanging past 20 s. runProcess blocks this thread in waitForFinished, while the origins
// these tests start live on this thread's event loop.
ProcessResult curl(QStringList args) {
  args.prepend(QStringLiteral("--max-time"));
  args.insert(1, QStringLiteral("20"));
  args.prepend(QStringLiteral("-sS"));
  return testutils::runProcessServingEvents(QStringLiteral("curl"), args);
}

QString proxyUrl(int port) { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

// An origin that answers every GET with its path.
ScriptedHttpServer echoOrigin() {
  return ScriptedHttpServer([](const HttpRequest &r) { return ScriptedReply::full(200, "origin saw " + r.target); });
}

QJsonObject jsonObject(const QByteArray &text) { return QJsonDocument::fromJson(text).object(); }

// Tests that need setters before start() build core themselves; the rest use startCore().
class CoreTest : public ::testing::Test {
 protected:
  void startCore(StandInCore::Options options) {
    core = std::make_unique<StandInCore>(std::move(options));
    ASSERT_TRUE(core->start()) << core->error().toStdString();
  }
  // The default secret is the one the fixtures give the core; an empty secret sends no
  // Authorization header, and a null body sends no data, so GET stays a plain GET.
  ProcessResult controller(const QString &method, const QString &path, const QByteArray &body = {},
                           const QString &secret = QStringLiteral("s3cret")) {
    QStringList args{QStringLiteral("-X"), method, QStringLiteral("-w"), QStringLiteral("\n%{http_code}")};
    if (!secret.isEmpty()) args << QStringLiteral("-H") << QStringLiteral("Authorization: Bearer ") + secret;
    if (!body.isNull()) args << QStringLiteral("--data-binary") << QString::fromUtf8(body);
    args << core->controllerUrl() + path;
    return curl(args);
  }
  // The status after the body's last line break.
  static int status(const ProcessResult &r) { return r.out.mid(r.out.lastIndexOf('\n') + 1).toInt(); }
  // Everything before the appended status: for "{}\n204" the body is "{}".
  static QByteArray body(const ProcessResult &r) { return r.out.left(r.out.lastIndexOf('\n')); }

  std::unique_ptr<StandInCore> core;
};

// ---- command line and configuration ----

TEST(CoreCommandLine, HelpNamesTheOptionsAndExitsZero) {
  for (const char *flag : {"--help", "-h"}) {
    const ProcessResult r = testutils::runProcess(StandInCore::binary(), {QString::fromLatin1(flag)});
    EXPECT_EQ(r.exitCode, 0) << flag;
    EXPECT_TRUE(r.out.contains("-d <dir>") && r.out.contains("-f <file>")) << r.out.toStdString();
  }
}

TEST(CoreCommandLine, UnknownFlagIsAUsageError) {
  const ProcessResult r = testutils::runProcess(StandInCore::binary(), {QStringLiteral("-x")});
  EXPECT_EQ(r.exitCode, 2);
  // An unknown flag ends with 2 and the message names it, while the configuration errors below end
  // with 1.
  EXPECT_TRUE(r.err.contains("flag provided but not defined: -x")) << r.err.toStdString();
}

TEST(CoreCommandLine, TestFlagChecksAGoodConfiguration) {
  QTemporaryDir home;
  testutils::writeFile(home.filePath("Country.mmdb"), "x");
  // A complete configuration: listener keys followed by the whole shared profile.
  testutils::writeFile(home.filePath("c.yaml"), "port: 7890\nexternal-controller: 127.0.0.1:9090\n" + kProfile);
  const ProcessResult r =
      testutils::runProcess(StandInCore::binary(), {"-d", home.path(), "-f", home.filePath("c.yaml"), "-t"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("test is successful"));
}

TEST(CoreCommandLine, BadOrMissingConfigurationExitsNonZeroWithAMessage) {
  struct Case {
    const char *name;
    std::optional<QByteArray> yaml;  // none: no file at all
    const char *message;
  };
  // A name like DIRECT is taken by a built-in outbound, so a proxy may not reuse it; the last
  // cases refer to names that are never defined.
  const Case cases[] = {
      {"missing file", std::nullopt, "cannot read"},
      {"empty file", QByteArray(""), "the configuration is empty"},
      {"not YAML", QByteArray("port: [1, 2\n"), "not valid YAML"},
      {"not a mapping", QByteArray("- port\n"), "top level must be a mapping"},
      {"quoted port", QByteArray("port: \"7890\"\n"), "port: expected an integer, found the quoted text \"7890\""},
      {"port out of range", QByteArray("socks-port: 70000\n"), "socks-port: 70000 is out of range"},
      {"bad controller", QByteArray("external-controller: nowhere\n"), "external-controller: expected host:port"},
      {"bad mode", QByteArray("mode: sideways\n"), "mode: expected rule, global or direct"},
      {"unknown proxy type", QByteArray("proxies:\n  - {name: a, type: teleport, server: h, port: 1}\n"),
       "unsupported proxy type: teleport"},
      {"proxy without server", QByteArray("proxies:\n  - {name: a, type: ss, port: 1}\n"), "missing server"},
      {"duplicate name", QByteArray("proxies:\n  - {name: DIRECT, type: ss, server: h, port: 1}\n"),
       "duplicate name 'DIRECT'"},
      {"unknown member", QByteArray("proxy-groups:\n  - {name: g, type: select, proxies: [nobody]}\n"),
       "'nobody' not found"},
      {"group loop",
       QByteArray(
           "proxy-groups:\n  - {name: a, type: select, proxies: [b]}\n  - {name: b, type: select, proxies: [a]}\n"),
       "loop detected"},
      {"unknown rule type", QByteArray("rules:\n  - TELEPATHY,x,DIRECT\n"), "unsupported rule type TELEPATHY"},
      {"unknown rule target", QByteArray("rules:\n  - MATCH,Nowhere\n"), "proxy 'Nowhere' not found"},
  };
  // Each case gets a fresh home with Country.mmdb, so the refusal comes from the configuration
  // alone.
  for (const Case &c : cases) {
    QTemporaryDir home;
    testutils::writeFile(home.filePath("Country.mmdb"), "x");
    // The "missing file" case writes nothing, so -f names a file that does not exist.
    if (c.yaml) testutils::writeFile(home.filePath("c.yaml"), *c.yaml);
    const ProcessResult r =
        testutils::runProcess(StandInCore::binary(), {"-d", home.path(), "-f", home.filePath("c.yaml")});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_TRUE(r.err.contains(c.message)) << c.name << ": " << r.err.toStdString();
  }
}

TEST(CoreCommandLine, MissingCountryDatabaseStopsTheStart) {
  QTemporaryDir home;
  testutils::writeFile(home.filePath("c.yaml"), "port: 7890\n");
  const ProcessResult r =
      testutils::runProcess(StandInCore::binary(), {"-d", home.path(), "-f", home.filePath("c.yaml")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("Country.mmdb not found")) << r.err.toStdString();
}

TEST(CoreCommandLine, PortInUseStopsTheStart) {
  // The server keeps its port bound for the whole test, so the core cannot take it.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
  QTemporaryDir home;
  testutils::writeFile(home.filePath("Country.mmdb"), "x");
  testutils::writeFile(home.filePath("c.yaml"), "port: " + QByteArray::number(taken.serverPort()) + "\n");
  const ProcessResult r =
      testutils::runProcess(StandInCore::binary(), {"-d", home.path(), "-f", home.filePath("c.yaml")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("cannot start the HTTP proxy")) << r.err.toStdString();
}

// ---- the proxies, driven by curl ----

TEST_F(CoreTest, HttpProxyForwardsPlainRequestsAndTunnelsThroughConnect) {
  ScriptedHttpServer origin = echoOrigin();
  startCore({});
  const QString target = QStringLiteral("http://localhost:%1/a/b?c=d").arg(origin.port());

  // With -x curl sends an absolute-form request; the origin still sees "/a/b?c=d", so the core
  // rewrote it to origin form.
  const ProcessResult plain = curl({"-x", proxyUrl(core->httpPort()), target});
  EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
  EXPECT_EQ(plain.out, "origin saw /a/b?c=d");
  ASSERT_EQ(origin.requests().size(), 1);
  // Sent on in origin form, with the proxy's own headers dropped.
  EXPECT_EQ(origin.requests()[0].header("Proxy-Connection"), QByteArray());
  EXPECT_EQ(origin.requests()[0].header("Host"), QStringLiteral("localhost:%1").arg(origin.port()).toUtf8());

  // -p makes curl open a CONNECT tunnel even for plain http, so the second request travels through
  // the tunnel unchanged and the origin has now seen two.
  const ProcessResult tunnel = curl({"-p", "-x", proxyUrl(core->httpPort()), target});
  EXPECT_EQ(tunnel.exitCode, 0) << tunnel.err.toStdString();
  EXPECT_EQ(tunnel.out, "origin saw /a/b?c=d");
  EXPECT_EQ(origin.requests().size(), 2);
}

TEST_F(CoreTest, HttpProxyCarriesHttpsThroughConnect) {
  QTemporaryDir dir;
  const ProcessResult made = testutils::runProcess(
      QStringLiteral("openssl"),
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
       "subjectAltName=DNS:localhost", "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setLocalCertificate(QSslCertificate(testutils::readFile(dir.filePath("cert.pem"))));
  tls.setPrivateKey(QSslKey(testutils::readFile(dir.filePath("key.pem")), QSsl::Rsa));
  QSslServer origin;
  origin.setSslConfiguration(tls);
  ASSERT_TRUE(origin.listen(QHostAddress::LocalHost, 0));
  // Answers once the request head has arrived; Content-Length 10 is the length of "secret ok\n" (9
  // characters and the line break).
  QObject::connect(&origin, &QSslServer::pendingConnectionAvailable, &origin, [&origin] {
    while (QTcpSocket *s = origin.nextPendingConnection()) {
      QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
        if (!s->readAll().contains("\r\n\r\n")) return;
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nsecret ok\n");
        s->disconnectFromHost();
      });
    }
  });
  startCore({});

  const ProcessResult r = curl({"--cacert", dir.filePath("cert.pem"), "-x", proxyUrl(core->httpPort()),
                                QStringLiteral("https://localhost:%1/").arg(origin.serverPort())});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The body came back intact, so the TLS session passed through the tunnel from end to end.
  EXPECT_EQ(r.out, "secret ok\n");
}

TEST_F(CoreTest, SocksProxyResolvesHostNames) {
  ScriptedHttpServer origin = echoOrigin();
  startCore({});
  // --socks5-hostname hands the name "localhost" to the proxy, so the core resolves it.
  const ProcessResult r = curl({"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(core->socksPort()),
                                QStringLiteral("http://localhost:%1/via-socks").arg(origin.port())});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "origin saw /via-socks");
}

TEST_F(CoreTest, UnreachableDestinationGivesBadGatewayOrSocksFailure) {
  // A port found free and left unbound, so connecting to it is expected to be refused.
  const quint16 closed = testutils::freePort();
  startCore({});
  // -o /dev/null and -w "%{http_code}" leave only the status in out.
  const ProcessResult http = curl({"-o", "/dev/null", "-w", "%{http_code}", "-x", proxyUrl(core->httpPort()),
                                   QStringLiteral("http://127.0.0.1:%1/").arg(closed)});
  EXPECT_EQ(http.out, "502");
  const ProcessResult socks = curl({"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(core->socksPort()),
                                    QStringLiteral("http://127.0.0.1:%1/").arg(closed)});
  EXPECT_NE(socks.exitCode, 0);
  // curl shows the SOCKS reply code: 5 is "connection refused".
  EXPECT_TRUE(socks.err.contains("(5)")) << socks.err.toStdString();
}

TEST_F(CoreTest, RejectRuleEndsConnectionsOnBothProxies) {
  // Options{secret, extraYaml}: no secret, with the shared profile.
  startCore({QString(), kProfile});
  const QString blocked = QStringLiteral("http://ads.blocked.test/");
  // A forwarded GET, a CONNECT tunnel and a SOCKS5 request: the REJECT rule must end each.
  const QList<QStringList> clients{
      {"-x", proxyUrl(core->httpPort()), blocked},
      {"-p", "-x", proxyUrl(core->httpPort()), blocked},
      {"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(core->socksPort()), blocked}};
  for (const QStringList &args : clients) {
    const ProcessResult r = curl(args);
    EXPECT_NE(r.exitCode, 0) << args.join(' ').toStdString();
  }
  // The log line names the rule that matched.
  EXPECT_TRUE(core->output().contains("rejected by DomainSuffix(blocked.test)"));
}

// ---- the controller ----

TEST_F(CoreTest, ControllerWantsTheSecret) {
  startCore({QStringLiteral("s3cret"), kProfile});
  // No header, a wrong secret and a prefix of the right one: all three give 401.
  for (const QString &secret : {QString(), QStringLiteral("wrong"), QStringLiteral("s3cre")}) {
    const ProcessResult r = controller("GET", "/configs", QByteArray(), secret);
    EXPECT_EQ(status(r), 401) << secret.toStdString();
    EXPECT_EQ(jsonObject(body(r)).value("message").toString(), "Unauthorized");
  }
  EXPECT_EQ(status(controller("GET", "/configs")), 200);
}

TEST_F(CoreTest, ConfigsReportAndSwitchTheMode) {
  startCore({QStringLiteral("s3cret"), kProfile});
  QJsonObject configs = jsonObject(body(controller("GET", "/configs")));
  // A fresh core runs in rule mode.
  EXPECT_EQ(configs.value("mode").toString(), "rule");
  // The ports reported are the ones StandInCore chose and wrote into the configuration.
  EXPECT_EQ(configs.value("port").toInt(), core->httpPort());
  EXPECT_EQ(configs.value("socks-port").toInt(), core->socksPort());

  // The loop ends on "rule", leaving the mode it started in.
  for (const char *mode : {"global", "direct", "rule"}) {
    const ProcessResult r = controller("PATCH", "/configs", QByteArray("{\"mode\":\"") + mode + "\"}");
    EXPECT_EQ(status(r), 204);
    EXPECT_EQ(jsonObject(body(controller("GET", "/configs"))).value("mode").toString(), mode);
  }
  // An unknown mode and a body that is not JSON both give 400.
  EXPECT_EQ(status(controller("PATCH", "/configs", "{\"mode\":\"sideways\"}")), 400);
  EXPECT_EQ(status(controller("PATCH", "/configs", "not json")), 400);
}

TEST_F(CoreTest, ProxiesListEveryOutboundWithItsKind) {
  startCore({QStringLiteral("s3cret"), kProfile});
  const QJsonObject proxies = jsonObject(body(controller("GET", "/proxies"))).value("proxies").toObject();
  // Twelve entries: the built-in DIRECT, REJECT and GLOBAL, the five proxies and the four groups;
  // the size check below rules out any other.
  const std::pair<const char *, const char *> kinds[] = {
      {"DIRECT", "Direct"},    {"REJECT", "Reject"},   {"GLOBAL", "Selector"},
      {"hk 1", "Shadowsocks"}, {"jp", "Vmess"},        {"us", "Trojan"},
      {"s5", "Socks5"},        {"web", "Http"},        {"🚀 Proxy/香港", "Selector"},
      {"Auto", "URLTest"},     {"Backup", "Fallback"}, {"Spread", "LoadBalance"},
  };
  EXPECT_EQ(proxies.size(), qsizetype(std::size(kinds)));
  for (const auto &[name, kind] : kinds)
    EXPECT_EQ(proxies.value(QString::fromUtf8(name)).toObject().value("type").toString(), kind) << name;

  // GLOBAL starts on DIRECT and lists every outbound but itself: the built-ins first, then proxies
  // and groups in profile order, 11 names in all.
  const QJsonObject global = proxies.value("GLOBAL").toObject();
  EXPECT_EQ(global.value("now").toString(), "DIRECT");
  EXPECT_EQ(global.value("all").toArray(), QJsonArray({"DIRECT", "REJECT", "hk 1", "jp", "us", "s5", "web",
                                                       "🚀 Proxy/香港", "Auto", "Backup", "Spread"}));
  // A selector starts on its first member.
  const QJsonObject select = proxies.value("🚀 Proxy/香港").toObject();
  EXPECT_EQ(select.value("all").toArray(), QJsonArray({"hk 1", "jp", "DIRECT"}));
  EXPECT_EQ(select.value("now").toString(), "hk 1");
}

TEST_F(CoreTest, PutChoosesAMemberOfASelectorOnly) {
  startCore({QStringLiteral("s3cret"), kProfile});
  // The selector's name in UTF-8 with every byte other than letters percent-encoded; its slash is
  // %2F, so the whole name stays one path segment.
  const QString group = QStringLiteral("/proxies/%F0%9F%9A%80%20Proxy%2F%E9%A6%99%E6%B8%AF");
  struct Case {
    QString path;
    QByteArray body;
    int status;
    const char *message;
  };
  // The cases run in order: the first switches to jp, and the failing ones after it must not undo
  // that, which the GET below shows.
  const Case cases[] = {
      {group, "{\"name\": \"jp\"}", 204, ""},
      {group, "{\"name\": \"us\"}", 400, "Selector update error: proxy not exist"},
      {group, "{\"name\": 3}", 400, "Body invalid"},
      {group, "garbage", 400, "Body invalid"},
      {"/proxies/Auto", "{\"name\": \"jp\"}", 400, "Must be a Selector"},
      {"/proxies/Nobody", "{\"name\": \"jp\"}", 404, "Resource not found"},
  };
  for (const Case &c : cases) {
    const ProcessResult r = controller("PUT", c.path, c.body);
    EXPECT_EQ(status(r), c.status) << c.path.toStdString() << " " << c.body.toStdString();
    // An empty message means only the status is checked.
    if (*c.message) {
      EXPECT_EQ(jsonObject(body(r)).value("message").toString(), c.message);
    }
  }
  // A GET of one proxy's path returns that selector alone.
  const QJsonObject chosen = jsonObject(body(controller("GET", group)));
  EXPECT_EQ(chosen.value("now").toString(), "jp");
}

// ---- the connections stream ----

class StreamClient {
 public:
  // NoProxy keeps proxy settings of the environment off the loopback connection; each text frame
  // is parsed as a JSON object and appended to frames.
  explicit StreamClient(const QString &url) {
    socket.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                     [this](const QString &m) { frames.append(QJsonDocument::fromJson(m.toUtf8()).object()); });
    socket.open(QUrl(url));
  }
  // The next frame that satisfies `condition`.
  std::optional<QJsonObject> frameWhere(const std::function<bool(const QJsonObject &)> &condition) {
    // The scan starts at seen, so a frame is examined only once: one that fails the condition is
    // passed over for later calls too, and the match itself is not returned again. Gives nothing
    // after waitUntil's 10 s.
    std::optional<QJsonObject> found;
    testutils::waitUntil([&] {
      for (; seen < frames.size(); ++seen)
        if (condition(frames[seen])) {
          found = frames[seen++];
          return true;
        }
      return false;
    });
    return found;
  }
  QWebSocket socket;
  QList<QJsonObject> frames;
  qsizetype seen = 0;
};

TEST_F(CoreTest, StreamSendsTotalsAndOpenConnections) {
  ScriptedHttpServer origin = echoOrigin();
  startCore({QStringLiteral("s3cret"), "rules:\n  - DOMAIN,localhost,DIRECT\n  - MATCH,DIRECT\n"});
  StreamClient stream(
      QStringLiteral("ws://127.0.0.1:%1/connections?token=s3cret&interval=50").arg(core->controllerPort()));
  // A first frame with totals shows that the token was accepted and frames flow, before the tunnel
  // is opened.
  ASSERT_TRUE(stream.frameWhere([](const QJsonObject &f) { return f.contains("downloadTotal"); }));

  // A tunnel the test holds open.
  QTcpSocket tunnel;
  tunnel.setProxy(QNetworkProxy::NoProxy);
  tunnel.connectToHost(QHostAddress::LocalHost, quint16(core->httpPort()));
  // The socket buffers the write until the connection is made.
  tunnel.write(QStringLiteral("CONNECT localhost:%1 HTTP/1.1\r\n\r\n").arg(origin.port()).toUtf8());
  QByteArray answer;
  // Reads until the end of the proxy's answer head, which a blank line marks.
  ASSERT_TRUE(testutils::waitUntil([&] { return (answer += tunnel.readAll()).contains("\r\n\r\n"); }));
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200"));

  auto open = stream.frameWhere([](const QJsonObject &f) { return !f.value("connections").toArray().isEmpty(); });
  ASSERT_TRUE(open);
  const QJsonObject connection = open->value("connections").toArray().first().toObject();
  EXPECT_FALSE(connection.value("id").toString().isEmpty());
  // The tunnel matched the DOMAIN rule for localhost and went DIRECT; a CONNECT tunnel is reported
  // as type HTTPS even though the traffic sent through it below is plain HTTP.
  EXPECT_EQ(connection.value("rule").toString(), "Domain");
  EXPECT_EQ(connection.value("rulePayload").toString(), "localhost");
  EXPECT_EQ(connection.value("chains").toArray(), QJsonArray({"DIRECT"}));
  EXPECT_EQ(connection.value("metadata").toObject().value("host").toString(), "localhost");
  EXPECT_EQ(connection.value("metadata").toObject().value("type").toString(), "HTTPS");

  // A request and its answer through the tunnel make both totals grow above zero.
  tunnel.write("GET /counted HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto counted = stream.frameWhere([](const QJsonObject &f) {
    return f.value("uploadTotal").toInteger() > 0 && f.value("downloadTotal").toInteger() > 0;
  });
  ASSERT_TRUE(counted);
  // Once the tunnel is gone, a later frame must list no connections.
  tunnel.abort();
  EXPECT_TRUE(stream.frameWhere([](const QJsonObject &f) { return f.value("connections").toArray().isEmpty(); }));
}

TEST_F(CoreTest, StreamSendsAboutOnceASecondByDefault) {
  startCore({QStringLiteral("s3cret"), {}});
  StreamClient stream(QStringLiteral("ws://127.0.0.1:%1/connections?token=s3cret").arg(core->controllerPort()));
  // Without an interval the test only waits for two frames within waitUntil's 10 s; the first one
  // carries the totals.
  EXPECT_TRUE(testutils::waitUntil([&] { return stream.frames.size() >= 2; }));
  EXPECT_TRUE(stream.frames.first().contains("uploadTotal"));
}

TEST_F(CoreTest, StreamRefusesAWrongToken) {
  startCore({QStringLiteral("s3cret"), {}});
  // An empty and a wrong token: the core closes the socket without sending a frame.
  for (const QString &query : {QStringLiteral("?token="), QStringLiteral("?token=guess")}) {
    StreamClient stream(QStringLiteral("ws://127.0.0.1:%1/connections").arg(core->controllerPort()) + query);
    EXPECT_TRUE(testutils::waitUntil([&] { return stream.socket.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(stream.frames.isEmpty());
  }
}

// ---- bounds: one misbehaving peer holds neither memory nor descriptors ----

// A TCP client of the core that the test drives byte by byte.
struct RawClient {
  // No proxy, as for the stream client; connecting runs in the background until connected() waits
  // for it.
  explicit RawClient(int port) {
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  }
  bool connected() {
    return testutils::waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
  }
  // Reads until `size` bytes came (or the core closed the connection).
  QByteArray readAtLeast(qsizetype size) {
    // received keeps growing across calls, so a caller clears it before expecting a new reply; a
    // last readAll after the wait takes bytes that came with the close.
    testutils::waitUntil([&] {
      received += socket.readAll();
      return received.size() >= size || socket.state() == QAbstractSocket::UnconnectedState;
    });
    received += socket.readAll();
    return received;
  }
  bool closedByCore() {
    return testutils::waitUntil([&] {
      // Incoming data is read and thrown away, so a core still writing is never held up by this
      // side.
      socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
  }
  QTcpSocket socket;
  QByteArray received;
};

// A SOCKS request with a host name: version, command, a reserved zero byte, address type, one
// length byte and the name, then the port high byte first, so 8080 becomes 0x1F 0x90. The length
// takes one byte, so names stay at most 255 bytes.
QByteArray socksConnectRequest(char version, const QByteArray &host, quint16 port) {
  QByteArray r;
  r += version;
  r += '\x01';  // CONNECT
  r += '\x00';
  r += '\x03';  // a host name
  r += char(host.size());
  r += host;
  r += char(port >> 8);
  r += char(port & 0xff);
  return r;
}

TEST_F(CoreTest, SocksRequestOfAnotherVersionIsRefused) {
  QTcpServer destination;
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost, 0));
  startCore({});
  RawClient client(core->socksPort());
  ASSERT_TRUE(client.connected());
  // A SOCKS5 greeting offering only "no authentication"; the core's reply 05 00 accepts it.
  client.socket.write(QByteArray("\x05\x01\x00", 3));
  ASSERT_EQ(client.readAtLeast(2), QByteArray("\x05\x00", 2));
  // Clears the greeting reply so that readAtLeast waits for the next answer.
  client.received.clear();
  // The request carries version 4 inside a version-5 session, to a destination that listens, so a
  // grant would show up as a connection there.
  client.socket.write(socksConnectRequest('\x04', "127.0.0.1", destination.serverPort()));
  const QByteArray reply = client.readAtLeast(10);
  ASSERT_GE(reply.size(), 2);
  // The second byte of a SOCKS5 reply is its status, and zero would mean granted.
  EXPECT_NE(reply[1], '\x00') << "the request was granted";
  EXPECT_TRUE(client.closedByCore());
  // No connection to the destination was made.
  QCoreApplication::processEvents();
  EXPECT_FALSE(destination.hasPendingConnections());
}

TEST_F(CoreTest, LogLinesEscapeWhatAPeerSends) {
  // A REJECT route logs the host as the peer sent it, without resolving it.
  startCore({{}, "rules:\n  - MATCH,REJECT\n"});
  RawClient client(core->socksPort());
  ASSERT_TRUE(client.connected());
  client.socket.write(QByteArray("\x05\x01\x00", 3));
  ASSERT_EQ(client.readAtLeast(2), QByteArray("\x05\x00", 2));
  // The length 30 keeps the embedded zero byte: 7 bytes for "forged" and a line break, 17 for
  // level=error msg=", 3 for a, backslash and b, and 3 control bytes.
  const QByteArray host("forged\nlevel=error msg=\"a\\b\x01\x00\x7f", 30);
  client.socket.write(socksConnectRequest('\x05', host, 80));
  ASSERT_TRUE(client.closedByCore());
  QByteArray output;
  ASSERT_TRUE(testutils::waitUntil([&] { return (output = core->output()).contains("rejected by"); }));
  const QList<QByteArray> lines = output.split('\n');
  QList<QByteArray> logged;
  for (const QByteArray &line : lines)
    if (line.contains("forged")) logged << line;
  // Exactly one line holds the host, so the line break inside it did not split the log line.
  ASSERT_EQ(logged.size(), 1) << output.toStdString();
  EXPECT_TRUE(logged[0].startsWith("time=")) << logged[0].toStdString();
  EXPECT_TRUE(logged[0].contains(R"(forged\nlevel=error msg=\"a\\b\u0001\u0000\u007f:80 rejected by)"))
      << logged[0].toStdString();
  // No line begins with the forged text, so nothing the peer sent starts a log line of its own.
  for (const QByteArray &line : lines) EXPECT_FALSE(line.startsWith("level=error")) << line.toStdString();
}

TEST_F(CoreTest, ConnectionsThatStallAreClosedByTheirTimers) {
  QTcpServer destination;
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost, 0));
  // Built directly so the environment can be set before start().
  core = std::make_unique<StandInCore>(StandInCore::Options{QStringLiteral("s3cret"), {}});
  // Short timers through the core's environment: 300 ms each.
  core->setEnvironment(
      {"TAMSIK_CORE_HEADER_TIMEOUT_MS=300", "TAMSIK_CORE_BODY_TIMEOUT_MS=300", "TAMSIK_CORE_IDLE_TIMEOUT_MS=300"});
  ASSERT_TRUE(core->start()) << core->error().toStdString();

  std::vector<std::unique_ptr<RawClient>> clients;
  // Adds a client that has connected and, unless sent is empty, has written sent; the pointer
  // stays valid because the vector holds unique_ptrs.
  const auto add = [&](int port, const QByteArray &sent) {
    clients.push_back(std::make_unique<RawClient>(port));
    EXPECT_TRUE(clients.back()->connected());
    if (!sent.isEmpty()) clients.back()->socket.write(sent);
    return clients.back().get();
  };
  // Many that say nothing, on each listener.
  for (int i = 0; i < 50; ++i) {
    // Fifty on each of the three listeners: 150 silent connections.
    add(core->httpPort(), {});
    add(core->socksPort(), {});
    add(core->controllerPort(), {});
  }
  // Half a request head; a greeting without its request; a controller
  // request whose body never comes.
  add(core->httpPort(), "GET http://example.test/ HTTP/1.1\r\nHost: exa");
  add(core->socksPort(), QByteArray("\x05\x01\x00", 3));
  // Content-Length promises 20 bytes but only 7, {"mode", follow.
  add(core->controllerPort(),
      "PATCH /configs HTTP/1.1\r\nAuthorization: Bearer s3cret\r\nContent-Length: 20\r\n\r\n{\"mode\"");
  // A keep-alive connection after its answer.
  RawClient *keptAlive = add(core->controllerPort(), "GET /version HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n\r\n");
  // The answer arrives, then the connection stays open with nothing more to say.
  EXPECT_TRUE(keptAlive->readAtLeast(1).startsWith("HTTP/1.1 200"));
  // A tunnel through which nothing flows.
  RawClient *tunnel = add(
      core->httpPort(), QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toUtf8());
  // 12 bytes are enough to see "HTTP/1.1 200"; nothing is sent through the tunnel afterwards.
  EXPECT_TRUE(tunnel->readAtLeast(12).startsWith("HTTP/1.1 200"));

  // 155 clients in all, each given waitUntil's 10 s to be closed.
  for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_TRUE(clients[i]->closedByCore()) << i;
  // The core still serves.
  EXPECT_EQ(status(controller("GET", "/version")), 200);
}

TEST_F(CoreTest, AcceptingPausesWhenOutOfDescriptorsAndResumes) {
  ScriptedHttpServer origin = echoOrigin();
  core = std::make_unique<StandInCore>();
  // 64 descriptors, and 100 ms before the core tries to accept again.
  core->setMaxDescriptors(64);
  core->setEnvironment({"TAMSIK_CORE_ACCEPT_RETRY_MS=100"});
  ASSERT_TRUE(core->start()) << core->error().toStdString();
  // More connections than the core has descriptors: it cannot accept them all.
  std::vector<std::unique_ptr<RawClient>> clients;
  // 80 connections exceed what 64 descriptors can hold together with the core's listeners and
  // files.
  for (int i = 0; i < 80; ++i) clients.push_back(std::make_unique<RawClient>(core->httpPort()));
  // The core's log shows that it hit the descriptor limit.
  ASSERT_TRUE(testutils::waitUntil([&] { return core->output().contains("cannot accept a connection"); }))
      << core->output().toStdString();
  // Destroying the clients closes their sockets, which frees the core's descriptors.
  clients.clear();
  // Once descriptors are free again, the proxy answers.
  const ProcessResult r = curl({"-x", proxyUrl(core->httpPort()), origin.url("/after")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, "origin saw /after");
}

// Reads VmRSS of the process in KiB; -1 when the file or the line is missing.
qint64 residentKiB(qint64 pid) {
  const QByteArray status = testutils::readFile(QStringLiteral("/proc/%1/status").arg(pid));
  for (const QByteArray &line : status.split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

TEST_F(CoreTest, ARelayHoldsBoundedBuffersWhenAPeerNeverReads) {
  constexpr qint64 kMiB = 1 << 20;
  constexpr qint64 kOffered = 256 * kMiB;
  // A destination that sends as fast as it may, 256 MiB in all.
  QTcpServer destination;
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost, 0));
  QPointer<QTcpSocket> sender;
  // queued counts bytes handed to the sender, accepted the bytes the socket reports written.
  qint64 queued = 0;
  qint64 accepted = 0;
  const QByteArray chunk(kMiB, 'z');
  const auto top = [&] {
    // Keeps at most about 4 MiB waiting in the sender's buffer, topping up in 1 MiB chunks each
    // time bytes go out, until 256 MiB were queued.
    while (sender && queued < kOffered && sender->bytesToWrite() < 4 * kMiB) {
      sender->write(chunk);
      queued += chunk.size();
    }
  };
  // The only connection is the core's side of the tunnel.
  QObject::connect(&destination, &QTcpServer::newConnection, &destination, [&] {
    sender = destination.nextPendingConnection();
    QObject::connect(sender, &QTcpSocket::bytesWritten, sender, [&](qint64 n) {
      accepted += n;
      top();
    });
    // Starts sending as soon as the tunnel connects.
    top();
  });
  startCore({});
  // The baseline is taken before the tunnel exists.
  const qint64 before = residentKiB(core->pid());
  // A client that opens a tunnel to it and then never reads.
  RawClient client(core->httpPort());
  // With a 4096-byte read buffer the socket stops taking data from the kernel once full, and
  // nothing reads after the answer below, so only the core can hold the stream back.
  client.socket.setReadBufferSize(4096);
  ASSERT_TRUE(client.connected());
  client.socket.write(QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toUtf8());
  // The tunnel is open; from here the destination sends and the client never reads.
  ASSERT_TRUE(client.readAtLeast(12).startsWith("HTTP/1.1 200"));

  // Until the destination cannot send more: three answers of the core's
  // controller in a row without a byte more taken (the core's one event
  // loop served them, so it had every chance to read), or all of it taken.
  int still = 0;
  while (accepted < kOffered && still < 3) {
    const qint64 mark = accepted;
    // No Authorization header: this core was started without a secret.
    ASSERT_EQ(status(controller("GET", "/version", {}, {})), 200);
    // A round without progress counts only after some bytes went through; any progress resets the
    // count.
    still = accepted == mark && accepted > 0 ? still + 1 : 0;
  }
  // Under 64 MiB taken of the 256 MiB offered, and under 32 MiB (32 × 1024 KiB) of growth in the
  // core.
  EXPECT_LT(accepted, 64 * kMiB);
  EXPECT_LT(residentKiB(core->pid()) - before, 32 * 1024);
}

TEST_F(CoreTest, AStreamClientThatDoesNotReadGetsNoBacklog) {
  constexpr qint64 kMiB = 1 << 20;
  QTcpServer destination;
  // Keeps each accepted socket open so that the tunnels stay up.
  std::vector<QTcpSocket *> accepted;
  QObject::connect(&destination, &QTcpServer::newConnection, &destination, [&] {
    while (QTcpSocket *s = destination.nextPendingConnection()) accepted.push_back(s);
  });
  ASSERT_TRUE(destination.listen(QHostAddress::LocalHost, 0));
  core = std::make_unique<StandInCore>();
  // The default options give this core no secret.
  core->setLogLevel("debug");
  ASSERT_TRUE(core->start()) << core->error().toStdString();
  // Open tunnels make each snapshot about 100 kB.
  std::vector<std::unique_ptr<RawClient>> tunnels;
  // 300 tunnels, each listed in every snapshot.
  for (int i = 0; i < 300; ++i) {
    tunnels.push_back(std::make_unique<RawClient>(core->httpPort()));
    tunnels.back()->socket.write(
        QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(destination.serverPort()).toUtf8());
  }
  // Every tunnel must be granted before the stream starts.
  for (const auto &tunnel : tunnels) ASSERT_TRUE(tunnel->readAtLeast(12).startsWith("HTTP/1.1 200"));

  // A stream client with a small receive window that reads nothing after
  // its handshake, asking for a snapshot every millisecond.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int window = 4096;
  // The receive buffer is set before connect, while the window is still to be agreed; the
  // descriptor goes to QTcpSocket afterwards.
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(quint16(core->controllerPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  QTcpSocket stream;
  stream.setReadBufferSize(4096);
  ASSERT_TRUE(stream.setSocketDescriptor(fd));
  // A WebSocket handshake by hand, asking for a snapshot every millisecond, with no token since
  // this core has no secret.
  stream.write(
      "GET /connections?interval=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  QByteArray head;
  // Reads no more than 4096 bytes in all, so the test never drains the stream beyond the answer
  // head.
  ASSERT_TRUE(testutils::waitUntil([&] { return (head += stream.read(4096 - head.size())).contains("\r\n\r\n"); }));
  ASSERT_TRUE(head.startsWith("HTTP/1.1 101"));
  // The baseline follows the handshake, so it covers the connection's own cost.
  const qint64 before = residentKiB(core->pid());

  // The interval is raised to the least the core serves, and once the
  // client's window is full no snapshot is queued behind the last one.
  ASSERT_TRUE(testutils::waitUntil([&] { return core->output().contains("a snapshot every 100 ms"); }));
  // The core reports that the client is not reading; memory is measured from this point on.
  ASSERT_TRUE(testutils::waitUntil([&] { return core->output().contains("is not reading"); }))
      << core->output().toStdString();
  // Three controller round trips give the core's loop time to queue more if it would.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(status(controller("GET", "/version", {}, {})), 200);
  // 8 MiB, given in KiB.
  EXPECT_LT(residentKiB(core->pid()) - before, 8 * kMiB / 1024);
  for (QTcpSocket *s : accepted) delete s;
}

// The CPU time the process has used so far, in clock ticks.
qint64 cpuTicks(qint64 pid) {
  const QByteArray stat = testutils::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
  // After the command in parentheses: state is field 3, utime 14, stime 15.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  // The text after ") " starts at field 3, so utime (14) and stime (15) are items 11 and 12; fewer
  // than 13 items gives -1.
  return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// A controller client on a raw socket with a small receive window, writing
// `request` again and again as fast as the core takes it (at most `offered`
// bytes), reading the replies only when `reads` is set.
struct PipeliningClient {
  // The socket is made by hand so that its receive buffer is small before connect, then it is
  // given to QTcpSocket.
  PipeliningClient(int port, QByteArray request, qint64 offered, bool reads)
      : request(std::move(request)), offered(offered) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
         socket.setSocketDescriptor(fd);
    // A reading client keeps no limit (0); one that does not read keeps 4096 bytes, after which
    // the socket takes no more from the kernel and the core's replies back up.
    socket.setReadBufferSize(reads ? 0 : 4096);
    // Each write the kernel takes triggers a refill, so the core sets the pace.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [this](qint64 n) {
      accepted += n;
      top();
    });
    if (reads)
      QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
        // Each reply starts with its status line; a line cut between two
        // reads is counted once it is whole.
        const QByteArray data = carry + socket.readAll();
        // The last 8 bytes are carried into the next read: "HTTP/1.1 " is 9 bytes, so a carried
        // tail can never hold a whole one and be counted twice, yet it keeps the start of one
        // split between reads.
        replies += data.count("HTTP/1.1 ");
        carry = data.right(8);
      });
    top();
  }
  // Requests go in batches of 256 while less than 1 MiB waits to be written; queued may pass
  // offered by up to one batch.
  void top() {
    QByteArray batch;
    for (int i = 0; i < 256; ++i) batch += request;
    while (queued < offered && socket.bytesToWrite() < 1024 * 1024) {
      socket.write(batch);
      queued += batch.size();
    }
  }
  QByteArray request;
  qint64 offered;
  bool ok = false;
  QTcpSocket socket;
  qint64 queued = 0;
  qint64 accepted = 0;
  qint64 replies = 0;
  QByteArray carry;
};

// A profile whose group list makes each /proxies reply some 20 kB long.
QByteArray manyProxies() {
  // 150 entries named "proxy number 0" to "proxy number 149", all listed in one selector.
  QByteArray yaml = "proxies:\n";
  QByteArray names;
  for (int i = 0; i < 150; ++i) {
    yaml += "  - {name: \"proxy number " + QByteArray::number(i) +
            "\", type: ss, server: 192.0.2.1, port: 443, cipher: aes-128-gcm, password: p}\n";
    names += (i ? ", " : "") + QByteArray("\"proxy number ") + QByteArray::number(i) + '"';
  }
  return yaml + "proxy-groups:\n  - {name: All, type: select, proxies: [" + names + "]}\n";
}

TEST_F(CoreTest, AControllerClientThatPipelinesWithoutReadingHoldsNeitherMemoryNorTheLoop) {
  constexpr qint64 kMiB = 1 << 20;
  core = std::make_unique<StandInCore>(StandInCore::Options{QStringLiteral("s3cret"), manyProxies()});
  // The connection stays while the test watches it.
  core->setEnvironment({"TAMSIK_CORE_HEADER_TIMEOUT_MS=120000"});
  ASSERT_TRUE(core->start()) << core->error().toStdString();
  // 55 bytes a request, 256 to a batch: 14080 bytes per write.
  const QByteArray request = "GET /proxies HTTP/1.1\r\nAuthorization: Bearer s3cret\r\n\r\n";
  // Confirms that each reply is over 16 KiB before counting on its size.
  ASSERT_GT(body(controller("GET", "/proxies")).size(), 16 * 1024);
  const qint64 before = residentKiB(core->pid());

  // Each small request asks for a large reply that the client never takes.
  PipeliningClient client(core->controllerPort(), request, 48 * kMiB, false);
  ASSERT_TRUE(client.ok);
  // Until the core takes no more: three answers of its controller in a row
  // without a byte more taken (its one event loop served them, so it had
  // every chance to read), or a minute, or until it has grown too much.
  QElapsedTimer clock;
  clock.start();
  int still = 0;
  // Besides the core stopping, the loop ends after a minute or once the core grew by 64 MiB, so a
  // core that keeps reading fails the checks below instead of hanging.
  while (client.accepted < client.offered && still < 3 && clock.elapsed() < 60000 &&
         residentKiB(core->pid()) - before < 64 * 1024) {
    const qint64 mark = client.accepted;
    ASSERT_EQ(status(controller("GET", "/version")), 200);
    still = client.accepted == mark && client.accepted > 0 ? still + 1 : 0;
  }
  // Three rounds without progress mean the core stopped reading the client's requests.
  EXPECT_EQ(still, 3) << "the core went on reading: " << client.accepted << " bytes";
  EXPECT_LT(client.accepted, 32 * kMiB);
  EXPECT_LT(residentKiB(core->pid()) - before, 32 * 1024);
  // Once it waits for the client, it spends nothing on it.
  const qint64 ticks = cpuTicks(core->pid());
  // A second of waiting, which must cost the core under a quarter second of CPU ticks.
  testutils::processEventsFor(std::chrono::milliseconds(1000));
  EXPECT_LT(cpuTicks(core->pid()) - ticks, ::sysconf(_SC_CLK_TCK) / 4);
}

TEST_F(CoreTest, PipelinedRequestsCostTheCoreNoCopyOfWhatFollowsThem) {
  // The requests carry no Authorization header, so each one is refused with 401.
  core = std::make_unique<StandInCore>(StandInCore::Options{QStringLiteral("s3cret"), {}});
  ASSERT_TRUE(core->start()) << core->error().toStdString();
  // 120 000 requests in a row, each tiny and answered with 401, the replies
  // read: the core's read buffer stays full of requests all the while.
  const QByteArray request = "GET /version HTTP/1.1\r\n\r\n";
  // Each request is 25 bytes, so 3,000,000 bytes are offered; with 6400-byte batches, queued stops
  // at 469 batches, which is 120064 requests, and the wait needs as many replies.
  constexpr qint64 kRequests = 120000;
  const qint64 ticks = cpuTicks(core->pid());
  PipeliningClient client(core->controllerPort(), request, kRequests * request.size(), true);
  ASSERT_TRUE(client.ok);
  // Requests queued so far, counting whole batches.
  const auto sent = [&] { return client.queued / request.size(); };
  // Up to 120 s for every queued request to be answered.
  ASSERT_TRUE(
      testutils::waitUntil([&] { return sent() >= kRequests && client.replies >= sent(); }, std::chrono::seconds(120)))
      << client.replies << " of " << sent() << " answered";
  // Copying the buffered requests for each one (up to a megabyte each time)
  // would take several times what serving them takes.
  EXPECT_LT(cpuTicks(core->pid()) - ticks, 2 * ::sysconf(_SC_CLK_TCK));
}

}  // namespace
