// The main screen's prompts through the shell's dialog host: when each opens,
// its texts and dismissibility, and what its buttons do, against the real
// preference store, the local backend, the test assets' core (found and
// killed by name, so the suite holds the "tamsik_core_process" lock) and
// stand-ins for what belongs to the user's desktop: the URL opener, the
// clipboard and the process exit.
#include "screen_fixture.h"
#include "generated/l10n.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "ui/buttons.h"
#include "ui/dialog_host.h"
#include "ui/navigator.h"
#include "ui/plain_text_view.h"
#include "ui/process_exit.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "ui/snack_bar.h"
#include "utils/clash_utils.h"
#include "utils/intl.h"
#include "utils/platform.h"
#include "widgets/custom_snack_bar.h"

#include <engine/engine.h>
#include <engine/method_channel.h>
#include <plugins/device_info/device_info_channel.h>
#include <plugins/url_opener/url_opener_channel.h>
#include <testutils/backend_server.h>
#include <testutils/core_sandbox.h>
#include <testutils/fake_device_info_plugin.h>
#include <testutils/fake_url_opener_plugin.h>
#include <testutils/test_store.h>
#include <testutils/main_screen_fakes.h>
#include <testutils/nothing_happens.h>
#include <testutils/testutils.h>
#include <uitestutils/fake_clipboard.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/main_screen_widgets.h>
#include <uitestutils/ui_testutils.h>

#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QPointer>
#include <QUrl>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

constexpr char kAppUrl[] = "https://get.tamsik.example/desktop";

