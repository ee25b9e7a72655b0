// The tray's menu as a model, without a tray host: its positions by the
// account's premium text and what each entry does. The terminal command on
// the macOS road against the test assets' core (found by name, so the suite
// holds the "tamsik_core_process" lock) and on the Windows road through the
// fake Windows host; the window shown through the window manager's stand-in.
#include "bean/login_info.h"
#include "generated/l10n.h"
#include "main.h"
#include "store/shared_preference_util.h"
#include "system_tray_menu.h"
#include "utils/clash_utils.h"
#include "utils/exit_cleanup.h"
#include "utils/intl.h"
#include "utils/platform.h"

#include "ui/process_exit.h"
#include "utils/system_proxy.h"

#include <engine/engine.h>
#include <engine/method_channel.h>
#include <engine/system_channels.h>
#include <plugins/window_frame/window_frame_channel.h>
#include <plugins/window_manager/window_manager_channel.h>
#include <testutils/core_sandbox.h>
#include <testutils/fake_window_manager_plugin.h>
#include <testutils/fake_windows_host.h>
#include <testutils/testutils.h>
#include <uitestutils/fake_clipboard.h>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

// gtest calls this overload to print a QString in a failure message; the quotes keep leading and
// trailing spaces visible, such as the one that ends kWindowsCommand.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The HTTP port (11086) goes into both https_proxy and http_proxy, and the SOCKS port (11080) into
// all_proxy. These are the same ports that SystemTrayActions::SetUp stores in DrelvinApp, so the
// copy tests can compare against this text.
const QString kMacCommand = QStringLiteral(
    "export https_proxy=http://127.0.0.1:11086 http_proxy=http://127.0.0.1:11086 all_proxy=socks5://127.0.0.1:11080");
// Only the HTTP port appears here, four times: twice in cmd's set form and twice in PowerShell's
// $env form. The text ends in a space, and the exact comparisons need it.
const QString kWindowsCommand = QStringLiteral(
    "set http_proxy=http://127.0.0.1:11086 && set https_proxy=http://127.0.0.1:11086 && "
    "$env:http_proxy=\"http://127.0.0.1:11086\" && $env:https_proxy=\"http://127.0.0.1:11086\" ");

// The email is fixed, so the account cases differ only in the premium field.
LoginInfo accountWithPremium(std::optional<QString> premium) {
  LoginInfo info;
  info.email = QStringLiteral("ada@example.com");
  info.premium = std::move(premium);
  return info;
}

// Every action records its name, so a trigger shows which one ran.
struct RecordedActions {
  // Names are appended in the order the actions run. A check against a one-element list therefore
  // proves that exactly one action ran.
  QStringList ran;
  // Each lambda captures this, so the RecordedActions must outlive any menu built from these
  // actions. Every test keeps both in the same scope.
  SystemTrayMenu::Actions actions() {
    SystemTrayMenu::Actions a;
    a.show = [this] { ran.append(QStringLiteral("show")); };
    a.setKeepConnection = [this](bool keep) {
      ran.append(keep ? QStringLiteral("keep on") : QStringLiteral("keep off"));
    };
    a.copyTerminalCommand = [this] { ran.append(QStringLiteral("copy")); };
    a.exit = [this] { ran.append(QStringLiteral("exit")); };
    return a;
  }
};

// Resetting the localization before and after each test lets S() give the same texts in every
// test, the ones the expected lists spell out.
class SystemTrayMenuModel : public ::testing::Test {
 protected:
  void SetUp() override { intl::resetForTesting(); }
  void TearDown() override { intl::resetForTesting(); }
};

