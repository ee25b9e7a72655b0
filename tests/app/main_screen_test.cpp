// The main screen: what it shows in each state (read from its widgets), its
// state's operations and the collaborators its controls call.
#include "screen_fixture.h"
#include "generated/l10n.h"
#include "main_fragment.h"
#include "plugin/native_plugin.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/drawer_slot.h"
#include "ui/modal_barrier.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "ui/spinners.h"
#include "utils/guard.h"
#include "utils/intl.h"

#include <engine/engine.h>
#include <engine/errors.h>
#include <engine/method_channel.h>
#include <testutils/main_screen_fakes.h>
#include <testutils/nothing_happens.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/main_screen_widgets.h>
#include <uitestutils/ui_testutils.h>

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

// Builds a server entry whose profile carries only an id and an optional name; a nullopt name
// gives the case of a chosen server that has no name.
ServerItem server(qint64 id, std::optional<QString> name) {
  ServerItem item;
  item.profile.id = id;
  item.profile.name = std::move(name);
  return item;
}

// A shell in the client's window whose home is the main screen.
class MainScreenTest : public ::testing::Test {
 protected:
  // Language settings are reset before the shell opens, so the expected texts match the active
  // language. The main screen is built from the fakes' collaborators, and the wait means every
  // test starts with a screen to inspect.
  MainScreenTest() {
    intl::resetForTesting();
    shell = screen_test::openShell<MainFragment>(screen, window, std::nullopt,
                                                 [this] { return new MainFragment(fakes.parts()); });
    EXPECT_TRUE(waitUntil([&] { return screen != nullptr; }));
  }
  // Resetting again on teardown keeps one test's language choice from reaching the next.
  ~MainScreenTest() override { intl::resetForTesting(); }

  // Dereferences without a check, so it is valid only while the screen exists, not after a test
  // deletes it.
  MainFragment::State &state() { return *screen->state(); }
  // A state update, then its rebuild.
  void update(const std::function<void()> &change) {
    // Each rebuild request rebuilds the view at once.
    QSignalSpy rebuilt(screen->state(), &ui::State::rebuildRequested);
    // The spy is attached before setState, so a rebuild that fires during the call is still
    // counted.
    state().setState(change);
    // The wait means callers read widgets from the rebuilt view. A failed ASSERT here returns only
    // from this helper, and the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return rebuilt.count() > 0; }));
  }

  // Members are destroyed in reverse order, so the window goes before the fakes and the platform
  // it was built on.
  testutils::TestPlatform platform;
  // The screen's collaborators; each starts as the client's own.
  testutils::MainScreenFakes fakes;
  // The QPointer nulls itself when the screen is deleted, which the dispose test depends on.
  QPointer<MainFragment> screen;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;
  const S s;
};

TEST_F(MainScreenTest, AFreshScreenShowsDisconnected) {
  MainFragment::State &st = state();
  EXPECT_FALSE(st.isConnected);
  EXPECT_FALSE(st.isConnecting);
  EXPECT_FALSE(st.isSpeedTesting);
  EXPECT_EQ(st.selectedServers, std::nullopt);
  EXPECT_EQ(st.proxyName, "");
  EXPECT_EQ(st.networkStatus, "none");
  EXPECT_EQ(st.proxyHttpPort, -1);
  EXPECT_EQ(st.proxySocksPort, -1);
  EXPECT_EQ(st.lastStartTestMs, 0);
  // This timestamp is taken when the state is created, so it is checked against the current time
  // within a minute rather than for an exact value.
  EXPECT_NEAR(double(st.lastFocusTestMs), double(MainFragment::State::nowMs()), 60000.0);
  EXPECT_EQ(st.watcherTimer, nullptr);
  EXPECT_EQ(st.accountInfo, std::nullopt);
  EXPECT_EQ(st.privacyDialogContext, nullptr);
  // The scaffold key is the screen widget itself.
  EXPECT_EQ(st.scaffoldKey, screen.data());

  // The decoration is compared as a whole and then by its fill and border colours, so a change to
  // either colour fails here.
  EXPECT_EQ(screen_widgets::statusDot(screen)->decoration(), StatusDecoration::disconnected());
  EXPECT_EQ(screen_widgets::statusDot(screen)->decoration()->fill.rgba(), 0x80e46767u);
  EXPECT_EQ(screen_widgets::statusDot(screen)->decoration()->border.rgba(), 0xffe46767u);
  EXPECT_EQ(screen_widgets::statusLabel(screen)->text(), screen_test::inLanguage("Disconnect", "未连接"));
  EXPECT_EQ(screen_widgets::locationLabel(screen)->text(), screen_test::inLanguage("Location", "选择地区"));
  EXPECT_FALSE(uitest::shown(screen_widgets::testRow(screen)));
  EXPECT_EQ(screen_widgets::mainButton(screen)->text(), screen_test::inLanguage("Connect", "连接"));
  EXPECT_FALSE(screen_widgets::mainButton(screen)->isBusy());
  EXPECT_TRUE(screen_widgets::mainButton(screen)->isEnabled());
  EXPECT_EQ(screen_widgets::locationButton(screen)->text(), screen_test::inLanguage("Location", "选择地区"));
  EXPECT_EQ(screen_widgets::titleLabel(screen)->text(), "Tamsik");
  EXPECT_TRUE(screen_widgets::titleLabel(screen)->font().bold());
}

