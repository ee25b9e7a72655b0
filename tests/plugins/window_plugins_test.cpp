// The window plug-ins (window frame, desktop window, window manager) with
// their app-side clients, through a real engine whose view controller sits in
// a real (offscreen) window.

#include <plugins/desktop_window/desktop_window.h>
#include <plugins/desktop_window/platform/desktop_window_plugin.h>
#include <plugins/window_frame/platform/frame_window.h>
#include <plugins/window_frame/platform/window_frame_plugin.h>
#include <plugins/window_frame/window_border.h>
#include <plugins/window_frame/window_frame.h>
#include <plugins/window_manager/platform/window_manager_plugin.h>
#include <plugins/window_manager/window_manager.h>
#include <testutils/fake_window_manager_plugin.h>

#include <engine/engine.h>
#include <engine/errors.h>
#include <engine/view_controller.h>
#include <testutils/testutils.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

using namespace plugins;
using engine::ViewController;
using testutils::wait;
using testutils::waitUntil;

namespace {

// Tests the window-frame, desktop-window and window-manager plug-ins through their app-side
// clients, against a FrameWindow whose central widget is a ViewController the plug-ins register
// with. TestWindow overrides startFlags so each test chooses whether load shows the window. The
// fixture builds a 640x480 window, registers all three plug-ins on the view's registrars and drops
// the window in TearDown. Client calls are tasks driven by wait. Window-state changes become named
// events sent to WindowListener objects, and RecordingListener logs both the generic name and the
// specific callback so their order can be checked. Further tests cover the plug-ins without a
// view, the border widget and the fake window manager.
class TestWindow : public FrameWindow {
 public:
  // With no flags, load shows the window; tests set HideOnStartup to keep it hidden.
  StartFlags flags = NoStartFlags;
  StartFlags startFlags() const override { return flags; }
};

// A window with a view controller inside and the three window plug-ins
// registered, as the launcher sets them up.
class WindowPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<TestWindow>();
    window->resize(640, 480);
    // The app itself is not loaded; the view is only needed for its plug-in registrars.
    view = new ViewController(nullptr, ViewController::AppLoading::DoNotLoad);
    window->setCentralWidget(view);
    frame = WindowFramePlugin::registerWith(view->registrarForPlugin(QString::fromLatin1(kWindowFramePluginKey)));
    desktop = DesktopWindowPlugin::registerWith(view->registrarForPlugin(QString::fromLatin1(kDesktopWindowPluginKey)));
    manager = WindowManagerPlugin::registerWith(view->registrarForPlugin(QString::fromLatin1(kWindowManagerPluginKey)));
  }
  void TearDown() override {
    // Destroying the window also takes down the view and the plug-ins registered on it.
    window.reset();
    // Let the plug-ins' handlers go with the engine before the next test.
    testutils::processEventsFor(std::chrono::milliseconds(1));
  }

  std::unique_ptr<TestWindow> window;
  ViewController *view = nullptr;
  std::shared_ptr<WindowFramePlugin> frame;
  std::shared_ptr<DesktopWindowPlugin> desktop;
  std::shared_ptr<WindowManagerPlugin> manager;
};

// Records the events it hears, in order: the generic name first, then which
// specific operation ran.
class RecordingListener : public WindowListener {
 public:
  QStringList events;
  void onWindowEvent(const QString &name) override { events.append(name); }
  void onWindowFocus() override { events.append(QStringLiteral("onWindowFocus")); }
  void onWindowBlur() override { events.append(QStringLiteral("onWindowBlur")); }
  void onWindowMaximize() override { events.append(QStringLiteral("onWindowMaximize")); }
  void onWindowUnmaximize() override { events.append(QStringLiteral("onWindowUnmaximize")); }
  void onWindowMinimize() override { events.append(QStringLiteral("onWindowMinimize")); }
  void onWindowRestore() override { events.append(QStringLiteral("onWindowRestore")); }
  void onWindowEnterFullScreen() override { events.append(QStringLiteral("onWindowEnterFullScreen")); }
  void onWindowLeaveFullScreen() override { events.append(QStringLiteral("onWindowLeaveFullScreen")); }
};

