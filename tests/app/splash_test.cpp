// The splash's timing, the home builder of the application shell and the
// shell's locale, through the real shell and preference store.
#include "app_shell.h"
#include "main.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "ui/buttons.h"
#include "ui/images.h"
#include "ui/navigator.h"
#include "ui/screen_util.h"
#include "utils/intl.h"
#include "widgets/splash_fragment.h"

#include <testutils/testutils.h>
#include <uitestutils/main_screen_widgets.h>
#include <uitestutils/ui_testutils.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testutils::waitUntil;

namespace {

constexpr std::chrono::milliseconds kShortWait{40};

class SplashTest : public ::testing::Test {
 protected:
  SplashTest() {
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    DrelvinApp::local.reset();
  }
  ~SplashTest() override {
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
  }

  // The store with `configText` stored as the configuration (none: nothing).
  void store(const std::optional<QString> &configText) {
    SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
    ASSERT_TRUE(waitUntil([&] { return prefs->isReady(); }));
    if (configText) prefs->setServerConfig(*configText);
  }

  // The shell of DrelvinApp.build in the client's window; `init` counts the
  // runs of the home builder's step 3.
  ui::Shell *start(QList<Locale> system = {Locale::fromTag("en_US")}) {
    AppShell::Options options;
    options.init = [this](QWidget *context) {
      ++inits;
      initContext = context;
    };
    options.splashWait = kShortWait;
    options.systemLocales = [system] { return system; };
    shell = new ui::Shell(AppShell::config(options));
    // The first splash, caught when its route comes (a short wait may end
    // before a poll would see it).
    QObject::connect(&shell->navigator(), &ui::Navigator::routesChanged, shell, [this] {
      QWidget *page = shell->navigator().currentPage();
      if (!page) return;
      if (!firstSplash && !sawSplash) {
        firstSplash = page->findChild<SplashFragment *>();
        sawSplash = firstSplash;
        if (firstSplash) delayAtStart = firstSplash->state()->launchDelay();
      } else if (firstSplash && qobject_cast<MainFragment *>(page)) {
        delayAtReplacement = firstSplash->state()->launchDelay();
      }
    });
    window = std::make_unique<uitest::Window>(shell);
    return shell;
  }

  SplashFragment *splash() const {
    QWidget *page = shell->navigator().currentPage();
    return page ? page->findChild<SplashFragment *>() : nullptr;
  }
  MainFragment *mainScreen() const { return qobject_cast<MainFragment *>(shell->navigator().currentPage()); }

