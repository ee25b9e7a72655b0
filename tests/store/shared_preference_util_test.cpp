#include "store/shared_preference_util.h"

#include "utils/tamsik_utils.h"

#include <plugins/preferences/shared_preferences.h>
#include <testutils/testutils.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

using plugins::SharedPreferences;
using testutils::wait;
using testutils::waitUntil;

namespace {

const QString kIv = QStringLiteral("Ab3dEf6hIj9lMn0p");
const QString kKey = QStringLiteral("Qr5tUv8xYz1BcDeF");
const QString kUuid = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() { SharedPreferenceUtil::resetForTesting(); }
  ~StoreTest() override { SharedPreferenceUtil::resetForTesting(); }

  // The store as a process start finds it: initialize(), then the handle's
  // arrival and the first-run writes.
  SharedPreferenceUtil *start(const QString &iv = kIv, const QString &key = kKey, const QString &uuid = kUuid) {
    SharedPreferenceUtil *store = SharedPreferenceUtil::initialize(iv, key, uuid);
    EXPECT_TRUE(waitUntil([&] { return store->isReady(); }));
    flush();
    return store;
  }

  // A later start of the process over the same file.
  SharedPreferenceUtil *restart(const QString &iv, const QString &key, const QString &uuid) {
    SharedPreferenceUtil::resetForTesting();
    SharedPreferences::resetForTesting();
    platform.registerPreferences();
    return start(iv, key, uuid);
  }

  // Lets the writes that nobody awaits reach the file.
  void flush() { wait(raw()->setString("flush", "")); }

  SharedPreferences *raw() { return wait(SharedPreferences::getInstance()); }

  testutils::TestPlatform platform;
};

// What plain AES-128-CBC makes of a stored value, with the key and IV derived
// here from the material, independently of the store's own code.
QString opensslDecrypt(const QString &base64, const QString &iv, const QString &key) {
  const auto derive = [](const QString &material) {
    const QByteArray hex = QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Md5).toHex();
    return hex.mid(SharedPreferenceUtil::kCipherWindowOffset, 16).toHex();  // as hex for the command line
  };
  const auto r = testutils::runProcess(
      "openssl", {"enc", "-d", "-aes-128-cbc", "-K", derive(key), "-iv", derive(iv), "-base64", "-A"},
      base64.toLatin1() + "\n");
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  return QString::fromUtf8(r.out);
}

TEST_F(StoreTest, FirstStartStoresMaterialAndEnciphersTheUuid) {
  SharedPreferenceUtil *store = start();
  const std::optional<QString> ivk = raw()->getString("key_iv_k");
  ASSERT_TRUE(ivk);
  EXPECT_EQ(*ivk, kIv + "," + kKey);
  const QString stored = raw()->getString("key_uuid").value_or(QString());
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]+={0,2}$").match(stored).hasMatch()) << stored.toStdString();
  EXPECT_NE(stored, kUuid);
  EXPECT_EQ(store->getUuid(), kUuid);
  EXPECT_EQ(opensslDecrypt(stored, kIv, kKey), kUuid);
}

TEST_F(StoreTest, LaterStartsAndSecondInitializeChangeNothing) {
  SharedPreferenceUtil *store = start();
  const QString storedUuid = *raw()->getString("key_uuid");
  EXPECT_EQ(SharedPreferenceUtil::initialize("x", "y", "z"), store);
  flush();
  EXPECT_EQ(store->getIVK(), kIv + "," + kKey);

  SharedPreferenceUtil *again = restart(TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
                                        QUuid::createUuid().toString(QUuid::WithoutBraces));
  EXPECT_EQ(again->getIVK(), kIv + "," + kKey);
  EXPECT_EQ(*raw()->getString("key_uuid"), storedUuid);
  EXPECT_EQ(again->getUuid(), kUuid);
}

TEST_F(StoreTest, UndecipherableUuidReadsAsNoneAndTheNextStartReplacesIt) {
  SharedPreferenceUtil *store = start();
  wait(raw()->setString("key_uuid", "bm90IGNpcGhlciB0ZXh0"));  // Base64, but not our cipher text
  EXPECT_EQ(store->getUuid(), std::nullopt);
  const QString next = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  SharedPreferenceUtil *again = restart("unused-iv-materl", "unused-key-matrl", next);
  EXPECT_EQ(again->getUuid(), next);
}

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