TEST_F(WindowPlugins, TheStartFlagsDecideWhetherLoadingShowsTheWindow) {
  // HideOnStartup lets load mark the window as loaded while leaving it hidden.
  window->flags = FrameWindow::HideOnStartup;
  window->load();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->isLoaded());

  TestWindow plain;
  plain.load();
  EXPECT_TRUE(plain.isVisible());
  plain.load();  // once only
  EXPECT_TRUE(plain.isLoaded());
}

TEST_F(WindowPlugins, TheWindowReadyHookRunsOnceWhenTheWindowIsLoaded) {
  window->flags = FrameWindow::HideOnStartup;
  int early = 0;
  // A hook added before load waits for it, then runs exactly once.
  WindowFrame::doWhenWindowReady([&early] { ++early; });
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(early, 0) << "the window is not loaded yet";
  window->load();
  ASSERT_TRUE(waitUntil([&] { return early == 1; }));

  int late = 0;
  // A hook added after load runs soon after, also once, and the earlier hook does not run again.
  WindowFrame::doWhenWindowReady([&late] { ++late; });
  ASSERT_TRUE(waitUntil([&] { return late == 1; }));
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 1);
}

TEST_F(WindowPlugins, TheApplicationWindowIsSizedCentredTitledAndShown) {
  window->flags = FrameWindow::HideOnStartup;
  window->load();
  // The client object for the app's window, on which the size, placement and visibility calls are
  // made.
  const AppWindow &app = WindowFrame::appWindow();
  EXPECT_FALSE(wait(app.isVisible()));
  const QSize fixed(420, 840);
  // As the window-ready hook does: started together, awaited at the end.
  auto min = app.setMinSize(fixed);
  // The calls are only started here; show is awaited first while the others are still pending,
  // then each is awaited.
  auto max = app.setMaxSize(fixed);
  auto size = app.setSize(fixed);
  auto centre = app.setAlignment(WindowAlignment::center);
  auto title = app.setTitle(QStringLiteral("Tamsik"));
  wait(app.show());
  wait(std::move(min));
  wait(std::move(max));
  wait(std::move(size));
  wait(std::move(centre));
  wait(std::move(title));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(wait(app.isVisible()));
  EXPECT_EQ(window->size(), fixed);
  EXPECT_EQ(window->minimumSize(), fixed);
  EXPECT_EQ(window->maximumSize(), fixed);
  EXPECT_EQ(wait(app.size()), fixed);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tamsik"));
  // Equal minimum and maximum sizes leave nothing to resize.
  EXPECT_FALSE(wait(WindowManager::isResizable())) << "equal limits fix the size";
  // The offscreen screen is 800 x 600: a window that fits it shows the
  // placement (the frame's margins are known once the window is shown).
  wait(app.setMinSize(QSize(0, 0)));
  // Smaller than the screen, so centring has room to show.
  wait(app.setSize(QSize(300, 400)));
  wait(app.setAlignment(WindowAlignment::center));
  const QRect area = window->screen()->availableGeometry();
  const QSize outer = window->frameGeometry().size();
  // Centre is the free space halved on each axis: an outer size of 300 x 400 on an 800 x 600 area
  // at 0,0 gives 250, 100.
  EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(area.left() + (area.width() - outer.width()) / 2,
                                                      area.top() + (area.height() - outer.height()) / 2));
  wait(app.setAlignment(WindowAlignment::topLeft));
  EXPECT_EQ(window->frameGeometry().topLeft(), area.topLeft());

  wait(app.hide());
  EXPECT_FALSE(window->isVisible());
  wait(app.show());
  // Closing hides the window, as the check below shows.
  wait(app.close());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowPlugins, AWindowMadeNotResizableKeepsTheSizeTheAppGivesIt) {
  window->load();
  // Turning resizing off pins the minimum and maximum to the current 640x480 and removes the
  // maximise button.
  window->setResizable(false);
  EXPECT_FALSE(window->isResizable());
  EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window->minimumSize(), QSize(640, 480));
  EXPECT_EQ(window->maximumSize(), QSize(640, 480));

  // Limits that leave room do not make it resizable; the app's size wins
  // within them.
  wait(WindowManager::setMinimumSize(QSize(300, 300)));
  wait(WindowManager::setMaximumSize(QSize(1000, 1000)));
  // While not resizable, the limits follow each size set, so the minimum and maximum stay equal.
  wait(WindowManager::setSize(QSize(420, 840)));
  EXPECT_EQ(window->size(), QSize(420, 840));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(wait(WindowManager::isResizable()));
  // Each axis is clamped to the stored limits of 300 to 1000: 2000 becomes 1000 and 100 becomes
  // 300.
  wait(WindowManager::setSize(QSize(2000, 100)));
  EXPECT_EQ(window->size(), QSize(1000, 300)) << "bounded by the limits";
  wait(WindowManager::maximize());
  EXPECT_FALSE(window->isMaximized()) << "a window that is not resizable is not maximised";

  // Turning resizing on again brings back the stored 300 and 1000 limits, not the pinned size.
  window->setResizable(true);
  EXPECT_TRUE(wait(WindowManager::isResizable()));
  EXPECT_EQ(window->minimumSize(), QSize(300, 300));
  EXPECT_EQ(window->maximumSize(), QSize(1000, 1000));
}

