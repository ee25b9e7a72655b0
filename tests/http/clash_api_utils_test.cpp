// The core controller client and its connections stream, against the
// stand-in core and against local servers that fail in scripted ways.

#include "bean/clash_message.h"
#include "http/api_client.h"
#include "http/clash_api_utils.h"
#include "utils/errors.h"

#include "testutils/scripted_http_server.h"
#include "testutils/stand_in_core.h"
#include "testutils/testutils.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testutils::HttpRequest;
using testutils::ScriptedHttpServer;
using testutils::ScriptedReply;
using testutils::StandInCore;

namespace {

const QByteArray kGroups = R"(
proxies:
  - {name: a, type: ss, server: 192.0.2.1, port: 443, cipher: aes-128-gcm, password: p}
  - {name: b, type: vmess, server: 192.0.2.2, port: 443, uuid: u}
  - {name: "say \"hi\" \\ back", type: trojan, server: 192.0.2.3, port: 443, password: p}
proxy-groups:
  - {name: First, type: select, proxies: [a, b, "say \"hi\" \\ back"]}
  - {name: "🚀 Proxy/香港 x", type: select, proxies: [a, b, "say \"hi\" \\ back"]}
  - {name: Auto, type: url-test, proxies: [a, b], url: "http://www.gstatic.com/generate_204", interval: 300}
rules:
  - MATCH,First
)";

// Every test leaves the process-wide secret as it found it: empty.
class ControllerTest : public ::testing::Test {
 protected:
  ~ControllerTest() override { ClashApiUtils::setSecret(QString()); }

  // A client for the running stand-in core.
  ClashApiUtils clientFor(const StandInCore &core) {
    return ClashApiUtils({core.controllerUrl()}, core.controllerPort());
  }
  StandInCore startCore(const QByteArray &yaml = kGroups) { return StandInCore({QStringLiteral("s3cret"), yaml}); }
  Json proxiesOf(const ClashApiUtils &client) { return testutils::wait(client.getProxies()); }
  std::string nowOf(const ClashApiUtils &client, const char *group) {
    return proxiesOf(client).at(group).at("now").get<std::string>();
  }
};

// ---- against the stand-in core ----

TEST_F(ControllerTest, ReadsTheConfigurationAndSwitchesTheMode) {
  StandInCore core = startCore();
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  const ClashApiUtils client = clientFor(core);

  const Json configs = testutils::wait(client.getConfigs());
  ASSERT_TRUE(configs.is_object());
  EXPECT_EQ(configs.at("mode"), "rule");

  const std::pair<ProxyMode, const char *> modes[] = {
      {ProxyMode::DIRECT, "direct"}, {ProxyMode::GLOBAL, "global"}, {ProxyMode::RULE, "rule"}};
  for (const auto &[mode, text] : modes) {
    EXPECT_EQ(testutils::wait(client.setProxyMode(mode)), QString());  // 204: no body
    EXPECT_EQ(testutils::wait(client.getConfigs()).at("mode"), text);
  }
}

TEST_F(ControllerTest, GlobalModeChoosesOnlyInGlobal) {
  StandInCore core = startCore();
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  const ClashApiUtils client = clientFor(core);

  const auto answer = testutils::wait(client.setSelectorProxies(QStringLiteral("b"), ProxyMode::GLOBAL));
  EXPECT_EQ(answer, std::optional<QString>(QString()));
  EXPECT_EQ(nowOf(client, "GLOBAL"), "b");
  EXPECT_EQ(nowOf(client, "First"), "a");
}

TEST_F(ControllerTest, RuleModeChoosesInEverySelectorButGlobal) {
  StandInCore core = startCore();
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  const ClashApiUtils client = clientFor(core);

  // The member name carries a quote and a backslash, a group name blanks, a
  // slash and non-ASCII letters: all must reach the core unchanged.
  const QString member = QStringLiteral("say \"hi\" \\ back");
  EXPECT_TRUE(testutils::wait(client.setSelectorProxies(member, ProxyMode::RULE)).has_value());
  EXPECT_EQ(QString::fromStdString(nowOf(client, "First")), member);
  EXPECT_EQ(QString::fromStdString(nowOf(client, "🚀 Proxy/香港 x")), member);
  EXPECT_EQ(nowOf(client, "GLOBAL"), "DIRECT");
  EXPECT_EQ(nowOf(client, "Auto"), "a");
}

