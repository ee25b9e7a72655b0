/*
 * Tests the encrypted preference store against the raw preferences beneath it. StoreTest resets
 * the store singleton around each test and drives a start as a process would: initialize() with IV
 * material, key material and an identifier, a wait for the handle to arrive, then a flush so the
 * first-run writes are on file. Assertions read the raw keys through raw() and check cipher text
 * independently with the openssl command-line tool. Restarts are made either in-process, by
 * resetting both singletons and re-registering the preferences, or by running the
 * STORE_RESTART_CHILD helper program over the same data folder.
 */
#include "store/shared_preference_util.h"

#include "bean/record_fixtures.h"
#include "utils/tamsik_utils.h"

#include <plugins/preferences/shared_preferences.h>
#include <testutils/testutils.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>

using plugins::SharedPreferences;
using testutils::wait;
using testutils::waitUntil;

namespace {

using namespace std::chrono_literals;

// Sixteen characters each, so cipher text made with them can be rebuilt by opensslDecrypt; a
// restart with other material must not change what these produced.
const QString kIv = QStringLiteral("Ab3dEf6hIj9lMn0p");
const QString kKey = QStringLiteral("Qr5tUv8xYz1BcDeF");
// Lower case without braces, the form QUuid::WithoutBraces gives, so a value read back compares
// equal as text.
const QString kUuid = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");

// The constructor and destructor both reset the store singleton, so no test sees an instance, or
// material, left by another.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() { SharedPreferenceUtil::resetForTesting(); }
  ~StoreTest() override { SharedPreferenceUtil::resetForTesting(); }

  // The store as a process start finds it: initialize(), then the handle's
  // arrival and the first-run writes.
  SharedPreferenceUtil *start(const QString &iv = kIv, const QString &key = kKey, const QString &uuid = kUuid) {
    // A second initialize() returns this same instance (see
    // LaterStartsAndSecondInitializeChangeNothing), so start() is only meaningful after a reset.
    SharedPreferenceUtil *store = SharedPreferenceUtil::initialize(iv, key, uuid);
    EXPECT_TRUE(waitUntil([&] { return store->isReady(); }));
    flush();
    return store;
  }

  // A later start of the process over the same file.
  SharedPreferenceUtil *restart(const QString &iv, const QString &key, const QString &uuid) {
    // Order matters: the store goes first so it holds no stale handle, then the preferences
    // singleton so values are read from the file again, then the platform registers a fresh
    // preferences plugin before the new start.
    SharedPreferenceUtil::resetForTesting();
    SharedPreferences::resetForTesting();
    platform.registerPreferences();
    return start(iv, key, uuid);
  }

  // Lets the writes that nobody awaits reach the file.
  void flush() { wait(raw()->setString("flush", "")); }

  // The preferences beneath the store, with no encryption, used to inspect or plant raw stored
  // values.
  SharedPreferences *raw() { return wait(SharedPreferences::getInstance()); }

  // Supplies the preferences registration and the path of the preferences file that the restart
  // and temporary-file tests read.
  testutils::TestPlatform platform;
};

// What plain AES-128-CBC makes of a stored value, with the key and IV derived
// here from the material, independently of the store's own code.
QString opensslDecrypt(const QString &base64, const QString &iv, const QString &key) {
  // Takes the MD5 digest as 32 hex characters and keeps a 16-character window at the store's
  // offset; those 16 ASCII characters are the AES-128 key or IV, and toHex doubles them to the 32
  // hex digits openssl's -K and -iv expect.
  const auto derive = [](const QString &material) {
    const QByteArray hex = QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Md5).toHex();
    return hex.mid(SharedPreferenceUtil::kCipherWindowOffset, 16).toHex();  // as hex for the command line
  };
  // -A reads the Base64 as one line, so the trailing newline only ends the input; a wrong key or
  // padding error shows as a non-zero exit code.
  const auto r = testutils::runProcess(
      "openssl", {"enc", "-d", "-aes-128-cbc", "-K", derive(key), "-iv", derive(iv), "-base64", "-A"},
      base64.toLatin1() + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  return QString::fromUtf8(r.out);
}

