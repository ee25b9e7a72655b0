/*
 * Tests the JSON records in the bean headers and the json text helpers they rely on. Each record's
 * reader and writer are run together on a fixture from record_fixtures.h, and
 * fixtures::differences must find no changed value, key order, number kind or extra key. Other
 * tests check that a wrong kind makes a reader throw TypeError and that an empty object or a null
 * value gives the defaults listed here. json::parse and json::toText are tested directly:
 * malformed text raises FormatError without quoting its input, nesting past 64 levels is refused
 * both ways, and the bounded reader must build what Json::parse builds.
 */
#include "bean/clash_message.h"
#include "bean/connect_info_ng.h"
#include "bean/login_info.h"
#include "bean/network_analytics.h"
#include "bean/network_test.h"
#include "bean/proxy_mode.h"
#include "bean/server_config.h"
#include "bean/server_item.h"
#include "record_fixtures.h"

#include <QDateTime>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Reads with Json::parse rather than json::parse, so the kind tests can pass a plain C string
// straight to a record's reader.
Json parse(const char *text) { return Json::parse(text); }

// Keys in the Json value's own iteration order, which these tests treat as the order the writer
// put them in.
std::vector<std::string> keysOf(const Json &obj) {
  std::vector<std::string> keys;
  for (const auto &[k, v] : obj.items()) keys.push_back(k);
  return keys;
}

// --- every key, round trip -------------------------------------------------------

// A record's reader and writer as one step, and what it makes of an object
// that holds none of the record's optional keys.
struct RoundTripCase {
  // Shown as the test name's suffix and by PrintTo.
  const char *name;
  // JSON text with every key of the record set, read with json::parse.
  const char *fixture;
  // Reads with the record's fromJson and writes back with toJson, as built by through<R>().
  std::function<Json(const Json &)> roundTrip;
  // The smallest input the reader accepts: ServerItem needs a profile object and ConnectInfoNg a
  // core, so theirs are not empty objects.
  const char *withNoKeys;
};
// Lets gtest print a case by its name instead of the struct's raw bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

// The record value lives only inside the lambda, so any field its writer drops is lost from the
// output that the tests compare.
template <typename R>
std::function<Json(const Json &)> through() {
  return [](const Json &in) { return R::fromJson(in).toJson(); };
}

// Puts each difference on its own indented line under the failure message; no differences give an
// empty string.
std::string joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &line : lines) out += "\n  " + line;
  return out;
}

// Reads the fixture, writes it back, and compares key by key; then once more
// through the JSON text that the store caches.
void expectExactRoundTrip(const char *name, const char *text, const std::function<Json(const Json &)> &roundTrip) {
  // Read with the bounded json::parse, the same reader the second pass uses.
  const Json fixture = json::parse(QString::fromUtf8(text));
  const Json out = roundTrip(fixture);
  const std::vector<std::string> diffs = fixtures::differences(fixture, out);
  EXPECT_TRUE(diffs.empty()) << name << ":" << joined(diffs);
  // Second pass: the written value goes to text, through the reader and writer again, and its text
  // must equal the fixture's text, so number formats and key order are compared too.
  EXPECT_EQ(json::toText(roundTrip(json::parse(json::toText(out)))), json::toText(fixture)) << name;
}

class EveryKeyRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(EveryKeyRoundTrip, WritesBackExactlyWhatItRead) {
  expectExactRoundTrip(GetParam().name, GetParam().fixture, GetParam().roundTrip);
}

TEST_P(EveryKeyRoundTrip, FixtureSetsNoKeyToWhatAnAbsentKeyGives) {
  // Otherwise a key that the reader misses could still write back the
  // fixture's value and go unnoticed.
  const RoundTripCase &c = GetParam();
  const Json fixture = json::parse(QString::fromUtf8(c.fixture));
  const Json absent = c.roundTrip(Json::parse(c.withNoKeys));
  // Same size as the fixture: the writer emits every key even when the reader found none of them.
  ASSERT_EQ(absent.size(), fixture.size());
  for (const auto &[key, value] : fixture.items()) {
    ASSERT_TRUE(absent.contains(key)) << key;
    // If a reader ignored launchTime, whose default is 2000, a fixture holding 2000 would still
    // write back unchanged; requiring a different value catches that.
    EXPECT_NE(absent.at(key), value) << c.name << "." << key;
  }
}