TEST_F(ControllerTest, RuleModeWithoutSelectorGroupsYieldsNone) {
  StandInCore core = startCore("rules:\n  - MATCH,DIRECT\n");
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  EXPECT_EQ(testutils::wait(clientFor(core).setSelectorProxies(QStringLiteral("DIRECT"), ProxyMode::DIRECT)),
            std::nullopt);
}

TEST_F(ControllerTest, WithoutTheRightSecretEveryOperationFails) {
  StandInCore core = startCore();
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  for (const QString &secret : {QString(), QStringLiteral("guess")}) {
    ClashApiUtils::setSecret(secret);
    const ClashApiUtils client = clientFor(core);
    EXPECT_THROW(testutils::wait(client.getConfigs()), PlainError);
    EXPECT_THROW(testutils::wait(client.setProxyMode(ProxyMode::GLOBAL)), PlainError);
    EXPECT_THROW(testutils::wait(client.getProxies()), PlainError);
    EXPECT_THROW(testutils::wait(client.setSelectorProxies(QStringLiteral("a"), ProxyMode::RULE)), PlainError);
  }
}

TEST_F(ControllerTest, StreamDeliversCoreMessages) {
  StandInCore core = startCore();
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  QStringList messages;
  QStringList errors;
  QObject owner;
  const QPointer<WebSocketUtility> stream = testutils::wait(clientFor(core).getConnections(
      &owner, [&](const QString &e) { errors << e; }, [&](const QString &m) { messages << m; }, {}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->url(), QStringLiteral("ws://127.0.0.1:%1/connections?token=s3cret").arg(core.controllerPort()));
  ASSERT_TRUE(testutils::waitUntil([&] { return !messages.isEmpty(); })) << errors.join(' ').toStdString();
  const ClashMessage message = ClashMessage::fromJson(Json::parse(messages.first().toStdString()));
  EXPECT_EQ(message.downloadTotal, 0);
  EXPECT_EQ(message.connections, QList<ClashConnection>());
  delete stream.data();
}

// ---- failover, against scripted servers ----

// A server that writes its name into a shared log for every request.
struct Named {
  Named(QString name, QStringList &log, std::function<ScriptedReply(const HttpRequest &)> reply)
      : server([name, &log, reply](const HttpRequest &r) {
          log << name;
          return reply(r);
        }) {}
  ScriptedHttpServer server;
};

TEST_F(ControllerTest, FailoverMovesOnUntilABaseUrlAnswers) {
  QStringList log;
  const QByteArray configs = R"({"mode":"global","port":1})";
  Named error500("500", log, [](const HttpRequest &) { return ScriptedReply::full(500, "{}"); });
  Named error401("401", log, [](const HttpRequest &) { return ScriptedReply::full(401, "{}"); });
  Named notJson("not json", log, [](const HttpRequest &) { return ScriptedReply::full(200, "mode: rule"); });
  Named wrongShape("array", log, [](const HttpRequest &) { return ScriptedReply::full(200, "[1,2]"); });
  Named closing("closed", log, [](const HttpRequest &) { return ScriptedReply::close(); });
  Named good("good", log, [&](const HttpRequest &) { return ScriptedReply::full(200, configs); });
  const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(testutils::freePort());

  ClashApiUtils client({dead, error500.server.url(), error401.server.url(), notJson.server.url(),
                        wrongShape.server.url(), closing.server.url(), good.server.url()},
                       1);
  const Json result = testutils::wait(client.getConfigs());
  EXPECT_EQ(result.at("mode"), "global");
  // Qt itself sends a request again once when the connection closes before
  // any answer.
  log.removeDuplicates();
  EXPECT_EQ(log, QStringList({"500", "401", "not json", "array", "closed", "good"}));
}

TEST_F(ControllerTest, NoBaseUrlLeftIsAPlainError) {
  ScriptedHttpServer broken([](const HttpRequest &) { return ScriptedReply::full(503, "busy"); });
  const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(testutils::freePort());
  ClashApiUtils client({dead, broken.url()}, 1);
  EXPECT_THROW(testutils::wait(client.getConfigs()), PlainError);
  EXPECT_THROW(testutils::wait(client.setProxyMode(ProxyMode::RULE)), PlainError);
  EXPECT_THROW(testutils::wait(client.getProxies()), PlainError);
  EXPECT_THROW(testutils::wait(client.setSelectorProxies(QStringLiteral("x"), ProxyMode::GLOBAL)), PlainError);
  EXPECT_THROW(testutils::wait(client.setSelectorProxies(QStringLiteral("x"), ProxyMode::RULE)), PlainError);
  // Rule mode reads the proxies once for each base URL.
  EXPECT_EQ(broken.requests().size(), 6);
}

TEST_F(ControllerTest, NullAnswersAreNull) {
  struct Case {
    const char *path;
    QByteArray body;
  };
  const Case cases[] = {{"/configs", "null"}, {"/proxies", R"({"other":1})"}, {"/proxies", R"({"proxies":null})"}};
  for (const Case &c : cases) {
    ScriptedHttpServer server([&](const HttpRequest &) { return ScriptedReply::full(200, c.body); });
    ClashApiUtils client({server.url()}, 1);
    const Json result =
        QByteArray(c.path) == "/configs" ? testutils::wait(client.getConfigs()) : testutils::wait(client.getProxies());
    EXPECT_TRUE(result.is_null()) << c.body.toStdString();
  }
}

TEST_F(ControllerTest, RequestsCarryTheModeTextsTheBodiesAndTheSecret) {
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::full(200, "done"); });
  ClashApiUtils client({server.url()}, 1);

  ClashApiUtils::setSecret(QString());
  EXPECT_EQ(testutils::wait(client.setProxyMode(ProxyMode::DIRECT)), "done");
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  testutils::wait(client.setProxyMode(ProxyMode::GLOBAL));
  testutils::wait(client.setProxyMode(ProxyMode::RULE));
  EXPECT_EQ(testutils::wait(client.setSelectorProxies(QStringLiteral("a\"b\\c 香"), ProxyMode::GLOBAL)),
            std::optional<QString>("done"));

  const QList<HttpRequest> &r = server.requests();
  ASSERT_EQ(r.size(), 4);
  EXPECT_EQ(r[0].header("Authorization"), QByteArray());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].method, "PATCH");
    EXPECT_EQ(r[i].target, "/configs");
    EXPECT_EQ(r[i].header("Content-Type"), "application/json; charset=utf-8");
  }
  EXPECT_EQ(r[0].body, R"({"mode":"direct"})");
  EXPECT_EQ(r[1].body, R"({"mode":"global"})");
  EXPECT_EQ(r[2].body, R"({"mode":"rule"})");
  EXPECT_EQ(r[1].header("Authorization"), "Bearer s3cret");
  EXPECT_EQ(r[3].method, "PUT");
  EXPECT_EQ(r[3].target, "/proxies/GLOBAL");
  EXPECT_EQ(r[3].body, QByteArray(R"({"name": "a\"b\\c )") + "香" + "\"}");
}

