// tools/backend as people and scripts use it: its command line, and what it
// refuses and serves, checked with curl and the openssl tool as independent
// clients.

#include "http/request_signing.h"
#include "http/http_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using testutils::BackendServer;
using testutils::runProcess;
using testutils::wait;

namespace {

QString program() { return BackendServer::program(); }

// curl without any proxy; "-w" appends the status after the body.
testutils::ProcessResult curl(QStringList args) {
  // The caller's arguments go after the fixed ones, so the URL comes last; "--noproxy *" keeps
  // proxy variables of the environment out. With "-w", a body "abc" answered with 204 yields out
  // "abc\n204", which status() and body() split at the last line break.
  return runProcess(QStringLiteral("curl"),
                    QStringList{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                QStringLiteral("-w"), QStringLiteral("\n%{http_code}")} +
                        args);
}

QString status(const testutils::ProcessResult &r) { return QString::fromUtf8(r.out).section(QLatin1Char('\n'), -1); }
QByteArray body(const testutils::ProcessResult &r) { return r.out.left(r.out.lastIndexOf('\n')); }

TEST(BackendTool, CommandLine) {
  const auto help = runProcess(program(), {QStringLiteral("--help")});
  EXPECT_EQ(help.exitCode, 0);
  // The help text must name every option and the control path.
  for (const char *word : {"--port", "--fixtures", "--script", "--write-fixtures", "omitHeaders", "/_control/requests"})
    EXPECT_TRUE(help.out.contains(word)) << word;
  const auto unknown = runProcess(program(), {QStringLiteral("--bogus")});
  // Usage errors (an unknown option, a port above 65535) end with 2; errors met while running (a
  // missing fixtures folder, a port in use, a bad script) end with 1.
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(unknown.err.contains("bogus"));
  EXPECT_EQ(runProcess(program(), {QStringLiteral("--port"), QStringLiteral("70000")}).exitCode, 2);
  EXPECT_EQ(runProcess(program(), {QStringLiteral("--fixtures"), QStringLiteral("/nonexistent/fixtures")}).exitCode, 1);
  // A running backend holds its port, so a second one asked for the same port cannot listen.
  BackendServer running;
  const auto busy = runProcess(program(), {QStringLiteral("--port"), QString::number(running.port())});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_TRUE(busy.err.contains("cannot listen"));
  QTemporaryDir dir;
  // The misspelt key must be named in the refusal.
  testutils::writeFile(dir.filePath("bad.json"), "{\"/api/config\": {\"stauts\": 500}}");
  const auto badScript = runProcess(program(), {QStringLiteral("--script"), dir.filePath("bad.json")});
  EXPECT_EQ(badScript.exitCode, 1);
  EXPECT_TRUE(badScript.err.contains("stauts"));
}

TEST(BackendTool, WritesItsDefaultFixtures) {
  QTemporaryDir dir;
  EXPECT_EQ(runProcess(program(), {QStringLiteral("--write-fixtures"), dir.path()}).exitCode, 0);
  // Each default fixture must be written and non-empty.
  for (const char *name : {"config.json", "servers.json", "base_config.yaml", "profile.yaml", "network_test.json",
                           "news.txt", "accounts.json", "ss_profile.json", "premium.json"})
    EXPECT_FALSE(testutils::readFile(dir.filePath(name)).isEmpty()) << name;
  const QJsonObject servers = QJsonDocument::fromJson(testutils::readFile(dir.filePath("servers.json"))).object();
  EXPECT_EQ(servers.size(), 2);
}

TEST(BackendTool, RefusesBadlySignedOrUndecipherableRequests) {
  BackendServer backend;
  // The same two strings initializeStore gives the store.
  const QString iv = QStringLiteral("Ab3dEf6hIj9lMn0p");
  const QString key = QStringLiteral("Qr5tUv8xYz1BcDeF");
  const QString fields = QStringLiteral(R"({"token":"demo-token-0001","uuid":"u","ts":"1"})");
  // The openssl tool enciphers the fields independently of the backend's own code; trimmed() drops
  // surrounding whitespace such as a final line break.
  const QByteArray cipher =
      http_test::opensslCipher(true, fields.toUtf8(), iv, key, signing::accountCipherSliceStart()).trimmed();
  // The signed text lists the fields as key=value pairs joined by '&', in the order token, ts,
  // uuid.
  const QString goodSign =
      http_test::expectedSignature(QStringLiteral("token=demo-token-0001&ts=1&uuid=u"), signing::signSliceStart());
  // Sends one login request with the given signature, body and IV header; the key header is the
  // right one every time.
  const auto put = [&](const QString &sign, const QByteArray &data, const QString &ivSeed) {
    return curl({QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("-H"), QStringLiteral("X-SIGN: ") + sign,
                 QStringLiteral("-H"), QStringLiteral("i12: ") + ivSeed, QStringLiteral("-H"),
                 QStringLiteral("k12: ") + key, QStringLiteral("--data-binary"), QString::fromLatin1(data),
                 backend.baseUrl() + "/api/login/token"});
  };
  const auto good = put(goodSign, cipher, iv);
  EXPECT_EQ(status(good), QStringLiteral("200"));
  // A wrong signature is refused with 403; a body other than the cipher, or the right cipher with
  // a different IV, gives 400.
  EXPECT_EQ(status(put(QStringLiteral("0000000000000000"), cipher, iv)), QStringLiteral("403"));
  EXPECT_EQ(status(put(goodSign, "bm90IGEgY2lwaGVy", iv)), QStringLiteral("400"));
  EXPECT_EQ(status(put(goodSign, cipher, QStringLiteral("other iv"))), QStringLiteral("400"));
  // Plain-bodied profile requests: the identifier must agree everywhere.
  const auto mismatch =
      curl({QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("-H"), QStringLiteral("requestId: 5"),
            QStringLiteral("--data-binary"), QStringLiteral(R"({"id":"6","color":""})"),
            backend.baseUrl() + "/api/ssprofile?requestId=5"});
  // The header and the query carry 5 but the body's id is 6, so the request is refused with 400.
  EXPECT_EQ(status(mismatch), QStringLiteral("400"));
  // The config path takes no POST (405), and an unknown path gives 404.
  EXPECT_EQ(status(curl({QStringLiteral("-X"), QStringLiteral("POST"), backend.baseUrl() + "/api/config"})),
            QStringLiteral("405"));
  EXPECT_EQ(status(curl({backend.baseUrl() + "/api/none"})), QStringLiteral("404"));
}

TEST(BackendTool, ServesTheProbeTheDownloadAndScripts) {
  BackendServer backend;
  // With no script set, the probe path answers 204.
  EXPECT_EQ(status(curl({backend.baseUrl() + "/generate_204"})), QStringLiteral("204"));
  const auto download = curl({backend.baseUrl() + "/download?size=300000"});
  EXPECT_EQ(status(download), QStringLiteral("200"));
  // The size parameter sets the body's length exactly: 300000 bytes.
  EXPECT_EQ(body(download).size(), 300000);
  EXPECT_EQ(status(curl({backend.baseUrl() + "/download?size=-1"})), QStringLiteral("400"));

  // The script makes the first probe answer 503 and, through its "count" of 1, only that one; the
  // "*" entry adds an "error" header for each of its two values to /api/config, as the header
  // check shows.
  backend.setScript(R"({"/generate_204": {"status": 503, "count": 1}, "*": {"error": ["a", "b"]}})");
  EXPECT_EQ(status(curl({backend.baseUrl() + "/generate_204"})), QStringLiteral("503"));
  EXPECT_EQ(status(curl({backend.baseUrl() + "/generate_204"})), QStringLiteral("204"));
  // "-D -" prints the reply headers to standard output while the body goes to /dev/null, so out
  // holds the headers only.
  const auto headers = curl({QStringLiteral("-D"), QStringLiteral("-"), QStringLiteral("-o"),
                             QStringLiteral("/dev/null"), backend.baseUrl() + "/api/config"});
  EXPECT_EQ(headers.out.count("error: "), 2);
  // A request meant for a proxy is refused as a proxy would.
  const auto proxied =
      runProcess(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                          QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-x"),
                                          backend.baseUrl(), QStringLiteral("http://elsewhere.invalid/")});
  // Through "-x", curl sends the absolute URL to the backend as a proxy request; it answers 502
  // and still records the full target.
  EXPECT_EQ(proxied.out, "502");
  EXPECT_EQ(backend.requests().last().target, QStringLiteral("http://elsewhere.invalid/"));
}