TEST_F(StoreTest, BeforeTheHandleArrives) {
  SharedPreferenceUtil *store = SharedPreferenceUtil::initialize(kIv, kKey, kUuid);
  ASSERT_FALSE(store->isReady());
  // Fallbacks.
  EXPECT_FALSE(wait(store->isKeepConnection()));
  EXPECT_FALSE(wait(store->setKeepConnection(true)));
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_EQ(store->getUuid(), std::nullopt);
  EXPECT_EQ(store->getIVK(), std::nullopt);
  EXPECT_FALSE(wait(store->setLoginInfo(LoginInfo{})));
  EXPECT_FALSE(wait(store->removeLoginInfo()));
  // Errors.
  EXPECT_THROW(store->getRoute(), NotReadyError);
  EXPECT_THROW(wait(store->setRoute("all")), NotReadyError);
  EXPECT_THROW(store->getServerConfigObj(), NotReadyError);
  EXPECT_THROW(store->setServerConfig("{}"), NotReadyError);
  EXPECT_THROW(store->getServerMap(), NotReadyError);
  EXPECT_THROW(wait(store->getRestUrls()), NotReadyError);
  EXPECT_THROW(wait(store->getSpeedTest()), NotReadyError);
  EXPECT_THROW(wait(store->clearCache()), NotReadyError);
  EXPECT_THROW(wait(store->isAgreePrivacy()), NotReadyError);
}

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
  EXPECT_EQ(*raw()->getString("key_login_info"), cipher);
  EXPECT_TRUE(wait(store->removeLoginInfo()));
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
}

TEST_F(StoreTest, MaterialWithoutACommaFailsTheEncipheredKeys) {
  SharedPreferenceUtil *store = start();
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo{})));
  wait(raw()->setString("key_iv_k", "nocomma"));
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_EQ(store->getUuid(), std::nullopt);
  EXPECT_FALSE(wait(store->setUuid("x")));
  EXPECT_THROW(wait(store->setLoginInfo(LoginInfo{})), std::exception);
}

TEST_F(StoreTest, RouteAcceptsOnlyItsTwoValues) {
  SharedPreferenceUtil *store = start();
  EXPECT_EQ(store->getRoute(), "bypass_china");
  EXPECT_TRUE(wait(store->setRoute("all")));
  EXPECT_EQ(store->getRoute(), "all");
  EXPECT_EQ(raw()->getBool("bypass-lan-china"), false);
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
  for (const char *unreadable : {"", "[1]", "{not json", R"({"minVersion": "80"})"}) {
    store->setServerConfig(unreadable);
    EXPECT_EQ(store->getServerConfigObj(), std::nullopt) << unreadable;
  }
  store->setServerConfig(R"({"watcherLoopTime": 5000, "url": "https://login.example"})");
  EXPECT_EQ(store->getServerConfig(), QStringLiteral(R"({"watcherLoopTime": 5000, "url": "https://login.example"})"));
  const std::optional<ServerConfig> config = store->getServerConfigObj();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->watcherLoopTime, 5000);
  store->setServerConfigObj(*config);
  flush();
  EXPECT_EQ(raw()->getInt("key_watcher_loop_time"), 5000);
  EXPECT_EQ(raw()->getInt("key_test_retry_times"), 2);

  EXPECT_EQ(store->getServerMap(), std::nullopt);
  store->setServerMap(R"({"B": [{"profile": {"id": 1}}], "A": []})");
  const std::optional<ServerMap> map = store->getServerMap();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->first().name, "B");
  store->setServerMap("[]");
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
  EXPECT_EQ(raw()->getString("key_speed_test"), QString(""));
  EXPECT_EQ(wait(store->getSpeedTest()), std::nullopt);
  wait(raw()->setString("key_speed_test", R"([{"cidr": "a"}, 5])"));
  EXPECT_EQ(wait(store->getSpeedTest()), std::nullopt);  // not a shorter list

  NetworkTest target = NetworkTest::fromJson(Json::parse(R"({"testUrl": "http://x/dl", "testing": true})"));
  ASSERT_TRUE(wait(store->setNetworkTest({target})));
  EXPECT_EQ(json::parse(*raw()->getString("key_network_test")), Json::array({target.toJson()}));

  EXPECT_EQ(wait(store->getStartTime()), std::nullopt);
  ASSERT_TRUE(wait(store->setStartTime(1765800000000LL)));
  EXPECT_EQ(wait(store->getStartTime()), 1765800000000LL);
  EXPECT_EQ(wait(store->getRestUrls()), std::nullopt);
  ASSERT_TRUE(wait(store->setRestUrls({})));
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

TEST_F(StoreTest, ClearCacheForgetsEverythingForTheRestOfTheRun) {
  SharedPreferenceUtil *store = start();
  ASSERT_TRUE(wait(store->setLoginInfo(LoginInfo{})));
  ASSERT_TRUE(wait(store->setRoute("all")));
  EXPECT_TRUE(wait(store->clearCache()));
  EXPECT_TRUE(raw()->getKeys().isEmpty());
  EXPECT_EQ(store->getUuid(), std::nullopt);
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_FALSE(wait(store->setLoginInfo(LoginInfo{})));
  EXPECT_FALSE(raw()->containsKey("key_login_info"));
  EXPECT_EQ(store->getRoute(), "bypass_china");
  // The next start draws new material and a new identifier.
  SharedPreferenceUtil *again = restart("NewIvMaterial000", "NewKeyMaterial00", "new-uuid");
  EXPECT_EQ(again->getIVK(), QStringLiteral("NewIvMaterial000,NewKeyMaterial00"));
  EXPECT_EQ(again->getUuid(), QStringLiteral("new-uuid"));
}

}  // namespace