// The last lambda turns each case name into the test name's suffix, so names must stay plain
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Records, EveryKeyRoundTrip,
    ::testing::Values(RoundTripCase{"LoginInfo", fixtures::kLoginInfo, through<LoginInfo>(), "{}"},
                      RoundTripCase{"ServerConfig", fixtures::kServerConfig, through<ServerConfig>(), "{}"},
                      RoundTripCase{"Profile", fixtures::kProfile, through<Profile>(), "{}"},
                      RoundTripCase{"ServerItem", fixtures::kServerItem, through<ServerItem>(), R"({"profile": {}})"},
                      RoundTripCase{"ConnectInfoNg", fixtures::kConnectInfoNg, through<ConnectInfoNg>(),
                                    R"({"core": ""})"},
                      RoundTripCase{"NetworkTest", fixtures::kNetworkTest, through<NetworkTest>(), "{}"},
                      RoundTripCase{"NetworkAnalytics", fixtures::kNetworkAnalytics, through<NetworkAnalytics>(), "{}"},
                      RoundTripCase{"ClashConnection", fixtures::kClashConnection, through<ClashConnection>(), "{}"},
                      RoundTripCase{"ClashMessage", fixtures::kClashMessage, through<ClashMessage>(), "{}"}),
    [](const auto &info) { return std::string(info.param.name); });

// The server map has no record type of its own, so its reader and writer pair is given as a lambda
// over serverMapFromJson and serverMapToJson.
TEST(ServerMapReader, WritesBackEveryGroupAndEveryKeyOfItsItems) {
  expectExactRoundTrip("server map", fixtures::kServerMap,
                       [](const Json &in) { return serverMapToJson(serverMapFromJson(in)); });
}

TEST(EveryKeyComparison, CatchesWhatAMisspeltKeyOrAChangedKindDoes) {
  // The comparison itself, on the faults it exists for.
  const Json fixture = Json::parse(R"({"launchTime": 1500, "ratio": 2, "name": "7", "list": [1, {"a": true}]})");
  // Counts differences from the fixture; the first text is identical and each later one changes a
  // single thing.
  const auto diffsOf = [&](const char *text) { return fixtures::differences(fixture, Json::parse(text)).size(); };
  EXPECT_EQ(diffsOf(R"({"launchTime": 1500, "ratio": 2, "name": "7", "list": [1, {"a": true}]})"), 0u);
  // Key spelt with another case and a changed value.
  EXPECT_GT(diffsOf(R"({"launchtime": 2000, "ratio": 2, "name": "7", "list": [1, {"a": true}]})"), 0u);
  // Same keys and values in another order: order counts.
  EXPECT_GT(diffsOf(R"({"ratio": 2, "launchTime": 1500, "name": "7", "list": [1, {"a": true}]})"), 0u);
  // 2.0 where the fixture has 2: a floating number in place of an integer.
  EXPECT_GT(diffsOf(R"({"launchTime": 1500, "ratio": 2.0, "name": "7", "list": [1, {"a": true}]})"), 0u);
  // Number where the fixture has text.
  EXPECT_GT(diffsOf(R"({"launchTime": 1500, "ratio": 2, "name": 7, "list": [1, {"a": true}]})"), 0u);
  // Inside an object inside a list: 1 where the fixture has true.
  EXPECT_GT(diffsOf(R"({"launchTime": 1500, "ratio": 2, "name": "7", "list": [1, {"a": 1}]})"), 0u);
  // A list element missing.
  EXPECT_GT(diffsOf(R"({"launchTime": 1500, "ratio": 2, "name": "7", "list": [1]})"), 0u);
  // An extra key, even one holding null.
  EXPECT_GT(diffsOf(R"({"launchTime": 1500, "ratio": 2, "name": "7", "list": [1, {"a": true}], "x": null})"), 0u);
}