// Fixture whose constructor builds a fresh store, fake plugins and an opened main screen for each
// test, so every TEST_F starts from first-run preferences. SetUp runs only after the constructor,
// and the destructor undoes the global overrides in reverse order.
class PromptsTest : public ::testing::Test {
 protected:
  PromptsTest() {
    // Every test sees the desktop platform chosen here, and the destructor clears the override
    // again so later suites see the real platform.
    Platform::setOverride(TargetPlatform::macOS);
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    // The fake URL opener is registered on the test platform's engine, and the shared pointer is
    // kept so tests can read both its can-open questions (calls) and its actual launches.
    urls = plugins::FakeUrlOpenerPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kUrlOpenerPluginKey)));
    plugins::FakeDeviceInfoPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kDeviceInfoPluginKey)));
    // The store must be ready before the first awaited write below. A failure here is only
    // recorded with EXPECT, so the rest of the constructor still runs.
    store = testutils::initializeStore();
    EXPECT_TRUE(waitUntil([this] { return store->isReady(); }));
    // The first-run writes are not awaited; one awaited write lets them land.
    wait(store->setKeepConnection(false));
    // Exits are recorded instead of ending the test process, so tests can assert the exit code and
    // that nothing ran after it. The destructor installs an empty function again.
    ui::ProcessExit::setFunction([this](int code) { exits.append(code); });

    // The factory builds the screen from the fakes' parts, and openShell fills the QPointer
    // `screen`, which is why the next line waits for it to become non-null.
    shell = screen_test::openShell<MainFragment>(screen, window, std::nullopt,
                                                 [this] { return new MainFragment(fakes.parts()); });
    EXPECT_TRUE(waitUntil([&] { return screen != nullptr; }));
    // With a one-hour duration no snack bar times out during a test, so currentText() still holds
    // the last message when a test checks it or takes a screenshot.
    shell->snackBars().setDefaultDuration(std::chrono::hours(1));
  }

  // Fails the test if cores were left running by anything before it. An empty list means none had
  // to be killed, which the core lookup by name needs to stay unambiguous.
  void SetUp() override { ASSERT_EQ(testutils::CoreSandbox::killStrayCores(), QStringList()); }

  // The window goes first so the screen is torn down before the core is stopped, and the core is
  // only stopped when startCore created a sandbox.
  ~PromptsTest() override {
    window.reset();
    if (sandbox) wait(ClashUtils::stopClash());
    ui::ProcessExit::setFunction({});
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
    Platform::setOverride(std::nullopt);
  }

  // Dereferences without a check, so it is only valid while `window` keeps the screen alive (the
  // QPointer turns null after teardown).
  MainFragment::State &state() { return *screen->state(); }
  // A new driver is built on each call; it holds nothing but the shell.
  uitest::DialogDriver dialogs() const { return uitest::DialogDriver(shell); }
  // A snapshot taken at call time; index 0 is the topmost dialog.
  QList<uitest::OpenDialog> open() const { return dialogs().openDialogs(); }

  // Stores the raw text as given, whether it is valid JSON or not, and the write is not awaited,
  // unlike storeAccount.
  void cacheConfig(const QString &json) { store->setServerConfig(json); }

  // Either value may be absent, which lets tests build an account without a token. The ASSERT only
  // leaves this helper, not the calling test.
  void storeAccount(std::optional<QString> token, std::optional<QString> email) {
    LoginInfo info;
    info.token = std::move(token);
    info.email = std::move(email);
    ASSERT_TRUE(wait(store->setLoginInfo(info)));
  }

  // The test assets' core, running from a private home (the sandbox also
  // swaps the assets, so screenshots are taken without it).
  void startCore() {
    // The sandbox must exist before the native libraries load and the core starts, so both use its
    // private home.
    sandbox = std::make_unique<testutils::CoreSandbox>();
    wait(ClashUtils::initNativeLibs());
    // The two port strings are passed through unchanged; the start itself must report success.
    ASSERT_TRUE(wait(ClashUtils::startClash(QStringLiteral("11086"), QStringLiteral("11080"))));
    // Success of startClash alone is not trusted; the test waits until the sandbox actually sees a
    // running core.
    ASSERT_TRUE(waitUntil([&] { return sandbox->runningCores() > 0; }));
  }

  // Waits until exactly `count` dialogs are open; the topmost.
  uitest::OpenDialog waitForDialogs(int count) {
    // Prints the count seen on a timeout. value(0) yields a default OpenDialog when none are open,
    // so waitForDialogs(0) is safe to call.
    EXPECT_TRUE(waitUntil([&] { return open().size() == count; })) << open().size();
    return open().value(0);
  }

  // Lets the continuations of a prompt run (no dialog opens meanwhile).
  void settle() { testutils::expectNothingFor(std::chrono::milliseconds(50)); }

  // The launches the URL opener got, as "url|referrer".
  QStringList launches() const {
    // A launch without a referrer header shows as "-", so a headerless opening of kAppUrl reads as
    // its URL followed by "|-".
    QStringList result;
    for (const auto &call : urls->launched())
      result << call.url + QLatin1Char('|') + call.headers.value(QStringLiteral("referrer"), QStringLiteral("-"));
    return result;
  }

  // Screenshots are compared at a fixed size, so they must be free of hover effects and match the
  // 420x840 window.
  void save(const QString &name) {
    // The pointer rests on an empty spot, so no control shows a hover.
    const QPoint rest(410, 560);
    // Both the system cursor and the synthetic mouse move go to the same point, so no widget keeps
    // an earlier hover state.
    QCursor::setPos(window->window()->mapToGlobal(rest));
    QTest::mouseMove(window->window()->windowHandle(), rest);
    // Gives the hover changes 50 ms to repaint before the grab.
    testutils::processEventsFor(std::chrono::milliseconds(50));
    const QString path = uitest::saveScreenshot(window->window(), name);
    EXPECT_EQ(QImage(path).size(), QSize(420, 840)) << path.toStdString();
  }

  // Declared first because the plugins registered in the constructor live on its engine, and
  // members are destroyed in reverse order.
  testutils::TestPlatform platform;
  std::shared_ptr<plugins::FakeUrlOpenerPlugin> urls;
  uitest::FakeClipboard clipboard;
  SharedPreferenceUtil *store = nullptr;
  // Exit codes in the order the exit function was called.
  QList<int> exits;
  // The screen's collaborators; each starts as the client's own.
  testutils::MainScreenFakes fakes;
  QPointer<MainFragment> screen;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;
  std::unique_ptr<testutils::CoreSandbox> sandbox;
  const S s;

 private:
  // Built with the other members, before the constructor body opens the screen.
  testutils::OfflineBackendEnv _offline;
};

// ---- update notice

TEST_F(PromptsTest, UpdateOpensOnlyForAMinVersionAbove103) {
  // One row per cached configuration. Rows share the store, so a nullptr row only works first,
  // before anything has been cached.
  struct Row {
    const char *cached;  // nullptr: nothing cached
    bool opens;
  };
  // Only a minVersion above 103 opens the prompt; empty text, malformed JSON, 103 itself and a
  // missing field all stay closed.
  const Row rows[] = {
      {nullptr, false},
      {"", false},
      {"{not json", false},
      {R"({"minVersion": 103})", false},
      {R"({})", false},  // the default 74
      {R"({"minVersion": 104})", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.cached ? row.cached : "(none)");
    if (row.cached) cacheConfig(QString::fromUtf8(row.cached));
    state()._checkUpdate();
    settle();
    // ASSERT stops the loop at the first wrong row, so later rows never run on top of a stray
    // dialog.
    ASSERT_EQ(open().size(), row.opens ? 1 : 0);
    if (!row.opens) continue;
    const auto dialog = open().first();
    EXPECT_EQ(dialog.title, s.tips());
    EXPECT_EQ(dialog.content, s.newVersion());
    EXPECT_EQ(dialog.actions, QStringList({s.update(), s.cancel()}));
    // Cancel is the way out for every opened row, which is why no URL is queried and nothing exits
    // at the end.
    ASSERT_TRUE(dialogs().pressAction(s.cancel()));
    waitForDialogs(0);
  }
  settle();
  EXPECT_TRUE(urls->calls().isEmpty());
  EXPECT_TRUE(exits.isEmpty());
}