// Only a non-empty premium text grants rights: no account, an absent premium and an empty premium
// all give the plain menu. positions counts top-level entries (5 or 7). describe() also lists the
// submenu's two children, indented, so the premium menu has 9 lines.
TEST_F(SystemTrayMenuModel, FivePositionsWithoutPremiumRightsSevenWithThem) {
  const QStringList plain{QStringLiteral("Show"), QStringLiteral("---"), QStringLiteral("Copy terminal proxy command"),
                          QStringLiteral("---"), QStringLiteral("Exit")};
  const QStringList premium{QStringLiteral("Show"),
                            QStringLiteral("---"),
                            QStringLiteral("Keep connection >"),
                            QStringLiteral("  Keep always on"),
                            QStringLiteral("  Keep always off"),
                            QStringLiteral("---"),
                            QStringLiteral("Copy terminal proxy command"),
                            QStringLiteral("---"),
                            QStringLiteral("Exit")};
  const struct {
    const char *name;
    std::optional<LoginInfo> account;
    bool rights;
    qsizetype positions;
    QStringList lines;
  } cases[] = {
      {"no account", std::nullopt, false, 5, plain},
      {"premium absent", accountWithPremium(std::nullopt), false, 5, plain},
      {"premium empty", accountWithPremium(QString()), false, 5, plain},
      {"premium set", accountWithPremium(QStringLiteral("2027-01-01")), true, 7, premium},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The rule is checked on its own before its result feeds build(), so a failure shows whether
    // the rule or the layout went wrong.
    EXPECT_EQ(SystemTrayMenu::hasPremiumRights(c.account), c.rights);
    RecordedActions recorded;
    const plugins::TrayMenu menu =
        SystemTrayMenu::build(S(), SystemTrayMenu::hasPremiumRights(c.account), recorded.actions());
    EXPECT_EQ(menu.entries().size(), c.positions);
    EXPECT_EQ(menu.describe(), c.lines);
    // Separators are skipped at the top level, since only Kind::item entries must be enabled.
    // Every submenu child must be enabled too.
    for (const plugins::TrayMenu::Entry &entry : menu.entries()) {
      if (entry.kind == plugins::TrayMenu::Entry::Kind::item) {
        EXPECT_TRUE(entry.enabled);
      }
      for (const plugins::TrayMenu::Entry &child : entry.children) EXPECT_TRUE(child.enabled);
    }
    if (c.rights) {
      // Index 2, because Show and a separator come before the submenu.
      EXPECT_EQ(menu.entries().at(2).kind, plugins::TrayMenu::Entry::Kind::submenu) << "the submenu is third";
    }
  }
}

// Trigger paths name the submenu without the " >" that describe() adds. Each case builds a fresh
// recorder and menu, so ran holds only what this one path ran.
TEST_F(SystemTrayMenuModel, EveryEntryRunsItsOwnAction) {
  const struct {
    QStringList path;
    QString action;
  } cases[] = {
      {{QStringLiteral("Show")}, QStringLiteral("show")},
      {{QStringLiteral("Keep connection"), QStringLiteral("Keep always on")}, QStringLiteral("keep on")},
      {{QStringLiteral("Keep connection"), QStringLiteral("Keep always off")}, QStringLiteral("keep off")},
      {{QStringLiteral("Copy terminal proxy command")}, QStringLiteral("copy")},
      {{QStringLiteral("Exit")}, QStringLiteral("exit")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path.join(QStringLiteral(" > ")).toStdString());
    RecordedActions recorded;
    // Rights are on, so all five paths exist in this menu.
    const plugins::TrayMenu menu = SystemTrayMenu::build(S(), true, recorded.actions());
    EXPECT_TRUE(menu.trigger(c.path));
    EXPECT_EQ(recorded.ran, QStringList{c.action});
  }
  // Without rights the submenu is absent. The trigger must report failure and run nothing.
  RecordedActions recorded;
  const plugins::TrayMenu plain = SystemTrayMenu::build(S(), false, recorded.actions());
  EXPECT_FALSE(plain.trigger({QStringLiteral("Keep connection"), QStringLiteral("Keep always on")}));
  EXPECT_TRUE(recorded.ran.isEmpty());
}