TEST_F(ControllerTest, FailedPutGivesUpTheBaseUrlAndTheNextOneSetsEveryGroup) {
  const QByteArray proxies = R"({"proxies":{
      "a b/c": {"type": "Selector"}, "GLOBAL": {"type": "Selector"}, "Quick": {"type": "URLTest"},
      "it's (x)!": {"type": "Selector"}, "香港": {"type": "Selector"}, "DIRECT": {"type": "Direct"}}})";
  ScriptedHttpServer first([&](const HttpRequest &r) {
    if (r.method == "GET") return ScriptedReply::full(200, proxies);
    return ScriptedReply::full(500, "no");
  });
  ScriptedHttpServer second([](const HttpRequest &r) { return ScriptedReply::full(200, "set " + r.path()); });
  ClashApiUtils client({first.url(), second.url()}, 1);

  const auto answer = testutils::wait(client.setSelectorProxies(QStringLiteral("m"), ProxyMode::RULE));

  auto targets = [](const ScriptedHttpServer &s) {
    QList<QByteArray> out;
    for (const HttpRequest &r : s.requests()) out << r.method + ' ' + r.target;
    return out;
  };
  // The proxies are read with their own failover, which starts at the first
  // base URL each time; the first PUT there fails and abandons that base.
  EXPECT_EQ(targets(first), QList<QByteArray>({"GET /proxies", "PUT /proxies/a%20b%2Fc", "GET /proxies"}));
  EXPECT_EQ(targets(second), QList<QByteArray>({"PUT /proxies/a%20b%2Fc", "PUT /proxies/it's%20(x)!",
                                                "PUT /proxies/%E9%A6%99%E6%B8%AF"}));
  EXPECT_EQ(answer, std::optional<QString>("set /proxies/%E9%A6%99%E6%B8%AF"));
}

// ---- defaults ----

