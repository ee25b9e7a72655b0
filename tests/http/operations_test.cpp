// The eleven operations against the local backend: what each request
// carries, which replies each accepts, and what it yields.

#include "http/request_signing.h"
#include "http_test_support.h"

#include "logger/dev_log.h"
#include "logger/logger.h"
#include "utils/crypto.h"

#include <testutils/dev_log_capture.h>

#include <QRegularExpression>

using http_test::expectedSignature;
using http_test::failsPlainly;
using http_test::HttpTest;
using http_test::kDemoToken;
using testutils::BackendServer;
using testutils::RecordedRequest;
using testutils::wait;

namespace {

// Goes through toStdString, which yields UTF-8, so non-ASCII values such as an e-mail with ë or a
// password with é reach the parser as UTF-8 bytes.
Json parseJson(const QString &text) { return Json::parse(text.toStdString()); }

// Flattens a received JSON object into a QMap of strings, so every value must be a JSON string;
// the map goes to signing::signQuery so the test recomputes X-SIGN from the fields the backend
// actually got, not from what the client meant to send.
QMap<QString, QString> fieldsOf(const Json &object) {
  QMap<QString, QString> fields;
  for (const auto &[key, value] : object.items())
    fields.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
  return fields;
}

// Keys come in the Json type's own iteration order; the expected lists below, such as email,
// password, uuid, ts, are not alphabetical, so these checks hold only while that type keeps the
// order of the received text.
QStringList keysOf(const Json &object) {
  QStringList keys;
  for (const auto &[key, value] : object.items()) keys << QString::fromStdString(key);
  return keys;
}

// The sign-in body as the backend received it, deciphered with openssl.
Json accountBody(const RecordedRequest &request) {
  // The false argument selects deciphering, while the payload test passes true to encipher. The
  // seeds come from this request's own i12 and k12 headers, so each attempt is deciphered with the
  // seeds it carried.
  return parseJson(
      QString::fromUtf8(http_test::opensslCipher(false, request.body.toLatin1(), request.header("i12"),
                                                 request.header("k12"), signing::accountCipherSliceStart())));
}

TEST_F(HttpTest, SignInSendsAnEncipheredSignedBody) {
  BackendServer backend;
  ErrorTextBuffer errorText;
  // The base URL is passed in directly here, so this sign-in needs no stored REST URLs.
  const AccountResult result = wait(
      HttpHelper().loginByEmail(backend.baseUrl(), QStringLiteral("demo@tamsik.example"), "demo-pass-1", errorText));
  EXPECT_EQ(result.code, QStringLiteral("ok"));
  // ASSERT rather than EXPECT, because the next line dereferences both optionals.
  ASSERT_TRUE(result.loginInfo && result.loginInfo->token);
  EXPECT_EQ(*result.loginInfo->token, kDemoToken);
  EXPECT_TRUE(errorText.isEmpty());

  // value(0) gives a default RecordedRequest when nothing reached the path, so the checks below
  // fail instead of crashing.
  const RecordedRequest request = backend.requestsTo(QStringLiteral("/api/login/user")).value(0);
  EXPECT_EQ(request.method, QStringLiteral("PUT"));
  EXPECT_EQ(request.header("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
  EXPECT_EQ(request.header("isWifi"), QStringLiteral("true"));
  EXPECT_EQ(request.header("X-NETWORK-STATE"), QStringLiteral("1"));
  // Both seeds are exactly 16 characters from A–Z, a–z and 0–9.
  const QRegularExpression seed(QStringLiteral("^[A-Za-z0-9]{16}$"));
  EXPECT_TRUE(seed.match(request.header("i12")).hasMatch());
  EXPECT_TRUE(seed.match(request.header("k12")).hasMatch());
  // The body: JSON without spaces, fields in table order.
  const QString plain =
      QString::fromUtf8(http_test::opensslCipher(false, request.body.toLatin1(), request.header("i12"),
                                                 request.header("k12"), signing::accountCipherSliceStart()));
  // The prefix pins the exact serialization: no spaces, email before password before uuid, and the
  // password written as it stands.
  EXPECT_TRUE(plain.startsWith(QLatin1String(R"({"email":"demo@tamsik.example","password":"demo-pass-1","uuid":")")));
  const Json body = parseJson(plain);
  EXPECT_EQ(keysOf(body), QStringList({"email", "password", "uuid", "ts"}));
  // The signature is checked against the deciphered fields: signQuery builds the query from the
  // sorted map, and expectedSignature applies the signing slice to it.
  EXPECT_EQ(request.header("X-SIGN"), expectedSignature(signing::signQuery(fieldsOf(body)), signing::signSliceStart()));
}

TEST_F(HttpTest, EveryAttemptOfOneSignInHasItsOwnSeedsButTheSameFields) {
  BackendServer backend;
  // The script makes the first request to the sign-in path answer 500 once ("count": 1), so a
  // second attempt follows and succeeds.
  backend.setScript(R"({"/api/login/user": {"status": 500, "count": 1}})");
  storeRestUrls({backend.baseUrl()});
  ErrorTextBuffer errorText;
  EXPECT_EQ(wait(HttpHelper().loginByEmail(backend.baseUrl(), "demo@tamsik.example", "demo-pass-1", errorText)).code,
            QStringLiteral("ok"));
  const QList<RecordedRequest> attempts = backend.requestsTo(QStringLiteral("/api/login/user"));
  // Exactly two attempts: the scripted failure and the accepted retry.
  ASSERT_EQ(attempts.size(), 2);
  EXPECT_NE(attempts[0].header("i12"), attempts[1].header("i12"));
  EXPECT_NE(attempts[0].header("k12"), attempts[1].header("k12"));
  // Same fields, different seeds, so the cipher texts differ.
  EXPECT_NE(attempts[0].body, attempts[1].body);
  // X-SIGN is computed over the fields rather than the cipher text, so it stays equal across
  // attempts; this also shows uuid and ts are fixed once per sign-in, not per attempt.
  EXPECT_EQ(attempts[0].header("X-SIGN"), attempts[1].header("X-SIGN"));
  EXPECT_EQ(accountBody(attempts[0]), accountBody(attempts[1]));
}

TEST_F(HttpTest, AccountOperationsReportTheBackendsCodeAndErrorText) {
  BackendServer backend;
  ErrorTextBuffer wrong;
  const AccountResult failed =
      wait(HttpHelper().loginByEmail(backend.baseUrl(), "demo@tamsik.example", "not the password", wrong));
  // A wrong password yields code "fail" with no login info at all.
  EXPECT_EQ(failed, (AccountResult{QStringLiteral("fail"), std::nullopt}));
  EXPECT_EQ(wrong.toString(), QStringLiteral("Wrong e-mail address or password"));

  ErrorTextBuffer created;
  // A non-ASCII address and password check that registration and the later sign-ins agree on the
  // encoding.
  const AccountResult registered =
      wait(HttpHelper().registerNewUser(backend.baseUrl(), QStringLiteral("zoë@tamsik.example"), "s3cret é", created));
  EXPECT_EQ(registered.code, QStringLiteral("ok"));
  ASSERT_TRUE(registered.loginInfo && registered.loginInfo->token);
  EXPECT_TRUE(created.isEmpty());
  // The new account signs in by password and by its token.
  ErrorTextBuffer again;
  EXPECT_EQ(
      wait(HttpHelper().loginByEmail(backend.baseUrl(), QStringLiteral("zoë@tamsik.example"), "s3cret é", again)).code,
      QStringLiteral("ok"));
  // Signing in by token returns the very login info the registration gave.
  EXPECT_EQ(wait(HttpHelper().loginByToken(backend.baseUrl(), *registered.loginInfo->token)).loginInfo,
            registered.loginInfo);
  ErrorTextBuffer exists;
  // Registering an address that already has an account yields "exists" with its own error text.
  EXPECT_EQ(wait(HttpHelper().registerNewUser(backend.baseUrl(), "demo@tamsik.example", "x", exists)).code,
            QStringLiteral("exists"));
  EXPECT_EQ(exists.toString(), QStringLiteral("This e-mail address is already registered"));

  const RecordedRequest byToken = backend.requestsTo(QStringLiteral("/api/login/token")).value(0);
  // A token sign-in body carries only token, uuid and ts, in that order.
  EXPECT_EQ(keysOf(accountBody(byToken)), QStringList({"token", "uuid", "ts"}));
  EXPECT_EQ(wait(HttpHelper().loginByToken(backend.baseUrl(), QStringLiteral("unknown"))).code, QStringLiteral("fail"));
}

TEST_F(HttpTest, ProfileRequestsCarryTheIdentifierMeasurementsTokenAndSignature) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  storeToken(kDemoToken);
  ErrorTextBuffer errorText;
  // Request id -1 with an empty measurement list, as opposed to no list, which the second half of
  // this test covers.
  const QString profile = wait(HttpHelper().requestClashProfile(-1, errorText, QList<NetworkAnalytics>()));
  EXPECT_TRUE(profile.contains(QLatin1String("proxy-groups:")));
  const RecordedRequest request = backend.requests().value(0);
  EXPECT_EQ(request.method, QStringLiteral("PUT"));
  // The request id goes both into the query string and into a requestId header.
  EXPECT_EQ(request.target, QStringLiteral("/api/clashprofile?requestId=-1"));
  EXPECT_EQ(request.header("requestId"), QStringLiteral("-1"));
  EXPECT_EQ(request.header("X-TOKEN"), kDemoToken);
  // No i12 seed: profile requests send their body as plain JSON, unlike sign-in.
  EXPECT_FALSE(request.hasHeader("i12"));
  // With an empty list, st and nw are still sent, ahead of id, color, uuid and ts, and color is an
  // empty string.
  EXPECT_TRUE(request.body.startsWith(QLatin1String(R"({"st":"W10=","nw":"W10=","id":"-1","color":"","uuid":")")));
  const Json body = parseJson(request.body);
  EXPECT_EQ(keysOf(body), QStringList({"st", "nw", "id", "color", "uuid", "ts"}));
  EXPECT_EQ(request.header("X-SIGN"), expectedSignature(signing::signQuery(fieldsOf(body)), signing::signSliceStart()));

  // Without measurements neither field is sent and the signature covers the rest.
  backend.clearRequests();
  // One measurement is enough to show how the list is encoded.
  NetworkAnalytics measured;
  measured.cidr = QStringLiteral("local-1");
  measured.maxNetworkDownloadSpeed = 1234;
  const auto candidates = wait(HttpHelper().requestConnectInfoNG(5, errorText, QList<NetworkAnalytics>{measured}));
  ASSERT_TRUE(candidates.has_value());
  const RecordedRequest withList = backend.requests().value(0);
  EXPECT_EQ(withList.method, QStringLiteral("POST"));
  EXPECT_EQ(withList.target, QStringLiteral("/api/connectInfoNGDk?requestId=5"));
  const Json listBody = parseJson(withList.body);
  // The expected st is the Base64 of the compact JSON array holding the measurement's toJson; nw
  // must carry the same text.
  const QByteArray measuredText = QByteArray::fromStdString(Json::array({measured.toJson()}).dump());
  EXPECT_EQ(listBody["st"], measuredText.toBase64().toStdString());
  EXPECT_EQ(listBody["st"], listBody["nw"]);
  backend.clearRequests();
  wait(HttpHelper().requestConnectInfoNG(5, errorText, std::nullopt));
  const Json bare = parseJson(backend.requests().value(0).body);
  // With no list at all, st and nw are both left out of the body.
  EXPECT_EQ(keysOf(bare), QStringList({"id", "color", "uuid", "ts"}));
  // section takes the first two '&'-separated parts of the signed query: the sorted keys put color
  // before id, and the empty color appears as the bare key "color" with no '=', so the result is
  // "color&id=5".
  EXPECT_EQ(signing::signQuery(fieldsOf(bare)).section(QLatin1Char('&'), 0, 1), QStringLiteral("color&id=5"));
}

TEST_F(HttpTest, ProfileRequestsReportWhyTheBackendRefused) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  ErrorTextBuffer noAccount;
  // With no token stored, the header goes out empty, the operation fails plainly, and the error
  // text asks for a sign-in.
  EXPECT_TRUE(failsPlainly(HttpHelper().requestClashProfile(1, noAccount, std::nullopt)));
  EXPECT_EQ(backend.requests().value(0).header("X-TOKEN"), QStringLiteral(""));
  EXPECT_TRUE(noAccount.contains(QStringLiteral("login")));
  storeToken(kDemoToken);
  ErrorTextBuffer notPremium;
  // With a token, the fixture refuses request id 11, and the error text says why with the word
  // "premium".
  EXPECT_TRUE(failsPlainly(HttpHelper().requestConnectInfoNG(11, notPremium, std::nullopt)));
  EXPECT_TRUE(notPremium.contains(QStringLiteral("premium")));
}

TEST_F(HttpTest, PhoneProfileSendsOnlyItsIdentifierAndMeasurements) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  storeToken(kDemoToken);
  const Json profile = wait(HttpHelper().requestSsProfile(5, std::nullopt));
  EXPECT_EQ(profile["server"], "127.0.0.1");
  const RecordedRequest request = backend.requests().value(0);
  EXPECT_EQ(request.target, QStringLiteral("/api/ssprofile?requestId=5"));
  // The phone profile body is exactly id and color: no uuid, ts or measurements.
  EXPECT_EQ(request.body, QStringLiteral(R"({"id":"5","color":""})"));
  EXPECT_EQ(request.header("requestId"), QStringLiteral("5"));
  // Neither token nor signature travels with this request.
  EXPECT_FALSE(request.hasHeader("X-TOKEN"));
  EXPECT_FALSE(request.hasHeader("X-SIGN"));
}

TEST_F(HttpTest, RequestsCarryTheDefaultAndDeviceHeadersOverTheWire) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  storeToken(kDemoToken);
  // The locale chosen here is what X-LANGUAGE carries.
  DrelvinApp::local = Locale::fromTag(QStringLiteral("zh"));
  wait(HttpHelper().requestConfig());
  wait(HttpHelper().requestNetworkTest());
  const RecordedRequest config = backend.requestsTo(QStringLiteral("/api/config")).value(0);
  const QStringList names = config.headerNames();
  const QStringList expectedOrder = {
      "X-APP-VERSION", "X-LANGUAGE",      "X-APP-PACKAGE-NAME", "X-APP-NAME", "X-PLATFORM",
      "charset",       "appBuildVersion", "appDeviceName",      "appName",    "appVersion",
      "osVersion",     "computerName",    "hostName",           "arch",       "model",
      "kernelVersion", "osRelease",       "activeCPUs",         "memorySize", "cpuFrequency",
      "X-UUID",        "X-TOKEN"};
  // Only the slice starting at X-APP-VERSION is compared, so headers the network layer adds before
  // or after it don't matter, but these 22 must stay contiguous and in this order.
  EXPECT_EQ(names.mid(names.indexOf(QStringLiteral("X-APP-VERSION")), expectedOrder.size()), expectedOrder);
  EXPECT_EQ(config.header("X-LANGUAGE"), QStringLiteral("zh"));
  // The device name goes out percent-encoded, spaces as %20.
  EXPECT_EQ(config.header("appDeviceName"), QStringLiteral("Work%20Mac%20(2)"));
  EXPECT_EQ(config.header("X-UUID"), http_test::kDeviceUuid);
  // The configuration never sends the account's token.
  EXPECT_EQ(config.header("X-TOKEN"), QStringLiteral(""));
  // The configuration request carries no Content-Type header.
  EXPECT_FALSE(config.hasHeader("Content-Type"));
  const RecordedRequest tests = backend.requestsTo(QStringLiteral("/api/networkTest")).value(0);
  EXPECT_EQ(tests.header("isWifi"), QStringLiteral("true"));
  EXPECT_EQ(tests.header("X-NETWORK-STATE"), QStringLiteral("1"));
}

TEST_F(HttpTest, WithoutDeviceInformationRequestsGoOutWithCharsetButNoUuid) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  // Device information fails, so its headers are left out while charset is still sent.
  deviceInfo->failWith(QStringLiteral("unavailable"));
  wait(HttpHelper().requestNotice());
  const RecordedRequest request = backend.requests().value(0);
  EXPECT_EQ(request.header("charset"), QStringLiteral("UTF-8"));
  EXPECT_FALSE(request.hasHeader("X-UUID"));
  EXPECT_FALSE(request.hasHeader("appDeviceName"));
}

TEST_F(HttpTest, AHeaderValueThatWouldSplitTheRequestIsNeverSent) {
  // A token comes from the backend; a line break in it must not become a
  // header of its own.
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  // The line break and the text after it would form a header of their own if written to the wire
  // as given.
  storeToken(QStringLiteral("abc\r\nX-Injected: 1"));
  EXPECT_TRUE(failsPlainly(HttpHelper().requestServerList()));
  // Nothing reached the backend: the request is stopped before sending, not sent in altered form.
  EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(HttpTest, ABadCandidateIsSkippedAndLoggedWithItsStack) {
  BackendServer backend;
  // Four candidates: the first and last are valid, 5 is not an object and a numeric core has the
  // wrong type, so two survive and two are logged.
  backend.setScript(
      R"({"/api/connectInfoNGDk": {"payload": "[{\"core\":\"clash\"},5,{\"core\":7},{\"core\":\"x\"}]"}})");
  storeRestUrls({backend.baseUrl()});
  storeToken(kDemoToken);
  // Captures only the developer log of the HTTP category.
  testutils::DevLogCapture log(QString::fromLatin1(lcHttp().categoryName()));
  ErrorTextBuffer errorText;
  const auto list = wait(HttpHelper().requestConnectInfoNG(1, errorText, std::nullopt));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2);
  EXPECT_EQ((*list)[0].core, QStringLiteral("clash"));
  EXPECT_EQ((*list)[1].core, QStringLiteral("x"));
  // One entry per bad candidate with its stack; a release build has no
  // developer log at all.
  ASSERT_EQ(log.messages().size(), isDebugBuild() ? 2 : 0);
  // More than one line break per entry means the message is followed by at least two lines of
  // stack.
  for (const QString &entry : log.messages()) EXPECT_GT(entry.count(QLatin1Char('\n')), 1) << "no stack trace";
}

TEST_F(HttpTest, NoSecretReachesAnyLog) {
  BackendServer backend;
  // Bad candidates make the operation log, so the logging paths run while secrets are in hand.
  backend.setScript(R"({"/api/connectInfoNGDk": {"payload": "[5, {\"core\": 1}]"}})");
  // The second URL refuses connections, so failover and failure messages get logged too.
  storeRestUrls({backend.baseUrl(), testutils::refusingBaseUrl()});
  testutils::DevLogCapture log(testutils::DevLogCapture::AllMessages{});
  ErrorTextBuffer errorText;
  const QString password = QStringLiteral("pässword-Secret-42");
  const AccountResult account =
      wait(HttpHelper().registerNewUser(backend.baseUrl(), "new@tamsik.example", password, errorText));
  // Dereferenced without a check: registration against the fixture backend must succeed for the
  // rest of the test to mean anything.
  const QString token = *account.loginInfo->token;
  storeToken(token);
  // A token sign-in that fails to connect, so a failure is logged while the token is in use.
  wait(HttpHelper().loginByToken(testutils::refusingBaseUrl(), token));
  wait(HttpHelper().requestConnectInfoNG(1, errorText, std::nullopt));
  wait(HttpHelper().requestServerList());
  EXPECT_EQ(wait(HttpHelper().loginByEmail(testutils::refusingBaseUrl(), "x@y.z", password, errorText)).code,
            QStringLiteral("fail"));
  // Per-request secrets join the fixed three: the seeds and signatures as they went over the wire.
  QStringList secrets = {password, token, http_test::kDeviceUuid};
  for (const RecordedRequest &request : backend.requests())
    for (const char *name : {"i12", "k12", "X-SIGN"})
      if (request.hasHeader(name)) secrets << request.header(name);
  // More than three proves at least one seed or signature was collected, so the log check covers
  // them too.
  ASSERT_GT(secrets.size(), 3);
  for (const QString &entry : log.messages())
    for (const QString &secret : secrets) EXPECT_FALSE(entry.contains(secret)) << entry.toStdString();
}

// --- reply shapes ------------------------------------------------------------------

// Each case scripts the first of two attempts at one backend (the same base
// URL listed twice): an accepted reply gives its own result after one
// request, a refused one the normal result of the second.
struct ShapeCase {
  // Printed with each failed expectation to name the case.
  const char *name;
  const char *path;
  const char *script;  // the first attempt's script (its "count" is added)
  QString expected;    // the result's summary; empty: the normal result
};

// Reduces an account result to "code/token": "none" when there is no login info and "?" when there
// is login info without a token; for example a reply of {"code":"ok"} alone gives "ok/none".
QString summary(const AccountResult &r) {
  return r.code + QLatin1Char('/') +
         (r.loginInfo ? r.loginInfo->token.value_or(QStringLiteral("?")) : QStringLiteral("none"));
}

// Both parameters are taken by value because the coroutine's frame keeps copies, so nothing
// dangles across its suspensions. Any path not matched below, /api/networkTest among them, falls
// through to the count of test targets.
QCoro::Task<QString> runOperation(QString path, QString baseUrl) {
  HttpHelper helper;
  ErrorTextBuffer errorText;
  if (path == QLatin1String("/api/login/user"))
    co_return summary(co_await helper.loginByEmail(baseUrl, "demo@tamsik.example", "demo-pass-1", errorText));
  if (path == QLatin1String("/api/getVpsListV2")) {
    QStringList names;
    for (const ServerGroup &group : co_await helper.requestServerList()) names << group.name;
    co_return names.join(QLatin1Char(','));
  }
  if (path == QLatin1String("/api/connectInfoNGDk")) {
    const auto list = co_await helper.requestConnectInfoNG(1, errorText, std::nullopt);
    // "none" marks an absent list, distinct from "[]" for an empty one.
    if (!list) co_return QStringLiteral("none");
    QStringList cores;
    for (const ConnectInfoNg &c : *list) cores << c.core;
    co_return QStringLiteral("[") + cores.join(QLatin1Char(',')) + QStringLiteral("]");
  }
  if (path == QLatin1String("/api/clashprofile"))
    co_return (co_await helper.requestClashProfile(1, errorText, std::nullopt)).section(QLatin1Char('\n'), 0, 0);
  if (path == QLatin1String("/api/ssprofile"))
    co_return QString::fromStdString((co_await helper.requestSsProfile(1, std::nullopt)).dump());
  if (path == QLatin1String("/api/config"))
    co_return (co_await helper.requestConfig()).url.value_or(QStringLiteral("?"));
  if (path == QLatin1String("/api/news")) {
    const std::optional<QString> notice = co_await helper.requestNotice();
    // Quoting sets an empty notice, "''", apart from no notice, "none".
    co_return notice ? QLatin1Char('\'') + *notice + QLatin1Char('\'') : QStringLiteral("none");
  }
  if (path == QLatin1String("/api/baseConfig"))
    co_return QString::fromUtf8(co_await helper.getBaseConfig()).section(QLatin1Char('\n'), 0, 0);
  co_return QString::number((co_await helper.requestNetworkTest()).size());
}

TEST_F(HttpTest, EachOperationAcceptsOnlyItsReplyShapes) {
  const ShapeCase cases[] = {
      // sign-in: deciphered when both seeds came, else read as plain JSON
      {"account code without body", "/api/login/user", R"({"plain":true,"payload":"{\"code\":\"ok\"}"})", "ok/none"},
      {"account without code", "/api/login/user", R"({"plain":true,"payload":"{\"body\":null}"})", ""},
      {"account code of another kind", "/api/login/user", R"({"plain":true,"payload":"{\"code\":5}"})", ""},
      {"account body not an object", "/api/login/user", R"({"plain":true,"payload":"{\"code\":\"ok\",\"body\":[]}"})",
       ""},
      {"account reply not an object", "/api/login/user", R"({"plain":true,"payload":"[1]"})", ""},
      {"account with c1 only is plain", "/api/login/user",
       R"({"plain":true,"payload":"{\"code\":\"ok\",\"body\":null}","headers":[["c1","x"]]})", "ok/none"},
      {"account cipher without a1", "/api/login/user", R"({"omitHeaders":["a1"]})", ""},
      {"account body not decipherable", "/api/login/user", R"({"body":"bm90IGEgY2lwaGVy"})", ""},
      // Qt 6.4 drops reply header fields with an empty value, so empty seeds
      // look absent and the cipher text is read as plain JSON.
      {"account empty seeds", "/api/login/user", R"({"c1":"","a1":""})", ""},
      {"account odd seeds", "/api/login/user", R"({"c1":"a much longer seed than usual","a1":"x"})",
       "ok/" + kDemoToken},
      // server list: payload decipher, c1 and a1 required
      {"servers keep the reply's order", "/api/getVpsListV2", R"({"payload":"{\"B\":[],\"A\":[]}"})", "B,A"},
      {"servers without a1", "/api/getVpsListV2", R"({"omitHeaders":["a1"]})", ""},
      {"servers without seeds", "/api/getVpsListV2", R"({"plain":true})", ""},
      {"servers not an object", "/api/getVpsListV2", R"({"payload":"[]"})", ""},
      {"servers with a bad item", "/api/getVpsListV2", R"({"payload":"{\"G\":[{\"profile\":null}]}"})", ""},
      {"servers with odd seeds", "/api/getVpsListV2", R"({"c1":"a much longer seed than usual","a1":"é"})",
       "Recommended,Premium"},
      // candidate list
      {"candidates null", "/api/connectInfoNGDk", R"({"payload":"null"})", "none"},
      {"candidates empty", "/api/connectInfoNGDk", R"({"payload":"[]"})", "[]"},
      {"candidates an object", "/api/connectInfoNGDk", R"({"payload":"{}"})", ""},
      {"candidates without c1", "/api/connectInfoNGDk", R"({"omitHeaders":["c1"]})", ""},
      // core and phone profile
      {"profile as it stands", "/api/clashprofile", R"({"payload":"mode: rule\nrules: []"})", "mode: rule"},
      {"profile without seeds", "/api/clashprofile", R"({"omitHeaders":["c1","a1"]})", ""},
      {"phone profile an object", "/api/ssprofile", R"({"payload":"{\"a\":1}"})", R"({"a":1})"},
      {"phone profile not an object", "/api/ssprofile", R"({"payload":"[1]"})", ""},
      // configuration: served as JSON only
      {"config as plain text", "/api/config", R"({"contentType":"text/plain"})", ""},
      {"config type in capitals", "/api/config", R"({"contentType":"APPLICATION/JSON","payload":"{\"url\":\"u\"}"})",
       "u"},
      {"config not an object", "/api/config", R"({"payload":"[]"})", ""},
      {"config field of another kind", "/api/config", R"({"payload":"{\"minVersion\":\"80\"}"})", ""},
      // notice
      {"notice as text", "/api/news", R"({"payload":"Hello","contentType":"text/plain"})", "'Hello'"},
      {"notice empty JSON body", "/api/news", R"({"payload":"","contentType":"application/json"})", "''"},
      {"notice JSON text", "/api/news", R"({"payload":"\"Hello\"","contentType":"application/json"})", "'Hello'"},
      {"notice JSON null", "/api/news", R"({"payload":"null","contentType":"application/json"})", "none"},
      {"notice JSON object", "/api/news", R"({"payload":"{}","contentType":"application/json"})", ""},
      {"notice broken JSON", "/api/news", R"({"payload":"{","contentType":"application/json; charset=utf-8"})", ""},
      // base configuration
      {"base config Base64 of YAML", "/api/baseConfig",
       R"({"payload":"{\"body\":[{\"configBase64\":\"bW9kZTogcnVsZQ==\"}]}"})", "mode: rule"},
      {"base config empty body", "/api/baseConfig", R"({"payload":"{\"body\":[]}"})", ""},
      {"base config null body", "/api/baseConfig", R"({"payload":"{\"body\":null}"})", ""},
      {"base config no body", "/api/baseConfig", R"({"payload":"{}"})", ""},
      {"base config body an object", "/api/baseConfig", R"({"payload":"{\"body\":{}}"})", ""},
      {"base config not UTF-8", "/api/baseConfig", R"({"payload":"{\"body\":[{\"configBase64\":\"/w==\"}]}"})", ""},
      {"base config not Base64", "/api/baseConfig", R"({"payload":"{\"body\":[{\"configBase64\":\"@@\"}]}"})", ""},
      // test targets
      {"targets no body", "/api/networkTest", R"({"payload":"{}"})", "0"},
      {"targets null body", "/api/networkTest", R"({"payload":"{\"body\":null}"})", "0"},
      {"targets body not a list", "/api/networkTest", R"({"payload":"{\"body\":\"x\"}"})", "0"},
      {"targets bad element", "/api/networkTest", R"({"payload":"{\"body\":[1]}"})", ""},
  };
  BackendServer backend;
  // The same base URL twice: a refused first attempt is retried once on this backend, whose
  // unscripted second answer gives the normal result.
  storeRestUrls({backend.baseUrl(), backend.baseUrl()});
  storeToken(kDemoToken);
  QHash<QString, QString> normal;
  for (const ShapeCase &c : cases) {
    const QString path = QString::fromLatin1(c.path);
    // Each path's normal result is taken once, before any script, from the default fixtures.
    if (!normal.contains(path)) normal.insert(path, wait(runOperation(path, backend.baseUrl())));
    Json script = Json::parse(c.script);
    // A count of 1 scripts only the first attempt; the second gets the default reply.
    script["count"] = 1;
    Json all = Json::object();
    all[c.path] = script;
    // Replaces the whole script, so no case's script lingers into the next.
    backend.setScript(QByteArray::fromStdString(all.dump()));
    // Cleared so the request count below belongs to this case alone.
    backend.clearRequests();
    const QString result = wait(runOperation(path, backend.baseUrl()));
    // An empty expected value marks a reply the operation must refuse.
    const bool accepted = !c.expected.isEmpty();
    EXPECT_EQ(result, accepted ? c.expected : normal.value(path)) << c.name;
    // Accepted: one request. Refused: two, the second being the retry.
    EXPECT_EQ(backend.requestsTo(path).size(), accepted ? 1 : 2) << c.name;
  }
  // Pins the normal results, so a refused case can't pass against a wrong baseline: for example
  // "candidates an object" must give "[clash]" after its retry.
  EXPECT_EQ(normal.value(QStringLiteral("/api/getVpsListV2")), QStringLiteral("Recommended,Premium"));
  EXPECT_EQ(normal.value(QStringLiteral("/api/config")), backend.baseUrl());
  EXPECT_EQ(normal.value(QStringLiteral("/api/networkTest")), QStringLiteral("2"));
  EXPECT_EQ(normal.value(QStringLiteral("/api/connectInfoNGDk")), QStringLiteral("[clash]"));
}