TEST_F(StoreTest, FirstStartStoresMaterialAndEnciphersTheUuid) {
  SharedPreferenceUtil *store = start();
  // The material is kept in plain as "iv,key", joined by a comma; the enciphered keys depend on
  // splitting it there.
  const std::optional<QString> ivk = raw()->getString("key_iv_k");
  ASSERT_TRUE(ivk);
  EXPECT_EQ(*ivk, kIv + "," + kKey);
  const QString stored = raw()->getString("key_uuid").value_or(QString());
  // The stored identifier must be Base64 only, with at most two padding signs, and must differ
  // from the plain identifier.
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(stored).hasMatch()) << stored.toStdString();
  EXPECT_NE(stored, kUuid);
  EXPECT_EQ(store->getUuid(), kUuid);
  // Decrypting with the material derived here gives back the identifier, so the store uses plain
  // AES-128-CBC over these derived keys.
  EXPECT_EQ(opensslDecrypt(stored, kIv, kKey), kUuid);
}

TEST_F(StoreTest, LaterStartsAndSecondInitializeChangeNothing) {
  SharedPreferenceUtil *store = start();
  const QString storedUuid = *raw()->getString("key_uuid");
  // The second initialize() hands back the existing instance, and the stored material is left as
  // the first start wrote it.
  EXPECT_EQ(SharedPreferenceUtil::initialize("x", "y", "z"), store);
  flush();
  EXPECT_EQ(store->getIVK(), kIv + "," + kKey);

  // Fresh random material and a new identifier at restart are ignored: both the material and the
  // enciphered identifier already on file win.
  SharedPreferenceUtil *again = restart(TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
                                        QUuid::createUuid().toString(QUuid::WithoutBraces));
  EXPECT_EQ(again->getIVK(), kIv + "," + kKey);
  EXPECT_EQ(*raw()->getString("key_uuid"), storedUuid);
  EXPECT_EQ(again->getUuid(), kUuid);
}

TEST_F(StoreTest, UndecipherableUuidReadsAsNoneAndTheNextStartReplacesIt) {
  SharedPreferenceUtil *store = start();
  // Valid Base64 that does not decrypt under the stored material must read as no identifier rather
  // than throwing.
  wait(raw()->setString("key_uuid", "bm90IGNpcGhlciB0ZXh0"));  // Base64, but not our cipher text
  EXPECT_EQ(store->getUuid(), std::nullopt);
  const QString next = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  // The stored material is kept, so these two arguments go unused; only the identifier replaces
  // the unreadable one.
  SharedPreferenceUtil *again = restart("unused-iv-materl", "unused-key-matrl", next);
  EXPECT_EQ(again->getUuid(), next);
}

// getInstance() before initialize() means the later initialize() finds the instance already made,
// and no first-run writes happen: neither material nor identifier is stored.
TEST_F(StoreTest, GetInstanceFirstMeansNoFirstRun) {
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  EXPECT_EQ(SharedPreferenceUtil::initialize(kIv, kKey, kUuid), store);
  ASSERT_TRUE(waitUntil([&] { return store->isReady(); }));
  flush();
  EXPECT_EQ(store->getIVK(), std::nullopt);
  EXPECT_EQ(store->getUuid(), std::nullopt);
  // Without material the identifier is kept in plain, and no account can be stored.
  EXPECT_TRUE(wait(store->setUuid("plain-id")));
  EXPECT_EQ(raw()->getString("key_uuid"), QStringLiteral("plain-id"));
  EXPECT_EQ(store->getUuid(), QStringLiteral("plain-id"));
  EXPECT_FALSE(wait(store->setLoginInfo(LoginInfo{})));
  EXPECT_FALSE(raw()->containsKey("key_login_info"));
}