TEST_F(ControllerTest, DefaultsAreTheCoresControllerItsStreamAndAThreeSecondReconnect) {
  const ClashApiUtils client;
  EXPECT_EQ(client.baseUrls, QStringList{QStringLiteral("http://127.0.0.1:19495")});
  EXPECT_EQ(client.controllerPort, 19495);
  EXPECT_EQ(client.timeout, 10000ms);
  EXPECT_EQ(client.reconnectDelay, 3000ms);
  EXPECT_EQ(client.connectionsUrl(), QStringLiteral("ws://127.0.0.1:19495/connections?token="));
  EXPECT_EQ(WebSocketUtility(QStringLiteral("ws://127.0.0.1:1/")).reconnectDelay(), 3000ms);

  // The stream that a default client opens.
  QObject owner;
  const QPointer<WebSocketUtility> stream = testutils::wait(client.getConnections(&owner, {}, {}, {}));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->url(), QStringLiteral("ws://127.0.0.1:19495/connections?token="));
  EXPECT_EQ(stream->reconnectDelay(), 3000ms);
  EXPECT_EQ(stream->reconnectLimit(), 3);
  EXPECT_EQ(stream->reconnectCount(), 0);
  stream->closeSocket();
  EXPECT_TRUE(testutils::waitUntil([&] { return stream.isNull(); }));
}

TEST_F(ControllerTest, AStreamWithoutAnOwnerIsRefused) {
  EXPECT_THROW(testutils::wait(ClashApiUtils({}, testutils::freePort()).getConnections(nullptr, {}, {}, {})),
               PlainError);
}

// ---- the stream's reconnects ----

struct StreamEvents {
  QObject owner;  // the callbacks' context
  QList<qint64> opens;
  QList<qint64> errors;
  QStringList errorTexts;
  QStringList messages;
  QElapsedTimer clock;
  StreamEvents() { clock.start(); }
  auto onError() {
    return [this](const QString &e) {
      errors << clock.elapsed();
      errorTexts << e;
    };
  }
  auto onMessage() {
    return [this](const QString &m) { messages << m; };
  }
  auto onOpen() {
    return [this] { opens << clock.elapsed(); };
  }
  QPointer<WebSocketUtility> open(const ClashApiUtils &client) {
    return testutils::wait(client.getConnections(&owner, onError(), onMessage(), onOpen()));
  }
};

TEST_F(ControllerTest, NoCoreListeningGivesFourAttemptsEachAfterTheDelay) {
  ClashApiUtils client({}, testutils::freePort());
  client.reconnectDelay = 150ms;
  StreamEvents events;
  const QPointer<WebSocketUtility> stream = events.open(client);
  ASSERT_TRUE(stream);
  // The first open ran before the utility was handed back.
  EXPECT_EQ(events.opens.size(), 1);

  // After the fourth failure the utility is used up and goes away.
  ASSERT_TRUE(testutils::waitUntil([&] { return stream.isNull(); }));
  EXPECT_EQ(events.opens.size(), 4);
  ASSERT_EQ(events.errors.size(), 4);
  for (const QString &text : events.errorTexts) EXPECT_FALSE(text.isEmpty());
  // Each attempt starts one delay after the failure before it.
  for (int i = 1; i < 4; ++i) EXPECT_GE(events.opens[i] - events.errors[i - 1], 150) << i;
}

// A WebSocket server of the test on 127.0.0.1 (a free port, or the one
// given): counts connections, keeps their URLs, greets each with a message,
// and closes each after its greeting when told so.
struct TestStreamServer {
  explicit TestStreamServer(quint16 port = 0, bool closeAfterGreeting = false)
      : server(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
    listening = server.listen(QHostAddress::LocalHost, port);
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this, closeAfterGreeting] {
      while (QWebSocket *s = server.nextPendingConnection()) {
        s->setParent(&server);
        urls << QString::fromUtf8(s->requestUrl().toEncoded());
        open << s;
        QObject::connect(s, &QWebSocket::disconnected, s, [this, s] {
          open.removeOne(s);
          ++ended;
          s->deleteLater();
        });
        s->sendTextMessage(QStringLiteral("{\"downloadTotal\": 7, \"x\": \"é\"}"));
        if (closeAfterGreeting) s->close();
      }
    });
  }
  // The clients' streams break off with the server.
  ~TestStreamServer() {
    for (QWebSocket *s : QList<QWebSocket *>(open)) {
      s->disconnect();
      s->abort();
    }
  }
  quint16 port() const { return server.serverPort(); }
  // A message to every client still connected.
  void broadcast(const QString &text) {
    for (QWebSocket *s : open) s->sendTextMessage(text);
  }

  QWebSocketServer server;
  bool listening = false;
  QStringList urls;
  QList<QWebSocket *> open;
  int ended = 0;
};