// A candidate's profile is the JSON text of an object whose "clash" member
// holds the YAML, as the backend sends it; the client reads the list as is.
class BackendCandidates : public http_test::HttpTest {};

TEST_F(BackendCandidates, EachCandidateCarriesItsProfileAsTheBackendSendsIt) {
  BackendServer backend;
  storeRestUrls({backend.baseUrl()});
  storeToken(http_test::kDemoToken);
  // Checks the fields every candidate shares and returns the YAML of its one "clash" member; a
  // missing profile gives a marker text that makes the comparison below fail with a message.
  const auto clashOf = [](const ConnectInfoNg &candidate) {
    EXPECT_EQ(candidate.core, QStringLiteral("clash"));
    EXPECT_FALSE(candidate.iOSSsProfile.has_value());
    if (!candidate.clashProfile) return std::string("no clashProfile");
    const auto object = nlohmann::json::parse(candidate.clashProfile->toStdString());
    EXPECT_TRUE(object.is_object() && object.size() == 1) << object.dump();
    return object.value("clash", std::string("no clash member"));
  };

  // The built-in profile, the same text the single-profile request yields.
  ErrorTextBuffer errorText;
  // No profile-5.yaml fixture is written, so both requests for 5 get the built-in profile.
  const QString single = wait(HttpHelper().requestClashProfile(5, errorText, std::nullopt));
  ASSERT_TRUE(single.contains(QLatin1String("proxy-groups:")));
  const auto builtIn = wait(HttpHelper().requestConnectInfoNG(5, errorText, std::nullopt));
  ASSERT_TRUE(builtIn && builtIn->size() == 1);
  EXPECT_EQ(clashOf(builtIn->first()), single.toStdString());

  // A location's own profile, quotes, line breaks and all, survives the
  // double encoding.
  const QByteArray own = "proxies:\n  - {name: \"jp \\\"1\\\"\", type: ss}\nrules:\n  - MATCH,DIRECT\n";
  // Written as profile-7.yaml, this fixture is what the backend serves for 7; its escaped quotes
  // and line breaks must come back byte for byte after the JSON encoding of the object and of its
  // text.
  backend.writeFixture(QStringLiteral("profile-7.yaml"), own);
  const auto ownList = wait(HttpHelper().requestConnectInfoNG(7, errorText, std::nullopt));
  ASSERT_TRUE(ownList && ownList->size() == 1);
  EXPECT_EQ(clashOf(ownList->first()), own.toStdString());
  // Neither request reported an error text.
  EXPECT_TRUE(errorText.isEmpty());
}

}  // namespace