// --- strict kinds -------------------------------------------------------------

struct KindCase {
  const char *name;
  const char *json;
};
// Printed as its JSON, so a failing case shows its input.
void PrintTo(const KindCase &c, std::ostream *os) { *os << c.json; }

class RejectedByServerConfig : public ::testing::TestWithParam<KindCase> {};

// The reader throws for the whole input; no partly read record comes back.
TEST_P(RejectedByServerConfig, FailsTheWholeReader) {
  EXPECT_THROW(ServerConfig::fromJson(parse(GetParam().json)), TypeError);
}

// Each case has one key of the wrong kind: integers must be plain integers within the signed
// 64-bit range (no fraction, exponent, digits in text, boolean, or 9223372036854775808, one past
// the largest), booleans must not be 0 or 1, texts must be strings even where a default exists,
// and urls, adsIdMap and adsPreferred need the right container and element kinds.
INSTANTIATE_TEST_SUITE_P(WrongKinds, RejectedByServerConfig,
                         ::testing::Values(KindCase{"fraction", R"({"minVersion": 80.5})"},
                                           KindCase{"exponent", R"({"minVersion": 1e2})"},
                                           KindCase{"digitsText", R"({"minVersion": "80"})"},
                                           KindCase{"boolAsInt", R"({"minVersion": true})"},
                                           KindCase{"tooBig", R"({"minVersion": 9223372036854775808})"},
                                           KindCase{"intAsBool", R"({"forceUpdate": 1})"},
                                           KindCase{"zeroAsBool", R"({"forceUpdate": 0})"},
                                           KindCase{"numberAsText", R"({"url": 5})"},
                                           KindCase{"textWithDefault", R"({"updateMessage": false})"},
                                           KindCase{"urlsMixed", R"({"urls": ["https://a", 1]})"},
                                           KindCase{"urlsNotArray", R"({"urls": "https://a"})"},
                                           KindCase{"adsIdMapNotObject", R"({"adsIdMap": []})"},
                                           KindCase{"adsIdMapBadList", R"({"adsIdMap": {"a": [1]}})"},
                                           KindCase{"adsPreferredNotArray", R"({"adsPreferred": "x"})"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Pins every default of an empty object; fields tested as booleans in the last EXPECT_FALSE are
// optionals that stay empty when their key is missing.
TEST(ServerConfigRecord, DefaultsOfAnEmptyObject) {
  const ServerConfig c = ServerConfig::fromJson(Json::object());
  EXPECT_EQ(c.minVersion, 74);
  EXPECT_EQ(c.newestVersion, 74);
  EXPECT_EQ(c.watcherLoopTime, 60000);
  EXPECT_EQ(c.watcherConfigLoopTime, 60000);
  EXPECT_EQ(c.testRetryTimes, 2);
  EXPECT_EQ(c.intervalSyncTime, 300000);
  EXPECT_EQ(c.networkSamplingTime, 10000);
  EXPECT_EQ(c.samplingTimes, 1);
  EXPECT_EQ(c.reviewNotificationTime, 3600000);
  EXPECT_EQ(c.launchTime, 2000);
  EXPECT_EQ(c.speedTestInvalidTime, 600000);
  EXPECT_EQ(c.maxStoreSpeedTest, 48);
  EXPECT_EQ(c.maxUploadSpeedTest, 48);
  EXPECT_EQ(c.restTimeout, 10000);
  EXPECT_EQ(c.testingDelay, 1000);
  EXPECT_TRUE(c.useApiV2 && c.useApiV3 && c.useApiV4 && c.useApiClash);
  EXPECT_FALSE(c.forceUpdate || c.shutdownWatcher || c.confusePL || c.resetCer || c.useFastestUrl || c.clearCache ||
               c.fireInAppBilling || c.showInAppBilling || c.fireLogin || c.fireOtherBilling ||
               c.showReviewNotification || c.shareByLink || c.useConnectInfoNG);
  EXPECT_EQ(c.updateMessage, "");
  EXPECT_EQ(c.watcherUrl, "");
  EXPECT_EQ(c.preferredAdChannel, "admob");
  EXPECT_TRUE(c.adsPreferred.isEmpty());
  EXPECT_FALSE(c.url || c.urls || c.appUrl || c.googleSignInToken || c.pcLinkGuideUrl || c.adsIdMap || c.supportEmail ||
               c.payUrl);
}

// A null reads like an absent key, but an empty list is a present value: urls becomes an engaged
// optional holding nothing, while adsPreferred is a plain list, so null and empty look the same
// there.
TEST(ServerConfigRecord, NullGivesTheDefaultAndEmptyListsStayLists) {
  const ServerConfig c =
      ServerConfig::fromJson(parse(R"({"minVersion": null, "urls": [], "adsPreferred": null, "updateMessage": null})"));
  EXPECT_EQ(c.minVersion, 74);
  ASSERT_TRUE(c.urls);
  EXPECT_TRUE(c.urls->isEmpty());
  EXPECT_TRUE(c.adsPreferred.isEmpty());
  EXPECT_EQ(c.updateMessage, "");
}

// The writer emits all 44 keys in its own fixed order whatever the input held: missing ones as
// null or defaults, unknown ones dropped, while adsIdMap keeps its read order, z before a.
TEST(ServerConfigRecord, RoundTripKeepsValuesAndWritesAll44KeysInOrder) {
  const Json in = parse(R"({
    "url": "https://login.example", "urls": ["https://a.example", "https://b.example"], "minVersion": 90,
    "forceUpdate": true, "watcherLoopTime": 120000, "clearCache": true, "preferredAdChannel": "none",
    "adsIdMap": {"z": ["1", "2"], "a": []}, "adsPreferred": ["x"], "useConnectInfoNG": true,
    "payUrl": "https://pay.example", "unknownKey": {"ignored": true}})");
  const ServerConfig c = ServerConfig::fromJson(in);
  const Json out = c.toJson();
  EXPECT_EQ(out.size(), 44u);
  EXPECT_EQ(keysOf(out).front(), "url");
  EXPECT_EQ(keysOf(out)[3], "minVersion");
  EXPECT_EQ(keysOf(out).back(), "payUrl");
  EXPECT_TRUE(out["appUrl"].is_null());
  EXPECT_EQ(out["adsIdMap"].dump(), R"({"z":["1","2"],"a":[]})");  // order kept
  EXPECT_FALSE(out.contains("unknownKey"));
  // Reading the written text back gives an equal record.
  EXPECT_EQ(ServerConfig::fromJson(Json::parse(out.dump())), c);
}

// The reader keeps both elements of adsPreferred without checking their kind, so the 2 only makes
// the writer throw TypeError; a non-array adsPreferred is still refused when read.
TEST(ServerConfigRecord, UncheckedAdsPreferredFailsOnlyWhenWritten) {
  const ServerConfig c = ServerConfig::fromJson(parse(R"({"adsPreferred": ["a", 2]})"));
  ASSERT_EQ(c.adsPreferred.size(), 2);
  EXPECT_EQ(c.adsPreferred[0], QStringLiteral("a"));
  EXPECT_THROW(c.toJson(), TypeError);
}

// toString lists 32 fields, ending at reviewNotificationTime, so later fields such as launchTime
// are absent; empty optionals show null and empty texts show nothing after the colon, and counting
// ": " gives 32 because no default value contains that pair.
TEST(ServerConfigRecord, ToStringShowsTheFirst32Fields) {
  const QString text = ServerConfig::fromJson(Json::object()).toString();
  EXPECT_TRUE(
      text.startsWith("ServerConfig{url: null, urls: null, appUrl: null, minVersion: 74, newestVersion: 74, "
                      "forceUpdate: false, updateMessage: , watcherUrl: , watcherLoopTime: 60000"))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("showReviewNotification: false, reviewNotificationTime: 3600000}")) << text.toStdString();
  EXPECT_FALSE(text.contains("launchTime"));
  EXPECT_EQ(text.count(": "), 32);

  // Lists print in brackets, separated by a comma and a space.
  const ServerConfig withList = ServerConfig::fromJson(parse(R"({"urls": ["a", "b"]})"));
  EXPECT_TRUE(withList.toString().contains("urls: [a, b],"));
}

// The three texts fail in different ways: a stray word after a value, a number too large for a
// double inside an object, and one inside an array.
TEST(JsonText, MalformedTextFailsWithoutQuotingIt) {
  // Each holds a token that must not reach the failure's text.
  for (const char *text :
       {R"({"token": "s3cr3t-token" oops})", R"({"token": 1e400, "s3cr3t": 1})", R"([-1.5e999999, "s3cr3t"])"}) {
    try {
      json::parse(QString::fromUtf8(text));
      // Reached only if the parse returned instead of throwing.
      ADD_FAILURE() << "expected a FormatError for " << text;
    } catch (const FormatError &e) {
      EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("e400"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("e999999"), std::string::npos) << e.what();
    }
  }
  // Valid text is written back compactly, with no spaces, and é kept as itself rather than as an
  // escape.
  EXPECT_EQ(json::toText(json::parse(QStringLiteral(R"({"a": [1, "é"]})"))), QStringLiteral(R"({"a":[1,"é"]})"));
}

// `depth` arrays, each inside the one before.
std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects, each under the key "a" of the one before.
std::string nestedObjects(int depth) {
  // For depth 3 gives {"a":{"a":{}}}: depth - 1 openers, one empty object, depth - 1 closers;
  // depth is expected to be at least 1.
  std::string text;
  for (int i = 1; i < depth; ++i) text += R"({"a":)";
  return text + "{}" + std::string(depth - 1, '}');
}

// The reader allows 64 levels of arrays and objects counted together, the outermost included, and
// the 65th fails with a message naming the bound; brackets inside strings do not count, and only
// the deepest branch is measured.
TEST(JsonText, NestingPastTheBoundFailsAsSoonAsTheParserMeetsIt) {
  struct Case {
    const char *name;
    std::string text;
    bool read;
  };
  // read says whether the text must parse.
  const Case cases[] = {
      {"64 arrays", nestedArrays(64), true},
      {"65 arrays", nestedArrays(65), false},
      {"64 objects", nestedObjects(64), true},
      {"65 objects", nestedObjects(65), false},
      {"objects and arrays, 65 in all", R"([{"a":)" + nestedArrays(63) + "}]", false},
      {"100 000 arrays", nestedArrays(100000), false},
      // Never closed: a reader that built the value first and measured it
      // afterwards would call it malformed instead.
      {"100 000 arrays never closed", std::string(100000, '['), false},
      {"brackets inside a text", R"([")" + std::string(1000, '[') + R"("])", true},
      {"deep beside shallow", "[[],[[]]," + nestedArrays(63) + "]", true},
  };
  // A success must be expected, and a failure must be the depth error rather than some other
  // FormatError.
  for (const Case &c : cases) {
    try {
      json::parse(QString::fromStdString(c.text));
      EXPECT_TRUE(c.read) << c.name << ": read";
    } catch (const FormatError &e) {
      EXPECT_FALSE(c.read) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("nested deeper than 64 levels"), std::string::npos) << c.name;
    }
  }
}

TEST(JsonText, TheBoundedReaderBuildsWhatNlohmannsReaderBuilds) {
  // Every kind of value, a repeated key (first place, last value), escapes,
  // integers past the signed range and numbers with fraction or exponent.
  const std::string text = R"({"b":[1,-2,18446744073709551615,1.5,2e3,true,false,null,"t\u00e9\n\"",{},[]],)"
                           R"("a":{"x":{"y":[{"z":"deep"}]}},"b2":{"k":1,"k":2},"b":"again","":"empty key"})";
  // The bounded reader takes a QString.
  const Json ours = json::parse(QString::fromStdString(text));
  const Json theirs = Json::parse(text);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.dump(), theirs.dump());
  // A repeated key keeps its first place but takes the last value: "b" stays first and holds
  // "again".
  EXPECT_EQ(keysOf(ours), (std::vector<std::string>{"b", "a", "b2", ""}));
  EXPECT_EQ(ours["b"], "again");
  // Same rule inside a nested object.
  EXPECT_EQ(ours["b2"].dump(), R"({"k":2})");
  // A bare scalar is a valid document, with whitespace around it allowed.
  EXPECT_EQ(json::parse(QStringLiteral("5")), Json(5));
  EXPECT_EQ(json::parse(QStringLiteral(" \"x\" ")), Json("x"));
  // Content after a complete value, and empty input, both throw.
  EXPECT_THROW(json::parse(QStringLiteral("[1] [2]")), FormatError);
  EXPECT_THROW(json::parse(QString()), FormatError);
}