TEST_F(ControllerTest, OwnerCloseEndsTheStreamForGoodAndASecondCloseChangesNothing) {
  TestStreamServer server;
  ClashApiUtils::setSecret(QStringLiteral("tok en"));
  ClashApiUtils client({}, server.port());
  client.reconnectDelay = 50ms;
  StreamEvents events;
  const QPointer<WebSocketUtility> stream = events.open(client);
  ASSERT_TRUE(testutils::waitUntil([&] { return events.messages.size() == 1; }));
  EXPECT_EQ(events.messages.first(), QStringLiteral("{\"downloadTotal\": 7, \"x\": \"é\"}"));
  EXPECT_TRUE(server.urls[0].endsWith("/connections?token=tok%20en")) << server.urls[0].toStdString();

  stream->closeSocket();
  EXPECT_EQ(stream->channel(), nullptr);
  EXPECT_TRUE(stream->hasEndedForGood());
  EXPECT_FALSE(stream->isReconnectPending());
  stream->closeSocket();
  EXPECT_FALSE(stream->isReconnectPending());

  // The closed stream's end schedules nothing; the utility goes away.
  ASSERT_TRUE(testutils::waitUntil([&] { return stream.isNull(); }));
  EXPECT_EQ(server.ended, 1);
  EXPECT_EQ(server.urls.size(), 1);
  EXPECT_EQ(events.opens.size(), 1);
  EXPECT_TRUE(events.errors.isEmpty());
}

TEST_F(ControllerTest, OwnerCloseWhileAReconnectIsPendingCancelsIt) {
  ClashApiUtils client({}, testutils::freePort());
  client.reconnectDelay = 100ms;
  StreamEvents events;
  const QPointer<WebSocketUtility> stream = events.open(client);
  ASSERT_TRUE(testutils::waitUntil([&] { return stream && stream->isReconnectPending(); }));
  stream->closeSocket();
  EXPECT_FALSE(stream->isReconnectPending());
  ASSERT_TRUE(testutils::waitUntil([&] { return stream.isNull(); }));
  EXPECT_EQ(events.opens.size(), 1);
  EXPECT_EQ(events.errors.size(), 1);
}

TEST_F(ControllerTest, AClosedCandidatesStreamNeverAttachesToTheNextCoreOnTheSamePort) {
  // One core on a port, two streams to it: the candidate's, which its owner
  // closes, and a witness that stays open. Then that core goes and the next
  // one listens on the same port. The witness reconnects to it after its
  // delay; the closed stream, with a shorter delay, would have been there
  // first.
  auto first = std::make_unique<TestStreamServer>();
  ASSERT_TRUE(first->listening);
  const quint16 port = first->port();
  ClashApiUtils candidateClient({}, port);
  candidateClient.reconnectDelay = 20ms;
  ClashApiUtils witnessClient({}, port);
  witnessClient.reconnectDelay = 300ms;
  StreamEvents candidate;
  StreamEvents witness;
  const QPointer<WebSocketUtility> closed = candidate.open(candidateClient);
  const QPointer<WebSocketUtility> open = witness.open(witnessClient);
  ASSERT_TRUE(testutils::waitUntil([&] { return candidate.messages.size() == 1 && witness.messages.size() == 1; }));

  closed->closeSocket();
  first.reset();
  TestStreamServer next(port);
  ASSERT_TRUE(next.listening);

  ASSERT_TRUE(testutils::waitUntil([&] { return witness.messages.size() == 2; }));
  EXPECT_EQ(next.urls.size(), 1);
  EXPECT_TRUE(closed.isNull());
  EXPECT_EQ(candidate.opens.size(), 1);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->reconnectCount(), 1);
  open->closeSocket();
}

TEST_F(ControllerTest, AReconnectThatWorkedDoesNotGiveBackATry) {
  // The core ends every stream right after its first message (an end the
  // owner did not cause, so it reconnects): four attempts, then silence.
  TestStreamServer server(0, true);
  ClashApiUtils client({}, server.port());
  client.reconnectDelay = 50ms;
  StreamEvents events;
  const QPointer<WebSocketUtility> stream = events.open(client);
  ASSERT_TRUE(testutils::waitUntil([&] { return stream.isNull(); }));
  EXPECT_EQ(server.urls.size(), 4);
  EXPECT_EQ(events.messages.size(), 4);
  EXPECT_EQ(events.opens.size(), 4);
}

// ---- callbacks and the life of their owner ----

