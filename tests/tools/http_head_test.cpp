// The HTTP head library that the stand-in servers share, on its own and as
// each server (the core's proxy and controller, the backend, the scripted
// server) answers a head it cannot take.

#include <http_head/http_head.h>

#include "testutils/backend_server.h"
#include "testutils/scripted_http_server.h"
#include "testutils/stand_in_core.h"
#include "testutils/testutils.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

using http_head::HeadStatus;
using http_head::parseRequestHead;
using http_head::RequestHead;

namespace {

// The head mixes cases the parser must keep apart: one header repeated in two letter cases, a
// value padded with blanks, an empty value, and a body after the blank line that must not be taken
// into the head.
TEST(HttpHead, ReadsARequestHead) {
  const QByteArray data =
      "PUT /api/x?requestId=5&a=b HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token:  t  \r\nx-token: second\r\n"
      "Empty:\r\nContent-Length: 4\r\n\r\nbody";
  RequestHead head;
  ASSERT_EQ(parseRequestHead(data, head), HeadStatus::Complete);
  EXPECT_EQ(head.method, "PUT");
  EXPECT_EQ(head.target, "/api/x?requestId=5&a=b");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.path(), "/api/x");
  EXPECT_EQ(head.query(), "requestId=5&a=b");
  // size counts the head through its closing blank line, so here it is everything but the four
  // body bytes. Slicing the data at size leaves exactly "body".
  EXPECT_EQ(head.size, data.size() - 4);
  EXPECT_EQ(data.mid(head.size), "body");
  const http_head::HeaderList expected = {
      {"Host", "127.0.0.1"}, {"X-Token", "t"}, {"x-token", "second"}, {"Empty", ""}, {"Content-Length", "4"}};
  EXPECT_EQ(head.headers, expected);
  // Lookup ignores letter case and returns the first match with its blanks trimmed: "  t  " comes
  // back as "t", not the later "second".
  EXPECT_EQ(head.header("X-TOKEN"), QByteArray("t"));
  EXPECT_EQ(head.headerCount("x-Token"), 2);
  EXPECT_EQ(head.header("Missing"), std::nullopt);

  // Other request forms, and lines ended by a bare line feed.
  ASSERT_EQ(parseRequestHead("CONNECT example.test:443 HTTP/1.0\nHost: e\r\n\r\n", head), HeadStatus::Complete);
  // A CONNECT target has no '?', so path() is the whole target and query() is empty.
  EXPECT_EQ(head.target, "example.test:443");
  EXPECT_EQ(head.path(), "example.test:443");
  EXPECT_EQ(head.query(), "");
  EXPECT_EQ(head.header("host"), QByteArray("e"));
  ASSERT_EQ(parseRequestHead("GET http://h/p?q HTTP/1.1\r\n\r\n", head), HeadStatus::Complete);
  // For an absolute target, path() is everything before the '?', scheme and host included.
  EXPECT_EQ(head.path(), "http://h/p");
  EXPECT_TRUE(head.headers.isEmpty());
}

