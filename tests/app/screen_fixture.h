#pragma once

// Set-up shared by the suites of the server picker and the sign-in page: a
// fresh platform (preferences, device information, paths, SQLite and a fake
// URL opener), the preference store ready, the built-in backend hosts
// refusing at once, and a shell in the client's window whose home page is a
// blank page the screens under test are opened over.

#include "main.h"
#include "store/shared_preference_util.h"
#include "ui/navigator.h"
#include "ui/network_image.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "utils/intl.h"
#include "utils/platform.h"

#include <plugins/paths/paths_channel.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <plugins/sqlite/platform/sqlite_plugin.h>
#include <plugins/url_opener/url_opener_channel.h>
#include <testutils/backend_server.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/fake_url_opener_plugin.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_testutils.h>

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace screen_test {

class ScreenFixture : public ::testing::Test {
 protected:
  ScreenFixture()
      : _url1("TAMSIK_BACKEND_URL_1", testutils::refusingBaseUrl()),
        _url2("TAMSIK_BACKEND_URL_2", testutils::refusingBaseUrl()),
        _url3("TAMSIK_BACKEND_URL_3", testutils::refusingBaseUrl()),
        _url4("TAMSIK_BACKEND_URL_4", testutils::refusingBaseUrl()),
        _httpsProxy("https_proxy", testutils::refusingBaseUrl()),
        _httpProxy("http_proxy", QString()),
        _noProxy("no_proxy", QString()),
        _noProxyUpper("NO_PROXY", QString()) {
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    ui::NetworkImageCache::resetForTesting();
    Platform::setOverride(TargetPlatform::macOS);
    DrelvinApp::local.reset();
    engine::Engine &e = platform.engine();
    deviceInfo = plugins::FakeDeviceInfoPlugin::registerWith(
        e.registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    plugins::PathsPlugin::registerWith(e.registrarForPlugin(QString::fromLatin1(plugins::kPathsPluginKey)));
    plugins::SqlitePlugin::registerWith(e.registrarForPlugin(QString::fromLatin1(plugins::kSqlitePluginKey)));
    urlOpener = plugins::FakeUrlOpenerPlugin::registerWith(
        e.registrarForPlugin(QString::fromLatin1(plugins::kUrlOpenerPluginKey)));
    store = SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                             QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
    EXPECT_TRUE(testutils::waitUntil([this] { return store->isReady(); }));
    testutils::wait(store->setReviewed());

    ui::ScreenUtil::init(QSizeF(420, 840));
    ui::ShellConfig config;
    config.systemLocales = [] { return QList<Locale>{Locale::fromTag("en_US")}; };
    config.home = [this](ui::Shell &, QWidget *previous) -> QWidget * {
      if (!previous) home = new QWidget;
      return home;
    };
    shell = new ui::Shell(config);
    window = std::make_unique<uitest::Window>(shell);
    EXPECT_TRUE(testutils::waitUntil([&] { return home != nullptr; }));
  }

  ~ScreenFixture() override {
    // Icons still downloading finish first, while their platform is here.
    EXPECT_TRUE(testutils::waitUntil([] { return ui::NetworkImageCache::instance().pendingCount() == 0; }));
    window.reset();
    uitest::flushDeletes();
    ui::NetworkImageCache::resetForTesting();
    Platform::setOverride(std::nullopt);
    DrelvinApp::local.reset();
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
  }

  // The backend's own base URL as the only stored one.
  void useBackend(const testutils::BackendServer &backend) {
    ASSERT_TRUE(testutils::wait(store->setRestUrls({backend.baseUrl()})));
  }

  ui::Navigator &navigator() { return shell->navigator(); }

  testutils::TestPlatform platform;
  std::shared_ptr<plugins::FakeDeviceInfoPlugin> deviceInfo;
  std::shared_ptr<plugins::FakeUrlOpenerPlugin> urlOpener;
  SharedPreferenceUtil *store = nullptr;
  QPointer<QWidget> home;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;

 private:
  testutils::ScopedEnv _url1, _url2, _url3, _url4, _httpsProxy, _httpProxy, _noProxy, _noProxyUpper;
};

}  // namespace screen_test