// The writer keeps the same 64-level bound as the reader: 64 nested values write the text
// nestedArrays and nestedObjects produce, 65 throw FormatError.
TEST(JsonText, AValueNestedPastTheBoundIsNotWritten) {
  // Builds depth nested empty containers from the inside out, each new one holding the last under
  // key "a" or as its only element.
  const auto nested = [](int depth, bool objects) {
    Json value = objects ? Json::object() : Json::array();
    for (int i = 1; i < depth; ++i) {
      Json outer = objects ? Json::object() : Json::array();
      if (objects)
        outer["a"] = std::move(value);
      else
        outer.push_back(std::move(value));
      value = std::move(outer);
    }
    return value;
  };
  EXPECT_EQ(json::toText(nested(64, false)), QString::fromStdString(nestedArrays(64)));
  EXPECT_EQ(json::toText(nested(64, true)), QString::fromStdString(nestedObjects(64)));
  EXPECT_THROW(json::toText(nested(65, false)), FormatError);
  EXPECT_THROW(json::toText(nested(65, true)), FormatError);
  // Deep enough that the recursive writer would run out of stack.
  EXPECT_THROW(json::toText(nested(100000, true)), FormatError);
}

// --- the other backend records ---------------------------------------------------

TEST(LoginInfoRecord, EmptyObjectAndRoundTrip) {
  // An empty object gives a default LoginInfo, whose writer emits all 12 keys, each null, so no
  // field has a non-null default.
  const LoginInfo empty = LoginInfo::fromJson(Json::object());
  EXPECT_EQ(empty, LoginInfo{});
  const Json out = empty.toJson();
  EXPECT_EQ(keysOf(out),
            (std::vector<std::string>{"id", "loginType", "token", "gpIdToken", "gpId", "gpEmail", "gpServerAuthCode",
                                      "gpIsExpired", "removeAd", "email", "password", "premium"}));
  for (const auto &[k, v] : out.items()) EXPECT_TRUE(v.is_null()) << k;

  // Only some keys set; the rest stay empty and the whole value survives a write and a read.
  const LoginInfo full = LoginInfo::fromJson(
      parse(R"({"id": 7, "token": "t0k", "gpIsExpired": false, "email": "a@b.c", "premium": "2027-01-01"})"));
  EXPECT_EQ(full.id, 7);
  EXPECT_EQ(full.token, QStringLiteral("t0k"));
  EXPECT_EQ(full.gpIsExpired, false);
  EXPECT_EQ(LoginInfo::fromJson(full.toJson()), full);
  // removeAd must be a real boolean; 1 is refused.
  EXPECT_THROW(LoginInfo::fromJson(parse(R"({"removeAd": 1})")), TypeError);
  // A top-level array is refused, not read as an empty record.
  EXPECT_THROW(LoginInfo::fromJson(parse(R"([])")), TypeError);
}

