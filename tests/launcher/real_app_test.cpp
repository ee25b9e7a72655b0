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
#include <app/ui/process_exit.h>
#include <app/ui/shell.h>
#include <app/utils/assets.h>
#include <app/utils/clash_utils.h>
#include <app/utils/exit_cleanup.h>
#include <app/utils/system_proxy.h>
#include <app/widgets/splash_fragment.h>
#include <launcher/app_delegate.h>
#include <launcher/main_window.h>
#include <launcher/single_instance.h>
#include <plugins/preferences/shared_preferences.h>
#include <plugins/system_tray/platform/system_tray_plugin.h>
#include <plugins/window_frame/window_border.h>
#include <plugins/window_manager/window_manager.h>
#include <plugins/analytics/analytics_service.h>

#include <engine/method_channel.h>
#include <engine/view_controller.h>
#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/main_screen_widgets.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testutils::wait;
using testutils::waitUntil;

const QString kApp = QStringLiteral(TAMSIK_REAL_APP_LIBRARY);

void resetProcessState() {
  analytics::AnalyticsService::resetForTesting();
  SharedPreferenceUtil::resetForTesting();
  plugins::SharedPreferences::resetForTesting();
  Termination::resetForTesting();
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
  ASSERT_TRUE(waitUntil([&] { return !uitest::DialogDriver(shell()).openDialogs().isEmpty(); }));
  EXPECT_EQ(uitest::DialogDriver(shell()).openDialogs().first().title, QStringLiteral("Privacy Policy"));
  ASSERT_TRUE(uitest::DialogDriver(shell()).pressAction(QStringLiteral("Agree")));
  EXPECT_FALSE(shell()->navigator().canPop()) << "no way back to the splash";
  EXPECT_EQ(window->findChild<SplashFragment *>(), nullptr);
  EXPECT_FALSE(main->state()->isConnected);
  EXPECT_FALSE(main->state()->isConnecting);
  // The suite runs with a French system: the shell falls back to English.
  EXPECT_EQ(DrelvinApp::local->languageCode, QStringLiteral("en"));
  EXPECT_EQ(screen_widgets::mainButton(main)->text(), QStringLiteral("Connect"));
  EXPECT_TRUE(main->isVisible());
}

TEST_F(RealApp, InitOnEveryHomeBuildAddsOneListenerAndKeepsOneTrayIconWithOneMenu) {
  const auto calls = [&](const char *method) { return tray->counts.value(QString::fromLatin1(method)); };
  // Settled: the window shown at its final size (a size change builds the
  // home again) and every init run so far has set up the tray and its menu.
  // A count sampled before that can be overtaken by a late run's menu.
  const auto settled = [&] {
    return root() != nullptr && root()->initRuns() >= 1 && window->isVisible() && window->size() == QSize(420, 840) &&
           calls(plugins::kTrayInitMethod) == root()->initRuns() &&
           calls(plugins::kTraySetContextMenuMethod) == root()->initRuns();
  };
  ASSERT_TRUE(waitUntil(settled, 30s));
  ASSERT_TRUE(waitUntil([&] { return SharedPreferenceUtil::getInstance()->isReady(); }));
  EXPECT_TRUE(SharedPreferenceUtil::getInstance()->getUuid().has_value()) << "the first-run material is stored";
  const std::optional<QString> uuid = SharedPreferenceUtil::getInstance()->getUuid();
  ASSERT_TRUE(waitUntil([&] { return tray->plugin->menu() != nullptr; }));
  const QPointer<QMenu> first = tray->plugin->menu();

  // A rebuild of the home while the splash shows: init again, the tray set
  // up anew.
  const int before = root()->initRuns();
  shell()->scheduleHomeBuild();
  ASSERT_TRUE(waitUntil([&] { return root()->initRuns() > before && settled(); }, 30s));
  testutils::processEventsFor(50ms);
  ASSERT_TRUE(waitUntil(settled));

  EXPECT_TRUE(plugins::WindowManager::hasListener(root()));
  EXPECT_EQ(plugins::WindowManager::listenerCount(), 1);
  EXPECT_EQ(tray->counts.value(QString::fromLatin1(plugins::kTrayInitMethod)), root()->initRuns());
  EXPECT_EQ(tray->plugin->iconsCreated(), 1) << "one icon across the rebuilds";
  ASSERT_NE(tray->plugin->menu(), nullptr);
  EXPECT_TRUE(first.isNull()) << "the new menu replaced the old one";
  EXPECT_EQ(tray->plugin->icon()->contextMenu(), tray->plugin->menu());
  // No stored account: show, terminal command and exit between separators.
  QStringList texts;
  for (const QAction *action : tray->plugin->menu()->actions())
    texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("Show"), QStringLiteral("---"), QStringLiteral("Copy terminal proxy command"),
                         QStringLiteral("---"), QStringLiteral("Exit")}));
  EXPECT_EQ(tray->plugin->title(), QStringLiteral("Tamsik"));
  EXPECT_EQ(SharedPreferenceUtil::getInstance()->getUuid(), uuid) << "a later run's material is not kept";
  EXPECT_TRUE(QFileInfo::exists(tray->plugin->iconPath())) << tray->plugin->iconPath().toStdString();
}

