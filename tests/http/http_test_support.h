#pragma once

// Shared set-up of the backend client suites: a fresh platform with the
// preference store ready and the fake device-information plug-in, built-in
// base URLs that fail at once (the fixed ones refuse connections, the https
// ones go through a proxy that refuses), and helpers to run an operation.

#include "http/http_helper.h"
#include "main.h"
#include "store/shared_preference_util.h"
#include "utils/platform.h"

#include <testutils/fake_device_info_plugin.h>
#include <testutils/backend_server.h>
#include <testutils/test_store.h>
#include <testutils/testutils.h>

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <memory>

// Readable QString values in the messages of failed expectations.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace http_test {

inline const QString kDeviceUuid = testutils::kTestDeviceUuid;
inline const QString kDemoToken = QStringLiteral("demo-token-0001");  // in the backend's default accounts

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() {
    SharedPreferenceUtil::resetForTesting();
    Platform::setOverride(TargetPlatform::macOS);
    DrelvinApp::local.reset();
    deviceInfo = plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    store = testutils::initializeStore();
    EXPECT_TRUE(testutils::waitUntil([this] { return store->isReady(); }));
    // The first-run writes are not awaited; one awaited write lets them land.
    testutils::wait(store->setReviewed());
  }

  ~HttpTest() override {
    Platform::setOverride(std::nullopt);
    DrelvinApp::local.reset();
    SharedPreferenceUtil::resetForTesting();
  }

  void storeRestUrls(const QStringList &urls) { ASSERT_TRUE(testutils::wait(store->setRestUrls(urls))); }

  void storeToken(const QString &token) {
    LoginInfo info;
    info.token = token;
    info.email = QStringLiteral("demo@tamsik.example");
    ASSERT_TRUE(testutils::wait(store->setLoginInfo(info)));
  }

  // A helper whose attempts give up quickly (for candidates that hang).
  static HttpHelper quickHelper(std::chrono::milliseconds timeout = std::chrono::milliseconds(300)) {
    HttpHelper helper;
    helper.getApiClient().options() = {timeout, timeout, timeout};
    return helper;
  }

  testutils::TestPlatform platform;
  std::shared_ptr<plugins::FakeDeviceInfoPlugin> deviceInfo;
  SharedPreferenceUtil *store = nullptr;

 private:
  testutils::OfflineBackendEnv _offline;
};

// Runs an operation to its end; true when it failed with PlainError (any
// other failure is rethrown).
template <typename T>
bool failsPlainly(QCoro::Task<T> task, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  try {
    testutils::wait(std::move(task), bound);
  } catch (const PlainError &) {
    return true;
  }
  return false;
}

// Independent of the code under test: the signature computed with Qt's MD5.
inline QString expectedSignature(const QString &query, int start) {
  const auto md5 = [](const QByteArray &text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
  };
  return QString::fromLatin1(md5(md5(query.toUtf8()).mid(start, 16)).mid(start, 16));
}

// AES-128-CBC through the openssl command-line tool, with key and IV taken
// as the 16 characters at `start` of the seeds' MD5 hex digests.
QByteArray opensslCipher(bool encrypt, const QByteArray &input, const QString &ivSeed, const QString &keySeed,
                         int start);

}  // namespace http_test
