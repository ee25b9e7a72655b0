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
#include <testutils/test_store.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_testutils.h>

#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace screen_test {

// A shell in the client's window (the design scaled to 420x840, English
// system locale) whose home page, a new `Home` made once, lands in `home`
// when the shell builds it; `window` takes the shell.
template <typename Home>
ui::Shell *openShell(QPointer<Home> &home, std::unique_ptr<uitest::Window> &window) {
  ui::ScreenUtil::init(QSizeF(420, 840));
  ui::ShellConfig config;
  config.systemLocales = [] { return QList<Locale>{Locale::fromTag("en_US")}; };
  config.home = [&home](ui::Shell &, QWidget *previous) -> QWidget * {
    if (!previous) home = new Home;
    return home;
  };
  auto *shell = new ui::Shell(config);
  window = std::make_unique<uitest::Window>(shell);
  return shell;
}

class ScreenFixture : public ::testing::Test {
 protected:
  ScreenFixture() {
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
    store = testutils::initializeStore();
    EXPECT_TRUE(testutils::waitUntil([this] { return store->isReady(); }));
    testutils::wait(store->setReviewed());

    shell = openShell(home, window);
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
  testutils::OfflineBackendEnv _offline;
};

}  // namespace screen_test