// Platforms other than macOS and Windows get no command at all (nullopt), not an empty text.
TEST(TerminalProxyCommand, TheExactTextOfEachRoad) {
  EXPECT_EQ(SystemTrayMenu::terminalProxyCommand(TargetPlatform::macOS, 11086, 11080), kMacCommand);
  EXPECT_EQ(SystemTrayMenu::terminalProxyCommand(TargetPlatform::windows, 11086, 11080), kWindowsCommand);
  EXPECT_EQ(SystemTrayMenu::terminalProxyCommand(TargetPlatform::other, 11086, 11080), std::nullopt);
  // The ports are those given; Windows uses the HTTP port alone.
  EXPECT_EQ(SystemTrayMenu::terminalProxyCommand(TargetPlatform::macOS, 8001, 8002),
            QStringLiteral("export https_proxy=http://127.0.0.1:8001 http_proxy=http://127.0.0.1:8001 "
                           "all_proxy=socks5://127.0.0.1:8002"));
  // With ports 8001 and 8002, the Windows text must never contain the SOCKS port. It must contain
  // the HTTP port exactly four times: two set forms and two $env forms.
  const std::optional<QString> windows = SystemTrayMenu::terminalProxyCommand(TargetPlatform::windows, 8001, 8002);
  ASSERT_TRUE(windows);
  EXPECT_FALSE(windows->contains(QLatin1String("8002")));
  EXPECT_EQ(windows->count(QLatin1String("8001")), 4);
}

// The default actions on a real store and the window manager's stand-in.
class SystemTrayActions : public ::testing::Test {
 protected:
  // The fake window manager is registered on this test platform's engine, so showWindow's calls
  // are recorded instead of reaching a real window. The ports set here are the ones kMacCommand
  // and kWindowsCommand contain.
  void SetUp() override {
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    windows = plugins::FakeWindowManagerPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kWindowManagerPluginKey)));
    DrelvinApp::httpPort = 11086;
    DrelvinApp::socksPort = 11080;
  }
  // Undoes the termination state, the platform override, the store and the localization, so the
  // next test starts from the real platform and a fresh store.
  void TearDown() override {
    Termination::resetForTesting();
    Platform::setOverride(std::nullopt);
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
  }

  testutils::TestPlatform platform;
  std::shared_ptr<plugins::FakeWindowManagerPlugin> windows;
  uitest::FakeClipboard clipboard;
};

TEST_F(SystemTrayActions, ShowRestoresThenFocusesOnMacOSShowsOnWindowsAndDoesNothingElsewhere) {
  const struct {
    TargetPlatform platform;
    QStringList calls;
  } cases[] = {
      {TargetPlatform::macOS, {QStringLiteral("restore"), QStringLiteral("focus")}},
      {TargetPlatform::windows, {QStringLiteral("show")}},
      {TargetPlatform::other, {}},
  };
  // All cases share one fake plugin. Its calls pile up, so each case looks only at the calls made
  // after before.
  for (const auto &c : cases) {
    SCOPED_TRACE(Platform::name(c.platform).toStdString());
    Platform::setOverride(c.platform);
    const qsizetype before = windows->calls().size();
    // showWindow is awaited, so every call it makes has been recorded before the comparison.
    wait(SystemTrayMenu::showWindow());
    EXPECT_EQ(windows->calls().mid(before), c.calls);
  }
}

