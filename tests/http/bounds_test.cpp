// The bounds of one backend attempt against hostile local servers: a body
// longer than the cap and an attempt that never ends fail that attempt, and
// the walk goes on to the next candidate.

#include "http_test_support.h"

#include <testutils/scripted_http_server.h>

#include <QElapsedTimer>

using http_test::HttpTest;
using testutils::BackendServer;
using testutils::HttpRequest;
using testutils::ScopedEnv;
using testutils::ScriptedHttpServer;
using testutils::ScriptedReply;
using testutils::wait;
using namespace std::chrono_literals;

namespace {

// A well-formed base-configuration reply whose body is `size` bytes long.
QByteArray baseConfigReply(qsizetype size) {
  const QByteArray head = R"({"body":[{"configBase64":")";
  const QByteArray tail = R"("}]})";
  QByteArray text = "# hostile\n";
  while ((head + (text + 'x').toBase64() + tail).size() <= size) text += 'x';
  QByteArray body = head + text.toBase64() + tail;
  // Base64 grows in steps of four: pad with blanks after the object.
  body += QByteArray(size - body.size(), ' ');
  return body;
}

constexpr qsizetype kCap = 4096;

struct BodyCase {
  const char *name;
  std::function<ScriptedReply()> reply;
  bool hostileWins;
};

void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