// An owner whose callbacks write to its own members, as a screen's do. Once
// it is deleted, a callback that still ran would write to freed memory
// (caught by AddressSanitizer) and be counted.
struct Owner : QObject {
  QStringList seen;
};

TEST_F(ControllerTest, NoCallbackRunsOnceItsOwnerIsGone) {
  enum class When { connecting, open, reconnecting };
  for (const When when : {When::connecting, When::open, When::reconnecting}) {
    SCOPED_TRACE(int(when));
    TestStreamServer server;
    ClashApiUtils client({}, when == When::reconnecting ? testutils::freePort() : server.port());
    client.reconnectDelay = 30ms;
    int calls = 0;
    auto *owner = new Owner;
    // The callbacks capture the owner itself.
    auto touch = [owner, &calls](const QString &what) {
      ++calls;
      owner->seen << what;
    };
    const QPointer<WebSocketUtility> stream = testutils::wait(client.getConnections(
        owner, [touch](const QString &e) { touch(QStringLiteral("error ") + e); },
        [touch](const QString &m) { touch(m); }, [touch] { touch(QStringLiteral("open")); }));
    ASSERT_TRUE(stream);
    if (when == When::open) {
      ASSERT_TRUE(testutils::waitUntil([&] { return owner->seen.size() == 2; }));
    } else if (when == When::reconnecting) {
      ASSERT_TRUE(testutils::waitUntil([&] { return stream->isReconnectPending(); }));
    }
    const int callsBefore = calls;

    delete owner;
    // What would reach the callbacks now: a message, the end of the stream,
    // the reconnect.
    server.broadcast(QStringLiteral("after"));
    server.server.close();
    ASSERT_TRUE(testutils::waitUntil([&] { return stream.isNull(); }));
    // The server sees the stream go, and no new one comes.
    EXPECT_TRUE(testutils::waitUntil([&] { return server.open.isEmpty(); }));
    EXPECT_LE(server.urls.size(), 1);
    EXPECT_EQ(calls, callsBefore);
  }
}

// ---- bounds of replies and of the stream ----

TEST_F(ControllerTest, ABodyOverTheCapFailsItsBaseUrlAndTheNextOneAnswers) {
  const testutils::ScopedEnv cap("TAMSIK_CONTROLLER_MAX_BODY_BYTES", QStringLiteral("1024"));
  QStringList log;
  const QByteArray atCap = R"({"mode":"direct","pad":")" + QByteArray(1024 - 26, 'x') + R"("})";
  ASSERT_EQ(atCap.size(), 1024);
  const QByteArray overCap = R"({"mode":"rule","pad":")" + QByteArray(2000, 'x') + R"("})";
  Named announced("announced", log, [&](const HttpRequest &) { return ScriptedReply::full(200, overCap); });
  Named endless("endless", log, [](const HttpRequest &) {
    return ScriptedReply::stream("{\"mode\":\"rule\",\"pad\":\"", std::nullopt, QByteArray(256, 'x'), 1ms);
  });
  Named exact("exact", log, [&](const HttpRequest &) { return ScriptedReply::full(200, atCap); });
  ClashApiUtils client({announced.server.url(), endless.server.url(), exact.server.url()}, 1);
  // The phase time-out cannot end the endless body within the test.
  client.timeout = 60s;
  const Json result = testutils::wait(client.getConfigs());
  EXPECT_EQ(result.at("mode"), "direct");
  log.removeDuplicates();
  EXPECT_EQ(log, QStringList({"announced", "endless", "exact"}));
}

// A deadline setting past what a timer takes is the longest timer, not a
// wrapped one (2^32 ms would wrap to 0: every request cut at once).
TEST_F(ControllerTest, ADeadlineSettingPastWhatATimerTakesIsTheLongestWait) {
  StandInCore core = startCore();
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ClashApiUtils::setSecret(QStringLiteral("s3cret"));
  for (const char *value : {"2147483648", "4294967296", "9007199254740992"}) {
    SCOPED_TRACE(value);
    const testutils::ScopedEnv deadline("TAMSIK_CONTROLLER_DEADLINE_MS", QString::fromLatin1(value));
    EXPECT_EQ(testutils::wait(clientFor(core).getConfigs()).at("mode"), "rule");
  }
}