// Dismissibility follows forceUpdate as this test shows: false keeps a tap outside from closing
// the dialog, and true lets it close.
TEST_F(PromptsTest, UpdateIgnoresTapsOutsideUnlessTheUpdateIsForced) {
  cacheConfig(QStringLiteral(R"({"minVersion": 104, "forceUpdate": false, "appUrl": "%1"})").arg(kAppUrl));
  state()._checkUpdate();
  EXPECT_FALSE(waitForDialogs(1).barrierDismissible);
  save("prompt_update");
  // tapOutside reports false when the barrier ignores the tap, and the dialog count stays at 1.
  EXPECT_FALSE(dialogs().tapOutside());
  EXPECT_EQ(open().size(), 1);
  ASSERT_TRUE(dialogs().pressAction(s.cancel()));
  waitForDialogs(0);

  cacheConfig(QStringLiteral(R"({"minVersion": 104, "forceUpdate": true, "appUrl": "%1"})").arg(kAppUrl));
  state()._checkUpdate();
  EXPECT_TRUE(waitForDialogs(1).barrierDismissible);
  // Closing by the barrier gives the dialog no result, so neither the URL opener nor the exit
  // runs.
  EXPECT_TRUE(dialogs().tapOutside());
  settle();
  // Closed with no result: nothing follows.
  EXPECT_TRUE(urls->calls().isEmpty());
  EXPECT_TRUE(exits.isEmpty());
}

// Without an appUrl, pressing update only closes the dialog: not even a can-open question reaches
// the URL opener.
TEST_F(PromptsTest, UpdateWithoutAnAppUrlOnlyClosesTheDialog) {
  cacheConfig(QStringLiteral(R"({"minVersion": 200})"));
  state()._checkUpdate();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.update()));
  waitForDialogs(0);
  settle();
  EXPECT_TRUE(urls->calls().isEmpty());
  EXPECT_TRUE(exits.isEmpty());
}

// A running core is started first to show that update stops it before the exit code 0 is recorded.
TEST_F(PromptsTest, UpdateOpensTheAppUrlTwiceAndExitsAfterStoppingARunningCore) {
  startCore();
  cacheConfig(QStringLiteral(R"({"minVersion": 104, "appUrl": "%1"})").arg(kAppUrl));
  state()._checkUpdate();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.update()));
  // The button's own opening carries no headers; the result handler's
  // carries the referrer.
  ASSERT_TRUE(waitUntil([&] { return exits.size() == 1 && urls->launched().size() == 2; }));
  EXPECT_EQ(exits, QList<int>({0}));
  EXPECT_TRUE(launches().contains(QStringLiteral("%1|-").arg(kAppUrl)));
  EXPECT_TRUE(launches().contains(QStringLiteral("%1|%2").arg(kAppUrl, s.mainTitle())));
  // The launch order is fixed: the headerless one comes first.
  EXPECT_TRUE(urls->launched().first().headers.isEmpty());
  // The core was stopped before the exit, so no system proxy is left
  // pointing at a port where nothing listens.
  EXPECT_EQ(sandbox->runningCores(), 0);
  // Checked through the client's own query as well as the sandbox's process count.
  EXPECT_FALSE(wait(ClashUtils::isClashRunning()));
}

// When the opener says it cannot open the URL, both openings are skipped: two questions, no launch
// and no exit.
TEST_F(PromptsTest, UpdateOpensNothingAndStaysWhenTheUrlCannotBeOpened) {
  urls->setCanLaunchByDefault(false);
  cacheConfig(QStringLiteral(R"({"minVersion": 104, "appUrl": "%1"})").arg(kAppUrl));
  state()._checkUpdate();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.update()));
  waitForDialogs(0);
  ASSERT_TRUE(waitUntil([&] { return urls->calls().size() == 2; }));  // the two questions
  settle();
  EXPECT_TRUE(urls->launched().isEmpty());
  EXPECT_TRUE(exits.isEmpty());
}

