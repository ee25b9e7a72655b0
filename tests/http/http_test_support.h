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
#include <testutils/testutils.h>

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <memory>

// Readable QString values in the messages of failed expectations.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace http_test {

inline const QString kDeviceUuid = QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
inline const QString kDemoToken = QStringLiteral("demo-token-0001");  // in the backend's default accounts

class HttpTest : public ::testing::Test {
 protected:
  HttpTest()
      : _url1("TAMSIK_BACKEND_URL_1", testutils::refusingBaseUrl()),
        _url2("TAMSIK_BACKEND_URL_2", testutils::refusingBaseUrl()),
        _url3("TAMSIK_BACKEND_URL_3", testutils::refusingBaseUrl()),
        _url4("TAMSIK_BACKEND_URL_4", testutils::refusingBaseUrl()),
        _httpsProxy("https_proxy", testutils::refusingBaseUrl()),
        _httpProxy("http_proxy", QString()),
        _noProxy("no_proxy", QString()),
        _noProxyUpper("NO_PROXY", QString()) {
    SharedPreferenceUtil::resetForTesting();
    Platform::setOverride(TargetPlatform::macOS);
    DrelvinApp::local.reset();
    deviceInfo = plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    store = SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                             kDeviceUuid);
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
  testutils::ScopedEnv _url1, _url2, _url3, _url4, _httpsProxy, _httpProxy, _noProxy, _noProxyUpper;
};

// Runs an operation to its end; true when it failed with PlainError (any
// other failure is rethrown).
template <typename T>
bool failsPlainly(QCoro::Task<T> task) {
  try {
    testutils::wait(std::move(task), std::chrono::seconds(60));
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