// The default keep-connection action writes to the store. The store must therefore be initialized
// and ready before the menu is built.
TEST_F(SystemTrayActions, TheKeepConnectionEntriesStoreTheChoice) {
  SharedPreferenceUtil *store =
      SharedPreferenceUtil::initialize(QStringLiteral("Ab3dEf6hIj9lMn0p"), QStringLiteral("Qr5tUv8xYz1BcDeF"),
                                       QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
  ASSERT_TRUE(waitUntil([&] { return store->isReady(); }));
  const plugins::TrayMenu menu = SystemTrayMenu::build(S(), true, SystemTrayMenu::defaultActions());
  ASSERT_TRUE(menu.trigger({QStringLiteral("Keep connection"), QStringLiteral("Keep always on")}));
  // trigger() does not await the action, so the stored value is polled. wait() resolves the
  // asynchronous read on each poll.
  EXPECT_TRUE(waitUntil([&] { return wait(store->isKeepConnection()); }));
  ASSERT_TRUE(menu.trigger({QStringLiteral("Keep connection"), QStringLiteral("Keep always off")}));
  EXPECT_TRUE(waitUntil([&] { return !wait(store->isKeepConnection()); }));
}

TEST_F(SystemTrayActions, TheWindowsCommandIsCopiedOnlyWhileTheHostListsTheCore) {
  Platform::setOverride(TargetPlatform::windows);
  testutils::FakeWindowsHost host(platform.engine());
  // The first listing has no core process, so the copy must leave the clipboard untouched.
  host.setOutput(QStringLiteral("tasklist.exe"), QStringLiteral("explorer.exe   4711\r\n"));
  wait(SystemTrayMenu::copyTerminalCommand());
  EXPECT_TRUE(clipboard.writes().isEmpty()) << "no core: nothing copied";

  // Now the listing shows the core's executable, so exactly one write holding the Windows text is
  // expected.
  host.setOutput(QStringLiteral("tasklist.exe"), QStringLiteral("quelloryfw.exe   9120 Console\r\n"));
  wait(SystemTrayMenu::copyTerminalCommand());
  EXPECT_EQ(clipboard.writes(), QStringList{kWindowsCommand});

  // A host that cannot list the tasks: the state is unknown, nothing copied.
  host.setAnswer(QStringLiteral("runCommand"), testutils::FakeWindowsHost::Answer::Error);
  wait(SystemTrayMenu::copyTerminalCommand());
  EXPECT_EQ(clipboard.writes().size(), 1);
}

TEST_F(SystemTrayActions, TheMacOSCommandIsCopiedOnlyWhileACoreRuns) {
  // The macOS check finds the core by process name, so any core left over from an earlier test
  // would make the first copy succeed. The list of cores killed must be empty.
  ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  Platform::setOverride(TargetPlatform::macOS);
  testutils::CoreSandbox sandbox;
  // Pre-filling the clipboard proves that, with no core running, the user's own text is left in
  // place and not only that no write was logged.
  clipboard.setContent(QStringLiteral("what the user copied"));
  wait(SystemTrayMenu::copyTerminalCommand());
  EXPECT_TRUE(clipboard.writes().isEmpty());
  EXPECT_EQ(wait(clipboard.getText()), QStringLiteral("what the user copied"));

  wait(ClashUtils::initNativeLibs());
  ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
  // Copying is tried only once the sandbox sees a running core, so the outcome does not depend on
  // how fast the start is.
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() > 0; }));
  // Through the menu entry, as a click runs it: not awaited.
  const plugins::TrayMenu menu = SystemTrayMenu::build(S(), false, SystemTrayMenu::defaultActions());
  ASSERT_TRUE(menu.trigger({QStringLiteral("Copy terminal proxy command")}));
  // The triggered action is not awaited, so the test polls until the write lands.
  EXPECT_TRUE(waitUntil([&] { return !clipboard.writes().isEmpty(); }));
  EXPECT_EQ(clipboard.writes(), QStringList{kMacCommand});

  wait(ClashUtils::stopClash());
  ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 0; }));
  // After the stop, a direct, awaited copy must not add a second write.
  wait(SystemTrayMenu::copyTerminalCommand());
  EXPECT_EQ(clipboard.writes().size(), 1) << "stopped again: nothing more copied";
}