// A fresh initialize() is tested before its handle arrives, so every accessor takes its not-ready
// path.
TEST_F(StoreTest, BeforeTheHandleArrivesEveryAccessorYieldsItsFallbackOrFails) {
  SharedPreferenceUtil *store = SharedPreferenceUtil::initialize(kIv, kKey, kUuid);
  ASSERT_FALSE(store->isReady());
  // Each row runs one accessor: a fallback row yields whether the result was
  // the fallback; an error row must fail with NotReadyError.
  enum Expect { Fallback, Error };
  // For Fallback rows, run() returns true when the accessor gave its fallback (none, false or a
  // refused write); for Error rows its value is never looked at, as the call must throw.
  struct Row {
    const char *accessor;
    Expect expect;
    std::function<bool()> run;
  };
  // Declared outside the table so the setSpeedTest lambda, which captures by reference, has a live
  // list element when it runs.
  const NetworkAnalytics measurement;
  // Rows whose setter is called through a comma make the lambda return true after the call,
  // whatever the setter returns; only the throw is checked for them.
  const Row rows[] = {
      {"getIVK", Fallback, [&] { return store->getIVK() == std::nullopt; }},
      {"setIVK", Fallback, [&] { return !wait(store->setIVK(kIv, kKey)); }},
      {"getUuid", Fallback, [&] { return store->getUuid() == std::nullopt; }},
      {"setUuid", Fallback, [&] { return !wait(store->setUuid(kUuid)); }},
      {"getLoginInfo", Fallback, [&] { return store->getLoginInfo() == std::nullopt; }},
      {"setLoginInfo", Fallback, [&] { return !wait(store->setLoginInfo(LoginInfo{})); }},
      {"removeLoginInfo", Fallback, [&] { return !wait(store->removeLoginInfo()); }},
      {"isKeepConnection", Fallback, [&] { return !wait(store->isKeepConnection()); }},
      {"setKeepConnection", Fallback, [&] { return !wait(store->setKeepConnection(true)); }},
      {"getRoute", Error, [&] { return store->getRoute().isEmpty(); }},
      {"setRoute", Error, [&] { return wait(store->setRoute("all")); }},
      {"getServerConfig", Error, [&] { return store->getServerConfig().has_value(); }},
      {"setServerConfig", Error, [&] { return store->setServerConfig("{}"), true; }},
      {"getServerConfigObj", Error, [&] { return store->getServerConfigObj().has_value(); }},
      {"setServerConfigObj", Error, [&] { return store->setServerConfigObj(ServerConfig{}), true; }},
      {"getServerMap", Error, [&] { return store->getServerMap().has_value(); }},
      {"setServerMap", Error, [&] { return store->setServerMap("{}"), true; }},
      {"isReviewed", Error, [&] { return wait(store->isReviewed()); }},
      {"setReviewed", Error, [&] { return wait(store->setReviewed()); }},
      {"isAgreePrivacy", Error, [&] { return wait(store->isAgreePrivacy()); }},
      {"setAgreePrivacy", Error, [&] { return wait(store->setAgreePrivacy()); }},
      {"getRestUrls", Error, [&] { return wait(store->getRestUrls()).has_value(); }},
      {"setRestUrls", Error, [&] { return wait(store->setRestUrls({"https://a.example"})); }},
      {"setNetworkTest", Error, [&] { return wait(store->setNetworkTest({})); }},
      {"getStartTime", Error, [&] { return wait(store->getStartTime()).has_value(); }},
      {"setStartTime", Error, [&] { return wait(store->setStartTime(1765800000000LL)); }},
      {"getSpeedTest", Error, [&] { return wait(store->getSpeedTest()).has_value(); }},
      {"setSpeedTest", Error, [&] { return wait(store->setSpeedTest(QList<NetworkAnalytics>{measurement})); }},
      {"setSpeedTest(none)", Error, [&] { return wait(store->setSpeedTest(std::nullopt)); }},
      {"clearCache", Error, [&] { return wait(store->clearCache()); }},
  };
  // Each row runs in turn against the same not-ready store; a row that throws a type other than
  // the one expected fails that row only.
  for (const Row &row : rows) {
    if (row.expect == Fallback) {
      bool fallback = false;
      EXPECT_NO_THROW(fallback = row.run()) << row.accessor;
      EXPECT_TRUE(fallback) << row.accessor;
    } else {
      EXPECT_THROW(row.run(), NotReadyError) << row.accessor;
    }
    // If the handle arrived partway through, later rows would test the ready path instead, so the
    // loop stops at once.
    ASSERT_FALSE(store->isReady()) << "the handle arrived during " << row.accessor;
  }
  // Nothing of the refused writes reaches the store later: once the handle is
  // there, it holds what the first-run step stored and nothing else.
  ASSERT_TRUE(waitUntil([&] { return store->isReady(); }));
  // The refused writes left nothing behind: only the two first-run keys exist once the handle is
  // there.
  EXPECT_EQ(raw()->getKeys(), (QSet<QString>{"key_iv_k", "key_uuid"}));
}