// ---- network reset

TEST_F(PromptsTest, ResetCancelOrATapOutsideKeepsTheStoreAndTheCore) {
  startCore();
  cacheConfig(QStringLiteral(R"({"minVersion": 90})"));
  storeAccount(QStringLiteral("tok"), QStringLiteral("a@b.example"));
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "tap outside");
    uitest::click(screen_widgets::resetButton(screen));
    const auto dialog = waitForDialogs(1);
    EXPECT_EQ(dialog.title, s.tips());
    EXPECT_EQ(dialog.content, s.networkErrorResetVPN());
    EXPECT_EQ(dialog.actions, QStringList({s.ok(), s.cancel()}));
    if (cancel)
      ASSERT_TRUE(dialogs().pressAction(s.cancel()));
    else
      ASSERT_TRUE(dialogs().tapOutside());
    waitForDialogs(0);
    settle();
    EXPECT_TRUE(exits.isEmpty());
    // Compared as the exact text cached above, so any rewrite of the config would fail here.
    EXPECT_EQ(store->getServerConfig(), QStringLiteral(R"({"minVersion": 90})"));
    EXPECT_TRUE(store->getLoginInfo().has_value());
    EXPECT_GT(sandbox->runningCores(), 0);
  }
}

// The exit is awaited alone: by the time it is recorded, the config and account are already
// cleared and the core stopped, which proves that order.
TEST_F(PromptsTest, ResetOkClearsTheStoreStopsTheCoreThenExits) {
  startCore();
  cacheConfig(QStringLiteral(R"({"minVersion": 90})"));
  storeAccount(QStringLiteral("tok"), QStringLiteral("a@b.example"));
  uitest::click(screen_widgets::resetButton(screen));
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }));
  EXPECT_EQ(exits, QList<int>({0}));
  EXPECT_EQ(store->getServerConfig(), std::nullopt);
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_EQ(sandbox->runningCores(), 0);
}

// Opened through the state method instead of the button, without a core, to show the clearing and
// the exit do not depend on one.
TEST_F(PromptsTest, ResetOkWithoutACoreClearsAndExits) {
  cacheConfig(QStringLiteral(R"({"minVersion": 90})"));
  state()._showResetVpn();
  waitForDialogs(1);
  save("prompt_reset");
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  ASSERT_TRUE(waitUntil([&] { return !exits.isEmpty(); }));
  EXPECT_EQ(exits, QList<int>({0}));
  EXPECT_EQ(store->getServerConfig(), std::nullopt);
}

// ---- guide to the other platforms