TEST(HttpHead, WaitsRefusesAndLimits) {
  struct Case {
    const char *name;
    QByteArray data;
    HeadStatus expected;
  };
  // The filler alone already fills the whole limit, so any head built on it is over the limit,
  // whether or not it ends.
  const QByteArray filler(http_head::kMaxHeadSize, 'a');
  const Case cases[] = {
      {"no blank line yet", "GET / HTTP/1.1\r\nHost: h\r\n", HeadStatus::Incomplete},
      {"nothing", "", HeadStatus::Incomplete},
      {"two words", "GET /\r\n\r\n", HeadStatus::Malformed},
      {"four words", "GET / x HTTP/1.1\r\n\r\n", HeadStatus::Malformed},
      {"not HTTP/1", "GET / HTTP/2\r\n\r\n", HeadStatus::Malformed},
      {"empty head", "\r\n\r\n", HeadStatus::Malformed},
      {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HeadStatus::Malformed},
      {"header without name", "GET / HTTP/1.1\r\n: v\r\n\r\n", HeadStatus::Malformed},
      {"folded line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", HeadStatus::Malformed},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", HeadStatus::Malformed},
      {"blank inside name", "GET / HTTP/1.1\r\nX Y: h\r\n\r\n", HeadStatus::Malformed},
      {"endless head", "GET / HTTP/1.1\r\nA: " + filler, HeadStatus::TooLarge},
      {"complete but too large", "GET / HTTP/1.1\r\nA: " + filler + "\r\n\r\n", HeadStatus::TooLarge},
  };
  for (const Case &c : cases) {
    RequestHead head;
    // The sentinel method shows the parser leaves the output untouched for Incomplete, Malformed
    // and TooLarge results.
    head.method = "kept";
    EXPECT_EQ(parseRequestHead(c.data, head), c.expected) << c.name;
    EXPECT_EQ(head.method, "kept") << c.name << ": only a complete head is handed back";
  }
  // Exactly at the limit is still taken.
  const QByteArray start = "GET / HTTP/1.1\r\nA: ";
  // The size is the prefix, plus the padding, plus the four bytes of "\r\n\r\n". That sums to
  // exactly kMaxHeadSize, which shows the closing blank line counts toward the limit.
  const QByteArray atLimit = start + QByteArray(http_head::kMaxHeadSize - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(atLimit.size(), http_head::kMaxHeadSize);
  RequestHead head;
  EXPECT_EQ(parseRequestHead(atLimit, head), HeadStatus::Complete);
}

TEST(HttpHead, WritesResponseHeads) {
  // The given headers come out in order with duplicates kept. Content-Length and then Connection
  // are appended after them, and true selects keep-alive.
  EXPECT_EQ(http_head::responseHead(200, {{"Content-Type", "text/plain"}, {"error", "a"}, {"error", "b"}}, 5, true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nerror: a\r\nerror: b\r\nContent-Length: 5\r\n"
            "Connection: keep-alive\r\n\r\n");
  // With no length, the Content-Length line is left out; false writes Connection: close.
  EXPECT_EQ(http_head::responseHead(204, {}, std::nullopt, false),
            "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  const std::pair<int, const char *> phrases[] = {{400, "Bad Request"},
                                                  {401, "Unauthorized"},
                                                  {404, "Not Found"},
                                                  {413, "Content Too Large"},
                                                  {431, "Request Header Fields Too Large"},
                                                  {502, "Bad Gateway"},
                                                  {599, "Status"}};
  // 599 has no known phrase and falls back to the generic "Status".
  for (const auto &[status, phrase] : phrases) EXPECT_EQ(http_head::reasonPhrase(status), phrase) << status;
}

// Sends `bytes` on a fresh connection and hands back what came before the
// server closed it.
QByteArray exchange(quint16 port, const QByteArray &bytes) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  // The failure text is returned as the answer, so the caller's status-line check fails and shows
  // it.
  if (!socket.waitForConnected(5000)) return "not connected";
  socket.write(bytes);
  QByteArray answer;
  // Bytes are gathered on each poll until the peer closes; a last readAll picks up anything that
  // arrived with the close.
  testutils::waitUntil([&] {
    answer += socket.readAll();
    return socket.state() == QAbstractSocket::UnconnectedState;
  });
  return answer + socket.readAll();
}

// Keeps only the first line of the answer, without its line end.
QByteArray statusLine(const QByteArray &answer) { return answer.left(answer.indexOf("\r\n")); }

TEST(HttpHead, EveryServerRefusesTheSameHeads) {
  testutils::ScriptedHttpServer scripted(
      [](const testutils::HttpRequest &) { return testutils::ScriptedReply::full(200, "scripted"); });
  testutils::BackendServer backend;
  testutils::StandInCore core({QStringLiteral("s3cret"), {}});
  ASSERT_TRUE(core.start()) << core.error().toStdString();
  const std::pair<const char *, quint16> servers[] = {{"scripted", scripted.port()},
                                                      {"backend", backend.port()},
                                                      {"core proxy", quint16(core.httpPort())},
                                                      {"core controller", quint16(core.controllerPort())}};
  // The third line starts with a blank, making it a folded continuation, which the parser refuses
  // as malformed.
  const QByteArray folded = "GET /generate_204 HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n";
  // One byte over the limit and no end: each server has read it all when it
  // refuses, so its close cannot reset the connection before the answer.
  QByteArray huge = "GET /generate_204 HTTP/1.1\r\nA: ";
  // The padding brings huge to kMaxHeadSize + 1 bytes with no line end, so the limit is crossed
  // before any head could complete.
  huge += QByteArray(http_head::kMaxHeadSize + 1 - huge.size(), 'a');
  // Each server gets a fresh connection for both bad heads and must answer 400 and 431 with the
  // library's phrases.
  for (const auto &[name, port] : servers) {
    EXPECT_EQ(statusLine(exchange(port, folded)), "HTTP/1.1 400 Bad Request") << name;
    EXPECT_EQ(statusLine(exchange(port, huge)), "HTTP/1.1 431 Request Header Fields Too Large") << name;
  }
  // Nothing refused was recorded as a request.
  EXPECT_TRUE(scripted.requests().isEmpty());
  // A good head still gets the real phrase from each.
  EXPECT_EQ(statusLine(exchange(scripted.port(), "GET / HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
  // Connection: close asks the backend to close after its answer, and exchange waits for that
  // close before returning.
  EXPECT_EQ(statusLine(exchange(backend.port(), "GET /generate_204 HTTP/1.1\r\nConnection: close\r\n\r\n")),
            "HTTP/1.1 204 No Content");
}

}  // namespace
