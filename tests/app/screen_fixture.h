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
#include <uitestutils/ui_driver.h>
#include <uitestutils/app_globals.h>
#include <uitestutils/ui_testutils.h>

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace screen_test {

// Whether the screens show Chinese: the shell resolved a Chinese locale
// (the suites also run under a Chinese system language).
inline bool chinese() { return intl::shortLocale(intl::defaultLocale()) == QLatin1String("zh"); }

// A text as the catalogue's table gives it in the current language: the
// English or the Chinese literal.
inline QString inLanguage(const char *english, const char *chinese) {
  return screen_test::chinese() ? QString::fromUtf8(chinese) : QString::fromUtf8(english);
}

// No widget under `root` shows a tooltip (its text would bypass the
// catalogue), and every label with a text shows it as plain text.
inline void expectNoTooltipsAndPlainTexts(const QWidget *root) {
  for (const QWidget *w : root->findChildren<QWidget *>())
    EXPECT_TRUE(w->toolTip().isEmpty()) << w->metaObject()->className();
  for (const QLabel *label : root->findChildren<QLabel *>()) {
    if (!label->text().isEmpty()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
}

// A shell in the client's window (the design scaled to 420x840) whose home
// page, a new `Home` made once, lands in `home` when the shell builds it;
// `window` takes the shell. The screens take the system's language unless
// `locales` names others. `make` makes the home page (none: `new Home`).
template <typename Home>
ui::Shell *openShell(QPointer<Home> &home, std::unique_ptr<uitest::Window> &window,
                     std::optional<QList<Locale>> locales = std::nullopt, std::function<Home *()> make = {}) {
  ui::ScreenUtil::init(QSizeF(420, 840));
  ui::ShellConfig config;
  if (locales) config.systemLocales = [list = *locales] { return list; };
  config.home = [&home, make](ui::Shell &, QWidget *previous) -> QWidget * {
    if (!previous) home = make ? make() : new Home;
    return home;
  };
  auto *shell = new ui::Shell(config);
  window = std::make_unique<uitest::Window>(shell);
  return shell;
}

class ScreenFixture : public ::testing::Test {
 protected:
  ScreenFixture() {
    Platform::setOverride(TargetPlatform::macOS);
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
    // The guard resets App's process-wide values next.
  }

  // The backend's own base URL as the only stored one.
  void useBackend(const testutils::BackendServer &backend) {
    ASSERT_TRUE(testutils::wait(store->setRestUrls({backend.baseUrl()})));
  }

  ui::Navigator &navigator() { return shell->navigator(); }

  // A new shell (and home page) whose system language is `locales`.
  void reopenShell(QList<Locale> locales) {
    window.reset();
    uitest::flushDeletes();
    shell = openShell(home, window, std::move(locales));
    ASSERT_TRUE(testutils::waitUntil([&] { return home != nullptr; }));
  }

  testutils::TestPlatform platform;
  uitest::AppGlobalsGuard globals;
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