TEST_F(RealApp, ALeftClickOnTheIconBringsAHiddenOrMinimisedWindowBack) {
  ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  ASSERT_TRUE(waitUntil([&] { return tray->plugin->icon() != nullptr && tray->plugin->menu() != nullptr; }));
  testutils::processEventsFor(50ms);
  window->hide();
  ASSERT_FALSE(window->isVisible());
  Q_EMIT tray->plugin->icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));

  window->showMinimized();
  ASSERT_TRUE(waitUntil([&] { return window->isMinimized(); }));
  Q_EMIT tray->plugin->icon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(waitUntil([&] { return !window->isMinimized() && window->isVisible(); }));
  // A right click opens the menu (the platform's business) and shows nothing.
  window->hide();
  Q_EMIT tray->plugin->icon()->activated(QSystemTrayIcon::Context);
  testutils::processEventsFor(100ms);
  EXPECT_FALSE(window->isVisible());
}

// The tray's Exit in the real App, with the test assets' core started as the
// connect road starts it and the stand-in networksetup as system proxy.
class RealAppExit : public RealApp {
 protected:
  struct Exit {
    int code = -1;
    bool windowVisible = true;
    int runningCores = -1;
  };

  void SetUp() override {
    ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
    sandbox = std::make_unique<testutils::CoreSandbox>();
    RealApp::SetUp();
    ui::ProcessExit::setFunction([this](int code) {
      exits.append({code, window->isVisible(), int(sandbox->runningCores())});
    });
    // Past the splash: the main screen's start-up is done with the core
    // before this test starts one.
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<MainFragment *>(currentPage()) != nullptr; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && tray->plugin->menu() != nullptr; }));
    // Its clear chain has run to its last command.
    const QStringList lastClear{QStringLiteral("-setsocksfirewallproxystate"), QStringLiteral("Wi-Fi"),
                                QStringLiteral("off")};
    ASSERT_TRUE(waitUntil([&] { return sandbox->invocations().contains(lastClear); }));
  }
  void TearDown() override {
    ui::ProcessExit::setFunction({});
    RealApp::TearDown();
    testutils::CoreSandbox::killStrayCores();
    sandbox.reset();
  }

  void connect() {
    wait(ClashUtils::initNativeLibs());
    ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
    ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
    ASSERT_TRUE(waitUntil([&] { return sandbox->runningCores() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return proxyState() == QStringList({"Yes 11086", "Yes 11086", "Yes 11080"}); }));
  }

  // "Enabled Port" of the web, secure web and SOCKS proxy of the Wi-Fi
  // service, as the stand-in networksetup reports them.
  QStringList proxyState() const {
    QStringList state;
    for (const char *query : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy"}) {
      const testutils::ProcessResult result =
          testutils::runProcess(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"),
                                {QString::fromLatin1(query), QStringLiteral("Wi-Fi")});
      const QMap<QString, QString> values = system_proxy::parseKeyValues(QString::fromUtf8(result.out));
      state.append(values.value(QStringLiteral("Enabled")) + QLatin1Char(' ') + values.value(QStringLiteral("Port")));
    }
    return state;
  }

  void clickExit() {
    QAction *exit = nullptr;
    for (QAction *action : tray->plugin->menu()->actions())
      if (action->text() == QStringLiteral("Exit")) exit = action;
    ASSERT_NE(exit, nullptr);
    exit->trigger();
  }

  std::unique_ptr<testutils::CoreSandbox> sandbox;
  QList<Exit> exits;
};