// Sign-in info is enciphered as the JSON text of toJson(), as opensslDecrypt confirms, and no part
// of the token appears in the stored text.
TEST_F(StoreTest, AccountRoundTripAndCipherIsStable) {
  SharedPreferenceUtil *store = start();
  LoginInfo info;
  info.id = 42;
  info.token = "tok-secret";
  info.email = "ana@example.com";
  info.premium = "yes";
  ASSERT_TRUE(wait(store->setLoginInfo(info)));
  EXPECT_EQ(store->getLoginInfo(), info);
  const QString cipher = *raw()->getString("key_login_info");
  EXPECT_FALSE(cipher.contains("tok-secret"));
  EXPECT_EQ(opensslDecrypt(cipher, kIv, kKey).toStdString(), json::toText(info.toJson()).toStdString());
  // The IV is fixed per installation: the same text gives the same cipher text.
  ASSERT_TRUE(wait(store->setLoginInfo(info)));
  // With a fixed IV, equal plain text gives byte-equal cipher text, so writing the same account
  // again changes nothing on file.
  EXPECT_EQ(*raw()->getString("key_login_info"), cipher);
  EXPECT_TRUE(wait(store->removeLoginInfo()));
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
}

// Planting material with no comma makes it unsplittable: reads give none and setUuid reports
// false, while setLoginInfo throws StoreError rather than returning false.
TEST_F(StoreTest, MaterialWithoutACommaFailsTheEncipheredKeys) {
  SharedPreferenceUtil *store = start();
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo{})));
  wait(raw()->setString("key_iv_k", "nocomma"));
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_EQ(store->getUuid(), std::nullopt);
  EXPECT_FALSE(wait(store->setUuid("x")));
  EXPECT_THROW(wait(store->setLoginInfo(LoginInfo{})), StoreError);
}

// One account is stored first, so that after the kinds are changed the raw key_login_info can be
// checked for having been left untouched.
TEST_F(StoreTest, AStoredKeyOfAnotherKindYieldsTheAccessorsFallbackOrFails) {
  SharedPreferenceUtil *store = start();
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo{})));
  // Every key the accessors read, holding a kind other than its own.
  SharedPreferences *p = raw();
  // Each key the store reads as text is overwritten with an integer.
  for (const char *k :
       {"key_iv_k", "key_uuid", "key_login_info", "key_route", "key_server_config", "key_server_map", "key_speed_test"})
    ASSERT_TRUE(wait(p->setInt(QString::fromLatin1(k), 7))) << k;
  // Each key the store reads as a flag, number or list is overwritten with the text "x".
  for (const char *k : {"key_reviewed", "key_agree_privacy", "key_keep_connection", "key_rest_urls", "key_start_time"})
    ASSERT_TRUE(wait(p->setString(QString::fromLatin1(k), "x"))) << k;

  enum Expect { Fallback, Error };
  struct Row {
    const char *accessor;
    Expect expect;
    std::function<bool()> run;
  };
  // Fallback rows swallow the wrong kind and answer as if the key were absent; Error rows let the
  // preferences' PreferenceTypeError through.
  const Row rows[] = {
      {"getIVK", Fallback, [&] { return store->getIVK() == std::nullopt; }},
      {"getUuid", Fallback, [&] { return store->getUuid() == std::nullopt; }},
      {"setUuid", Fallback, [&] { return !wait(store->setUuid(kUuid)); }},
      {"getLoginInfo", Fallback, [&] { return store->getLoginInfo() == std::nullopt; }},
      // The material reads as absent: nothing is stored.
      {"setLoginInfo", Fallback, [&] { return !wait(store->setLoginInfo(LoginInfo{})); }},
      {"isKeepConnection", Fallback, [&] { return !wait(store->isKeepConnection()); }},
      {"getServerConfigObj", Fallback, [&] { return store->getServerConfigObj() == std::nullopt; }},
      {"getSpeedTest", Fallback, [&] { return wait(store->getSpeedTest()) == std::nullopt; }},
      {"getRoute", Error, [&] { return store->getRoute().isEmpty(); }},
      {"getServerConfig", Error, [&] { return store->getServerConfig().has_value(); }},
      {"getServerMap", Error, [&] { return store->getServerMap().has_value(); }},
      {"isReviewed", Error, [&] { return wait(store->isReviewed()); }},
      {"isAgreePrivacy", Error, [&] { return wait(store->isAgreePrivacy()); }},
      {"getRestUrls", Error, [&] { return wait(store->getRestUrls()).has_value(); }},
      {"getStartTime", Error, [&] { return wait(store->getStartTime()).has_value(); }},
  };
  for (const Row &row : rows) {
    if (row.expect == Fallback) {
      bool fallback = false;
      EXPECT_NO_THROW(fallback = row.run()) << row.accessor;
      EXPECT_TRUE(fallback) << row.accessor;
    } else {
      EXPECT_THROW(row.run(), plugins::PreferenceTypeError) << row.accessor;
    }
  }
  // The refused setLoginInfo left the planted integer in place.
  EXPECT_EQ(p->getInt("key_login_info"), 7);
}

