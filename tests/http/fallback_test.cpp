// The base-URL walk against real local backends: the order of candidates,
// the strictly sequential attempts, what ends the walk, and the error text
// buffer rule.

#include "http_test_support.h"

#include <engine/engine.h>
#include <plugins/preferences/shared_preferences.h>
#include <QDir>

using http_test::failsPlainly;
using http_test::HttpTest;
using testutils::BackendServer;
using testutils::wait;

namespace {

QStringList pathsOf(const QList<testutils::RecordedRequest> &requests) {
  QStringList paths;
  for (const auto &r : requests) paths << r.target;
  return paths;
}

TEST_F(HttpTest, A500IsFollowedByTheNextCandidate) {
  BackendServer broken;
  BackendServer good;
  broken.setScript(R"({"/api/config": {"status": 500}})");
  storeRestUrls({broken.baseUrl(), good.baseUrl()});
  const ServerConfig config = wait(HttpHelper().requestConfig());
  EXPECT_EQ(config.url, good.baseUrl());
  EXPECT_EQ(broken.requestsTo(QStringLiteral("/api/config")).size(), 1);
  EXPECT_EQ(good.requestsTo(QStringLiteral("/api/config")).size(), 1);
}

TEST_F(HttpTest, CandidatesAreTriedInOrderAndTwiceWhenListedTwice) {
  // A path on a candidate is kept as it stands, so one backend sees which
  // candidate each attempt used (unknown paths answer 404).
  BackendServer backend;
  storeRestUrls({backend.baseUrl() + "/one", backend.baseUrl() + "/two", backend.baseUrl() + "/one"});
  EXPECT_TRUE(failsPlainly(HttpHelper().requestNetworkTest()));
  EXPECT_EQ(pathsOf(backend.requests()),
            QStringList({"/one/api/networkTest", "/two/api/networkTest", "/one/api/networkTest"}));
}

TEST_F(HttpTest, AccountOperationsTryTheCallersBaseUrlThenTheStoredListOnly) {
  BackendServer backend;
  testutils::ScopedEnv builtIn("TAMSIK_BACKEND_URL_1", backend.baseUrl() + "/builtin");
  storeRestUrls({backend.baseUrl() + "/stored1", backend.baseUrl() + "/stored2"});
  ErrorTextBuffer errorText;
  EXPECT_TRUE(failsPlainly(HttpHelper().loginByEmail(backend.baseUrl() + "/caller", "a@b.c", "pw", errorText)));
  EXPECT_EQ(pathsOf(backend.requests()),
            QStringList({"/caller/api/login/user", "/stored1/api/login/user", "/stored2/api/login/user"}));
  // A good first candidate ends the walk at once.
  backend.clearRequests();
  const AccountResult result = wait(HttpHelper().loginByToken(backend.baseUrl(), http_test::kDemoToken));
  EXPECT_EQ(result.code, QStringLiteral("ok"));
  EXPECT_EQ(pathsOf(backend.requests()), QStringList({"/api/login/token"}));
}

TEST_F(HttpTest, WithoutAStoredListAccountOperationsFallBackToTheBuiltInList) {
  BackendServer backend;
  testutils::ScopedEnv builtIn("TAMSIK_BACKEND_URL_2", backend.baseUrl());
  const AccountResult result = wait(HttpHelper().loginByToken(testutils::refusingBaseUrl(), http_test::kDemoToken));
  EXPECT_EQ(result.code, QStringLiteral("ok"));
  EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/login/token")).size(), 1);
}

TEST_F(HttpTest, APresentButEmptyStoredListReplacesTheBuiltInList) {
  BackendServer builtIn;
  testutils::ScopedEnv url("TAMSIK_BACKEND_URL_1", builtIn.baseUrl());
  storeRestUrls({});
  // No candidate at all: fails without a request.
  EXPECT_TRUE(failsPlainly(HttpHelper().requestServerList()));
  EXPECT_TRUE(builtIn.requests().isEmpty());
  // The configuration still walks the built-in list, sign-in the caller's URL.
  EXPECT_EQ(wait(HttpHelper().requestConfig()).url, builtIn.baseUrl());
  BackendServer caller;
  ErrorTextBuffer errorText;
  EXPECT_EQ(wait(HttpHelper().loginByEmail(caller.baseUrl(), "demo@tamsik.example", "demo-pass-1", errorText)).code,
            QStringLiteral("ok"));
}

TEST_F(HttpTest, TheConfigurationWalksTheStoredListThenEveryBuiltInEntry) {
  // Every built-in entry points at one recording backend: the fixed ones
  // by their paths, the https ones through it as their proxy (which it
  // refuses, recording the host asked for).
  BackendServer backend;
  testutils::ScopedEnv u1("TAMSIK_BACKEND_URL_1", backend.baseUrl() + "/f1");
  testutils::ScopedEnv u2("TAMSIK_BACKEND_URL_2", backend.baseUrl() + "/f2");
  testutils::ScopedEnv u3("TAMSIK_BACKEND_URL_3", backend.baseUrl() + "/f3");
  testutils::ScopedEnv u4("TAMSIK_BACKEND_URL_4", backend.baseUrl() + "/f4");
  testutils::ScopedEnv proxy("https_proxy", backend.baseUrl());
  storeRestUrls({backend.baseUrl() + "/s1", backend.baseUrl() + "/s2"});
  HttpHelper helper;
  const QStringList builtIn = helper.builtInBaseUrls();
  // Over twenty thousand attempts, one after another: a busy two-core
  // machine took more than a minute (the suite's own limit is two).
  EXPECT_TRUE(failsPlainly(helper.requestConfig(), std::chrono::seconds(110)));

  QStringList expected = {"/s1/api/config", "/s2/api/config", "/f1/api/config",
                          "/f2/api/config", "/f3/api/config", "/f4/api/config"};
  for (qsizetype i = 4; i < builtIn.size(); ++i) expected << QUrl(builtIn[i]).host() + QStringLiteral(":443");
  const QStringList seen = pathsOf(backend.requests());
  ASSERT_EQ(seen.size(), 2 + 20005);
  EXPECT_EQ(seen, expected);
}

TEST_F(HttpTest, AttemptsAreStrictlySequential) {
  BackendServer hanging;
  BackendServer good;
  hanging.setScript(R"({"/api/news": {"delayMs": 600000}})");
  storeRestUrls({hanging.baseUrl(), good.baseUrl()});
  std::optional<std::optional<QString>> result;
  auto task = [](std::optional<std::optional<QString>> *out) -> QCoro::Task<> {
    *out = co_await HttpHelper().requestNotice();
  }(&result);
  ASSERT_TRUE(testutils::waitUntil([&] { return !hanging.requests().isEmpty(); }));
  // The first attempt is still waiting: nothing may have gone to the next.
  EXPECT_TRUE(good.requests().isEmpty());
  hanging.stop();  // its connection breaks: the attempt fails
  wait(std::move(task));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, QStringLiteral("Welcome to Tamsik. This notice comes from the local backend."));
  EXPECT_EQ(good.requests().size(), 1);
}