TEST_F(RealAppExit, WhileConnectedTheWindowClosesTheCoreStopsTheProxyGoesOffThenCodeZero) {
  connect();
  clickExit();
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }, 20s));
  EXPECT_EQ(exits.size(), 1);
  EXPECT_EQ(exits.first().code, 0);
  EXPECT_FALSE(exits.first().windowVisible) << "the window closed first";
  EXPECT_EQ(exits.first().runningCores, 0) << "the core was stopped before the end";
  // The clear chains are launched without waiting for their end.
  EXPECT_TRUE(waitUntil([&] {
    return proxyState() == QStringList({"No 0", "No 0", "No 0"});
  })) << proxyState().join(", ").toStdString();
}

TEST_F(RealAppExit, AfterTheCoreWasKilledFromOutsideTheProxyStillGoesOff) {
  connect();
  EXPECT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  ASSERT_EQ(sandbox->runningCores(), 0);
  ASSERT_EQ(proxyState(), QStringList({"Yes 11086", "Yes 11086", "Yes 11080"})) << "left pointing at a dead port";
  clickExit();
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }, 20s));
  EXPECT_EQ(exits.first().code, 0);
  EXPECT_FALSE(exits.first().windowVisible);
  EXPECT_TRUE(waitUntil([&] {
    return proxyState() == QStringList({"No 0", "No 0", "No 0"});
  })) << proxyState().join(", ").toStdString();
}

TEST_F(RealAppExit, WithoutACoreAProxyThatPointsElsewhereIsTheUsersAndStays) {
  const testutils::ProcessResult set =
      testutils::runProcess(testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup"),
                            {QStringLiteral("-setsecurewebproxy"), QStringLiteral("Wi-Fi"), QStringLiteral("10.0.0.1"),
                             QStringLiteral("3128")});
  ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
  clickExit();
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }, 20s));
  EXPECT_EQ(exits.first().code, 0);
  testutils::processEventsFor(200ms);
  EXPECT_EQ(proxyState().at(1), QStringLiteral("Yes 3128"));
}

// The launcher's termination road with the real App and a connect that
// works here: the local backend with its demo account stored, the stand-in
// core of the build's assets, the stand-in networksetup. A press of the main
// button while the launcher waits after "appTerminate" starts nothing: no
// core is left running when the wait (and with it the process) ends, and no
// system proxy was set.
enum class PressRoad { PostedClick, AccessibilityPress };

void PrintTo(PressRoad road, std::ostream *out) {
  *out << (road == PressRoad::PostedClick ? "PostedClick" : "AccessibilityPress");
}