TEST_F(MainScreenTest, TheAppBarHasTheMenuButtonThenTheTitleThenThreeNamedActions) {
  const QList<QWidget *> order{screen_widgets::drawerButton(screen), screen_widgets::titleLabel(screen),
                               screen_widgets::shareButton(screen), screen_widgets::pcGuideButton(screen),
                               screen_widgets::resetButton(screen)};
  // Checks left-to-right order by comparing each widget's x with the one before it: five widgets
  // give four comparisons.
  for (qsizetype i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1]->x(), order[i]->x());
  for (ui::IconButton *b : {screen_widgets::drawerButton(screen), screen_widgets::shareButton(screen),
                            screen_widgets::pcGuideButton(screen), screen_widgets::resetButton(screen)}) {
    EXPECT_FALSE(b->accessibleName().isEmpty());
    // No tooltip: its text would bypass the catalogue.
    EXPECT_TRUE(b->toolTip().isEmpty());
    // The accessible name has to lead back to this same button, because tests find buttons by that
    // name.
    EXPECT_EQ(uitest::buttonNamed(screen, b->accessibleName()), b);
  }
  // No tooltip anywhere on the screen, and its texts are plain.
  screen_test::expectNoTooltipsAndPlainTexts(screen);
  EXPECT_EQ(screen_widgets::shareButton(screen)->iconName(), "share");
  EXPECT_EQ(screen_widgets::pcGuideButton(screen)->iconName(), "computer");
  EXPECT_EQ(screen_widgets::resetButton(screen)->iconName(), "refresh");
}

TEST_F(MainScreenTest, DuringTheSpeedTestTheTestRowAndTheSpinnerShow) {
  // Both flags are set, so this checks what the speed test adds while an attempt is running.
  update([&] {
    state().isConnecting = true;
    state().isSpeedTesting = true;
  });
  EXPECT_EQ(state().testStatusText, screen_test::inLanguage("Network Analytics", "网络环境检测"));
  ASSERT_TRUE(uitest::shown(screen_widgets::testRow(screen)));
  EXPECT_EQ(screen_widgets::testHeading(screen)->text(), screen_test::inLanguage("Testing connection", "测试连接"));
  EXPECT_EQ(screen_widgets::testStatusLabel(screen)->text(),
            screen_test::inLanguage("Network Analytics", "网络环境检测"));
  EXPECT_TRUE(uitest::shown(screen_widgets::ripple(screen)));
  EXPECT_TRUE(screen_widgets::mainButton(screen)->isBusy());
  // While busy, the button drops its text and shows a spinner but stays enabled, so a press still
  // reaches the connect call.
  EXPECT_EQ(screen_widgets::mainButton(screen)->text(), "");
  EXPECT_TRUE(uitest::shown(screen_widgets::mainButton(screen)->spinner()));
  EXPECT_TRUE(screen_widgets::mainButton(screen)->isEnabled());
  // The heading lies above the line.
  EXPECT_LT(screen_widgets::testHeading(screen)->y(), screen_widgets::testStatusLabel(screen)->y());
  // The status word stays what the last build derived; the dot is red.
  EXPECT_EQ(screen_widgets::statusLabel(screen)->text(), screen_test::inLanguage("Disconnect", "未连接"));
  EXPECT_EQ(screen_widgets::statusDot(screen)->decoration(), StatusDecoration::disconnected());
}