// An answer nested past the bound is no controller's: the parser stops at
// the bound (a 100 000-deep text would take its recursion with it) and the
// next base URL is asked.
TEST_F(ControllerTest, AnAnswerNestedTooDeepFailsItsBaseUrlAndTheNextOneAnswers) {
  QStringList log;
  QByteArray deep = QByteArrayLiteral("{\"mode\":\"rule\",\"pad\":");
  for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
  deep += "1" + QByteArray(100000 + 1, '}');
  const QByteArray atBound = R"({"mode":"direct","pad":)" + QByteArray(json::kMaxDepth - 1, '[') +
                             QByteArray(json::kMaxDepth - 1, ']') + '}';
  Named tooDeep("too deep", log, [&](const HttpRequest &) { return ScriptedReply::full(200, deep); });
  Named within("within", log, [&](const HttpRequest &) { return ScriptedReply::full(200, atBound); });
  ClashApiUtils client({tooDeep.server.url(), within.server.url()}, 1);
  EXPECT_EQ(testutils::wait(client.getConfigs()).at("mode"), "direct");
  log.removeDuplicates();
  EXPECT_EQ(log, QStringList({"too deep", "within"}));
}

TEST_F(ControllerTest, ARequestThatDripsPastTheDeadlineFailsItsBaseUrl) {
  const testutils::ScopedEnv deadline("TAMSIK_CONTROLLER_DEADLINE_MS", QStringLiteral("600"));
  QStringList log;
  Named dripping("dripping", log,
                 [](const HttpRequest &) { return ScriptedReply::stream("{", std::nullopt, " ", 20ms); });
  Named good("good", log, [](const HttpRequest &) { return ScriptedReply::full(200, R"({"mode":"global"})"); });
  ClashApiUtils client({dripping.server.url(), good.server.url()}, 1);
  client.timeout = 60s;  // re-armed by every byte
  EXPECT_EQ(testutils::wait(client.getConfigs()).at("mode"), "global");
  log.removeDuplicates();
  EXPECT_EQ(log, QStringList({"dripping", "good"}));
}

TEST_F(ControllerTest, AnEndlessReplyHeadFailsItsBaseUrlAtTheDeadline) {
  constexpr int kDeadlineMs = 1500;
  const testutils::ScopedEnv deadline("TAMSIK_CONTROLLER_DEADLINE_MS", QString::number(kDeadlineMs));
  QStringList log;
  Named endless("endless", log, [](const HttpRequest &) {
    QByteArray lines;
    for (int i = 0; i < 64; ++i) lines += "X-Filler: " + QByteArray(1000, 'h') + "\r\n";
    return ScriptedReply::flood("HTTP/1.1 200 OK\r\n", lines);
  });
  Named good("good", log, [](const HttpRequest &) { return ScriptedReply::full(200, R"({"mode":"global"})"); });
  ClashApiUtils client({endless.server.url(), good.server.url()}, 1);
  client.timeout = 60s;  // re-armed by every header line
  const qint64 before = testutils::residentKiB();
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(testutils::wait(client.getConfigs()).at("mode"), "global");
  EXPECT_LT(clock.elapsed(), kDeadlineMs + 1000);
  log.removeDuplicates();
  EXPECT_EQ(log, QStringList({"endless", "good"}));
  // Nothing reads the endless head any more.
  EXPECT_TRUE(testutils::waitUntil([&] { return endless.server.openConnections() == 0; }));
  EXPECT_LT(testutils::residentKiB() - before, network::ReplyLimits::controller().maxBodyBytes / 1024);
}

// One port for the controller's REST requests and its connections stream,
// as the core has: a WebSocket upgrade is handed to the stream server, which
// sends a message to every client every 10 ms; "/configs" gets a reply head
// that never ends (a header line every 20 ms); "/healthy" a body of
// `healthyPieces` pieces, one every 50 ms.
struct SharedPortServer {
  static constexpr int healthyPieces = 60;
  static inline const QByteArray healthyPiece = QByteArray(100, 'h');

