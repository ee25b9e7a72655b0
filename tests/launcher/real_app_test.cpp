// The launcher with the real App: its window, set up in the test's process
// by the launcher's own classes, as the app's entry routine sizes and shows
// it; the splash, then the main screen; the start-up work across rebuilds of
// the home; and the real program's termination with App loaded.

#include "launcher_process.h"

#include <app/main.h>
#include <app/main_fragment.h>
#include <app/store/shared_preference_util.h>
#include <app/ui/buttons.h>
#include <app/ui/dialog_host.h>
#include <app/ui/navigator.h>
#include <app/ui/shell.h>
#include <app/utils/assets.h>
#include <app/widgets/splash_fragment.h>
#include <launcher/app_delegate.h>
#include <launcher/main_window.h>
#include <plugins/preferences/shared_preferences.h>
#include <plugins/system_tray/platform/system_tray_plugin.h>
#include <plugins/window_frame/window_border.h>
#include <plugins/window_manager/window_manager.h>
#include <tools/analytics/analytics_service.h>

#include <engine/method_channel.h>
#include <engine/view_controller.h>
#include <testutils/testutils.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testutils::waitUntil;

const QString kApp = QStringLiteral(TAMSIK_REAL_APP_LIBRARY);

void resetProcessState() {
  analytics::AnalyticsService::resetForTesting();
  SharedPreferenceUtil::resetForTesting();
  plugins::SharedPreferences::resetForTesting();
}

// The native tray side counted: every call reaches the real plug-in.
struct TrayCalls {
  std::shared_ptr<plugins::SystemTrayPlugin> plugin;
  QHash<QString, int> counts;
};

class RealApp : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  testutils::ScopedEnv library{"TAMSIK_APP_LIBRARY", kApp};
  testutils::ScopedEnv data{"TAMSIK_DATA_DIR", dir.filePath(QStringLiteral("data"))};
  testutils::ScopedEnv tmp{"TMPDIR", dir.path()};
  std::unique_ptr<launcher::MainWindow> window;
  std::shared_ptr<TrayCalls> tray = std::make_shared<TrayCalls>();

  void SetUp() override {
    resetProcessState();
    window = std::make_unique<launcher::MainWindow>();
    window->load();
    // The app's entry runs from the event loop, after this: the tray's
    // native side is counted from its first call on.
    engine::PluginRegistrar *registrar =
        window->viewController()->registrarForPlugin(QString::fromLatin1(plugins::kSystemTrayPluginKey));
    tray->plugin = plugins::SystemTrayPlugin::registerWith(registrar);
    const engine::MethodChannel channel(QString::fromLatin1(plugins::kSystemTrayChannel), registrar->messenger());
    std::weak_ptr<TrayCalls> calls = tray;
    channel.setMethodCallHandler([calls](engine::MethodCall call) -> QCoro::Task<QVariant> {
      std::shared_ptr<TrayCalls> self = calls.lock();
      if (!self) co_return QVariant(true);
      ++self->counts[call.method];
      co_return co_await self->plugin->handle(std::move(call));
    });
  }

  void TearDown() override {
    window.reset();
    resetProcessState();
  }

  ui::Shell *shell() const { return window->findChild<ui::Shell *>(); }
  DrelvinApp *root() const {
    ui::Shell *s = shell();
    return s ? s->findChild<DrelvinApp *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  }
  QWidget *currentPage() const {
    ui::Shell *s = shell();
    return s ? s->navigator().currentPage() : nullptr;
  }
};

TEST_F(RealApp, TheWindowIsHiddenUntilTheAppShowsItThenFixedCentredAndTitled) {
  EXPECT_FALSE(window->isVisible()) << "hidden until the app's window-ready hook";
  ASSERT_TRUE(window->viewController()->appLoaded()) << window->viewController()->appLoadError().toStdString();
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return window->size() == QSize(420, 840); }));
  EXPECT_EQ(window->minimumSize(), QSize(420, 840));
  EXPECT_EQ(window->maximumSize(), QSize(420, 840));
  EXPECT_FALSE(window->isResizable());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tamsik"));
  const QRect screen = window->screen()->availableGeometry();
  // Centred before it showed, when the platform's frame was not known yet:
  // off by at most that frame.
  const int margin = (window->frameGeometry().width() - window->width()) / 2;
  EXPECT_LE(std::abs(window->frameGeometry().center().x() - screen.center().x()), margin + 1);
  EXPECT_LE(std::abs(window->frameGeometry().center().y() - screen.center().y()), margin + 1);
  EXPECT_TRUE(window->viewController()->rootView() != nullptr);
  EXPECT_EQ(window->viewController()->rootView(), shell());
}