TEST_F(WindowPlugins, TheDesktopWindowSizesAndLimitsAndFullScreen) {
  window->load();
  EXPECT_EQ(wait(DesktopWindow::getWindowSize()), QSize(640, 480));
  wait(DesktopWindow::setWindowSize(QSize(500, 400)));
  EXPECT_EQ(window->size(), QSize(500, 400));
  // A minimum larger than the current size grows the window up to it.
  wait(DesktopWindow::setMinWindowSize(QSize(550, 450)));
  EXPECT_EQ(window->size(), QSize(550, 450)) << "a larger minimum grows the window";
  // A 0 height lifts the height limit, which becomes QWIDGETSIZE_MAX.
  wait(DesktopWindow::setMaxWindowSize(QSize(600, 0)));
  EXPECT_EQ(window->maximumSize(), QSize(600, QWIDGETSIZE_MAX)) << "0: no limit";
  // The width is capped at the 600 maximum, while the height has no upper limit and keeps 900.
  wait(DesktopWindow::setWindowSize(QSize(900, 900)));
  EXPECT_EQ(window->size(), QSize(600, 900));

  EXPECT_FALSE(wait(DesktopWindow::getFullScreen()));
  wait(DesktopWindow::setFullScreen(true));
  EXPECT_TRUE(window->isFullScreen());
  EXPECT_TRUE(wait(DesktopWindow::getFullScreen()));
  // Toggling from full screen leaves it.
  wait(DesktopWindow::toggleFullScreen());
  EXPECT_FALSE(window->isFullScreen());
}

TEST_F(WindowPlugins, TheWindowManagerDrivesAndReadsTheWindow) {
  window->flags = FrameWindow::HideOnStartup;
  window->load();
  EXPECT_FALSE(wait(WindowManager::isVisible()));
  wait(WindowManager::setTitle(QStringLiteral("Tamsik")));
  EXPECT_EQ(wait(WindowManager::getTitle()), QStringLiteral("Tamsik"));
  wait(WindowManager::setSize(QSize(420, 840)));
  EXPECT_EQ(wait(WindowManager::getSize()), QSize(420, 840));
  wait(WindowManager::show());
  EXPECT_TRUE(wait(WindowManager::isVisible()));
  // Each change is awaited before its state is read back.
  wait(WindowManager::minimize());
  EXPECT_TRUE(wait(WindowManager::isMinimized()));
  wait(WindowManager::restore());
  EXPECT_FALSE(wait(WindowManager::isMinimized()));
  wait(WindowManager::maximize());
  EXPECT_TRUE(wait(WindowManager::isMaximized()));
  wait(WindowManager::unmaximize());
  EXPECT_FALSE(wait(WindowManager::isMaximized()));
  wait(WindowManager::setFullScreen(true));
  EXPECT_TRUE(wait(WindowManager::isFullScreen()));
  wait(WindowManager::setFullScreen(false));

  // Closing hides; focus brings a hidden or minimised window back, active.
  wait(WindowManager::close());
  // Closing through the window manager hides the window.
  EXPECT_FALSE(window->isVisible());
  // focus shows a hidden window again.
  wait(WindowManager::focus());
  EXPECT_TRUE(window->isVisible());
  // Activation reaches the window through the event loop, so it is polled for.
  ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
  EXPECT_TRUE(wait(WindowManager::isFocused()));
  // focus also brings a minimised window back.
  wait(WindowManager::minimize());
  wait(WindowManager::focus());
  EXPECT_FALSE(window->isMinimized());
  wait(WindowManager::hide());
  EXPECT_FALSE(wait(WindowManager::isVisible()));
}

