// The launcher's classes in the test's own process: the main window's set-up,
// the plug-in registration, the channel handler and the delegate.

#include <launcher/app_delegate.h>
#include <launcher/launcher_plugin.h>
#include <launcher/main_window.h>
#include <launcher/register_platform_plugins.h>
#include <plugins/analytics/analytics_service.h>

#include <engine/engine.h>
#include <engine/errors.h>
#include <engine/method_channel.h>
#include <engine/view_controller.h>
#include <testutils/testutils.h>

#include "x_input.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using testutils::wait;

namespace {

using namespace std::chrono_literals;

// The launcher's window with no app library to load.
class LauncherWindow : public ::testing::Test {
 protected:
  // The data variable below reads this folder's path, so the folder must be declared, and thus
  // built, before it.
  QTemporaryDir dir;
  testutils::ScopedEnv library{"TAMSIK_APP_LIBRARY", QStringLiteral("/nonexistent/libApp.so")};
  testutils::ScopedEnv data{"TAMSIK_DATA_DIR", dir.filePath(QStringLiteral("data"))};
  // Resetting before and after keeps one test's started analytics from showing up in the next; the
  // load below is what starts them.
  void SetUp() override { analytics::AnalyticsService::resetForTesting(); }
  void TearDown() override { analytics::AnalyticsService::resetForTesting(); }
};

TEST_F(LauncherWindow, AwakeFromNibSetsTheWindowUpHiddenAndNotResizable) {
  launcher::MainWindow window;
  // The size is read before load() so the check below shows that loading the content does not
  // change the frame.
  const QSize designed = window.size();
  window.load();
  EXPECT_FALSE(window.isVisible()) << "hidden until the app shows it";
  ASSERT_NE(window.viewController(), nullptr);
  EXPECT_EQ(window.centralWidget(), window.viewController());
  EXPECT_EQ(window.size(), designed) << "the frame read before the content came";
  // EXPECT_EQ on a QStringList compares order too, so this also pins the registration order;
  // NativePlugin is not in this list and is checked on its own.
  EXPECT_EQ(window.registeredPlugins(), (QStringList{"WindowFramePlugin", "DesktopWindowPlugin", "DeviceInfoPlugin",
                                                     "PathsPlugin", "SharedPreferencesPlugin", "SqlitePlugin",
                                                     "SystemTrayPlugin", "UrlOpenerPlugin", "WindowManagerPlugin"}));
  for (const QString &key : window.registeredPlugins())
    EXPECT_TRUE(window.viewController()->hasPlugin(key)) << key.toStdString();
  EXPECT_TRUE(window.viewController()->hasPlugin(QStringLiteral("NativePlugin")));
  ASSERT_NE(window.nativePlugin(), nullptr);
  // The window holds the same plug-in instance that LauncherPlugin keeps as the registered one,
  // not a second copy.
  EXPECT_EQ(window.nativePlugin(), launcher::LauncherPlugin::registeredInstance());
  EXPECT_EQ(window.nativePlugin()->channel().name(), QStringLiteral("com.quellory.drelvin.desktop/native_plugin"));
  EXPECT_TRUE(analytics::AnalyticsService::isStarted());
  EXPECT_EQ(analytics::AnalyticsService::services(),
            (QList<analytics::Service>{analytics::Service::Analytics, analytics::Service::Crashes}));
  // The window is not resizable because its minimum and maximum sizes are equal; only the maximise
  // button is removed from the flags.
  EXPECT_FALSE(window.isResizable());
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint)) << "the other flags stay";
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

TEST_F(LauncherWindow, TheChannelAnswersLogNativeAndNothingElse) {
  launcher::MainWindow window;
  window.load();
  // A channel of the same name on the app's side, so its calls reach the window's native plug-in.
  const engine::MethodChannel app(QStringLiteral("com.quellory.drelvin.desktop/native_plugin"));
  // logNative succeeds only with no argument; with one it fails on the plug-in's side. getLocalIp
  // and appTerminate have no handler on this side.
  EXPECT_EQ(wait(app.invokeMethod(QStringLiteral("logNative"))), QVariant(true));
  EXPECT_THROW(wait(app.invokeMethod(QStringLiteral("logNative"), 42)), engine::PlatformException);
  EXPECT_THROW(wait(app.invokeMethod(QStringLiteral("getLocalIp"))), engine::MissingPluginException);
  EXPECT_THROW(wait(app.invokeMethod(QStringLiteral("appTerminate"))), engine::MissingPluginException);
}

TEST_F(LauncherWindow, TerminationSendsAppTerminateOnceAndKeepsEventsFlowing) {
  launcher::MainWindow window;
  window.load();
  launcher::AppDelegate delegate;
  delegate.setMainWindow(&window);
  // A short wait keeps the test quick; the EXPECT_GE below checks that the whole wait is served.
  delegate.setTerminationWait(150ms);
  int calls = 0;
  bool timerFired = false;
  const engine::MethodChannel app(QStringLiteral("com.quellory.drelvin.desktop/native_plugin"));
  // The delegate's appTerminate lands here. The 20 ms timer started inside it can fire only if
  // events keep being handled during the 150 ms wait.
  app.setMethodCallHandler([&](engine::MethodCall call) -> QCoro::Task<QVariant> {
    EXPECT_EQ(call.method, QStringLiteral("appTerminate"));
    ++calls;
    QTimer::singleShot(20, &window, [&timerFired] { timerFired = true; });
    co_return QVariant();
  });
  QElapsedTimer clock;
  clock.start();
  delegate.applicationWillTerminate();
  EXPECT_GE(clock.elapsed(), 150);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(timerFired) << "the handler's timer ran during the wait";
  EXPECT_TRUE(delegate.hasTerminated());
  // The second applicationWillTerminate and the terminate() call must send nothing and must not
  // wait again; 20 ms of events lets any late call arrive before the count is checked.
  clock.restart();
  delegate.applicationWillTerminate();
  delegate.terminate();
  testutils::processEventsFor(20ms);
  EXPECT_EQ(calls, 1);
  EXPECT_LT(clock.elapsed(), 150) << "no second wait";
}

