// What each operation takes of a reply read as JSON: a body up to its own
// bound, nesting up to the reader's. A reply past either fails its attempt
// before it is built, and the walk goes on to the next candidate.

#include "http_test_support.h"

#include "http/request_signing.h"

#include <testutils/scripted_http_server.h>

#include <QFile>

using http_test::HttpTest;
using testutils::BackendServer;
using testutils::ScriptedHttpServer;
using testutils::ScriptedReply;
using testutils::wait;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kC1 = QStringLiteral("HostileKeySeed");
const QString kA1 = QStringLiteral("HostileIvSeed");

// One operation whose reply is read as JSON.
struct Operation {
  const char *name;
  qint64 bound;  // its largest reply body; 0: the client's own
  // Payload-enciphered (c1 and a1); otherwise served as JSON.
  bool enciphered;
  // The account operations try the caller's base URL first.
  bool callerFirst;
  // A payload the operation takes, naming "hostile" where its result shows,
  // with `value` where the operation does not look.
  std::function<QByteArray(const QByteArray &value)> payload;
  // Runs it with `hostile` as its first candidate; what its result shows.
  std::function<QCoro::Task<QString>(QString hostile)> run;
};

void PrintTo(const Operation &op, std::ostream *os) { *os << op.name; }

QCoro::Task<QString> firstGroup(QCoro::Task<ServerMap> task) {
  const ServerMap map = co_await std::move(task);
  co_return map.isEmpty() ? QString() : map.first().name;
}

QCoro::Task<QString> firstKey(QCoro::Task<Json> task) {
  const Json object = co_await std::move(task);
  co_return object.empty() ? QString() : QString::fromStdString(object.begin().key());
}

QCoro::Task<QString> firstCore(QCoro::Task<std::optional<QList<ConnectInfoNg>>> task) {
  const std::optional<QList<ConnectInfoNg>> list = co_await std::move(task);
  co_return list && !list->isEmpty() ? list->first().core : QString();
}

QCoro::Task<QString> firstTarget(QCoro::Task<QList<NetworkTest>> task) {
  const QList<NetworkTest> targets = co_await std::move(task);
  co_return targets.isEmpty() ? QString() : targets.first().testUrl.value_or(QString());
}

QCoro::Task<QString> urlOf(QCoro::Task<ServerConfig> task) { co_return (co_await std::move(task)).url.value_or(""); }

QCoro::Task<QString> codeOf(QCoro::Task<AccountResult> task) { co_return (co_await std::move(task)).code; }

QCoro::Task<QString> noticeOf(QCoro::Task<std::optional<QString>> task) {
  co_return (co_await std::move(task)).value_or(QString()).trimmed();
}

// Payloads that name "hostile" where the result shows it, with `v` where
// the operation does not look.
QByteArray configPayload(const QByteArray &v) {
  // A text as the update message, as a backend would send one; anything
  // else under a key of its own.
  const QByteArray key = v.startsWith('"') ? "updateMessage" : "x";
  return R"({"url":"hostile",")" + key + R"(":)" + v + "}";
}
// A notice is a JSON text or null, with no place for another value: an
// array is the whole notice.
QByteArray noticePayload(const QByteArray &v) { return v.startsWith('[') ? v : QByteArray(R"("hostile")"); }
QByteArray accountPayload(const QByteArray &v) {
  return R"({"code":"hostile","body":{"email":"a@b.example","x":)" + v + "}}";
}
QByteArray serverListPayload(const QByteArray &v) { return R"({"hostile":[{"profile":{"name":"x"},"x":)" + v + "}]}"; }
QByteArray phoneProfilePayload(const QByteArray &v) { return R"({"hostile":)" + v + "}"; }
QByteArray targetsPayload(const QByteArray &v) { return R"({"body":[{"testUrl":"hostile"}],"x":)" + v + "}"; }
QByteArray candidatesPayload(const QByteArray &v) { return R"([{"core":"hostile","x":)" + v + "}]"; }