TEST_F(WindowPlugins, WindowEventsReachEachListenerOnce) {
  window->load();
  RecordingListener first;
  RecordingListener second;
  WindowManager::addListener(&first);
  WindowManager::addListener(&first);  // twice: still heard once
  WindowManager::addListener(&second);
  // The duplicate add of first counts once.
  EXPECT_EQ(WindowManager::listenerCount(), 2);

  wait(WindowManager::minimize());
  wait(WindowManager::restore());
  wait(WindowManager::maximize());
  wait(WindowManager::unmaximize());
  wait(WindowManager::setFullScreen(true));
  wait(WindowManager::setFullScreen(false));
  // Each state change produces the generic name first and then its specific callback.
  const QStringList expected{QStringLiteral("minimize"),          QStringLiteral("onWindowMinimize"),
                             QStringLiteral("restore"),           QStringLiteral("onWindowRestore"),
                             QStringLiteral("maximize"),          QStringLiteral("onWindowMaximize"),
                             QStringLiteral("unmaximize"),        QStringLiteral("onWindowUnmaximize"),
                             QStringLiteral("enter-full-screen"), QStringLiteral("onWindowEnterFullScreen"),
                             QStringLiteral("leave-full-screen"), QStringLiteral("onWindowLeaveFullScreen")};
  // Restoring may also activate the window (focus): left out here, the
  // state events come in order.
  const auto stateEvents = [](const QStringList &events) {
    QStringList kept;
    // Drops any name holding "ocus" or "lur", which covers "focus", "blur", "onWindowFocus" and
    // "onWindowBlur" alike.
    for (const QString &e : events)
      if (!e.contains(QLatin1String("ocus")) && !e.contains(QLatin1String("lur"))) kept.append(e);
    return kept.join(QLatin1Char(' ')).toStdString();
  };
  // Waits on second, then lets events settle; first must match it exactly, focus events included,
  // which shows its duplicate add gave one delivery per event.
  ASSERT_TRUE(waitUntil([&] { return stateEvents(second.events) == expected.join(QLatin1Char(' ')).toStdString(); }))
      << stateEvents(second.events);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(stateEvents(first.events), expected.join(QLatin1Char(' ')).toStdString());
  EXPECT_EQ(first.events, second.events);

  // Focus and blur come from the window's activation.
  first.events.clear();
  // A second window to take activation away, so a blur follows the focus.
  QWidget other;
  other.show();
  wait(WindowManager::focus());
  ASSERT_TRUE(waitUntil([&] { return first.events.contains(QStringLiteral("onWindowFocus")); }))
      << first.events.join(' ').toStdString();
  other.activateWindow();
  ASSERT_TRUE(waitUntil([&] { return first.events.contains(QStringLiteral("onWindowBlur")); }))
      << first.events.join(' ').toStdString();

  // After removal only second hears the minimise, checked once second has received its events.
  WindowManager::removeListener(&first);
  first.events.clear();
  second.events.clear();
  wait(WindowManager::minimize());
  ASSERT_TRUE(waitUntil([&] { return !second.events.isEmpty(); }));
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(first.events.isEmpty());
  WindowManager::removeListener(&second);
}