// The location shows a non-empty proxy name first. Otherwise it shows the first chosen server's
// name, which is empty if that server has none. With an empty or absent choice, it shows the
// placeholder. For example, row two chooses Japan then Korea and shows Japan.
TEST_F(MainScreenTest, ConnectedShowsGreenAndTheProxyNameOrElseTheChosenServer) {
  struct Row {
    const char *what;
    QString proxyName;
    std::optional<QList<ServerItem>> servers;
    QString location;
  };
  const QList<Row> rows{
      {"proxy name wins", "Tokyo 2", QList<ServerItem>{server(7, "Japan")}, "Tokyo 2"},
      {"no proxy name: the chosen server", "", QList<ServerItem>{server(7, "Japan"), server(8, "Korea")}, "Japan"},
      {"a chosen server without a name", "", QList<ServerItem>{server(7, std::nullopt)}, ""},
      {"an empty choice", "", QList<ServerItem>{}, screen_test::inLanguage("Location", "选择地区")},
      {"nothing chosen", "", std::nullopt, screen_test::inLanguage("Location", "选择地区")},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    update([&] {
      state().isConnected = true;
      state().proxyName = row.proxyName;
      state().selectedServers = row.servers;
      // A test line is set while connected, to show that the rebuild keeps it instead of deriving
      // one.
      state().testStatusText = QStringLiteral("HTTPS handshake took 120 ms");
    });
    EXPECT_EQ(screen_widgets::statusLabel(screen)->text(), screen_test::inLanguage("Connected", "已连接"));
    EXPECT_EQ(screen_widgets::statusDot(screen)->decoration(), StatusDecoration::connected());
    EXPECT_EQ(screen_widgets::mainButton(screen)->text(), screen_test::inLanguage("Connected", "已连接"));
    EXPECT_EQ(screen_widgets::locationLabel(screen)->text(), row.location);
    // While connected the probes own the test line.
    EXPECT_EQ(screen_widgets::testStatusLabel(screen)->text(), "HTTPS handshake took 120 ms");
    EXPECT_TRUE(uitest::shown(screen_widgets::testRow(screen)));
  }
  // Not connected, the proxy name no longer counts.
  update([&] {
    state().isConnected = false;
    state().proxyName = "Tokyo 2";
    state().selectedServers = QList<ServerItem>{server(7, "Japan")};
  });
  EXPECT_EQ(screen_widgets::locationLabel(screen)->text(), "Japan");
}

