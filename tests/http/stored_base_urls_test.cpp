// The backend base URLs that a configuration lists, as the store keeps them
// and as the next request walks them: only absolute http and https URLs with
// a host are kept; a list without one leaves what was there (or the built-in
// list) in place.

#include "http_test_support.h"

#include <plugins/preferences/shared_preferences.h>

using http_test::failsPlainly;
using http_test::HttpTest;
using testutils::BackendServer;
using testutils::ScopedEnv;
using testutils::wait;

namespace {

// "{good}" and "{other}" stand for two local backends ("{goodInCapitals}":
// the first with its scheme in capitals).
struct UrlsCase {
  const char *name;
  QStringList before;               // stored first (through the store); empty: nothing stored
  QStringList urls;                 // then handed to setRestUrls
  bool storedNow;                   // what setRestUrls yields
  std::optional<QStringList> read;  // what getRestUrls yields afterwards
  QStringList tried;                // the backends the next request reaches, "{builtIn}" for the built-in list
};

void PrintTo(const UrlsCase &c, std::ostream *os) { *os << c.name; }

class StoredBaseUrls : public HttpTest, public ::testing::WithParamInterface<UrlsCase> {
 protected:
  QStringList resolved(const QStringList &urls) const {
    QStringList out;
    for (QString url : urls)
      out << url.replace(QLatin1String("{goodInCapitals}"), QStringLiteral("HTTP") + good.baseUrl().mid(4))
                 .replace(QLatin1String("{good}"), good.baseUrl())
                 .replace(QLatin1String("{other}"), other.baseUrl())
                 .replace(QLatin1String("{builtIn}"), builtIn.baseUrl());
    return out;
  }

  // The backends that were asked for the server list, in the order of
  // their first request.
  QStringList asked() const {
    QStringList who;
    for (const auto &[name, server] : {std::pair{"{good}", &good}, {"{other}", &other}, {"{builtIn}", &builtIn}})
      if (!server->requestsTo(QStringLiteral("/api/getVpsListV2")).isEmpty()) who << QString::fromLatin1(name);
    return who;
  }

  BackendServer good;
  BackendServer other;
  // The first built-in base URL: a request that walks the built-in list
  // reaches it first.
  BackendServer builtIn;
  ScopedEnv firstBuiltIn{"TAMSIK_BACKEND_URL_1", builtIn.baseUrl()};
};

TEST_P(StoredBaseUrls, OnlyUsableBaseUrlsAreStoredAndTried) {
  const UrlsCase c = GetParam();
  if (!c.before.isEmpty()) storeRestUrls(resolved(c.before));
  EXPECT_EQ(wait(store->setRestUrls(resolved(c.urls))), c.storedNow);
  const std::optional<QStringList> read = wait(store->getRestUrls());
  EXPECT_EQ(read.has_value(), c.read.has_value());
  if (read && c.read) {
    EXPECT_EQ(*read, resolved(*c.read));
  }

  // The next request: the stored list, else the built-in one; an empty
  // stored list gives it no candidate at all.
  if (c.tried.isEmpty()) {
    EXPECT_TRUE(failsPlainly(HttpHelper().requestServerList()));
  } else {
    EXPECT_FALSE(wait(HttpHelper().requestServerList()).isEmpty());
  }
  EXPECT_EQ(asked(), c.tried);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, StoredBaseUrls,
    ::testing::Values(
        UrlsCase{"onlyUnusableEntries",
                 {},
                 {"", "javascript:alert(1)", "file:///etc/passwd"},
                 false,
                 std::nullopt,
                 {"{builtIn}"}},
        UrlsCase{"unusableEntriesAroundAGoodOne",
                 {},
                 {"", "{good}", "ftp://127.0.0.1/x", "https://", "http:/relative", "//127.0.0.1/x", "/api",
                  "127.0.0.1/x", "mailto:a@b.example", " {other}", "http://bad host/", "http://127.0.0.1:99999"},
                 true,
                 QStringList{"{good}"},
                 {"{good}"}},
        UrlsCase{"goodOnesKeepTheirOrderAndRepeats",
                 {},
                 {"{other}", "{good}", "{other}"},
                 true,
                 QStringList{"{other}", "{good}", "{other}"},
                 {"{other}"}},
        UrlsCase{"aSchemeInCapitals", {}, {"{goodInCapitals}"}, true, QStringList{"{goodInCapitals}"}, {"{good}"}},
        UrlsCase{"anUnusableListLeavesTheEarlierOne",
                 {"{other}"},
                 {"", "file:///etc/passwd"},
                 false,
                 QStringList{"{other}"},
                 {"{other}"}},
        UrlsCase{"anEmptyListIsStoredAndGivesNoCandidate", {"{other}"}, {}, true, QStringList{}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A list that an earlier version stored without looking at its entries.
TEST_F(HttpTest, AStoredListIsReadWithoutItsUnusableEntries) {
  BackendServer good;
  BackendServer builtIn;
  const ScopedEnv firstBuiltIn("TAMSIK_BACKEND_URL_1", builtIn.baseUrl());
  plugins::SharedPreferences *raw = wait(plugins::SharedPreferences::getInstance());
  const QString key = QString::fromLatin1(SharedPreferenceUtil::kRestUrls);

  ASSERT_TRUE(wait(raw->setStringList(key, {"", "javascript:alert(1)", good.baseUrl(), "file:///etc/passwd"})));
  EXPECT_EQ(wait(store->getRestUrls()), QStringList{good.baseUrl()});
  EXPECT_EQ(wait(HttpHelper().requestServerList()).size(), 2);
  EXPECT_EQ(good.requestsTo(QStringLiteral("/api/getVpsListV2")).size(), 1);

  ASSERT_TRUE(wait(raw->setStringList(key, {"", "javascript:alert(1)"})));
  EXPECT_EQ(wait(store->getRestUrls()), std::nullopt);
  EXPECT_EQ(wait(HttpHelper().requestServerList()).size(), 2);
  EXPECT_EQ(builtIn.requestsTo(QStringLiteral("/api/getVpsListV2")).size(), 1);
  EXPECT_EQ(good.requestsTo(QStringLiteral("/api/getVpsListV2")).size(), 1);
}

}  // namespace