// The listener list works without any engine, view or window.
TEST(WindowListeners, ADestroyedListenerLeavesAndOneRemovedDuringAnEventHearsNoMore) {
  auto gone = std::make_unique<RecordingListener>();
  WindowManager::addListener(gone.get());
  // Destroying a listener takes it off the list, so the count drops to 0.
  gone.reset();
  EXPECT_EQ(WindowManager::listenerCount(), 0);

  // Removes its victim from within its own generic handler, that is, during a dispatch.
  struct Remover : RecordingListener {
    WindowListener *victim = nullptr;
    void onWindowEvent(const QString &name) override {
      RecordingListener::onWindowEvent(name);
      WindowManager::removeListener(victim);
    }
  };
  Remover remover;
  RecordingListener victim;
  remover.victim = &victim;
  WindowManager::addListener(&remover);
  WindowManager::addListener(&victim);
  // remover was added first and hears the whole event; victim, removed mid-dispatch, hears nothing
  // of it.
  WindowManager::dispatch(QStringLiteral("focus"));
  EXPECT_EQ(remover.events, (QStringList{QStringLiteral("focus"), QStringLiteral("onWindowFocus")}));
  EXPECT_TRUE(victim.events.isEmpty());
  // An unknown event reaches the generic operation only.
  WindowManager::dispatch(QStringLiteral("moved"));
  // An unknown name reaches onWindowEvent but no specific callback.
  EXPECT_EQ(remover.events.last(), QStringLiteral("moved"));
  WindowManager::removeListener(&remover);
}

TEST(WindowManagerEvents, StateChangesGiveTheirEvents) {
  using S = Qt::WindowStates;
  // Leaving full screen straight into maximised gives two events, "maximize" then
  // "leave-full-screen"; an unchanged state gives none.
  const struct {
    S before, after;
    QStringList events;
  } cases[] = {
      {S(Qt::WindowNoState), S(Qt::WindowMinimized), {"minimize"}},
      {S(Qt::WindowMinimized), S(Qt::WindowNoState), {"restore"}},
      {S(Qt::WindowNoState), S(Qt::WindowMaximized), {"maximize"}},
      {S(Qt::WindowMaximized), S(Qt::WindowNoState), {"unmaximize"}},
      {S(Qt::WindowNoState), S(Qt::WindowFullScreen), {"enter-full-screen"}},
      {S(Qt::WindowFullScreen), S(Qt::WindowNoState), {"leave-full-screen"}},
      // Minimising a maximised window keeps it maximised underneath.
      {S(Qt::WindowMaximized), S(Qt::WindowMaximized) | Qt::WindowMinimized, {"minimize"}},
      {S(Qt::WindowMaximized) | Qt::WindowMinimized, S(Qt::WindowMaximized), {"restore"}},
      {S(Qt::WindowFullScreen), S(Qt::WindowMaximized), {"maximize", "leave-full-screen"}},
      {S(Qt::WindowNoState), S(Qt::WindowNoState), {}},
  };
  // stateChangeEvents needs no window, so every before and after pair is checked directly.
  for (const auto &c : cases)
    EXPECT_EQ(WindowManagerPlugin::stateChangeEvents(c.before, c.after), c.events) << c.events.join(' ').toStdString();
}