// The map is an ordered list of groups that keeps the input's group order, B before A, and allows
// empty groups; the written item has 13 keys and its profile 19, though the input gave three and
// two.
TEST(ServerMapReader, KeepsGroupOrderAndFailsAsAWhole) {
  const Json in = parse(R"({
    "B": [{"serverName": "b1", "profile": {"id": 2, "name": "Tokyo"}, "jump2List": true}],
    "A": [{"profile": {}}, {"profile": {"id": 3, "remotePort": 443, "dirty": false}}],
    "Empty": []})");
  const ServerMap map = serverMapFromJson(in);
  ASSERT_EQ(map.size(), 3);
  EXPECT_EQ(map[0].name, "B");
  EXPECT_EQ(map[1].name, "A");
  EXPECT_EQ(map[2].name, "Empty");
  EXPECT_TRUE(map[2].items.isEmpty());
  EXPECT_EQ(map[0].items[0].profile.name, QStringLiteral("Tokyo"));
  EXPECT_EQ(map[1].items[1].profile.remotePort, 443);
  const Json out = serverMapToJson(map);
  EXPECT_EQ(keysOf(out), (std::vector<std::string>{"B", "A", "Empty"}));
  EXPECT_EQ(out["B"][0].size(), 13u);
  EXPECT_EQ(out["B"][0]["profile"].size(), 19u);
  EXPECT_EQ(serverMapFromJson(Json::parse(out.dump())), map);

  // One bad item fails the whole map, even after a valid group: a missing, null or non-object
  // profile, a group that is not a list, an item that is not an object, a profile id in text, or a
  // top-level array.
  for (const char *bad : {R"({"A": [{"serverName": "x"}]})", R"({"A": [{"profile": null}]})",
                          R"({"A": [{"profile": 5}]})", R"({"A": {"profile": {}}})", R"({"A": [1]})",
                          R"({"A": [{"profile": {}}], "B": [{"profile": {"id": "7"}}]})", R"([])"})
    EXPECT_THROW(serverMapFromJson(parse(bad)), TypeError) << bad;
}