TEST_F(HttpTest, AnAttemptThatTimesOutMovesOn) {
  BackendServer slow;
  BackendServer good;
  slow.setScript(R"({"/api/baseConfig": {"delayMs": 60000}})");
  storeRestUrls({slow.baseUrl(), good.baseUrl()});
  EXPECT_TRUE(wait(http_test::HttpTest::quickHelper().getBaseConfig()).startsWith(QLatin1String("# Base")));
}

TEST_F(HttpTest, AStoreThatIsNotReadyFailsBeforeAnyRequest) {
  BackendServer backend;
  testutils::ScopedEnv url("TAMSIK_BACKEND_URL_1", backend.baseUrl());
  // A platform without the preferences plug-in: the store never gets its handle.
  engine::Engine bare;
  engine::Engine::setInstance(&bare);
  SharedPreferenceUtil::resetForTesting();
  plugins::SharedPreferences::resetForTesting();
  EXPECT_THROW(wait(HttpHelper().requestConfig()), NotReadyError);
  EXPECT_TRUE(backend.requests().isEmpty());
  engine::Engine::setInstance(&platform.engine());
}

// --- the error text buffer ----------------------------------------------------------

TEST_F(HttpTest, ErrorTextOfAGoodStatusStaysWhenLaterCandidatesGetNone) {
  BackendServer unreadable;
  BackendServer slow;
  unreadable.setScript(R"({"/api/login/user": {"error": "Please login first", "body": "not a cipher text"}})");
  slow.setScript(R"({"/api/login/user": {"delayMs": 60000}})");
  storeRestUrls({slow.baseUrl()});
  ErrorTextBuffer errorText(QStringLiteral("left by the caller"));
  EXPECT_TRUE(failsPlainly(quickHelper().loginByEmail(unreadable.baseUrl(), "a@b.c", "pw", errorText)));
  EXPECT_EQ(errorText.toString(), QStringLiteral("Please login first"));
}