// A fresh store reads its route as "bypass_china"; each route also sets the raw flag
// bypass-lan-china, true for "bypass_china" and false for "all".
TEST_F(StoreTest, RouteAcceptsOnlyItsTwoValues) {
  SharedPreferenceUtil *store = start();
  EXPECT_EQ(store->getRoute(), "bypass_china");
  EXPECT_TRUE(wait(store->setRoute("all")));
  EXPECT_EQ(store->getRoute(), "all");
  EXPECT_EQ(raw()->getBool("bypass-lan-china"), false);
  // Values are matched exactly: a different case, an empty text, a hyphen for the underscore or a
  // trailing blank are each refused, leaving both the route and the flag as they were.
  for (const char *bad : {"ALL", "", "bypass-china", "all "}) {
    EXPECT_FALSE(wait(store->setRoute(bad))) << bad;
    EXPECT_EQ(store->getRoute(), "all");
    EXPECT_EQ(raw()->getBool("bypass-lan-china"), false);
  }
  EXPECT_TRUE(wait(store->setRoute("bypass_china")));
  EXPECT_EQ(raw()->getBool("bypass-lan-china"), true);
}

TEST_F(StoreTest, ServerConfigAndServerMapReading) {
  SharedPreferenceUtil *store = start();
  EXPECT_EQ(store->getServerConfigObj(), std::nullopt);
  // Empty text, a JSON array, broken JSON and an object with minVersion given as text all read as
  // no configuration, and none of them throws.
  for (const char *unreadable : {"", "[1]", "{not json", R"({"minVersion": "80"})"}) {
    store->setServerConfig(unreadable);
    EXPECT_EQ(store->getServerConfigObj(), std::nullopt) << unreadable;
  }
  store->setServerConfig(R"({"watcherLoopTime": 5000, "url": "https://login.example"})");
  // The configuration text is stored and returned as given, not reformatted.
  EXPECT_EQ(store->getServerConfig(), QStringLiteral(R"({"watcherLoopTime": 5000, "url": "https://login.example"})"));
  const std::optional<ServerConfig> config = store->getServerConfigObj();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->watcherLoopTime, 5000);
  store->setServerConfigObj(*config);
  flush();
  // setServerConfigObj also writes fields to their own integer keys; the retry count is absent
  // from the text, so the 2 written is the value the parsed object holds for it.
  EXPECT_EQ(raw()->getInt("key_watcher_loop_time"), 5000);
  EXPECT_EQ(raw()->getInt("key_test_retry_times"), 2);

  EXPECT_EQ(store->getServerMap(), std::nullopt);
  store->setServerMap(R"({"B": [{"profile": {"id": 1}}], "A": []})");
  const std::optional<ServerMap> map = store->getServerMap();
  ASSERT_TRUE(map);
  // Entries keep the text's order: "B" comes first although "A" would sort before it.
  EXPECT_EQ(map->first().name, "B");
  store->setServerMap("[]");
  // Unlike the configuration, an unreadable server map throws: TypeError for an array in place of
  // an object, FormatError for broken JSON.
  EXPECT_THROW(store->getServerMap(), TypeError);
  store->setServerMap("{broken");
  EXPECT_THROW(store->getServerMap(), FormatError);
}

TEST_F(StoreTest, SpeedTestListsAndFlags) {
  SharedPreferenceUtil *store = start();
  EXPECT_EQ(wait(store->getSpeedTest()), std::nullopt);
  NetworkAnalytics a;
  a.downloadTotal = 1234;
  a.cidr = "hk";
  ASSERT_TRUE(wait(store->setSpeedTest(QList<NetworkAnalytics>{a, a})));
  const auto back = wait(store->getSpeedTest());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2);
  EXPECT_EQ(back->at(0), a);
  ASSERT_TRUE(wait(store->setSpeedTest(std::nullopt)));
  // Clearing the measurements stores an empty text rather than removing the key, and that empty
  // text reads back as none.
  EXPECT_EQ(raw()->getString("key_speed_test"), QString(""));
  EXPECT_EQ(wait(store->getSpeedTest()), std::nullopt);
  wait(raw()->setString("key_speed_test", R"([{"cidr": "a"}, 5])"));
  // One element that is not an object makes the whole list unreadable; the readable first element
  // is not returned on its own.
  EXPECT_EQ(wait(store->getSpeedTest()), std::nullopt);  // not a shorter list

  NetworkTest target = NetworkTest::fromJson(Json::parse(R"({"testUrl": "http://x/dl", "testing": true})"));
  ASSERT_TRUE(wait(store->setNetworkTest({target})));
  // Test targets are stored as a JSON array of each target's toJson().
  EXPECT_EQ(json::parse(*raw()->getString("key_network_test")), Json::array({target.toJson()}));

  EXPECT_EQ(wait(store->getStartTime()), std::nullopt);
  ASSERT_TRUE(wait(store->setStartTime(1765800000000LL)));
  EXPECT_EQ(wait(store->getStartTime()), 1765800000000LL);
  EXPECT_EQ(wait(store->getRestUrls()), std::nullopt);
  ASSERT_TRUE(wait(store->setRestUrls({})));
  // An empty list of addresses is stored and read back as an empty list, distinct from the none of
  // a key never set.
  EXPECT_EQ(wait(store->getRestUrls()), QStringList{});
  EXPECT_FALSE(wait(store->isReviewed()));
  ASSERT_TRUE(wait(store->setReviewed()));
  EXPECT_TRUE(wait(store->isReviewed()));
  EXPECT_FALSE(wait(store->isAgreePrivacy()));
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  EXPECT_TRUE(wait(store->isAgreePrivacy()));
  ASSERT_TRUE(wait(store->setKeepConnection(true)));
  EXPECT_TRUE(wait(store->isKeepConnection()));
}

// clearCache() removes every key, then draws new material and a new identifier and stores both, in
// the same call.
TEST_F(StoreTest, ClearCacheDrawsNewMaterialAndANewIdentifierAtOnce) {
  SharedPreferenceUtil *store = start();
  LoginInfo old;
  old.token = "old-token";
  ASSERT_TRUE(wait(store->setLoginInfo(old)));
  ASSERT_TRUE(wait(store->setRoute("all")));
  ASSERT_TRUE(wait(store->setAgreePrivacy()));
  EXPECT_TRUE(wait(store->clearCache()));

  // Everything else is gone; the store is as the first start of an
  // installation leaves it.
  EXPECT_EQ(raw()->getKeys(), (QSet<QString>{"key_iv_k", "key_uuid"}));
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_EQ(store->getRoute(), "bypass_china");
  EXPECT_FALSE(wait(store->isAgreePrivacy()));

  const QString ivk = store->getIVK().value_or(QString());
  // Each half of the new material is 16 ASCII letters or digits, the form the comma split needs.
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9]{16},[A-Za-z0-9]{16}$").match(ivk).hasMatch()) << ivk.toStdString();
  EXPECT_NE(ivk, kIv + "," + kKey);
  const QStringList material = ivk.split(',');
  ASSERT_EQ(material.size(), 2);
  EXPECT_NE(material[0], material[1]);

  const std::optional<QString> uuid = store->getUuid();
  ASSERT_TRUE(uuid);
  const QUuid parsed(*uuid);
  // The new identifier is a random (version 4) UUID written in lower case without braces, as
  // QUuid::WithoutBraces prints it.
  EXPECT_EQ(parsed.version(), QUuid::Random) << uuid->toStdString();
  EXPECT_EQ(parsed.toString(QUuid::WithoutBraces), *uuid);
  EXPECT_NE(*uuid, kUuid);
  // Enciphered with the new material, as on a first start.
  EXPECT_EQ(opensslDecrypt(*raw()->getString("key_uuid"), material[0], material[1]), *uuid);

  // Sign-in info is stored again in the same run.
  const LoginInfo info = LoginInfo::fromJson(json::parse(fixtures::kLoginInfo));
  ASSERT_TRUE(wait(store->setLoginInfo(info)));
  EXPECT_EQ(store->getLoginInfo(), info);

  // All of it is on disk: the next start finds it and draws nothing.
  SharedPreferenceUtil *again = restart(TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
                                        QUuid::createUuid().toString(QUuid::WithoutBraces));
  EXPECT_EQ(again->getIVK(), ivk);
  EXPECT_EQ(again->getUuid(), uuid);
  EXPECT_EQ(again->getLoginInfo(), info);

  // Each clear draws afresh.
  EXPECT_TRUE(wait(again->clearCache()));
  EXPECT_NE(again->getIVK(), ivk);
  EXPECT_NE(again->getUuid(), uuid);
  EXPECT_TRUE(again->getUuid());
}

// A store that started through getInstance() alone has no material, so at first it cannot store an
// account.
TEST_F(StoreTest, ClearCacheDrawsMaterialAlsoWhenThisRunHadNone) {
  // A run that began without the first-run step has no material; after a
  // clear it has, as its next start would.
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  ASSERT_TRUE(waitUntil([&] { return store->isReady(); }));
  ASSERT_EQ(store->getIVK(), std::nullopt);
  EXPECT_TRUE(wait(store->clearCache()));
  EXPECT_TRUE(store->getIVK());
  EXPECT_TRUE(store->getUuid());
  // Only after the clear does setLoginInfo succeed, as the drawn material is now there to encipher
  // with.
  EXPECT_TRUE(wait(store->setLoginInfo(LoginInfo{})));
  EXPECT_EQ(store->getLoginInfo(), LoginInfo{});
}

TEST_F(StoreTest, CachedRecordsKeepEveryKey) {
  SharedPreferenceUtil *store = start();
  // Lists every difference between the expected JSON and the JSON produced, so a key dropped on
  // the way reads as a named difference instead of a bare failure.
  const auto expectSame = [](const char *what, const Json &expected, const Json &actual) {
    const std::vector<std::string> diffs = fixtures::differences(expected, actual);
    std::string text;
    for (const std::string &d : diffs) text += "\n  " + d;
    EXPECT_TRUE(diffs.empty()) << what << ":" << text;
  };

  const Json account = json::parse(fixtures::kLoginInfo);
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo::fromJson(account))));
  // The account is compared twice: the stored cipher text decrypted independently, and the account
  // the store reads back.
  expectSame("stored account", account, json::parse(opensslDecrypt(*raw()->getString("key_login_info"), kIv, kKey)));
  expectSame("account read back", account, store->getLoginInfo().value_or(LoginInfo{}).toJson());

  const Json config = json::parse(fixtures::kServerConfig);
  store->setServerConfig(json::toText(config));
  expectSame("configuration", config, store->getServerConfigObj().value_or(ServerConfig{}).toJson());

  const Json map = json::parse(fixtures::kServerMap);
  store->setServerMap(json::toText(map));
  expectSame("server map", map, serverMapToJson(store->getServerMap().value_or(ServerMap{})));

  const Json measurement = json::parse(fixtures::kNetworkAnalytics);
  const NetworkAnalytics read = NetworkAnalytics::fromJson(measurement);
  // Two equal measurements are stored so a list of two must come back, whole, for both the stored
  // text and the read-back.
  ASSERT_TRUE(wait(store->setSpeedTest(QList<NetworkAnalytics>{read, read})));
  expectSame("stored measurements", Json::array({measurement, measurement}),
             json::parse(*raw()->getString("key_speed_test")));
  expectSame(
      "measurements read back", Json::array({measurement, measurement}),
      json::Kind<QList<NetworkAnalytics>>::write(wait(store->getSpeedTest()).value_or(QList<NetworkAnalytics>{})));

  const Json target = json::parse(fixtures::kNetworkTest);
  ASSERT_TRUE(wait(store->setNetworkTest({NetworkTest::fromJson(target)})));
  expectSame("stored targets", Json::array({target}), json::parse(*raw()->getString("key_network_test")));
}