TEST(AppDelegate, WithoutAMainWindowOfItsClassNothingIsSentButTheWaitComes) {
  // The registration below needs an instance. It is cleared at the end because this engine is
  // local and would dangle for later tests.
  engine::Engine engine;
  engine::Engine::setInstance(&engine);
  launcher::LauncherPlugin::registerWith(engine.registrarForPlugin(QStringLiteral("NativePlugin")));
  int calls = 0;
  const engine::MethodChannel app(QStringLiteral("com.quellory.drelvin.desktop/native_plugin"));
  app.setMethodCallHandler([&](engine::MethodCall) -> QCoro::Task<QVariant> {
    ++calls;
    co_return QVariant();
  });
  QWidget plain;
  // Neither a null outlet nor a plain QWidget is a launcher::MainWindow, so nothing is sent, yet
  // each delegate still waits its 50 ms.
  for (QWidget *outlet : {static_cast<QWidget *>(nullptr), &plain}) {
    launcher::AppDelegate delegate;
    delegate.setMainWindow(outlet);
    delegate.setTerminationWait(50ms);
    QElapsedTimer clock;
    clock.start();
    delegate.applicationWillTerminate();
    EXPECT_GE(clock.elapsed(), 50);
  }
  testutils::processEventsFor(20ms);
  EXPECT_EQ(calls, 0);
  engine::Engine::setInstance(nullptr);
}

TEST(AppDelegate, ClosingKeepsTheApplicationAndReopenBringsTheWindowBack) {
  launcher::AppDelegate delegate;
  // This check comes after a delegate exists, so the application is kept alive when its last
  // window closes.
  EXPECT_FALSE(qApp->quitOnLastWindowClosed());
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
  QWidget window;
  delegate.setMainWindow(&window);
  window.show();
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(launcher::AppDelegate::hasVisibleWindows());
  // With no visible window, reopen shows the main window again and still answers true.
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  EXPECT_TRUE(window.isVisible());
  // Activation reaches the window asynchronously, so the test polls for it.
  ASSERT_TRUE(testutils::waitUntil([&] { return window.isActiveWindow(); }));
  EXPECT_TRUE(launcher::AppDelegate::hasVisibleWindows());

  // With a visible window: nothing.
  window.hide();
  // The hasVisibleWindows flag passed in is what decides. The window was just hidden and stays
  // hidden.
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_FALSE(window.isVisible());

  // A minimised window counts as not visible and comes back.
  window.show();
  // A minimised window is not counted as visible, so reopen() has to restore it.
  window.setWindowState(Qt::WindowMinimized);
  EXPECT_FALSE(launcher::AppDelegate::hasVisibleWindows());
  delegate.reopen();
  EXPECT_FALSE(window.isMinimized());

  // No main window: answered, nothing else.
  launcher::AppDelegate empty;
  // A delegate that never got a main window has nothing to show but still answers true.
  EXPECT_TRUE(empty.applicationShouldHandleReopen(false));
}

TEST(TerminationWait, LastsAtLeastItsDurationWhileEventsRun) {
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &tick, [&ticks] { ++ticks; });
  // 120 ms of 10 ms ticks would give about twelve; two is a loose bound for a busy machine.
  tick.start(10);
  QElapsedTimer clock;
  clock.start();
  launcher::waitKeepingEventsFlowing(120ms);
  EXPECT_GE(clock.elapsed(), 120);
  EXPECT_GE(ticks, 2);
}

// Under an X server (ctest runs it as launcher_input_under_x under Xvfb): a
// click that the server delivers during the termination wait is not handed
// to the window, while timers keep running; and the wait sleeps between the
// events it does handle instead of spinning over the click it holds back.
TEST(TerminationWaitUnderX, HandsOutNoUserInputAndSleepsBetweenEvents) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server: ctest runs it as launcher_input_under_x under Xvfb";
  QPushButton button(QStringLiteral("Connect"));
  button.resize(200, 100);
  button.show();
  ASSERT_TRUE(testutils::waitUntil([&] { return button.windowHandle() && button.windowHandle()->isExposed(); }));
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, &button, [&clicks] { ++clicks; });
  const QPoint at(100, 50);
  // The road works: outside the wait the click arrives.
  ASSERT_TRUE(testutils::sendXClick(button.winId(), at, button.mapToGlobal(at)));
  ASSERT_TRUE(testutils::waitUntil([&] { return clicks == 1; }));

  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &tick, [&ticks] { ++ticks; });
  // The 20 ms ticks run across the whole wait. The click is sent 50 ms in, well inside the 500 ms
  // wait.
  tick.start(20);
  QTimer click;
  click.setSingleShot(true);
  QObject::connect(&click, &QTimer::timeout, &click,
                   [&] { EXPECT_TRUE(testutils::sendXClick(button.winId(), at, button.mapToGlobal(at))); });
  click.start(50);
  int rounds = 0;
  // Counts each time the event dispatcher wakes. Near one wake per millisecond over 500 ms would
  // mean the wait spins on the held click instead of sleeping.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &button,
                   [&rounds] { ++rounds; });
  launcher::waitKeepingEventsFlowing(500ms);
  EXPECT_EQ(clicks, 1) << "a click was handed to the window during the wait";
  EXPECT_GE(ticks, 2) << "timers ran";
  EXPECT_LT(rounds, 500) << "the wait spun instead of sleeping";
}

}  // namespace