TEST_F(PromptsTest, PcGuideOpensTheGuideUrlWithTheReferrer) {
  // Only one row launches: non-empty guide URL, the opener able to open it, and OK pressed; each
  // other row breaks exactly one of these.
  struct Row {
    const char *name;
    QString cached;
    bool canOpen;
    bool pressOk;
    QStringList launches;
  };
  const QString guide = QStringLiteral("https://tamsik.example/guide");
  const QString withGuide = QStringLiteral(R"({"pcLinkGuideUrl": "%1"})").arg(guide);
  const Row rows[] = {
      {"ok", withGuide, true, true, {guide + QLatin1Char('|') + s.mainTitle()}},
      {"cancel", withGuide, true, false, {}},
      {"cannot open", withGuide, false, true, {}},
      {"empty url", QStringLiteral(R"({"pcLinkGuideUrl": ""})"), true, true, {}},
      {"no url", QStringLiteral("{}"), true, true, {}},
      {"nothing cached", QString(), true, true, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each row overwrites the cache, so no row sees the previous row's URL.
    cacheConfig(row.cached);
    urls->setCanLaunchByDefault(row.canOpen);
    // Launches accumulate over the rows, so mid(before) keeps only those of the current row.
    const auto before = urls->launched().size();
    uitest::click(screen_widgets::pcGuideButton(screen));
    const auto dialog = waitForDialogs(1);
    EXPECT_EQ(dialog.title, s.tips());
    EXPECT_EQ(dialog.content, s.useVPNOnOtherPlatform());
    ASSERT_TRUE(dialogs().pressAction(row.pressOk ? s.ok() : s.cancel()));
    waitForDialogs(0);
    settle();
    EXPECT_EQ(launches().mid(before), row.launches);
  }
}

// ---- share offer

TEST_F(PromptsTest, ShareBeforeATokenSignInCopiesTheLinkWithEmptyValues) {
  // No account has been set, so both query values are empty. The same link is copied, opened with
  // the referrer and announced in a snack bar.
  cacheConfig(QStringLiteral(R"({"appUrl": "%1"})").arg(kAppUrl));
  uitest::click(screen_widgets::shareButton(screen));
  const auto dialog = waitForDialogs(1);
  EXPECT_EQ(dialog.title, s.tips());
  EXPECT_EQ(dialog.content, s.shareApp2Friends());
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  // The query keys are present even when empty: kAppUrl followed by "?token=&email=".
  const QString link = QStringLiteral("%1?token=&email=").arg(kAppUrl);
  ASSERT_TRUE(waitUntil([&] { return !clipboard.writes().isEmpty() && !urls->launched().isEmpty(); }));
  EXPECT_EQ(clipboard.writes(), QStringList({link}));
  EXPECT_EQ(launches(), QStringList({link + QLatin1Char('|') + s.mainTitle()}));
  // The one-hour default duration keeps this snack bar visible for the check and the screenshot.
  EXPECT_EQ(shell->snackBars().currentText(), s.copyDownloadUrl2Clipboard());
  save("prompt_snack_bar");
}

// Each reserved character is percent-encoded: '/' to %2F, '+' to %2B, '=' to %3D, '&' to %26, '#'
// to %23 and '@' to %40.
TEST_F(PromptsTest, ShareLinkEncodesTheTokenAndTheEmail) {
  cacheConfig(QStringLiteral(R"({"appUrl": "%1"})").arg(kAppUrl));
  LoginInfo account;
  account.token = QStringLiteral("t/k+n=");
  account.email = QStringLiteral("ann+vpn&co#1@mail.example");
  // Set on the state directly, not in the store, so the link is built from the in-memory account.
  state().accountInfo = account;
  state()._shareApp();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  ASSERT_TRUE(waitUntil([&] { return !clipboard.writes().isEmpty(); }));
  const QString link = QStringLiteral("%1?token=t%2Fk%2Bn%3D&email=ann%2Bvpn%26co%231%40mail.example").arg(kAppUrl);
  EXPECT_EQ(clipboard.writes(), QStringList({link}));
  // The link reads back as the account's own values.
  const QUrlQuery query{QUrl(link)};
  EXPECT_EQ(query.queryItemValue("email", QUrl::FullyDecoded), *account.email);
  EXPECT_EQ(query.queryItemValue("token", QUrl::FullyDecoded), *account.token);
}

TEST_F(PromptsTest, ShareWithoutAnAppUrlOrWithCancelDoesNothing) {
  // The ok pass caches "{}" with no appUrl, and the cancel pass has an appUrl but is cancelled, so
  // neither pass may copy, open or show a snack bar.
  for (const bool ok : {true, false}) {
    cacheConfig(ok ? QStringLiteral("{}") : QStringLiteral(R"({"appUrl": "%1"})").arg(kAppUrl));
    state()._shareApp();
    waitForDialogs(1);
    ASSERT_TRUE(dialogs().pressAction(ok ? s.ok() : s.cancel()));
    waitForDialogs(0);
    // The result handler reads the configuration when it runs.
    settle();
  }
  EXPECT_TRUE(clipboard.writes().isEmpty());
  EXPECT_TRUE(urls->calls().isEmpty());
  EXPECT_TRUE(shell->snackBars().history().isEmpty());
}

// ---- backend notice

TEST_F(PromptsTest, NoticeOpensForAnyNonEmptyText) {
  // A local backend serves the notice file, and the store's REST URLs point only at it.
  testutils::BackendServer backend;
  ASSERT_TRUE(wait(store->setRestUrls({backend.baseUrl()})));

  // Whitespace-only text still counts as non-empty: it is returned and shown unchanged, with a
  // single OK action.
  backend.writeFixture(QStringLiteral("news.txt"), "   ");
  EXPECT_EQ(wait(state()._requestNotice()), QStringLiteral("   "));
  auto dialog = waitForDialogs(1);
  EXPECT_EQ(dialog.title, s.message());
  EXPECT_EQ(dialog.content, QStringLiteral("   "));
  EXPECT_EQ(dialog.actions, QStringList({s.ok()}));
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  waitForDialogs(0);

  backend.writeFixture(QStringLiteral("news.txt"), "Maintenance tonight from 22:00 to 23:00 UTC.");
  EXPECT_EQ(wait(state()._requestNotice()), QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC."));
  waitForDialogs(1);
  save("prompt_notice");
  // The notice can be closed by a tap outside, unlike the non-forced update prompt.
  ASSERT_TRUE(dialogs().tapOutside());

  backend.writeFixture(QStringLiteral("news.txt"), "");
  // An empty file yields an empty text and no dialog.
  EXPECT_EQ(wait(state()._requestNotice()), QString());
  settle();
  EXPECT_TRUE(open().isEmpty());
}

// Markup is shown as its raw text: the content view holds the exact string, and the colour of its
// embedded picture is drawn neither in the card nor anywhere in the window.
TEST_F(PromptsTest, ANoticeShowsAsPlainTextAndAHugeOneIsCutAndScrolls) {
  testutils::BackendServer backend;
  ASSERT_TRUE(wait(store->setRestUrls({backend.baseUrl()})));
  QTemporaryDir dir;
  const QString markup = uitest::markupWithPicture(dir.path(), uitest::kMarkupColour);
  backend.writeFixture(QStringLiteral("news.txt"), markup.toUtf8());
  EXPECT_EQ(wait(state()._requestNotice()), markup);
  waitForDialogs(1);
  QWidget *card = dialogs().topmostDialog();
  ASSERT_NE(card, nullptr);
  auto *content = card->findChild<ui::PlainTextView *>(QStringLiteral("dialogContent"));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->text(), markup);
  // Gives any deferred loading 30 ms before the colour checks.
  testutils::expectNothingFor(std::chrono::milliseconds(30));
  EXPECT_FALSE(uitest::drawsColour(card, uitest::kMarkupColour));
  EXPECT_FALSE(uitest::drawsColour(window->window(), uitest::kMarkupColour));
  save("prompt_notice_markup");
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  waitForDialogs(0);

  // Nearly 4 MB of text, just within what the notice's request takes: the
  // dialog is up at once, holding the start of the text, and it scrolls
  // within the window.
  constexpr qsizetype kHuge = 4 * 1024 * 1024 - 1024;
  // The repeated 45-character sentence overshoots kHuge by less than 45 bytes, so the body stays
  // under 4 MiB (4,194,304 bytes; kHuge is 4,193,280).
  QByteArray huge;
  huge.reserve(kHuge);
  while (huge.size() < kHuge) huge += "Maintenance tonight from 22:00 to 23:00 UTC. ";
  backend.writeFixture(QStringLiteral("news.txt"), huge);
  QElapsedTimer clock;
  clock.start();
  const QString notice = wait(state()._requestNotice());
  // The text is ASCII, so the character count equals the byte count.
  EXPECT_EQ(notice.size(), huge.size());
  waitForDialogs(1);
  card = dialogs().topmostDialog();
  ASSERT_NE(card, nullptr);
  content = card->findChild<ui::PlainTextView *>(QStringLiteral("dialogContent"));
  ASSERT_NE(content, nullptr);
  // The view holds kMaxScrolledContentChars characters plus one, and without that last one it is a
  // prefix of the notice.
  EXPECT_EQ(content->text().size(), ui::DialogHost::kMaxScrolledContentChars + 1);
  EXPECT_TRUE(notice.startsWith(content->text().chopped(1)));
  // A cut text keeps the card within the window's height, so the rest scrolls inside it.
  EXPECT_LE(card->height(), window->window()->height());
  // Forces a full paint, so the time bound also covers rendering the cut text.
  card->grab();
  // A generous bound that the stall it guards against (minutes) cannot meet.
  EXPECT_LT(clock.elapsed(), 20000);
  save("prompt_notice_long");
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  waitForDialogs(0);
}

// ---- review request

// The phone channel's native side, which nothing on the desktop provides.
struct PhoneSide {
  // Answered to GET_SS_RUNNING. The rows below show that 2 lets the review open and 1 does not.
  qint64 vpnState = 2;
  QStringList calls;
};

std::shared_ptr<PhoneSide> answerPhoneChannel(engine::Engine &engine) {
  // The handler holds its own copy of the shared pointer, so the side outlives this function while
  // the test reads calls and sets vpnState.
  auto side = std::make_shared<PhoneSide>();
  engine::MethodChannel channel(QStringLiteral("com.quellory.drelvin/ss_plugin"),
                                engine.registrarForPlugin(QStringLiteral("PhoneSide"))->messenger());
  channel.setMethodCallHandler([side](engine::MethodCall call) -> QCoro::Task<QVariant> {
    side->calls << call.method;
    // Every method is recorded. Only the running query gets the state; any other call gets 0.
    if (call.method == QLatin1String("GET_SS_RUNNING")) co_return QVariant(side->vpnState);
    co_return QVariant(qint64(0));
  });
  return side;
}

// Start time two hours back (7,200,000 ms) against a 1,000 ms threshold would qualify, so only the
// missing phone answer keeps the dialog closed.
TEST_F(PromptsTest, ReviewNeverOpensOnTheDesktop) {
  // A start time and the notification switched on: the phone channel has
  // no native side here, so the check ends in the developer log.
  ASSERT_TRUE(wait(store->setStartTime(MainFragment::State::nowMs() - 7200000)));
  cacheConfig(QStringLiteral(R"({"showReviewNotification": true, "reviewNotificationTime": 1000})"));
  state()._checkReview();
  settle();
  EXPECT_TRUE(open().isEmpty());
}

// Rows run in order on one store: the first has no start time yet, and each later one overwrites
// it. Only the last row leaves a dialog open for the checks after the loop.
TEST_F(PromptsTest, ReviewOpensWithTheMinutesWhenThePhoneSideAnswers) {
  auto phone = answerPhoneChannel(platform.engine());
  const qint64 now = MainFragment::State::nowMs();
  cacheConfig(QStringLiteral(R"({"showReviewNotification": true, "reviewNotificationTime": 60000})"));

  struct Row {
    const char *name;
    std::optional<qint64> startedAgo;
    qint64 vpnState;
    bool opens;
  };
  // Against the 60,000 ms threshold: 30 s is too early, and 600 s fails only on vpnState 1. The
  // last row is 479,000 ms, 7 minutes 59 seconds, which the message shows as 7.
  const Row rows[] = {
      {"no start time", std::nullopt, 2, false},
      {"too early", 30000, 2, false},
      {"vpn not on", 600000, 1, false},
      {"due", 7 * 60000 + 59000, 2, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    if (row.startedAgo) {
      ASSERT_TRUE(wait(store->setStartTime(now - *row.startedAgo)));
    }
    phone->vpnState = row.vpnState;
    state()._checkReview();
    settle();
    ASSERT_EQ(open().size(), row.opens ? 1 : 0);
  }
  EXPECT_EQ(open().first().content, s.reviewMsg(7));
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  // OK asks the phone side to open the review and then marks the store as reviewed; both are
  // awaited.
  ASSERT_TRUE(waitUntil([&] { return phone->calls.contains("JUMP_TO_REVIEW"); }));
  ASSERT_TRUE(waitUntil([&] { return wait(store->isReviewed()); }));

  // Reviewed: it opens no more.
  state()._checkReview();
  settle();
  EXPECT_TRUE(open().isEmpty());
}

// ---- disconnect question

TEST_F(PromptsTest, DisconnectQuestionOnlyWhileACoreRunsAndOkToggles) {
  int toggles = 0;
  // Counts the reconnect requests without touching a real connection.
  fakes.core->requestAndConnectVPN = [&]() -> QCoro::Task<> {
    ++toggles;
    co_return;
  };
  // After the core stopped: nothing opens.
  wait(state().showDisconnectDialog());
  settle();
  EXPECT_TRUE(open().isEmpty());

  startCore();
  // Cancel runs first and OK second, so exactly one reconnect request follows.
  for (const bool ok : {false, true}) {
    wait(state().showDisconnectDialog());
    // Opened by the time the question's task completes.
    const auto dialog = waitForDialogs(1);
    EXPECT_EQ(dialog.title, s.vpnDisconnect());
    EXPECT_EQ(dialog.content, s.vpnReconnect());
    EXPECT_TRUE(dialog.barrierDismissible);
    ASSERT_TRUE(dialogs().pressAction(ok ? s.ok() : s.cancel()));
    waitForDialogs(0);
    settle();
  }
  EXPECT_EQ(toggles, 1);
}

// ---- sign-in and premium prompts

TEST_F(PromptsTest, SignInPromptPushesTheSignInPageOnOk) {
  QPointer<QLabel> page;
  // The page is built only when OK is pressed. The QPointer stays null after Cancel and turns null
  // again if the page is destroyed.
  fakes.prompts->loginPage = [&] {
    page = new QLabel(QStringLiteral("sign-in page"));
    return page.data();
  };
  for (const bool ok : {false, true}) {
    state().showLoginDialog();
    const auto dialog = waitForDialogs(1);
    EXPECT_EQ(dialog.title, s.loginFirst());
    EXPECT_EQ(dialog.content, std::nullopt);
    EXPECT_EQ(dialog.actions, QStringList({s.ok(), s.cancel()}));
    ASSERT_TRUE(dialogs().pressAction(ok ? s.ok() : s.cancel()));
    waitForDialogs(0);
    settle();
    EXPECT_EQ(page.isNull(), !ok);
  }
  // The page built on OK is the one the shell's navigator now shows.
  EXPECT_EQ(shell->navigator().currentPage(), page.data());
}

TEST_F(PromptsTest, PremiumPromptNeedsAPayUrl) {
  // Empty text, no payUrl and an explicit null all count as having no pay URL, and no dialog
  // opens.
  for (const char *cached : {"", "{}", R"({"payUrl": null})"}) {
    cacheConfig(QString::fromUtf8(cached));
    state().showPremiumDialog();
    settle();
    EXPECT_TRUE(open().isEmpty()) << cached;
  }
}

TEST_F(PromptsTest, PremiumPromptOpensThePayLinkForTheStoredAccount) {
  const QString pay = QStringLiteral("https://pay.tamsik.example/premium");
  cacheConfig(QStringLiteral(R"({"payUrl": "%1"})").arg(pay));

  // No account: OK shows the sign-in reminder as a snack bar.
  state().showPremiumDialog();
  const auto dialog = waitForDialogs(1);
  EXPECT_EQ(dialog.title, s.goPremium());
  EXPECT_EQ(dialog.content, std::nullopt);
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  // With no stored account, OK shows the sign-in reminder as a snack bar and never asks the URL
  // opener anything.
  ASSERT_TRUE(waitUntil([&] { return shell->snackBars().currentText() == s.loginFirst(); }));
  EXPECT_TRUE(urls->calls().isEmpty());

  // An account without a token opens nothing.
  storeAccount(std::nullopt, QStringLiteral("a@b.example"));
  state().showPremiumDialog();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  waitForDialogs(0);
  settle();
  EXPECT_TRUE(urls->calls().isEmpty());

  // With a token: the pay link, both values encoded, with the referrer.
  storeAccount(QStringLiteral("tok+1"), QStringLiteral("b+c@d.example"));
  state().showPremiumDialog();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  ASSERT_TRUE(waitUntil([&] { return !urls->launched().isEmpty(); }));
  // Both values are encoded ('+' to %2B, '@' to %40), and the referrer is the main title.
  EXPECT_EQ(launches(), QStringList({pay + QStringLiteral("?token=tok%2B1&email=b%2Bc%40d.example|") + s.mainTitle()}));
  EXPECT_EQ(urls->calls().first().url, pay);  // the can-open question names the pay URL

  // Cancel, and a pay URL that cannot be opened: nothing more.
  state().showPremiumDialog();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.cancel()));
  // Set after the cancelled dialog, so only the last OK meets an opener that refuses; the launch
  // count stays at the single one above.
  urls->setCanLaunchByDefault(false);
  state().showPremiumDialog();
  waitForDialogs(1);
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  waitForDialogs(0);
  settle();
  EXPECT_EQ(urls->launched().size(), 1);
}