TEST_F(HttpTest, ErrorTextIsUntouchedWithoutAGoodStatus) {
  BackendServer broken;
  broken.setScript(R"({"*": {"status": 500, "error": "server trouble"}})");
  storeRestUrls({broken.baseUrl()});
  ErrorTextBuffer errorText(QStringLiteral("left by the caller"));
  EXPECT_TRUE(failsPlainly(HttpHelper().requestClashProfile(1, errorText, std::nullopt)));
  EXPECT_EQ(errorText.toString(), QStringLiteral("left by the caller"));
}

TEST_F(HttpTest, ErrorTextIsClearedByTheNextGoodStatus) {
  BackendServer first;
  BackendServer second;
  first.setScript(R"({"/api/connectInfoNGDk": {"error": "premium needed", "omitHeaders": ["c1"]}})");
  storeRestUrls({first.baseUrl(), second.baseUrl()});
  storeToken(http_test::kDemoToken);
  ErrorTextBuffer errorText;
  const auto list = wait(HttpHelper().requestConnectInfoNG(1, errorText, std::nullopt));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1);
  EXPECT_TRUE(errorText.isEmpty());
}

TEST_F(HttpTest, RepeatedErrorHeaderLinesArriveJoinedByQt) {
  // Qt 6.4 joins repeated reply header lines into one value with ", ", so
  // the client cannot tell two lines from one value holding ", ".
  BackendServer backend;
  backend.setScript(R"({"/api/login/user": {"error": ["first", "second"]}})");
  ErrorTextBuffer errorText;
  const AccountResult result =
      wait(HttpHelper().loginByEmail(backend.baseUrl(), "demo@tamsik.example", "demo-pass-1", errorText));
  EXPECT_EQ(result.code, QStringLiteral("ok"));
  EXPECT_EQ(errorText.toString(), QStringLiteral("first, second"));
}

}  // namespace

namespace {

int openDescriptors() {
  return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

TEST_F(HttpTest, AWalkOverManyFailingHostsLeavesNoSocketPerHostOpen) {
  // Hundreds of distinct hosts behind a proxy that refuses (the fixture's
  // https_proxy), as when the backend cannot be reached: each attempt's
  // connection must go with it, or the walk runs the process out of
  // descriptors long before the 20 005 built-in candidates are through.
  QStringList urls;
  for (int n = 0; n < 300; ++n) urls << QStringLiteral("https://h%1.fallback.invalid").arg(n);
  storeRestUrls(urls);
  const int before = openDescriptors();
  EXPECT_TRUE(failsPlainly(HttpHelper().requestNetworkTest()));
  testutils::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_LT(openDescriptors() - before, 30);
}

}  // namespace