QCoro::Task<QString> runConfig(QString) { return urlOf(HttpHelper().requestConfig()); }
QCoro::Task<QString> runNotice(QString) { return noticeOf(HttpHelper().requestNotice()); }
QCoro::Task<QString> runSignIn(QString hostile) {
  return codeOf(HttpHelper().loginByEmail(hostile, "a@b.example", "pass", ErrorTextBuffer()));
}
QCoro::Task<QString> runTokenSignIn(QString hostile) {
  return codeOf(HttpHelper().loginByToken(hostile, http_test::kDemoToken));
}
QCoro::Task<QString> runServerList(QString) { return firstGroup(HttpHelper().requestServerList()); }
QCoro::Task<QString> runPhoneProfile(QString) { return firstKey(HttpHelper().requestSsProfile(-1, std::nullopt)); }
QCoro::Task<QString> runTargets(QString) { return firstTarget(HttpHelper().requestNetworkTest()); }
QCoro::Task<QString> runCandidates(QString) {
  return firstCore(HttpHelper().requestConnectInfoNG(1, ErrorTextBuffer(), std::nullopt));
}

const Operation kConfig{"config", 4 * kMiB, false, false, configPayload, runConfig};
const Operation kNotice{"notice", 4 * kMiB, false, false, noticePayload, runNotice};
const Operation kSignIn{"signIn", 4 * kMiB, false, true, accountPayload, runSignIn};
const Operation kTokenSignIn{"tokenSignIn", 4 * kMiB, false, true, accountPayload, runTokenSignIn};
const Operation kServerList{"serverList", 16 * kMiB, true, false, serverListPayload, runServerList};
const Operation kPhoneProfile{"phoneProfile", 4 * kMiB, true, false, phoneProfilePayload, runPhoneProfile};
const Operation kTestTargets{"testTargets", 4 * kMiB, false, false, targetsPayload, runTargets};
// Its bound is that of the profiles it carries, not one of these.
const Operation kCandidates{"candidates", 0, true, false, candidatesPayload, runCandidates};

const Operation kCapped[] = {kConfig, kNotice, kSignIn, kTokenSignIn, kServerList, kPhoneProfile, kTestTargets};

QByteArray encipher(const QByteArray &plain) {
  return signing::encrypt(QString::fromUtf8(plain), kA1, kC1, signing::payloadCipherSliceStart()).toLatin1();
}

testutils::HeaderList headersFor(const Operation &op) {
  if (op.enciphered) return {{"Content-Type", "text/plain"}, {"c1", kC1.toLatin1()}, {"a1", kA1.toLatin1()}};
  return {{"Content-Type", "application/json"}};
}

// The operation's payload, padded with blanks after its JSON so that the
// body is `size` bytes, or, enciphered, the longest body of whole cipher
// blocks within `size` (exactly `size` for a multiple of 64 bytes).
QByteArray bodyOfSize(const Operation &op, qint64 size) {
  const QByteArray payload = op.payload(R"("pad")");
  if (!op.enciphered) return payload + QByteArray(size - payload.size(), ' ');
  // A plain text of n bytes takes n / 16 + 1 blocks (the last one partly
  // padding); Base64 writes 4 characters for 3 bytes.
  const qint64 cipherBytes = size * 3 / 4 / 16 * 16;
  return encipher(payload + QByteArray(cipherBytes - 1 - payload.size(), ' '));
}

class OneHostileCandidate : public HttpTest {
 protected:
  // The result when `reply` answers the first attempt and the local backend
  // the next one.
  QString runAgainst(const Operation &op, const std::function<ScriptedReply()> &reply) {
    hostile = std::make_unique<ScriptedHttpServer>([reply](const testutils::HttpRequest &) { return reply(); });
    if (op.callerFirst)
      storeRestUrls({good.baseUrl()});
    else
      storeRestUrls({hostile->url(), good.baseUrl()});
    storeToken(http_test::kDemoToken);
    return wait(op.run(hostile->url()), std::chrono::seconds(60));
  }