TEST_F(StoreTest, EncipheredAccountSurvivesARestartOfTheProcess) {
  SharedPreferenceUtil *store = start();
  const Json account = json::parse(fixtures::kLoginInfo);
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo::fromJson(account))));
  flush();
  // The raw preferences file is read straight from disk after the flush, and neither the token
  // text nor the plain identifier may be in it.
  const QByteArray onDisk = testutils::readFile(platform.preferencesFile());
  ASSERT_FALSE(onDisk.isEmpty());
  EXPECT_FALSE(onDisk.contains("tok-7f3a9c"));
  EXPECT_FALSE(onDisk.contains(kUuid.toUtf8()));

  // A new process over the same file ($TAMSIK_DATA_DIR is inherited), started
  // with the fresh material its root view would draw.
  const testutils::ProcessResult r = testutils::runProcess(
      QStringLiteral(STORE_RESTART_CHILD), {TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
                                            QUuid::createUuid().toString(QUuid::WithoutBraces)});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  const Json found = json::parse(QString::fromUtf8(r.out));
  // The other process reads the same material, deciphers the same identifier and the same account.
  EXPECT_EQ(found["ivk"], (kIv + "," + kKey).toStdString());
  EXPECT_EQ(found["uuid"], kUuid.toStdString());
  const std::vector<std::string> diffs = fixtures::differences(account, found["loginInfo"]);
  EXPECT_TRUE(diffs.empty()) << (diffs.empty() ? std::string() : diffs.front()) << "\n" << r.out.toStdString();
}