class RealAppTermination : public RealApp, public ::testing::WithParamInterface<PressRoad> {
 protected:
  void SetUp() override {
    ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
    sandbox = std::make_unique<testutils::CoreSandbox>(QStringLiteral(TAMSIK_BUILD_ASSETS_DIR));
    backend = std::make_unique<testutils::BackendServer>();
    // No notice above the main screen.
    backend->writeFixture(QStringLiteral("news.txt"), QByteArray());
    env.push_back(std::make_unique<testutils::ScopedEnv>("TAMSIK_BACKEND_URL_1", backend->baseUrl()));
    env.push_back(std::make_unique<testutils::ScopedEnv>("TAMSIK_PROBE_URL",
                                                         backend->baseUrl() + QStringLiteral("/generate_204")));
    env.push_back(std::make_unique<testutils::ScopedEnv>("TAMSIK_CORE_START_WAIT_MS", QStringLiteral("20")));
    RealApp::SetUp();
    ASSERT_TRUE(waitUntil([&] { return screen() != nullptr; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return !uitest::DialogDriver(shell()).openDialogs().isEmpty(); }));
    ASSERT_TRUE(uitest::DialogDriver(shell()).pressAction(QStringLiteral("Agree")));
    LoginInfo account;
    account.token = QStringLiteral("demo-token-0001");
    account.email = QStringLiteral("demo@tamsik.example");
    ASSERT_TRUE(wait(SharedPreferenceUtil::getInstance()->setLoginInfo(account)));
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
  }
  void TearDown() override {
    RealApp::TearDown();
    testutils::CoreSandbox::killStrayCores();
    backend.reset();
    env.clear();
    sandbox.reset();
  }

  MainFragment *screen() const { return qobject_cast<MainFragment *>(currentPage()); }

  // A press of the main button by `road`: a mouse click posted to it, or a
  // screen reader's "Press" through the button's accessible action, which is
  // what Qt's accessibility bridge calls for it.
  void press(PressRoad road) {
    QAbstractButton *button = screen_widgets::mainButton(screen());
    switch (road) {
      case PressRoad::PostedClick: {
        const QPointF at = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(at);
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
        break;
      }
      case PressRoad::AccessibilityPress: {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        ASSERT_NE(accessible->actionInterface(), nullptr);
        ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
      }
    }
  }

  // The networksetup commands recorded so far that set something.
  QStringList setCommands() const {
    QStringList sets;
    for (const QStringList &call : sandbox->invocations())
      if (call.value(0).startsWith(QLatin1String("-set"))) sets << call.join(QLatin1Char(' '));
    return sets;
  }

  testutils::OfflineBackendEnv offline;
  std::unique_ptr<testutils::CoreSandbox> sandbox;
  std::unique_ptr<testutils::BackendServer> backend;
  std::vector<std::unique_ptr<testutils::ScopedEnv>> env;
};

TEST_P(RealAppTermination, APressDuringTheWaitStartsNoCoreAndSetsNoSystemProxy) {
  const PressRoad road = GetParam();
  MainFragment::State *state = screen()->state();
  int clicks = 0;
  QObject::connect(screen_widgets::mainButton(screen()), &QAbstractButton::clicked, screen(), [&clicks] { ++clicks; });

  // The road works: a press connects, the next one disconnects.
  press(road);
  ASSERT_TRUE(
      waitUntil([&] { return sandbox->runningCores() == 1 && state->isConnected && !state->isConnecting; }, 30s))
      << "clicks " << clicks << ", cores " << sandbox->runningCores();
  sandbox->clearInvocations();
  press(road);
  ASSERT_TRUE(waitUntil([&] { return sandbox->runningCores() == 0 && !state->isConnected; }, 30s));
  ASSERT_EQ(clicks, 2);
  // The disconnect's clear chain has run to its last command.
  const QStringList lastClear{QStringLiteral("-setsocksfirewallproxystate"), QStringLiteral("Wi-Fi"),
                              QStringLiteral("off")};
  ASSERT_TRUE(waitUntil([&] { return sandbox->invocations().contains(lastClear); }));
  // The stand-in records a command before it applies it: until every proxy
  // reads off, App's exit handler would rightly find one still pointing at
  // the client and clear it.
  ASSERT_TRUE(waitUntil(
      [] {
        for (const char *getter : {"-getwebproxy", "-getsecurewebproxy", "-getsocksfirewallproxy"}) {
          const testutils::ProcessResult r = testutils::runProcess(
              QStringLiteral("networksetup"), {QString::fromLatin1(getter), QStringLiteral("Wi-Fi")});
          if (r.exitCode != 0 || r.out.contains("Enabled: Yes")) return false;
        }
        return true;
      },
      30s));
  sandbox->clearInvocations();
  clicks = 0;

  // The end of the process: "appTerminate", then the wait. The press comes
  // while App's handler is still at work (its check of the system proxy has
  // begun).
  launcher::AppDelegate delegate;
  delegate.setMainWindow(window.get());
  delegate.setTerminationWait(4s);
  bool pressed = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
    if (pressed || sandbox->invocations().isEmpty()) return;
    pressed = true;
    press(road);
  });
  poll.start();
  delegate.applicationWillTerminate();
  poll.stop();

  // Where the process would end.
  ASSERT_TRUE(pressed) << "App's handler never checked the system proxy";
  EXPECT_EQ(clicks, 1) << "the press reached the button during the wait";
  EXPECT_EQ(sandbox->runningCores(), 0);
  EXPECT_EQ(setCommands(), QStringList());
  EXPECT_FALSE(state->isConnecting);
  EXPECT_FALSE(state->isConnected);
}