// ---- prompts stacking, snack bars

TEST_F(PromptsTest, PromptsStackAboveEachOther) {
  // Two update checks and the sign-in prompt each open their own dialog, with nothing merged. The
  // last one opened sits on top at index 0.
  cacheConfig(QStringLiteral(R"({"minVersion": 104})"));
  state()._checkUpdate();
  state()._checkUpdate();
  state().showLoginDialog();
  EXPECT_EQ(waitForDialogs(3).title, s.loginFirst());
}

TEST_F(PromptsTest, TwoSnackBarsInARowShowTheSecondAtOnce) {
  // The temporary's construction alone shows the bar.
  CustomSnackBar(screen, QStringLiteral("first"));
  EXPECT_EQ(shell->snackBars().currentText(), "first");
  // The second replaces the first at once even though the first's one-hour time has not run;
  // history keeps both in order.
  CustomSnackBar(screen, QStringLiteral("second"));
  // The first is hidden without running its time.
  EXPECT_EQ(shell->snackBars().currentText(), "second");
  EXPECT_EQ(shell->snackBars().history(), QStringList({"first", "second"}));
}

// Failing on every base URL walks all twenty thousand built-in candidates.
TEST_F(PromptsTest, AFailedNoticeFetchYieldsTheEmptyTextAndNoDialog) {
  // Every base URL refuses.
  EXPECT_EQ(wait(state()._requestNotice(), std::chrono::seconds(60)), QString());
  // The failed fetch returns the same empty text as an empty notice, and like it opens no dialog.
  settle();
  EXPECT_TRUE(open().isEmpty());
}

}  // namespace