  SharedPortServer() : streams(QStringLiteral("test"), QWebSocketServer::NonSecureMode) {
    listening = tcp.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&tcp, &QTcpServer::newConnection, &tcp, [this] {
      while (QTcpSocket *socket = tcp.nextPendingConnection()) {
        socket->setParent(&tcp);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRequest(socket); });
      }
    });
    QObject::connect(&streams, &QWebSocketServer::newConnection, &streams, [this] {
      while (QWebSocket *s = streams.nextPendingConnection()) {
        s->setParent(&streams);
        open << s;
        QObject::connect(s, &QWebSocket::disconnected, s, [this, s] {
          open.removeOne(s);
          ++ended;
        });
      }
    });
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [this] {
      for (QWebSocket *s : open) s->sendTextMessage(QStringLiteral("{\"downloadTotal\": %1}").arg(++sent));
    });
    ticker.start(10ms);
  }
  ~SharedPortServer() {
    for (QWebSocket *s : QList<QWebSocket *>(open)) {
      s->disconnect();
      s->abort();
    }
  }

  void onRequest(QTcpSocket *socket) {
    const QByteArray head = socket->peek(64 * 1024);
    if (!head.contains("\r\n\r\n")) return;
    socket->disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    if (head.toLower().contains("upgrade: websocket")) {
      streams.handleConnection(socket);
      return;
    }
    socket->readAll();
    auto *timer = new QTimer(socket);
    if (head.startsWith("GET /configs ")) {
      ++endlessOpen;
      QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { --endlessOpen; });
      socket->write("HTTP/1.1 200 OK\r\n");
      QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("X-Drip: d\r\n"); });
    } else {
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(healthyPieces * healthyPiece.size()) +
                    "\r\n\r\n");
      auto pieces = std::make_shared<int>(0);
      QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, pieces] {
        socket->write(healthyPiece);
        if (++*pieces == healthyPieces) timer->stop();
      });
    }
    timer->start(head.startsWith("GET /configs ") ? 20ms : 50ms);
  }

  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(tcp.serverPort()); }

  QTcpServer tcp;
  QWebSocketServer streams;
  QTimer ticker;
  bool listening = false;
  QList<QWebSocket *> open;
  int ended = 0;
  int sent = 0;
  int endlessOpen = 0;
};

TEST_F(ControllerTest, AnEndlessHeadOnTheStreamsPortFailsAtItsDeadlineAndNothingElseOnThatPortBreaks) {
  SharedPortServer server;
  ASSERT_TRUE(server.listening);
  ClashApiUtils client({server.url()}, server.tcp.serverPort());
  client.reconnectDelay = 60s;  // a broken stream would stay broken for the test
  client.timeout = 60s;         // re-armed by every header line
  client.limits.deadline = 1000ms;
  StreamEvents events;
  const QPointer<WebSocketUtility> stream = events.open(client);
  ASSERT_TRUE(testutils::waitUntil([&] { return events.messages.size() >= 5; }));

  // A backend request to the same host and port that is receiving when the
  // controller's request is cut, and for a while after.
  ApiClient backend;
  auto healthy =
      backend.send("GET", QUrl(server.url() + QStringLiteral("/healthy")), {}, std::nullopt, ResponseType::text);
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(testutils::wait(client.getConfigs()), PlainError);
  EXPECT_GE(clock.elapsed(), 950);  // the deadline's timer may fire a little early
  EXPECT_LT(clock.elapsed(), 1000 + 1500);
  // The cut request's own connection goes.
  EXPECT_TRUE(testutils::waitUntil([&] { return server.endlessOpen == 0; }));

  // The stream goes on delivering well past the moment of the cut...
  const qsizetype atCut = events.messages.size();
  EXPECT_TRUE(testutils::waitUntil([&] { return events.messages.size() >= atCut + 150; }));
  // ...and the backend request gets its whole body.
  const ApiResponse answer = testutils::wait(std::move(healthy));
  EXPECT_EQ(answer.text.size(), SharedPortServer::healthyPieces * SharedPortServer::healthyPiece.size());
  EXPECT_TRUE(events.errors.isEmpty()) << events.errorTexts.join(' ').toStdString();
  EXPECT_EQ(server.ended, 0);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->reconnectCount(), 0);
  delete stream.data();
}

TEST_F(ControllerTest, AStreamMessageOverTheCapEndsTheConnectionUndelivered) {
  const testutils::ScopedEnv cap("TAMSIK_STREAM_MAX_MESSAGE_BYTES", QStringLiteral("1024"));
  TestStreamServer server;
  ASSERT_TRUE(server.listening);
  ClashApiUtils client({}, server.port());
  client.reconnectDelay = 50ms;
  StreamEvents events;
  const QPointer<WebSocketUtility> stream = events.open(client);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(testutils::waitUntil([&] { return events.messages.size() == 1 && !server.open.isEmpty(); }));
  const QString big = QStringLiteral("{\"pad\": \"%1\"}").arg(QString(2000, QLatin1Char('x')));
  server.broadcast(big);
  // The connection ends, and the reconnect brings the next greeting.
  ASSERT_TRUE(testutils::waitUntil([&] { return server.ended >= 1 && events.messages.size() == 2; }));
  EXPECT_FALSE(events.messages.contains(big));
  delete stream.data();
}

}  // namespace