TEST_F(MainScreenTest, TheProfilesProxyNameShowsAsPlainTextCutToTwoLines) {
  // QTemporaryDir deletes the directory, and the picture in it, when the test ends.
  QTemporaryDir dir;
  const QString markup = uitest::markupWithPicture(dir.path(), uitest::kMarkupColour);
  update([&] {
    state().isConnected = true;
    state().proxyName = markup;
  });
  QLabel *location = screen_widgets::locationLabel(screen);
  // Plain-text format keeps the markup from being rendered, so its picture and colour never
  // appear.
  EXPECT_EQ(location->textFormat(), Qt::PlainText);
  // Character for character, as far as it fits on the two lines.
  EXPECT_TRUE(location->text().startsWith(QStringLiteral("<img src=\"file://"))) << location->text().toStdString();
  // PlainLabel keeps the whole text while showing a cut copy. The full text must equal the markup
  // unchanged.
  auto *plain = qobject_cast<ui::PlainLabel *>(location);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->fullText(), markup);
  EXPECT_FALSE(uitest::drawsColour(location, uitest::kMarkupColour));
  // Pixels are checked on the whole window too, not just the label, so the colour cannot appear
  // anywhere else.
  EXPECT_FALSE(uitest::drawsColour(window->window(), uitest::kMarkupColour));

  // A huge name is cut: two lines at most, ending in an ellipsis, and the
  // buttons stay where they were.
  const QRect mainButton(screen_widgets::mainButton(screen)->mapTo(screen, QPoint()),
                         screen_widgets::mainButton(screen)->size());
  // Ten thousand repeats of a ten-character word make 100,000 characters.
  const QString huge = QString(QStringLiteral("Frankfurt ")).repeated(10000);
  update([&] { state().proxyName = huge; });
  // Waits for the ellipsis, because the cut can land after the rebuild signal.
  ASSERT_TRUE(waitUntil([&] { return location->text().endsWith(QChar(0x2026)); }));
  // At most one newline means at most two lines.
  EXPECT_LE(location->text().count(QLatin1Char('\n')), 1);
  EXPECT_LT(location->text().size(), 200);
  // Two line spacings plus 2 px of slack bound the label's height.
  EXPECT_LE(location->height(), 2 * location->fontMetrics().lineSpacing() + 2);
  // The main button's rectangle in screen coordinates must equal the one taken before the long
  // name.
  EXPECT_EQ(
      QRect(screen_widgets::mainButton(screen)->mapTo(screen, QPoint()), screen_widgets::mainButton(screen)->size()),
      mainButton);
  // Bounding the width shows that the long name did not widen the window to fit.
  EXPECT_LE(window->window()->width(), 420);
  uitest::saveScreenshot(window->window(), QStringLiteral("main_long_proxy_name"));
}

// Disconnecting makes the next build empty the test line and hide its row.
TEST_F(MainScreenTest, WhenTheConnectionEndsTheNextBuildEmptiesTheTestLine) {
  update([&] {
    state().isConnected = true;
    state().testStatusText = QStringLiteral("Internet Unavailable");
  });
  ASSERT_TRUE(uitest::shown(screen_widgets::testRow(screen)));
  update([&] { state().isConnected = false; });
  EXPECT_EQ(state().testStatusText, "");
  EXPECT_FALSE(uitest::shown(screen_widgets::testRow(screen)));
  EXPECT_EQ(screen_widgets::statusLabel(screen)->text(), screen_test::inLanguage("Disconnect", "未连接"));
  EXPECT_EQ(screen_widgets::mainButton(screen)->text(), screen_test::inLanguage("Connect", "连接"));
}

TEST_F(MainScreenTest, TheDerivationsFollowTheTableWithoutAView) {
  // A bare State with no view shows that the derivation depends only on the state's fields and s.
  MainFragment::State st;
  st.deriveForBuild(s);
  EXPECT_EQ(st.statusText, screen_test::inLanguage("Disconnect", "未连接"));
  // Speed-testing leaves the status word as it was.
  st.statusText.reset();
  st.isSpeedTesting = true;
  st.deriveForBuild(s);
  EXPECT_EQ(st.statusText, std::nullopt);
  EXPECT_EQ(st.testStatusText, screen_test::inLanguage("Network Analytics", "网络环境检测"));
  // The dot stays disconnected while a test runs and nothing is connected.
  EXPECT_EQ(st.statusDecoration, StatusDecoration::disconnected());
  st.isConnected = true;
  // "kept" shows that, once connected, the build leaves the probes' test line alone.
  st.testStatusText = "kept";
  st.deriveForBuild(s);
  EXPECT_EQ(st.statusText, screen_test::inLanguage("Connected", "已连接"));
  EXPECT_EQ(st.testStatusText, "kept");
  EXPECT_EQ(st.statusDecoration->fill.rgba(), 0x8044d7b6u);
  EXPECT_EQ(st.statusDecoration->border.rgba(), 0xff44d7b6u);
}