TEST_F(HttpTest, TheDefaultFixturesAnswerEveryOperation) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  storeToken(kDemoToken);
  const ServerMap servers = wait(HttpHelper().requestServerList());
  ASSERT_EQ(servers.size(), 2);
  EXPECT_EQ(servers[0].items.value(0).profile.name, QStringLiteral("Tokyo"));
  const QList<NetworkTest> targets = wait(HttpHelper().requestNetworkTest());
  ASSERT_EQ(targets.size(), 2);
  EXPECT_TRUE(targets[0].testing);
  // The test URL is built from the backend's own base URL with a size of 262144.
  EXPECT_EQ(targets[0].testUrl, backend.baseUrl() + QStringLiteral("/download?size=262144"));
  EXPECT_TRUE(wait(HttpHelper().getBaseConfig()).contains(QLatin1String("rules:")));
  const ServerConfig config = wait(HttpHelper().requestConfig());
  // The configuration points back at the backend that served it.
  EXPECT_EQ(config.urls, QStringList{backend.baseUrl()});
  EXPECT_EQ(wait(HttpHelper().requestNotice()),
            QStringLiteral("Welcome to Tamsik. This notice comes from the local backend."));
}

TEST_F(HttpTest, ThePayloadCipherAgreesWithOpenssl) {
  // A server list enciphered by openssl with the payload slice, served by the
  // backend as a fixed body with its seeds.
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  const QString c1 = QStringLiteral("KeySeedFromServer");
  const QString a1 = QStringLiteral("IvSeed");
  // a1 sits where sign-in passes i12 and c1 where it passes k12; trimmed strips surrounding
  // whitespace from the tool's output before it is served as the body.
  const QByteArray cipher =
      http_test::opensslCipher(true, R"({"Only":[]})", a1, c1, signing::payloadCipherSliceStart()).trimmed();
  Json script = Json::object();
  // The cipher text is served as a fixed body with c1 and a1 as reply headers, the seeds the
  // client needs to decipher it.
  script["/api/getVpsListV2"] = {{"body", cipher.toStdString()}, {"c1", c1.toStdString()}, {"a1", a1.toStdString()}};
  backend.setScript(QByteArray::fromStdString(script.dump()));
  const ServerMap servers = wait(HttpHelper().requestServerList());
  ASSERT_EQ(servers.size(), 1);
  // One group named as in the enciphered JSON means the client's cipher matched openssl's for
  // these seeds.
  EXPECT_EQ(servers[0].name, QStringLiteral("Only"));
}

}  // namespace