class BodyCap : public HttpTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyCap, ALongerBodyFailsItsAttemptAndTheWalkMovesOn) {
  const ScopedEnv cap("TAMSIK_BACKEND_MAX_BODY_BYTES", QString::number(kCap));
  const BodyCase c = GetParam();
  ScriptedHttpServer hostile([c](const HttpRequest &) { return c.reply(); });
  BackendServer good;
  storeRestUrls({hostile.url(), good.baseUrl()});
  // Phase time-outs far above the test's run: only the cap can end an
  // endless body.
  const QString config = wait(HttpTest::quickHelper(60s).getBaseConfig());
  EXPECT_EQ(config.startsWith(QLatin1String("# hostile")), GetParam().hostileWins) << config.left(40).toStdString();
  EXPECT_EQ(hostile.requests().size(), 1);
  EXPECT_EQ(good.requests().size(), GetParam().hostileWins ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BodyCap,
    ::testing::Values(
        BodyCase{"exactlyTheCap", [] { return ScriptedReply::full(200, baseConfigReply(kCap)); }, true},
        BodyCase{"announcedOneByteLonger", [] { return ScriptedReply::full(200, baseConfigReply(kCap + 1)); }, false},
        BodyCase{"endlessWithoutLength",
                 [] { return ScriptedReply::stream("{\"body\":[", std::nullopt, QByteArray(1024, ' '), 1ms); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HttpTest, AnAttemptThatDripsJustInsideThePhaseTimeOutsEndsAtTheDeadline) {
  const ScopedEnv deadline("TAMSIK_BACKEND_DEADLINE_MS", QStringLiteral("700"));
  // One byte every 20 ms: each phase time-out (60 s) is re-armed long before
  // it could fire.
  ScriptedHttpServer dripping([](const HttpRequest &) { return ScriptedReply::stream("{", std::nullopt, " ", 20ms); });
  BackendServer good;
  storeRestUrls({dripping.url(), good.baseUrl()});
  EXPECT_TRUE(wait(HttpTest::quickHelper(60s).getBaseConfig()).startsWith(QLatin1String("# Base")));
  EXPECT_EQ(dripping.requests().size(), 1);
  EXPECT_EQ(good.requests().size(), 1);
}

TEST_F(HttpTest, AReplyThatArrivesSteadilyPastOneReceiveTimeOutSucceeds) {
  // A whole configuration at once, then blanks after the object every 50 ms
  // for about two receive time-outs (300 ms each): every piece restarts the
  // receive timer.
  const QByteArray object = R"({"body":[{"configBase64":")" + QByteArray("# steady\n").toBase64() + R"("}]})";
  const QByteArray piece(64, ' ');
  constexpr int kPieces = 12;
  ScriptedHttpServer steady([&](const HttpRequest &) {
    return ScriptedReply::stream(object, object.size() + kPieces * piece.size(), piece, 50ms);
  });
  BackendServer good;
  storeRestUrls({steady.url(), good.baseUrl()});
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(wait(HttpTest::quickHelper(300ms).getBaseConfig()), QStringLiteral("# steady\n"));
  EXPECT_GT(clock.elapsed(), 300);  // it did outlast one receive time-out
  EXPECT_EQ(good.requests().size(), 0);
}

struct BrokenCase {
  const char *name;
  QByteArray reply;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class BrokenBody : public HttpTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenBody, A2xxReplyBrokenOffMidBodyFailsItsAttempt) {
  const QByteArray reply = GetParam().reply;
  ScriptedHttpServer breaking([reply](const HttpRequest &) { return ScriptedReply::raw(reply); });
  BackendServer good;
  storeRestUrls({breaking.url(), good.baseUrl()});
  const std::optional<QString> notice = wait(HttpHelper().requestNotice());
  ASSERT_TRUE(notice.has_value());
  EXPECT_FALSE(notice->startsWith(QLatin1String("Half"))) << notice->toStdString();
  EXPECT_EQ(breaking.requests().size(), 1);
  EXPECT_EQ(good.requestsTo(QStringLiteral("/api/news")).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BrokenBody,
    ::testing::Values(BrokenCase{"shorterThanAnnounced",
                                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 80\r\n"
                                 "Connection: close\r\n\r\nHalf a notice"},
                      BrokenCase{"oneByteShort",
                                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 14\r\n"
                                 "Connection: close\r\n\r\nHalf a notice"},
                      BrokenCase{"closedBeforeTheAnnouncedBody",
                                 "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 80\r\n"
                                 "Connection: close\r\n\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HttpTest, ACompressedReplyShorterOnceInflatedIsWhole) {
  // "ok" takes more bytes deflated than plain: the announced length counts
  // the bytes on the wire, not the text.
  const QByteArray deflated = qCompress(QByteArray("ok")).mid(4);  // the zlib stream
  ASSERT_GT(deflated.size(), 2);
  ScriptedHttpServer compressed([&](const HttpRequest &) {
    return ScriptedReply::full(200, deflated, {{"Content-Type", "text/plain"}, {"Content-Encoding", "deflate"}});
  });
  BackendServer good;
  storeRestUrls({compressed.url(), good.baseUrl()});
  EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("ok"));
  EXPECT_EQ(good.requests().size(), 0);
}

// Header lines without end, as fast as the client takes them.
ScriptedReply endlessHead() {
  QByteArray lines;
  for (int i = 0; i < 64; ++i) lines += "X-Filler: " + QByteArray(1000, 'h') + "\r\n";
  return ScriptedReply::flood("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", lines);
}

// What ends the attempt: the deadline, or a phase time-out.
struct CutCase {
  const char *name;
  int deadlineMs;
  std::chrono::milliseconds phaseTimeout;
};

void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class EndlessHead : public HttpTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(EndlessHead, EndsItsAttemptInTimeAndItsConnectionIsLetGo) {
  const CutCase c = GetParam();
  const ScopedEnv deadline("TAMSIK_BACKEND_DEADLINE_MS", QString::number(c.deadlineMs));
  ScriptedHttpServer endless([](const HttpRequest &) { return endlessHead(); });
  BackendServer good;
  storeRestUrls({endless.url(), good.baseUrl()});
  const qint64 before = testutils::residentKiB();
  QElapsedTimer clock;
  clock.start();
  // A head that keeps coming never completes: only the cut can end it.
  EXPECT_TRUE(wait(HttpTest::quickHelper(c.phaseTimeout).getBaseConfig()).startsWith(QLatin1String("# Base")));
  const qint64 cutMs = std::min<qint64>(c.deadlineMs, c.phaseTimeout.count());
  EXPECT_LT(clock.elapsed(), cutMs + 1000);
  EXPECT_EQ(endless.requests().size(), 1);
  EXPECT_EQ(good.requests().size(), 1);
  // The endless head is no longer read: its connection is closed, and what
  // it sent did not stay behind.
  EXPECT_TRUE(testutils::waitUntil([&] { return endless.openConnections() == 0; }));
  EXPECT_LT(testutils::residentKiB() - before, network::ReplyLimits::backend().maxBodyBytes / 1024);
}

INSTANTIATE_TEST_SUITE_P(Cuts, EndlessHead,
                         ::testing::Values(CutCase{"deadline", 1500, 60s}, CutCase{"receiveTimeOut", 60000, 800ms}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HttpTest, BoundsComeFromTheSettings) {
  {
    const ApiClient::Options defaults = HttpHelper().getApiClient().options();
    EXPECT_EQ(defaults.maxBodyBytes, 64 * 1024 * 1024);
    EXPECT_EQ(defaults.deadline, 60s);
    EXPECT_GT(defaults.deadline, defaults.receiveTimeout);
  }
  const ScopedEnv cap("TAMSIK_BACKEND_MAX_BODY_BYTES", QStringLiteral("123"));
  const ScopedEnv deadline("TAMSIK_BACKEND_DEADLINE_MS", QStringLiteral("456"));
  EXPECT_EQ(HttpHelper().getApiClient().options().maxBodyBytes, 123);
  EXPECT_EQ(HttpHelper().getApiClient().options().deadline, 456ms);
  // A value of another form is ignored.
  const ScopedEnv bad("TAMSIK_BACKEND_MAX_BODY_BYTES", QStringLiteral("-5"));
  EXPECT_EQ(HttpHelper().getApiClient().options().maxBodyBytes, 64 * 1024 * 1024);
}

}  // namespace