  testutils::TestPlatform platform;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;
  int inits = 0;
  QWidget *initContext = nullptr;
  QPointer<SplashFragment> firstSplash;
  bool sawSplash = false;
  std::optional<qint64> delayAtStart, delayAtReplacement;
};

TEST_F(SplashTest, WithoutAStoredConfigurationTheMainScreenReplacesTheSplashAfterTheBaseWait) {
  store(std::nullopt);
  start();
  ASSERT_TRUE(waitUntil([&] { return mainScreen() != nullptr; }));
  ASSERT_TRUE(sawSplash);
  EXPECT_EQ(delayAtStart, std::nullopt);
  EXPECT_EQ(delayAtReplacement, 0);
  QPointer<SplashFragment> first = firstSplash;
  // The splash page is gone: the main screen is the only route.
  EXPECT_EQ(shell->navigator().routes().size(), 1);
  EXPECT_FALSE(shell->navigator().canPop());
  EXPECT_TRUE(shell->homeGone());
  uitest::flushDeletes();
  EXPECT_TRUE(first.isNull());
}

// The splash stays for its whole base wait (the real 2 s) once the window
// shows, also when the splash was built while the window was still hidden
// (the launcher shows it only once it is ready).
TEST_F(SplashTest, TheMainScreenArrivesNoSoonerThanTwoSecondsAfterTheWindowShows) {
  store(std::nullopt);
  AppShell::Options options;
  options.systemLocales = [] { return QList<Locale>{Locale::fromTag("en_US")}; };
  QWidget hiddenWindow;
  auto *layout = new QVBoxLayout(&hiddenWindow);
  layout->setContentsMargins(0, 0, 0, 0);
  shell = new ui::Shell(AppShell::config(options));
  layout->addWidget(shell);
  hiddenWindow.resize(420, 840);
  ASSERT_TRUE(waitUntil([&] { return splash() != nullptr; }));
  // A window that shows late: it stays hidden for a while after the splash
  // was built.
  testutils::processEventsFor(std::chrono::milliseconds(500));
  EXPECT_EQ(mainScreen(), nullptr);

  QElapsedTimer sinceShown;
  sinceShown.start();
  hiddenWindow.show();
  ASSERT_TRUE(waitUntil([&] { return mainScreen() != nullptr; }));
  EXPECT_GE(sinceShown.elapsed(), SplashFragment::kBaseWait.count());
}

TEST_F(SplashTest, TheLaunchTimerTakesTheStoredLaunchTimeAndEveryFailureCountsAsZero) {
  struct Row {
    const char *what;
    std::optional<QString> config;
    qint64 delay;
  };
  const QList<Row> rows{
      {"no configuration", std::nullopt, 0},
      {"launchTime 2000", R"({"launchTime": 2000})", 2000},
      {"launchTime 150", R"({"launchTime": 150})", 150},
      {"no key: the record's default", R"({"minVersion": 80})", 2000},
      {"not JSON", "{launchTime: 2000", 0},
      {"a JSON list", "[2000]", 0},
      {"a text of another kind", R"({"launchTime": "2000"})", 0},
      {"negative", R"({"launchTime": -500})", 0},
      {"minus one", R"({"launchTime": -1})", 0},
      {"zero", R"({"launchTime": 0})", 0},
      // Past the longest wait: that wait, also where an int of milliseconds
      // would wrap (negative: the timer never runs; 0: at once).
      {"launchTime 30001", R"({"launchTime": 30001})", 30000},
      {"launchTime 2^31", R"({"launchTime": 2147483648})", 30000},
      {"launchTime 2000000000", R"({"launchTime": 2000000000})", 30000},
      {"launchTime 2^32", R"({"launchTime": 4294967296})", 30000},
      {"launchTime 2^53", R"({"launchTime": 9007199254740992})", 30000},
      {"launchTime 1e300: no integer", R"({"launchTime": 1e300})", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    SharedPreferenceUtil::resetForTesting();
    platform.registerPreferences();
    store(row.config);
    SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
    if (row.config) {
      ASSERT_EQ(prefs->getServerConfig(), row.config);
    }
    const qint64 stored = SplashFragment::State::launchTime();
    EXPECT_EQ(SplashFragment::State::launchWait(stored).count(), row.delay);

    SplashFragment::State state(kShortWait, [] { return new QWidget; });
    testutils::wait(state.startHome());
    EXPECT_EQ(state.launchDelay(), row.delay);
    // The launch timer runs with that wait: the main screen follows it.
    if (row.delay > 0) {
      EXPECT_TRUE(state.launchTimer().isActive());
      EXPECT_EQ(state.launchTimer().interval(), row.delay);
    }
  }
}

// Whatever is stored, the main screen arrives within the base wait plus the
// bounded wait (the rows whose bounded wait is short, through the real shell;
// the longer ones are the table above).
TEST_F(SplashTest, TheMainScreenArrivesWithinTheBaseWaitPlusTheBoundedWait) {
  struct Row {
    const char *what;
    std::optional<QString> config;
    qint64 wait;
  };
  const QList<Row> rows{
      {"absent", std::nullopt, 0},
      {"-1", R"({"launchTime": -1})", 0},
      {"2000", R"({"launchTime": 2000})", 2000},
      {"1e300", R"({"launchTime": 1e300})", 0},
      {"a text", R"({"launchTime": "30000"})", 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    window.reset();
    firstSplash.clear();
    sawSplash = false;
    delayAtStart.reset();
    delayAtReplacement.reset();
    SharedPreferenceUtil::resetForTesting();
    platform.registerPreferences();
    store(row.config);
    QElapsedTimer sinceStart;
    sinceStart.start();
    start();
    // Slack for a busy machine.
    const std::chrono::milliseconds bound = kShortWait + std::chrono::milliseconds(row.wait) + std::chrono::seconds(10);
    ASSERT_TRUE(waitUntil([&] { return mainScreen() != nullptr; }, bound));
    EXPECT_GE(sinceStart.elapsed(), row.wait);
    EXPECT_EQ(delayAtReplacement, row.wait);
  }
}

TEST_F(SplashTest, AStoreThatIsNotReadyCountsAsZero) {
  // The handle arrives on the event loop; until then the read fails.
  SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
  ASSERT_FALSE(prefs->isReady());
  EXPECT_EQ(SplashFragment::State::launchTime(), 0);
}

TEST_F(SplashTest, ALongLaunchTimeKeepsTheSplashAfterTheBaseWait) {
  store(R"({"launchTime": 2000})");
  start();
  ASSERT_TRUE(waitUntil([&] { return splash() != nullptr; }));
  SplashFragment::State *state = splash()->state();
  ASSERT_TRUE(waitUntil([&] { return state->launchDelay().has_value(); }));
  EXPECT_EQ(*state->launchDelay(), 2000);
  EXPECT_FALSE(state->replaced());
  EXPECT_EQ(mainScreen(), nullptr);
}

TEST_F(SplashTest, TheHomeBuilderScalesInitialisesAndKeepsOneSplashAcrossRebuilds) {
  store(R"({"launchTime": 100000})");
  start();
  ASSERT_TRUE(waitUntil([&] { return splash() != nullptr && shell->size() == QSize(420, 840) && inits >= 1; }));
  // The last build saw the window's size.
  ASSERT_TRUE(waitUntil([&] { return ui::ScreenUtil::screenSize() == QSizeF(420, 840); }));
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::w(1080), 420);
  EXPECT_EQ(initContext, shell);
  ASSERT_TRUE(DrelvinApp::local.has_value());
  EXPECT_EQ(DrelvinApp::local->languageCode, "en");
  EXPECT_EQ(shell->title(), "Tamsik");

  // A rebuild (the window's size changes) runs init again and keeps the
  // splash, whose wait therefore runs once.
  QPointer<SplashFragment> first = splash();
  const int before = inits;
  window->window()->resize(400, 800);
  ASSERT_TRUE(waitUntil([&] { return inits == before + 1; }));
  EXPECT_EQ(splash(), first.data());
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::w(1080), 400);
}

TEST_F(SplashTest, TheSplashShowsItsPictureOverTheWholeWindowAndLetsItGoWhenItGoes) {
  const QString key = QString::fromLatin1(SplashFragment::kImage);
  ui::Images::forget(key);
  auto *splash = new SplashFragment(std::chrono::hours(1), [] { return new QWidget; });
  auto shown = std::make_unique<uitest::Window>(splash);
  ASSERT_EQ(splash->size(), QSize(420, 840));
  const QImage shot = splash->grab().toImage();
  // The light blue field at the top and bottom, the shield's blue in the
  // middle: the picture covers the window, centred, nothing white.
  for (const QPoint at : {QPoint(10, 4), QPoint(410, 835)}) {
    const QColor field = shot.pixelColor(at);
    EXPECT_GE(field.blue(), 0xF0) << at.x() << "," << at.y();
    EXPECT_LT(field.red(), 0xF8) << at.x() << "," << at.y();
  }
  const QColor shield = shot.pixelColor(210, 300);
  EXPECT_GT(shield.blue(), 180);
  EXPECT_LT(shield.red(), 110);
  // What it drew is kept at the window's size only, and leaves with it.
  const QPixmap kept = ui::Images::scaled(key, splash->size(), Qt::KeepAspectRatioByExpanding);
  EXPECT_EQ(kept.size(), QSize(472, 840));
  EXPECT_EQ(ui::Images::scaled(key, splash->size(), Qt::KeepAspectRatioByExpanding).cacheKey(), kept.cacheKey());
  shown.reset();
  EXPECT_NE(ui::Images::scaled(key, {420, 840}, Qt::KeepAspectRatioByExpanding).cacheKey(), kept.cacheKey());
  ui::Images::forget(key);
}

TEST_F(SplashTest, ASystemLanguageOtherThanEnglishOrChineseShowsEnglish) {
  store(std::nullopt);
  start({Locale::fromTag("fr_FR"), Locale::fromTag("de_DE")});
  ASSERT_TRUE(waitUntil([&] { return mainScreen() != nullptr; }));
  EXPECT_EQ(DrelvinApp::local->languageCode, "en");
  EXPECT_EQ(screen_widgets::mainButton(mainScreen())->text(), "Connect");
}

TEST_F(SplashTest, AChineseSystemShowsChinese) {
  store(std::nullopt);
  start({Locale::fromTag("zh_CN")});
  ASSERT_TRUE(waitUntil([&] { return mainScreen() != nullptr; }));
  EXPECT_EQ(DrelvinApp::local->languageCode, "zh");
  EXPECT_EQ(screen_widgets::mainButton(mainScreen())->text(), QStringLiteral("连接"));
}

}  // namespace