INSTANTIATE_TEST_SUITE_P(Roads, RealAppTermination,
                         ::testing::Values(PressRoad::PostedClick, PressRoad::AccessibilityPress),
                         [](const auto &info) {
                           return std::string(info.param == PressRoad::PostedClick ? "PostedClick"
                                                                                   : "AccessibilityPress");
                         });

// Under an X server with a tray host (ctest runs this case again under
// xvfb-run with trayer, run_under_tray_host.sh): the real icon is in the tray,
// with the app's picture, tooltip and menu.
TEST_F(RealApp, UnderATrayHostTheIconIsInTheTray) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP()
        << "needs an X server with a tray host: ctest runs it as real_app_tray_host under xvfb-run with trayer";
  ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20s))
      << "no tray host on this display";
  ASSERT_TRUE(waitUntil([&] { return tray->plugin->icon() != nullptr && tray->plugin->menu() != nullptr; }));
  QSystemTrayIcon *icon = tray->plugin->icon();
  EXPECT_TRUE(waitUntil([&] { return icon->isVisible() && icon->geometry().isValid() && !icon->geometry().isEmpty(); }))
      << "the icon was not embedded in the tray";
  EXPECT_FALSE(icon->icon().isNull());
  EXPECT_EQ(icon->toolTip(), QStringLiteral("Tamsik"));
  EXPECT_EQ(icon->contextMenu(), tray->plugin->menu());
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

TEST_F(RealAppExit, RefusingConsentStopsTheCoreClearsTheProxyAndLeavesWithCodeZero) {
  const uitest::DialogDriver dialogs(shell());
  ASSERT_TRUE(waitUntil([&] {
    const QList<uitest::OpenDialog> open = dialogs.openDialogs();
    return !open.isEmpty() && open.first().title == QStringLiteral("Privacy Policy");
  }));
  connect();
  ASSERT_TRUE(dialogs.pressAction(QStringLiteral("Cancel")));
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }, 20s));
  EXPECT_EQ(exits.size(), 1);
  EXPECT_EQ(exits.first().code, 0);
  EXPECT_EQ(exits.first().runningCores, 0) << "the core was stopped before the end";
  EXPECT_TRUE(waitUntil([&] {
    return proxyState() == QStringList({"No 0", "No 0", "No 0"});
  })) << proxyState().join(", ").toStdString();
}