TEST_F(RealApp, TheSplashInsideTheBorderThenTheMainScreenDisconnected) {
  ASSERT_TRUE(waitUntil([&] { return currentPage() && currentPage()->findChild<SplashFragment *>(); }));
  EXPECT_NE(qobject_cast<plugins::WindowBorder *>(currentPage()), nullptr) << "the splash sits in the border view";
  EXPECT_EQ(shell()->title(), QStringLiteral("Tamsik"));
  ASSERT_TRUE(DrelvinApp::local.has_value());

  ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainFragment *>(currentPage()) != nullptr; }, 20s));
  auto *main = qobject_cast<MainFragment *>(currentPage());
  // A first start asks for consent above the main screen; once agreed there
  // is no way back to the splash.
  ASSERT_TRUE(waitUntil([&] { return !shell()->dialogs().openDialogs().isEmpty(); }));
  EXPECT_EQ(shell()->dialogs().openDialogs().first().title, QStringLiteral("Privacy Policy"));
  ASSERT_TRUE(shell()->dialogs().pressAction(QStringLiteral("Agree")));
  EXPECT_FALSE(shell()->navigator().canPop()) << "no way back to the splash";
  EXPECT_EQ(window->findChild<SplashFragment *>(), nullptr);
  EXPECT_FALSE(main->state()->isConnected);
  EXPECT_FALSE(main->state()->isConnecting);
  // The suite runs with a French system: the shell falls back to English.
  EXPECT_EQ(DrelvinApp::local->languageCode, QStringLiteral("en"));
  EXPECT_EQ(main->mainButton()->text(), QStringLiteral("Connect"));
  EXPECT_TRUE(main->isVisible());
}

TEST_F(RealApp, InitOnEveryHomeBuildAddsOneListenerAndOneTrayIcon) {
  ASSERT_TRUE(waitUntil([&] { return root() != nullptr && root()->initRuns() >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return tray->counts.value(QString::fromLatin1(plugins::kTrayInitMethod)) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return SharedPreferenceUtil::getInstance()->isReady(); }));
  EXPECT_TRUE(SharedPreferenceUtil::getInstance()->getUuid().has_value()) << "the first-run material is stored";
  const std::optional<QString> uuid = SharedPreferenceUtil::getInstance()->getUuid();

  // A rebuild of the home while the splash shows: init again.
  const int before = root()->initRuns();
  shell()->scheduleHomeBuild();
  ASSERT_TRUE(waitUntil([&] { return root()->initRuns() == before + 1; }));
  testutils::processEventsFor(50ms);

  EXPECT_TRUE(plugins::WindowManager::hasListener(root()));
  EXPECT_EQ(plugins::WindowManager::listenerCount(), 1);
  EXPECT_EQ(tray->counts.value(QString::fromLatin1(plugins::kTrayInitMethod)), 1);
  EXPECT_EQ(tray->counts.value(QString::fromLatin1(plugins::kTraySetContextMenuMethod)), 0)
      << "the menu comes with the tray menu's own work";
  EXPECT_EQ(tray->plugin->iconsCreated(), 1);
  EXPECT_EQ(tray->plugin->title(), QStringLiteral("Tamsik"));
  EXPECT_EQ(SharedPreferenceUtil::getInstance()->getUuid(), uuid) << "a later run's material is not kept";
  EXPECT_TRUE(QFileInfo::exists(tray->plugin->iconPath())) << tray->plugin->iconPath().toStdString();
}

TEST(RealAppTrayIcon, OnePathPerPlatformRoad) {
  const QString dir = Assets::directory();
  EXPECT_EQ(DrelvinApp::trayIconPath(TargetPlatform::macOS), dir + QStringLiteral("/images/AppIcon.png"));
  EXPECT_EQ(DrelvinApp::trayIconPath(TargetPlatform::other), dir + QStringLiteral("/app_icon.png"));
  const QString windows = DrelvinApp::trayIconPath(TargetPlatform::windows);
  EXPECT_TRUE(windows.endsWith(QStringLiteral("\\app_icon.ico"))) << windows.toStdString();
  EXPECT_FALSE(windows.contains(QLatin1Char('/'))) << windows.toStdString();
  for (TargetPlatform platform : {TargetPlatform::macOS, TargetPlatform::other})
    EXPECT_TRUE(QFileInfo::exists(DrelvinApp::trayIconPath(platform)));
}

// The real program with App: it comes up, shows its window, and on SIGTERM
// waits its 2.0 s with the app loaded and ends with code 0.
TEST(RealAppProcess, ShowsTheWindowAndOnSigtermLivesTwoSecondsThenEndsCleanly) {
  testutils::LauncherHome home;
  QProcessEnvironment env = home.environment(kApp);
  env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
  env.insert(QStringLiteral("TMPDIR"), home.dataDir());
  testutils::LauncherProcess launcher(env);
  ASSERT_TRUE(waitUntil([&] { return launcher.standardError().contains(QLatin1String("window shown")); }, 20s))
      << launcher.standardError().toStdString();
  EXPECT_FALSE(launcher.standardError().contains(QLatin1String("entry routine")))
      << launcher.standardError().toStdString();
  EXPECT_TRUE(launcher.isRunning());
  const qint64 signalled = launcher.now();
  launcher.sendSignal(SIGTERM);
  ASSERT_TRUE(launcher.waitForExit(30s));
  EXPECT_GE(launcher.exitedAt() - signalled, 2000);
  EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(launcher.process().exitCode(), 0);
  EXPECT_TRUE(launcher.lines().isEmpty()) << "the app prints nothing: " << launcher.lines().join('\n').toStdString();
}

}  // namespace