// core must be present and be a string; the two profile fields are optional and written as null.
TEST(ConnectInfoNgRecord, CoreIsRequired) {
  const ConnectInfoNg c = ConnectInfoNg::fromJson(parse(R"({"core": "clash"})"));
  EXPECT_EQ(c.core, "clash");
  EXPECT_FALSE(c.clashProfile || c.iOSSsProfile);
  EXPECT_EQ(c.toJson().dump(), R"({"core":"clash","clashProfile":null,"iOSSsProfile":null})");
  EXPECT_THROW(ConnectInfoNg::fromJson(parse(R"({"clashProfile": "p"})")), TypeError);
  EXPECT_THROW(ConnectInfoNg::fromJson(parse(R"({"core": null})")), TypeError);
  EXPECT_THROW(ConnectInfoNg::fromJson(parse(R"({"core": 1})")), TypeError);
}

// --- measurement and stream records ------------------------------------------------

TEST(NetworkTestRecord, DefaultsAndKinds) {
  // Only testUrl set: the download limits take their defaults and the optional fields stay empty.
  const NetworkTest t = NetworkTest::fromJson(parse(R"({"testUrl": "http://127.0.0.1/dl"})"));
  EXPECT_EQ(t.testUrl, QStringLiteral("http://127.0.0.1/dl"));
  EXPECT_EQ(t.maxDownloadSize, 1048576);
  EXPECT_EQ(t.maxDownloadTime, 5000);
  EXPECT_FALSE(t.testing);
  EXPECT_FALSE(t.serverName || t.pingUrl || t.tcpingUrl || t.id || t.mapping);
  // null gives the default, as for ServerConfig.
  EXPECT_EQ(NetworkTest::fromJson(parse(R"({"maxDownloadSize": null})")).maxDownloadSize, 1048576);
  EXPECT_THROW(NetworkTest::fromJson(parse(R"({"maxDownloadSize": "1"})")), TypeError);
  EXPECT_THROW(NetworkTest::fromJson(parse(R"({"testing": 1})")), TypeError);
  EXPECT_EQ(NetworkTest::fromJson(t.toJson()), t);
}

// A constructed NetworkAnalytics and one read from JSON differ: the constructor sets cidr, localIp
// and connectTs, while fromJson leaves these empty when their keys are missing.
TEST(NetworkAnalyticsRecord, NewRecordStartsWithItsValuesButJsonTakesOnlyTheJson) {
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const NetworkAnalytics fresh;
  const Json out = fresh.toJson();
  EXPECT_EQ(out.size(), 9u);
  for (const char *k :
       {"uuid", "analyticTs", "uploadTotal", "downloadTotal", "maxNetworkUploadSpeed", "maxNetworkDownloadSpeed"})
    EXPECT_TRUE(out[k].is_null()) << k;
  EXPECT_EQ(out["cidr"], "");
  EXPECT_EQ(out["localIp"], "0.0.0.0");
  // connectTs is taken at construction, in milliseconds since the epoch, so it lies between the
  // two clock reads.
  EXPECT_GE(out["connectTs"].get<qint64>(), before);
  EXPECT_LE(out["connectTs"].get<qint64>(), QDateTime::currentMSecsSinceEpoch());

  const NetworkAnalytics read = NetworkAnalytics::fromJson(Json::object());
  EXPECT_FALSE(read.cidr || read.localIp || read.connectTs || read.uuid);
}

// Connections read as a list of records; the writer emits id, upload, download, rule and
// rulePayload, so chains is not written back.
TEST(ClashMessageRecord, ConnectionsAndExtraKeys) {
  const ClashMessage m = ClashMessage::fromJson(parse(R"({
    "downloadTotal": 100, "uploadTotal": 20, "memory": 5,
    "connections": [{"id": "c1", "upload": 1, "download": 2, "rule": "MATCH", "rulePayload": "", "chains": ["x"]}]})"));
  EXPECT_EQ(m.downloadTotal, 100);
  ASSERT_TRUE(m.connections);
  ASSERT_EQ(m.connections->size(), 1);
  EXPECT_EQ((*m.connections)[0].rule, QStringLiteral("MATCH"));
  EXPECT_EQ(m.toJson()["connections"][0].dump(),
            R"({"id":"c1","upload":1,"download":2,"rule":"MATCH","rulePayload":""})");

  // A null connections gives no list, an empty array gives an empty list, and no key at all writes
  // null.
  EXPECT_FALSE(ClashMessage::fromJson(parse(R"({"connections": null})")).connections);
  const auto empty = ClashMessage::fromJson(parse(R"({"connections": []})")).connections;
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
  EXPECT_TRUE(ClashMessage::fromJson(Json::object()).toJson()["connections"].is_null());
  // Each element must be an object whose fields have the right kinds.
  EXPECT_THROW(ClashMessage::fromJson(parse(R"({"connections": [1]})")), TypeError);
  EXPECT_THROW(ClashMessage::fromJson(parse(R"({"connections": [{"upload": "1"}]})")), TypeError);
}

// Each name carries the enum's name as a prefix.
TEST(ProxyModeEnum, Names) {
  EXPECT_EQ(toString(ProxyMode::GLOBAL), "ProxyMode.GLOBAL");
  EXPECT_EQ(toString(ProxyMode::DIRECT), "ProxyMode.DIRECT");
  EXPECT_EQ(toString(ProxyMode::RULE), "ProxyMode.RULE");
}

}  // namespace