// The real program with App on the termination signals, with the stand-in
// networksetup's Wi-Fi pointing at the client's port as a core that died left
// it: whenever the signal comes (splash or main screen), the system proxy is
// off when the process has ended, and the code is 0.
TEST(RealAppProcess, TheTerminationSignalsLeaveNoSystemProxyPointingAtTheClient) {
  ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    testutils::CoreSandbox sandbox;
    const QString networksetup = testutils::CoreSandbox::toolsDir() + QStringLiteral("/networksetup");
    for (const char *command : {"-setwebproxy", "-setsecurewebproxy"})
      ASSERT_EQ(testutils::runProcess(networksetup, {QString::fromLatin1(command), QStringLiteral("Wi-Fi"),
                                                     QStringLiteral("127.0.0.1"), QStringLiteral("11086")})
                    .exitCode,
                0);
    ASSERT_TRUE(wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))));
    testutils::LauncherHome home;
    // The sandbox's TMPDIR, PATH and state file reach the child.
    QProcessEnvironment env = home.environment(kApp);
    env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
    testutils::LauncherProcess launcher(env);
    ASSERT_TRUE(waitUntil([&] { return launcher.standardError().contains(QLatin1String("window shown")); }, 20s))
        << launcher.standardError().toStdString();
    launcher.sendSignal(number);
    ASSERT_TRUE(launcher.waitForExit(30s));
    EXPECT_EQ(launcher.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.process().exitCode(), 0);
    // The clear chains are launched without waiting for their end.
    // Each step of the chain is a process of its own: a loaded machine takes a while.
    EXPECT_TRUE(waitUntil([&] { return !wait(ClashUtils::getNetworkProxyStatus(QStringLiteral("11086"))); }, 30s));
    // The chain turns the proxies off after it has set their ports to 0.
    testutils::ProcessResult web;
    EXPECT_TRUE(waitUntil(
        [&] {
          web = testutils::runProcess(networksetup, {QStringLiteral("-getwebproxy"), QStringLiteral("Wi-Fi")});
          return web.out.contains("Enabled: No");
        },
        30s))
        << web.out.toStdString();
  }
}

// A stray local client of the same user against the reopen socket of a
// running launcher with App and a running core: it opens more connections
// than the launcher has descriptors and keeps them idle. The launcher's own
// work keeps its descriptors, the hand-over of a second start still happens
// (it ends with 0), and no second start becomes a second instance (whose
// start-up would stop the first one's core).
class RealAppHandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
    sandbox = std::make_unique<testutils::CoreSandbox>();
    QProcessEnvironment env = home.environment(kApp);
    env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
    first = std::make_unique<testutils::LauncherProcess>(env);
    ASSERT_TRUE(waitUntil([&] { return first->standardError().contains(QLatin1String("window shown")); }, 20s))
        << first->standardError().toStdString();
    // Past the splash: the main screen's start-up has stopped the cores left
    // from before and cleared the system proxy; a core started now is the
    // first instance's own.
    const QStringList lastClear{QStringLiteral("-setsocksfirewallproxystate"), QStringLiteral("Wi-Fi"),
                                QStringLiteral("off")};
    ASSERT_TRUE(waitUntil([&] { return sandbox->invocations().contains(lastClear); }, 30s));
    wait(ClashUtils::initNativeLibs());
    ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
    ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
    ASSERT_TRUE(waitUntil([&] { return sandbox->runningCores() == 1; }));
    socketPath = reopenSocket();
    ASSERT_FALSE(socketPath.isEmpty());
  }
  void TearDown() override {
    release();
    first.reset();
    testutils::CoreSandbox::killStrayCores();
    sandbox.reset();
  }

  QString reopenSocket() const {
    const QString path = launcher::SingleInstance::placesFor(home.dataDir()).socketPath;
    return QFileInfo(path).exists() ? path : QString();
  }

  int openDescriptors() const {
    DIR *dir = ::opendir(QStringLiteral("/proc/%1/fd").arg(first->pid()).toLocal8Bit().constData());
    if (!dir) return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    ::closedir(dir);
    return count;
  }

  void limitDescriptors(int soft) {
    rlimit limit = {};
    ASSERT_EQ(::prlimit(pid_t(first->pid()), RLIMIT_NOFILE, nullptr, &limit), 0) << std::strerror(errno);
    limit.rlim_cur = rlim_t(soft);
    ASSERT_EQ(::prlimit(pid_t(first->pid()), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
  }

  // One idle connection more; false when the socket takes none now (no
  // socket there, or its queue is full).
  bool connectOne() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
      ::close(fd);
      return false;
    }
    held.push_back(fd);
    return true;
  }

  // How many of the held connections the launcher still keeps open.
  int keptByTheLauncher() const {
    int kept = 0;
    for (const int fd : held) {
      char byte = 0;
      const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got < 0 && errno == EAGAIN) ++kept;
    }
    return kept;
  }

  void release() {
    for (const int fd : held) ::close(fd);
    held.clear();
  }

  // A second start with the first one's environment (`change` may alter
  // it): it hands over and ends with 0, printing nothing.
  void expectHandOver(const std::function<void(QProcessEnvironment &)> &change = {}) {
    QProcessEnvironment env = home.environment(kApp);
    env.insert(QStringLiteral("TAMSIK_REPORT_WINDOW_SHOWN"), QStringLiteral("1"));
    if (change) change(env);
    testutils::LauncherProcess second(env);
    ASSERT_TRUE(second.waitForExit(30s)) << "a second instance: " << second.standardError().toStdString();
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.standardError().toStdString();
    EXPECT_FALSE(second.standardError().contains(QLatin1String("window shown")));
  }

  void expectTheFirstWithItsCore() {
    EXPECT_TRUE(first->isRunning());
    EXPECT_EQ(sandbox->runningCores(), 1) << "a second instance stopped the first one's core";
  }

  testutils::LauncherHome home;
  std::unique_ptr<testutils::CoreSandbox> sandbox;
  std::unique_ptr<testutils::LauncherProcess> first;
  QString socketPath;
  std::vector<int> held;
};