// A process killed in the middle of writing a large store leaves the
// temporary file of that write (account material included); the next start
// removes it when the store comes up, and finds the store as it was.
TEST_F(StoreTest, AWriteKilledHalfwayLeavesNoTemporaryFileAfterTheNextStart) {
  SharedPreferenceUtil *store = start();
  const Json account = json::parse(fixtures::kLoginInfo);
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo::fromJson(account))));
  flush();
  // Leftovers are the preferences file's name followed by ".tmp-" and anything, looked for beside
  // the preferences file.
  const QDir folder(QFileInfo(platform.preferencesFile()).absolutePath());
  const QStringList temporaries{QFileInfo(platform.preferencesFile()).fileName() + QStringLiteral(".tmp-*")};
  // Hidden and System are included so a temporary file whose name starts with a dot is still
  // listed.
  const auto leftovers = [&] { return folder.entryList(temporaries, QDir::Files | QDir::Hidden | QDir::System); };

  // The writer ($TAMSIK_DATA_DIR is inherited), stopped while one of its
  // writes has its temporary file there, then killed.
  QProcess writer;
  testutils::tieToTestProcess(writer);
  // With --keep-writing the child writes over and over, so a temporary file keeps appearing and
  // going away.
  writer.start(QStringLiteral(STORE_RESTART_CHILD), {QStringLiteral("--keep-writing")});
  ASSERT_TRUE(writer.waitForStarted(10000));
  const pid_t pid = pid_t(writer.processId());
  // The check and the stop are not atomic: after SIGSTOP the folder is looked at again, and if the
  // write finished in between, the child is resumed and the wait goes on, for up to 60 seconds.
  ASSERT_TRUE(waitUntil(
      [&] {
        if (writer.state() != QProcess::Running || leftovers().isEmpty()) return false;
        ::kill(pid, SIGSTOP);
        if (!leftovers().isEmpty()) return true;
        ::kill(pid, SIGCONT);
        return false;
      },
      60s))
      << writer.readAllStandardError().toStdString();
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(writer.waitForFinished(10000));
  // Exactly one temporary file is left, and it holds data.
  ASSERT_EQ(leftovers().size(), 1);
  EXPECT_GT(QFileInfo(folder.filePath(leftovers().first())).size(), 0);

  // A normal start over the same folder must remove the leftover when the store comes up.
  const testutils::ProcessResult r = testutils::runProcess(
      QStringLiteral(STORE_RESTART_CHILD), {TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
                                            QUuid::createUuid().toString(QUuid::WithoutBraces)});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(' ').toStdString();
  const Json found = json::parse(QString::fromUtf8(r.out));
  // The store found is the one written before the killed write: the first identifier and the full
  // account.
  EXPECT_EQ(found["uuid"], kUuid.toStdString());
  EXPECT_TRUE(fixtures::differences(account, found["loginInfo"]).empty()) << r.out.toStdString();
}

}  // namespace