// Exit's steps as one sequence, each seen where it happens: the window
// frame's close, the leave request and the process exit note how many cores
// run and what the stand-in networksetup has been asked so far.
TEST_F(SystemTrayActions, ExitClosesTheWindowThenChecksAndClearsTheProxyThenAsksToLeaveThenExits) {
  // Strays are killed first, so the core count noted at each step only counts cores this test
  // started.
  ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
  Platform::setOverride(TargetPlatform::macOS);
  const QStringList listing{QStringLiteral("-listallnetworkservices")};
  const QStringList query{QStringLiteral("-getsecurewebproxy"), QStringLiteral("Wi-Fi")};
  // beforeTheLeave lists the networksetup calls expected before the leave request. When connected
  // this is one listing. When the core was killed from outside it is a listing, a secure-web-proxy
  // query on Wi-Fi, and a second listing.
  const struct {
    const char *name;
    bool killedFromOutside;
    QList<QStringList> beforeTheLeave;  // the check, and the clear's listing
  } cases[] = {
      {"connected", false, {listing}},
      {"the core killed from outside", true, {listing, query, listing}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testutils::CoreSandbox sandbox;
    wait(ClashUtils::initNativeLibs());
    ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
    ASSERT_TRUE(waitUntil([&] { return sandbox.runningCores() == 1; }));
    // The start's set chain has run to its end.
    const QStringList lastSet{QStringLiteral("-setsocksfirewallproxystate"), QStringLiteral("Wi-Fi"),
                              QStringLiteral("on")};
    // Waiting for the start's last set call keeps its chain from spilling into the calls recorded
    // for exit.
    ASSERT_TRUE(waitUntil([&] { return sandbox.invocations().contains(lastSet); }));
    if (c.killedFromOutside) {
      // Killing the core here leaves nothing running while the start's proxy settings stay in
      // place.
      ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList());
    }
    // From here on, the invocations hold only what exit asks.
    sandbox.clearInvocations();

    QStringList sequence;
    // Each note keeps the step, the running core count, and only the first beforeTheLeave.size()
    // calls. Calls from the clear still in flight would otherwise make the text depend on timing.
    const auto note = [&](const QString &step) {
      QStringList asked;
      for (const QStringList &call : sandbox.invocations()) asked << call.join(QLatin1Char(' '));
      sequence << QStringLiteral("%1 | cores %2 | asked %3")
                      .arg(step)
                      .arg(sandbox.runningCores())
                      .arg(asked.mid(0, int(c.beforeTheLeave.size())).join(QStringLiteral(", ")));
    };
    // Handling the window frame channel records its close call without acting on it.
    const engine::MethodChannel frame(QString::fromLatin1(plugins::kWindowFrameChannel),
                                      platform.engine().platformMessenger());
    frame.setMethodCallHandler([&](engine::MethodCall call) -> QCoro::Task<QVariant> {
      note(QStringLiteral("window ") + call.method);
      co_return QVariant();
    });
    // The platform channel carries the leave request. This handler notes it, so the test sees
    // where it falls in the order.
    const engine::MethodChannel leave(QString::fromLatin1(engine::kPlatformChannel),
                                      platform.engine().platformMessenger());
    leave.setMethodCallHandler([&](engine::MethodCall call) -> QCoro::Task<QVariant> {
      note(call.method);
      co_return QVariant();
    });
    // Exit records its code here, so the test process keeps running.
    ui::ProcessExit::setFunction([&](int code) { note(QStringLiteral("exit %1").arg(code)); });

    const plugins::TrayMenu menu = SystemTrayMenu::build(S(), false, SystemTrayMenu::defaultActions());
    ASSERT_TRUE(menu.trigger({QStringLiteral("Exit")}));
    // Three notes are expected: the window's close, leaveApplication and the exit.
    EXPECT_TRUE(waitUntil([&] { return sequence.size() == 3; })) << sequence.join('\n').toStdString();
    // The handlers capture this iteration's locals by reference. They are cleared before those
    // locals go out of scope.
    ui::ProcessExit::setFunction({});
    frame.setMethodCallHandler({});
    leave.setMethodCallHandler({});

    QStringList askedBeforeTheLeave;
    for (const QStringList &call : c.beforeTheLeave) askedBeforeTheLeave << call.join(QLatin1Char(' '));
    const QString asked = askedBeforeTheLeave.join(QStringLiteral(", "));
    // At the window's close the core still runs unless it was killed from outside. By the leave
    // request, no core runs.
    const QString running = c.killedFromOutside ? QStringLiteral("0") : QStringLiteral("1");
    EXPECT_EQ(sequence, (QStringList{QStringLiteral("window close | cores %1 | asked ").arg(running),
                                     QStringLiteral("leaveApplication | cores 0 | asked ") + asked,
                                     QStringLiteral("exit 0 | cores 0 | asked ") + asked}));
    // The clear that went out before the leave request, launched without
    // waiting for its end.
    const qsizetype cleared = c.beforeTheLeave.size() + 6;
    // The clear was launched without being awaited, so the test waits for its calls to arrive.
    ASSERT_TRUE(sandbox.waitForInvocations(cleared));
    EXPECT_EQ(sandbox.invocations().mid(c.beforeTheLeave.size()), system_proxy::clearCommands(QStringLiteral("Wi-Fi")));
    // A connect attempt still in flight reaches the core's start after the
    // clear: it starts nothing and points no proxy at the client.
    EXPECT_FALSE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
    EXPECT_FALSE(wait(ClashUtils::setNetworkProxy(11086, 11080)));
    EXPECT_EQ(sandbox.runningCores(), 0);
    EXPECT_EQ(sandbox.invocations().size(), cleared) << "no -set…proxy after the clear";
    // Reset per case, so the next case's start is not refused by the previous case's exit.
    Termination::resetForTesting();
  }
}

}  // namespace
