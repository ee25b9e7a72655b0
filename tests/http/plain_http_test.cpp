// Plain-HTTP requests, whose reader owns its socket: the request head it
// sends, the reply heads and bodies it takes (as Qt's replies hand them
// over), the bound of a reply head, an abort that closes exactly its own
// connection, and a SOCKS5 proxy from the environment.

#include "http/network_access.h"
#include "http_test_support.h"

#include <http_head/http_head.h>
#include <testutils/scripted_http_server.h>
#include <testutils/stand_in_core.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <zlib.h>

using http_test::HttpTest;
using testutils::HttpRequest;
using testutils::ScopedEnv;
using testutils::ScriptedHttpServer;
using testutils::ScriptedReply;
using testutils::wait;

namespace {

// Sends `method` to `url` through the thread's direct manager and waits for
// the reply's end.
network::ReplyPtr fetch(const QString &url, const QByteArray &method = "GET",
                        std::optional<QByteArray> body = std::nullopt, QNetworkRequest request = QNetworkRequest()) {
  // The caller's request keeps its headers and attributes; only its URL is replaced, so a test can
  // preset headers or a redirect policy.
  request.setUrl(QUrl(url));
  // The value is in milliseconds, so a reply that stalls fails after a minute instead of holding
  // the test.
  request.setTransferTimeout(60000);
  // No body given means none is sent: the GET at the end of the first test carries no
  // Content-Length.
  network::ReplyPtr reply = network::send(network::manager(network::Route::direct), request, method, std::move(body));
  // The wait predicate takes the raw pointer, while `reply` keeps ownership and is returned once
  // the wait is over.
  QNetworkReply *r = reply.get();
  // An EXPECT rather than an ASSERT, so a reply that never finishes is still returned and the
  // caller's own checks report what it got.
  EXPECT_TRUE(testutils::waitUntil([r] { return r->isFinished(); }));
  return reply;
}

// Compresses `text` into a whole gzip stream, so that a scripted reply can carry a body with
// Content-Encoding: gzip.
QByteArray gzipped(const QByteArray &text) {
  z_stream z{};
  // In zlib, 15 window bits plus 16 selects the gzip wrapper instead of the zlib header.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized from deflateBound with room to spare, so that the single Z_FINISH call below writes the
  // whole stream.
  QByteArray out(int(deflateBound(&z, uLong(text.size()))) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // total_out counts the bytes deflate wrote; the unused tail of the buffer is cut off.
  out.resize(qsizetype(z.total_out));
  deflateEnd(&z);
  return out;
}

// Compares the request head the server received, header by header and in order, and checks that
// the client closes its connection after the reply.
TEST(PlainHttp, SendsTheHeadQtWouldButClosesTheConnection) {
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::full(200, "ok"); });
  QNetworkRequest request;
  // A header with an empty value is still sent, in the order it was set.
  request.setRawHeader("X-Mine", "v");
  request.setRawHeader("X-Empty", "");
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
  // The percent escape in the query has to reach the server unchanged as the request target.
  const network::ReplyPtr reply = fetch(server.url("/p?q=a%20b"), "PATCH", QByteArray(R"({"a":1})"), request);
  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_EQ(reply->readAll(), "ok");