  BackendServer good;
  std::unique_ptr<ScriptedHttpServer> hostile;
};

class ReplyBound : public OneHostileCandidate, public ::testing::WithParamInterface<Operation> {};

TEST_P(ReplyBound, ABodyUpToTheBoundIsReadAndALongerOneIsNot) {
  const Operation op = GetParam();
  for (const qint64 size : {op.bound, op.bound + 32}) {
    const QByteArray body = bodyOfSize(op, size);
    const bool within = body.size() <= op.bound;
    if (size == op.bound) {
      EXPECT_EQ(body.size(), op.bound);
    }
    const QString result = runAgainst(op, [&] { return ScriptedReply::full(200, body, headersFor(op)); });
    EXPECT_EQ(result == QLatin1String("hostile"), within) << body.size() << " bytes: " << result.toStdString();
    EXPECT_EQ(hostile->requests().size(), 1);
    EXPECT_EQ(good.requests().size(), within ? 0 : 1);
    good.clearRequests();
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, ReplyBound, ::testing::ValuesIn(kCapped),
                         [](const auto &info) { return std::string(info.param.name); });

// The peak of this process's resident memory, from now on.
class PeakMemory {
 public:
  PeakMemory() {
    // "5" resets the peak ("VmHWM") to what is resident now.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    _reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    _before = testutils::residentKiB();
  }
  bool available() const { return _reset && _before > 0; }
  qint64 addedKiB() const { return testutils::statusKiB("VmHWM") - _before; }

 private:
  bool _reset = false;
  qint64 _before = 0;
};

// A reply that announces `size` bytes and keeps sending `unit` for as long
// as the client takes it, so that the server holds little of it.
ScriptedReply announced(const Operation &op, qint64 size, const QByteArray &start, const QByteArray &unit) {
  QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n";
  for (const auto &[name, value] : headersFor(op)) head += name + ": " + value + "\r\n";
  QByteArray chunk;
  while (chunk.size() < 64 * 1024) chunk += unit;
  return ScriptedReply::flood(head + "\r\n" + start, chunk);
}

QByteArray deepValue(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

struct HostileCase {
  std::string name;
  Operation op;
  std::function<ScriptedReply(const Operation &)> reply;
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

std::vector<HostileCase> hostileCases() {
  const std::pair<const char *, std::function<ScriptedReply(const Operation &)>> replies[] = {
      {"64MBOfNestedArrays", [](const Operation &op) { return announced(op, 64000000, "[", "[[],[[]],[],[]],"); }},
      {"100000Deep",
       [](const Operation &op) {
         const QByteArray payload = op.payload(deepValue(100000));
         return ScriptedReply::full(200, op.enciphered ? encipher(payload) : payload, headersFor(op));
       }},
      {"30MBString", [](const Operation &op) { return announced(op, 30000000, "\"", "x"); }},
  };
  std::vector<HostileCase> cases;
  for (const auto &[name, reply] : replies)
    for (const Operation &op : kCapped) cases.push_back({std::string(op.name) + "_" + name, op, reply});
  cases.push_back({"candidates_100000Deep", kCandidates, replies[1].second});
  return cases;
}

class HostileReply : public OneHostileCandidate, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileReply, FailsItsAttemptWithoutTakingMemory) {
  const HostileCase c = GetParam();
  const PeakMemory peak;
  const QString result = runAgainst(c.op, [&] { return c.reply(c.op); });
  EXPECT_NE(result, QStringLiteral("hostile"));
  EXPECT_FALSE(result.isEmpty());
  EXPECT_EQ(hostile->requests().size(), 1);
  EXPECT_EQ(good.requests().size(), 1);
  // The hostile text is not read at all, or not beyond its bound: what the
  // test's own servers and clients use is far below this.
  if (peak.available()) {
    EXPECT_LT(peak.addedKiB(), 32 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReply, ::testing::ValuesIn(hostileCases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