// Room for more than the served connections: the flood gets no more of the
// launcher's descriptors than the few it serves at once, and a second start
// during the flood waits for a free one (the idle ones are dropped in time).
TEST_F(RealAppHandOver, AFloodOfIdleConnectionsTakesOnlyAFewDescriptorsAndTheHandOverStillHappens) {
  const int before = openDescriptors();
  ASSERT_GT(before, 0);
  const int limit = before + 32;
  limitDescriptors(limit);
  int most = before;
  // More connections than the launcher could hold, each taken in (or
  // dropped) before the next.
  for (int i = 0; i < limit + 16; ++i) {
    ASSERT_TRUE(waitUntil([&] {
      most = std::max(most, openDescriptors());
      return connectOne();
    })) << "connection "
        << i;
  }
  ASSERT_TRUE(waitUntil([&] {
    most = std::max(most, openDescriptors());
    return keptByTheLauncher() <= 8;
  }));
  EXPECT_LE(most, before + 8 + 4) << "descriptors at most, against " << before << " before the flood";

  expectHandOver();
  expectTheFirstWithItsCore();
  release();
  expectHandOver();
  expectTheFirstWithItsCore();
}

// Fewer descriptors left than the connections it serves: an accept fails,
// which closes the socket. The launcher listens again once the idle ones are
// dropped; a second start meanwhile waits for it instead of becoming a
// second instance.
TEST_F(RealAppHandOver, AfterAFailedAcceptItListensAgainAndASecondStartWaitsForIt) {
  const int before = openDescriptors();
  ASSERT_GT(before, 0);
  limitDescriptors(before + 3);
  // Until the socket is gone: the accept that found no descriptor closed it.
  ASSERT_TRUE(waitUntil(
      [&] {
        if (!QFileInfo::exists(socketPath)) return true;
        connectOne();
        return false;
      },
      20s))
      << held.size() << " connections held";

  expectHandOver();
  expectTheFirstWithItsCore();
  release();
  expectHandOver();
  expectTheFirstWithItsCore();
}

// The instance follows the data folder alone: a second start of the same
// user with the same data folder whose runtime folder is another one, or
// unset, still hands over, and the first one keeps its core.
TEST_F(RealAppHandOver, ASecondStartWithAnotherRuntimeFolderOrNoneHandsOver) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const std::vector<std::pair<const char *, std::function<void(QProcessEnvironment &)>>> roads{
      {"another runtime folder",
       [&](QProcessEnvironment &env) { env.insert(QStringLiteral("XDG_RUNTIME_DIR"), elsewhere.path()); }},
      {"no runtime folder", [](QProcessEnvironment &env) { env.remove(QStringLiteral("XDG_RUNTIME_DIR")); }},
  };
  for (const auto &[name, change] : roads) {
    SCOPED_TRACE(name);
    expectHandOver(change);
    expectTheFirstWithItsCore();
  }
}

}  // namespace