// Registered on a bare engine with no view, the plug-ins have no window to act on.
TEST(WindowPluginsWithoutAView, AnswerNoWindowAndNotImplemented) {
  engine::Engine bare;
  engine::Engine::setInstance(&bare);
  WindowFramePlugin::registerWith(bare.registrarForPlugin(QString::fromLatin1(kWindowFramePluginKey)));
  DesktopWindowPlugin::registerWith(bare.registrarForPlugin(QString::fromLatin1(kDesktopWindowPluginKey)));
  WindowManagerPlugin::registerWith(bare.registrarForPlugin(QString::fromLatin1(kWindowManagerPluginKey)));
  // Same as the Sqlite fixture's helper: the PlatformException code, or "none" on success.
  const auto code = [](QCoro::Task<> task) {
    try {
      wait(std::move(task));
    } catch (const engine::PlatformException &e) {
      return e.code();
    }
    return QStringLiteral("none");
  };
  // Each client reports "no_window" rather than failing in another way.
  EXPECT_EQ(code(WindowFrame::appWindow().show()), QStringLiteral("no_window"));
  EXPECT_EQ(code(DesktopWindow::setWindowSize(QSize(1, 1))), QStringLiteral("no_window"));
  EXPECT_EQ(code(WindowManager::show()), QStringLiteral("no_window"));
  const engine::MethodChannel frame(QString::fromLatin1(kWindowFrameChannel));
  const engine::MethodChannel manager(QString::fromLatin1(kWindowManagerChannel));
  const engine::MethodChannel desktopChannel(QString::fromLatin1(kDesktopWindowChannel));
  // Methods these channels do not implement throw MissingPluginException.
  EXPECT_THROW(wait(frame.invokeMethod(QStringLiteral("startDragging"))), engine::MissingPluginException);
  EXPECT_THROW(wait(manager.invokeMethod(QStringLiteral("setOpacity"))), engine::MissingPluginException);
  EXPECT_THROW(wait(desktopChannel.invokeMethod(QStringLiteral("setBorders"))), engine::MissingPluginException);
  // A size of the wrong kind is refused.
  EXPECT_THROW(wait(frame.invokeMethod(QString::fromLatin1(kFrameSetSizeMethod), QStringLiteral("420x840"))),
               engine::PlatformException);
  // Cleared before the stack engine goes away.
  engine::Engine::setInstance(nullptr);
}

TEST(WindowBorderView, WrapsItsChildInAThinBorder) {
  auto *child = new QLabel(QStringLiteral("content"));
  child->setAutoFillBackground(true);
  QPalette palette = child->palette();
  palette.setColor(QPalette::Window, Qt::white);
  child->setPalette(palette);
  // A 2-pixel border insets the child 2 on each side: 100x80 leaves 96x76 at 2,2.
  WindowBorder border(child, QColor(0x12, 0x34, 0x56), 2);
  border.resize(100, 80);
  border.show();
  testutils::processEventsFor(std::chrono::milliseconds(10));
  EXPECT_EQ(border.child(), child);
  EXPECT_EQ(child->parentWidget(), &border);
  EXPECT_EQ(child->geometry(), QRect(2, 2, 96, 76));
  const QImage image = border.grab().toImage();
  // Both corners and a point on the left edge are in the border colour, while 50,2, the first row
  // inside the child, is white.
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(image.pixelColor(1, 40), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(image.pixelColor(99, 79), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(image.pixelColor(50, 2), QColor(Qt::white));
}

// The fake keeps its own window state and records each method call.
TEST(FakeWindowManager, KeepsAWindowsStateAndSendsEvents) {
  engine::Engine bare;
  engine::Engine::setInstance(&bare);
  auto fake =
      FakeWindowManagerPlugin::registerWith(bare.registrarForPlugin(QString::fromLatin1(kWindowManagerPluginKey)));
  RecordingListener listener;
  WindowManager::addListener(&listener);
  // After focus the fake reports the window as visible and focused.
  wait(WindowManager::focus());
  EXPECT_TRUE(wait(WindowManager::isVisible()));
  EXPECT_TRUE(wait(WindowManager::isFocused()));
  // A sent event reaches the listener as two entries: the generic name, then onWindowFocus.
  fake->sendEvent(QString::fromLatin1(kWmFocusEvent));
  ASSERT_TRUE(waitUntil([&] { return listener.events.size() == 2; }));
  EXPECT_EQ(listener.events.last(), QStringLiteral("onWindowFocus"));
  // Only channel calls are recorded, in order; sendEvent and the listener calls are not among
  // them.
  EXPECT_EQ(fake->calls(), (QStringList{"focus", "isVisible", "isFocused"}));
  WindowManager::removeListener(&listener);
  engine::Engine::setInstance(nullptr);
}

}  // namespace