TEST_F(MainScreenTest, ControlsCallTheirSeamsAndDoNothingWithoutThem) {
  // Without prompts, side menu or server picker (the client's own are
  // there by default; empty them here) and with an inert screen's road:
  // pressing changes nothing and opens nothing.
  fakes.prompts->drawerContent = nullptr;
  // An empty std::function means the control has nothing to call, so a press must be a no-op.
  fakes.prompts->serverPicker = {};
  fakes.prompts->shareApp = {};
  fakes.prompts->showPcGuide = {};
  fakes.prompts->showResetVpn = {};
  for (QAbstractButton *b : {static_cast<QAbstractButton *>(screen_widgets::mainButton(screen)),
                             static_cast<QAbstractButton *>(screen_widgets::locationButton(screen)),
                             static_cast<QAbstractButton *>(screen_widgets::shareButton(screen)),
                             static_cast<QAbstractButton *>(screen_widgets::drawerButton(screen))})
    uitest::click(b);
  // Watches for 20 ms for any sheet, open drawer or extra route. The checks after it confirm the
  // final state.
  testutils::expectNothingFor(std::chrono::milliseconds(20), [&] {
    return uitest::SheetDriver(shell).isOpen() || screen_widgets::drawer(screen)->isOpen() ||
           shell->navigator().routes().size() != 1;
  });
  EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
  EXPECT_FALSE(screen_widgets::drawer(screen)->isOpen());
  // A single route means only the home screen is on the navigator.
  EXPECT_EQ(shell->navigator().routes().size(), 1);

  QStringList calls;
  // The fake coroutine records its call and finishes at once.
  fakes.core->requestAndConnectVPN = [&]() -> QCoro::Task<> {
    calls << "connect";
    co_return;
  };
  fakes.prompts->shareApp = [&] { calls << "share"; };
  fakes.prompts->showPcGuide = [&] { calls << "pc"; };
  fakes.prompts->showResetVpn = [&] { calls << "reset"; };
  uitest::click(screen_widgets::shareButton(screen));
  uitest::click(screen_widgets::pcGuideButton(screen));
  uitest::click(screen_widgets::resetButton(screen));
  uitest::click(screen_widgets::mainButton(screen));
  // The recorded order matches the click order, so each button reaches only its own collaborator.
  EXPECT_EQ(calls, QStringList({"share", "pc", "reset", "connect"}));

  // The main button stays pressable during an attempt.
  update([&] { state().isConnecting = true; });
  uitest::click(screen_widgets::mainButton(screen));
  // The second press while connecting is recorded too, which brings the count to 2.
  EXPECT_EQ(calls.count("connect"), 2);
}

TEST_F(MainScreenTest, ClosingTheSideMenuSyncsTheRouteModeOpeningDoesNot) {
  QList<bool> syncs;
  // Records the init argument of each route-mode sync.
  fakes.core->checkProxyModeChanged = [&](bool init) -> QCoro::Task<> {
    syncs << init;
    co_return;
  };
  fakes.prompts->drawerContent = [] { return new QLabel(QStringLiteral("side menu")); };
  uitest::click(screen_widgets::drawerButton(screen));
  ASSERT_TRUE(screen_widgets::drawer(screen)->isOpen());
  EXPECT_EQ(qobject_cast<QLabel *>(screen_widgets::drawer(screen)->content())->text(), "side menu");
  // Opening the drawer must not sync.
  EXPECT_TRUE(syncs.isEmpty());
  // Tapping the drawer's modal barrier closes it, which triggers exactly one sync with init false.
  EXPECT_TRUE(uitest::tapBarrier(
      uitest::find(screen_widgets::drawer(screen), QString::fromLatin1(ui::ModalBarrier::kObjectName))));
  EXPECT_EQ(syncs, QList<bool>({false}));
}

TEST_F(MainScreenTest, TheLocationButtonOpensThePickerWhoseChoiceReachesSelectServer) {
  std::function<void(QList<ServerItem>)> handedOver;
  // The picker builder receives the screen's select callback. The test keeps it and calls it the
  // way a picker would.
  fakes.prompts->serverPicker = [&](std::function<void(QList<ServerItem>)> select) {
    handedOver = select;
    return new QLabel(QStringLiteral("server picker"));
  };
  uitest::click(screen_widgets::locationButton(screen));
  ASSERT_TRUE(uitest::SheetDriver(shell).isOpen());
  EXPECT_EQ(qobject_cast<QLabel *>(uitest::SheetDriver(shell).currentSheet())->text(), "server picker");
  ASSERT_TRUE(handedOver);
  handedOver({server(3, "Singapore")});
  // The sheet is popped before the wait. The label then shows Singapore, and the selection holds
  // id 3.
  shell->sheets().pop();
  ASSERT_TRUE(waitUntil([&] { return screen_widgets::locationLabel(screen)->text() == "Singapore"; }));
  ASSERT_TRUE(state().selectedServers.has_value());
  EXPECT_EQ(state().selectedServers->first().profile.id, 3);
}