  ASSERT_EQ(server.requests().size(), 1);
  const HttpRequest &sent = server.requests().first();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.target, "/p?q=a%20b");
  EXPECT_EQ(sent.body, R"({"a":1})");
  QList<QByteArray> names;
  for (const auto &[name, value] : sent.headers) names << name;
  // Host comes first, then the caller's headers in the order they were set, then Content-Type and
  // the length, then Connection and the client's own defaults.
  EXPECT_EQ(names, QList<QByteArray>({"Host", "X-Mine", "X-Empty", "Content-Type", "Content-Length", "Connection",
                                      "Accept-Encoding", "Accept-Language", "User-Agent"}));
  EXPECT_EQ(sent.header("Host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toUtf8());
  // The body {"a":1} is 7 bytes.
  EXPECT_EQ(sent.header("Content-Length"), "7");
  EXPECT_EQ(sent.header("Connection"), "close");
  EXPECT_EQ(sent.header("Accept-Encoding"), "gzip, deflate");
  EXPECT_FALSE(sent.header("Accept-Language").isEmpty());
  EXPECT_EQ(sent.header("User-Agent"), "Mozilla/5.0");
  // With Connection: close, the client drops its connection once the reply has ended, so the
  // server ends up with none open.
  EXPECT_TRUE(testutils::waitUntil([&] { return server.openConnections() == 0; }));

  // Without a body: no length and no content type.
  const network::ReplyPtr get = fetch(server.url());
  ASSERT_EQ(server.requests().size(), 2);
  // A URL with no path is sent with the target "/".
  EXPECT_EQ(server.requests()[1].target, "/");
  EXPECT_TRUE(server.requests()[1].header("Content-Length").isEmpty());
}

// One raw reply that the server writes byte for byte, and what the reply object has to show for
// it.
struct ReplyCase {
  const char *name;
  QByteArray reply;
  QNetworkReply::NetworkError error;
  int status;  // 0: none
  QByteArray body;
  testutils::HeaderList headers;  // expected among the reply's
  QList<QByteArray> absent = {};  // header names the reply must not carry
};

// Lets gtest name a failing case by its `name` instead of printing its bytes.
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class PlainHttpReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(PlainHttpReplies, AreHandedOverAsQtHandsThem) {
  const ReplyCase c = GetParam();
  // A raw reply goes out as written, so malformed or truncated heads reach the client unchanged.
  ScriptedHttpServer server([&](const HttpRequest &) { return ScriptedReply::raw(c.reply); });
  const network::ReplyPtr reply = fetch(server.url("/x"));
  EXPECT_EQ(reply->error(), c.error) << reply->errorString().toStdString();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A reply without a status attribute counts as 0, which is what malformedStatusLine and
  // closedBeforeAHead expect.
  EXPECT_EQ(status.isValid() ? status.toInt() : 0, c.status);
  EXPECT_EQ(reply->readAll(), c.body);
  // Repeated headers are read back joined by ", " and folded lines joined by one space, as in
  // repeatedFoldedAndEmptyHeaders.
  for (const auto &[name, value] : c.headers) EXPECT_EQ(reply->rawHeader(name), value) << name.toStdString();
  for (const QByteArray &name : c.absent) EXPECT_FALSE(reply->hasRawHeader(name)) << name.toStdString();
}

// For example, gzip expects the inflated text and no Content-Length, since the announced length no
// longer fits the body; shortOfItsLength keeps the 4 bytes it got out of 5 and reports that the
// host closed; notAChunkSize keeps no body.
INSTANTIATE_TEST_SUITE_P(
    Replies, PlainHttpReplies,
    ::testing::Values(
        ReplyCase{"repeatedFoldedAndEmptyHeaders",
                  "HTTP/1.1 200 OK\r\nX-A: one\r\nx-a: two\r\nX-Empty:\r\nX-Fold: first\r\n  folded\r\n"
                  "Content-Length: 2\r\n\r\nok",
                  QNetworkReply::NoError,
                  200,
                  "ok",
                  {{"X-A", "one, two"}, {"X-Fold", "first folded"}, {"Content-Length", "2"}},
                  {"X-Empty"}},
        ReplyCase{"chunked",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=1\r\nok\r\n3\r\n!!!\r\n0\r\n"
                  "Trailer-Field: t\r\n\r\n",
                  QNetworkReply::NoError,
                  200,
                  "ok!!!",
                  {}},
        ReplyCase{"interimThenFinal",
                  "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx",
                  QNetworkReply::NoError,
                  201,
                  "x",
                  {}},
        ReplyCase{"bareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", QNetworkReply::NoError, 200, "ok", {}},
        ReplyCase{
            "untilTheConnectionEnds", "HTTP/1.0 200 OK\r\n\r\nall of it", QNetworkReply::NoError, 200, "all of it", {}},
        ReplyCase{"noBodyFor204", "HTTP/1.1 204 No Content\r\n\r\n", QNetworkReply::NoError, 204, "", {}},
        ReplyCase{"gzip",
                  "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                      QByteArray::number(gzipped("inflated text").size()) + "\r\n\r\n" + gzipped("inflated text"),
                  QNetworkReply::NoError,
                  200,
                  "inflated text",
                  {{"Content-Encoding", "gzip"}},
                  {"Content-Length"}},
        ReplyCase{"errorStatusWithBody",
                  "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
                  QNetworkReply::ContentNotFoundError,
                  404,
                  "gone",
                  {}},
        ReplyCase{"shortOfItsLength",
                  "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabcd",
                  QNetworkReply::RemoteHostClosedError,
                  200,
                  "abcd",
                  {}},
        ReplyCase{"chunkBrokenOff",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                  QNetworkReply::RemoteHostClosedError,
                  200,
                  "ab",
                  {}},
        ReplyCase{"notAChunkSize",
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
                  QNetworkReply::ProtocolFailure,
                  200,
                  "",
                  {}},
        ReplyCase{"notALength",
                  "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nabc",
                  QNetworkReply::ProtocolFailure,
                  200,
                  "",
                  {}},
        ReplyCase{"malformedStatusLine", "HTTP/1.1 OK\r\n\r\n", QNetworkReply::ProtocolFailure, 0, "", {}},
        ReplyCase{"closedBeforeAHead", "HTTP/1.1 200 O", QNetworkReply::RemoteHostClosedError, 0, "", {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PlainHttp, AHeadPastItsBoundFailsAtOnceAndItsConnectionGoes) {
  // Header lines without end, as fast as the client takes them; only the
  // bound of the head can end the request (its time-out is a minute).
  QByteArray lines;
  // One flood unit is 64 header lines of about 1 KB each; the server repeats it for as long as the
  // client reads.
  for (int i = 0; i < 64; ++i) lines += "X-Filler: " + QByteArray(1000, 'h') + "\r\n";
  ScriptedHttpServer server([&](const HttpRequest &) { return ScriptedReply::flood("HTTP/1.1 200 OK\r\n", lines); });
  const network::ReplyPtr reply = fetch(server.url());
  EXPECT_EQ(reply->error(), QNetworkReply::ProtocolFailure);
  // No status is reported, because the head never ended.
  EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
  EXPECT_TRUE(testutils::waitUntil([&] { return server.openConnections() == 0; }));

  // Just within the bound, a head is taken.
  QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
  // Each filler line is 5 + 1000 + 2 bytes, and one is added only while one more line plus the
  // closing CRLF still fits in http_head::kMaxHeadSize, so the head ends within one filler line of
  // the bound.
  const QByteArray filler = "X-F: " + QByteArray(1000, 'f') + "\r\n";
  while (head.size() + filler.size() + 2 <= http_head::kMaxHeadSize) head += filler;
  ScriptedHttpServer large([&](const HttpRequest &) { return ScriptedReply::raw(head + "\r\nok"); });
  const network::ReplyPtr taken = fetch(large.url());
  EXPECT_EQ(taken->error(), QNetworkReply::NoError) << taken->errorString().toStdString();
  EXPECT_EQ(taken->readAll(), "ok");
}

TEST(PlainHttp, AnAbortClosesItsOwnConnectionAndNoOther) {
  // The server holds every reply back until releaseHeld, so both connections stay open until the
  // abort.
  ScriptedHttpServer server([](const HttpRequest &) { return ScriptedReply::held(200, "second"); });
  QNetworkRequest request(QUrl(server.url("/one")));
  // Sent directly rather than through fetch, so neither request waits for its reply.
  const network::ReplyPtr first = network::send(network::manager(network::Route::direct), request, "GET");
  request.setUrl(QUrl(server.url("/two")));
  const network::ReplyPtr second = network::send(network::manager(network::Route::direct), request, "GET");
  // Both requests have reached the server before the abort, so each one has a connection of its
  // own open.
  ASSERT_TRUE(testutils::waitUntil([&] { return server.requests().size() == 2; }));
  bool finishedAtOnce = false;
  // Connected before the abort, so finishedAtOnce shows whether finished was emitted inside
  // abort() itself.
  QObject::connect(first.get(), &QNetworkReply::finished, first.get(), [&] { finishedAtOnce = true; });
  first->abort();
  EXPECT_TRUE(finishedAtOnce);
  EXPECT_EQ(first->error(), QNetworkReply::OperationCanceledError);
  // Exactly one connection is closed from the client side, and the check below shows that the
  // other one is still open.
  EXPECT_TRUE(testutils::waitUntil([&] { return server.closedByClient() == 1; }));
  EXPECT_EQ(server.openConnections(), 1);
  // Sends the held reply, which the second request must still receive whole.
  server.releaseHeld();
  ASSERT_TRUE(testutils::waitUntil([&] { return second->isFinished(); }));
  EXPECT_EQ(second->error(), QNetworkReply::NoError);
  EXPECT_EQ(second->readAll(), "second");
}

TEST(PlainHttp, ARedirectIsFollowedAsTheManagerWouldUnlessTheRequestSaysNot) {
  // The target echoes the method and body it received, so "GET " stands for a GET with an empty
  // body.
  ScriptedHttpServer target([](const HttpRequest &r) { return ScriptedReply::full(200, r.method + ' ' + r.body); });
  ScriptedHttpServer moving([&](const HttpRequest &r) {
    // The path picks the status: /see-other answers 303 and every other path answers 307.
    const int status = r.path() == "/see-other" ? 303 : 307;
    return ScriptedReply::full(status, "moved", {{"Location", target.url("/final").toUtf8()}});
  });
  // 307 keeps the method and the body; 303 goes on as a GET without one.
  const network::ReplyPtr kept = fetch(moving.url("/temporary"), "POST", QByteArray("data"));
  EXPECT_EQ(kept->error(), QNetworkReply::NoError);
  EXPECT_EQ(kept->url(), QUrl(target.url("/final")));
  EXPECT_EQ(kept->readAll(), "POST data");
  const network::ReplyPtr changed = fetch(moving.url("/see-other"), "POST", QByteArray("data"));
  EXPECT_EQ(changed->readAll(), "GET ");
  // The second request at the target is the one that followed the 303, and it carries no
  // Content-Type either.
  EXPECT_TRUE(target.requests()[1].header("Content-Type").isEmpty());

  // A request that manages its redirects itself gets the redirect.
  QNetworkRequest manual;
  // With the manual policy, the 307 is handed back to the caller and not followed.
  manual.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const network::ReplyPtr own = fetch(moving.url("/temporary"), "GET", std::nullopt, manual);
  EXPECT_EQ(own->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 307);
  EXPECT_EQ(own->rawHeader("Location"), target.url("/final").toUtf8());
  // Still two: the manual request never reached the target.
  EXPECT_EQ(target.requests().size(), 2);
}

TEST_F(HttpTest, APlainHttpBackendGoesThroughASocks5ProxyFromTheEnvironment) {
  testutils::StandInCore core;
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  ScriptedHttpServer backend([](const HttpRequest &) { return ScriptedReply::full(200, "via socks"); });
  // The scripted backend becomes the only base URL that the helper's requests use.
  storeRestUrls({backend.url()});
  // A socks5 scheme in http_proxy, so this plain-HTTP request has to go through the core's SOCKS
  // port.
  const ScopedEnv proxy("http_proxy", QStringLiteral("socks5://127.0.0.1:%1").arg(core.socksPort()));
  EXPECT_EQ(wait(HttpHelper().requestNotice()), QStringLiteral("via socks"));
  ASSERT_EQ(backend.requests().size(), 1);
  // requestNotice asks the backend for /api/news.
  EXPECT_EQ(backend.requests()[0].target, "/api/news");
  // The core carried it.
  EXPECT_TRUE(testutils::waitUntil([&] {
    // The core's output names the backend's address after "-->" once it has carried the
    // connection; it is polled because that output can arrive after the reply.
    return core.output().contains(QStringLiteral("--> 127.0.0.1:%1").arg(backend.port()).toUtf8());
  })) << core.output().toStdString();
}

}  // namespace