TEST_F(MainScreenTest, DisposeStopsTheWatcherAndUndoesTheRegistrations) {
  // This local window shadows the fixture's window member.
  int ticks = 0, lifecycle = 0, window = 0;
  // The timer is parented to the state, and a 5 ms interval makes ticks come quickly.
  auto *timer = new QTimer(&state());
  QObject::connect(timer, &QTimer::timeout, timer, [&] { ++ticks; });
  timer->start(5);
  state().watcherTimer = timer;
  state().registrations.removeLifecycleObserver = [&] { ++lifecycle; };
  state().registrations.removeWindowListener = [&] { ++window; };
  // Waits for at least one tick, so the later silence shows that dispose stopped a running timer.
  ASSERT_TRUE(waitUntil([&] { return ticks > 0; }));
  QPointer<QTimer> watched = timer;
  state().dispose();
  EXPECT_EQ(state().watcherTimer, nullptr);
  // The timer object itself is deleted, not just stopped.
  EXPECT_TRUE(watched.isNull());
  EXPECT_EQ(lifecycle, 1);
  EXPECT_EQ(window, 1);
  const int after = ticks;
  // 30 ms covers about six intervals with no new tick.
  testutils::expectNothingFor(std::chrono::milliseconds(30), [&] { return ticks != after; });
  EXPECT_EQ(ticks, after);
  // Removing the screen disposes once more only if it was still mounted.
  delete screen.data();
  EXPECT_EQ(lifecycle, 1);
}

// The desktop channel answered from the test's platform side.
class NetworkKindTest : public ::testing::Test {
 protected:
  // The host answers on the native plugin's channel from the platform side of the test engine. It
  // records each method name, and a method with no entry in answers throws MissingPluginException.
  NetworkKindTest() : host(QString::fromLatin1(NativePlugin::kChannelName), platform.engine().platformMessenger()) {
    host.setMethodCallHandler([this](engine::MethodCall call) -> QCoro::Task<QVariant> {
      calls << call.method;
      if (!answers.contains(call.method)) throw engine::MissingPluginException(call.method, host.name());
      co_return answers.value(call.method);
    });
  }
  testutils::TestPlatform platform;
  engine::MethodChannel host;
  QHash<QString, QVariant> answers;
  QStringList calls;
};

// Wifi true wins whatever the mobile answer is. Mobile counts only when wifi is not true, and null
// answers count as neither, giving "none".
TEST_F(NetworkKindTest, WifiWinsOverMobileAndFailuresPropagate) {
  struct Row {
    QVariant mobile, wifi;
    QString kind;
  };
  const QList<Row> rows{
      {true, true, "wifi"}, {true, false, "mobile"}, {false, true, "wifi"}, {false, false, "none"}, {{}, {}, "none"}};
  for (const Row &row : rows) {
    answers = {{"isMobileData", row.mobile}, {"isWifi", row.wifi}};
    calls.clear();
    EXPECT_EQ(wait(MainFragment::State::_getNetworkStatus()), row.kind);
    // Both methods are asked each time, mobile first, even when the wifi answer alone decides.
    EXPECT_EQ(calls, QStringList({"isMobileData", "isWifi"}));
  }
  // The macOS launcher implements neither: the operation fails.
  answers.clear();
  // With no answers, the first call fails and the exception reaches the caller.
  EXPECT_THROW(wait(MainFragment::State::_getNetworkStatus()), engine::MissingPluginException);
  answers = {{"isMobileData", true}};
  // An answered mobile question does not help: the unanswered wifi call still fails the whole
  // operation instead of giving a kind.
  EXPECT_THROW(wait(MainFragment::State::_getNetworkStatus()), engine::MissingPluginException);
}

}  // namespace
