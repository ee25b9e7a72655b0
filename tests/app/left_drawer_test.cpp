// The side menu inside the main screen of a real shell: what it shows for
// each stored account, route and configuration, and what its items do
// through the dialog host, the navigator, the store and the URL opener.
#include "screen_fixture.h"
#include "generated/l10n.h"
#include "left_drawer_fragment.h"
#include "main.h"
#include "main_fragment.h"
#include "plugin/ss_plugin.h"
#include "store/shared_preference_util.h"
#include "ui/dialog_host.h"
#include "ui/drawer_slot.h"
#include "ui/navigator.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "ui/snack_bar.h"
#include "utils/intl.h"
#include "utils/platform.h"

#include <engine/completion.h>
#include <engine/engine.h>
#include <engine/errors.h>
#include <engine/method_channel.h>
#include <plugins/preferences/shared_preferences.h>
#include <plugins/url_opener/url_opener_channel.h>
#include <testutils/fake_url_opener_plugin.h>
#include <testutils/main_screen_fakes.h>
#include <testutils/testutils.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/main_screen_widgets.h>
#include <uitestutils/ui_testutils.h>

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

constexpr char kPayUrl[] = "https://pay.tamsik.example/pay";

// Builds a stored account; the token has a default so tests that only care about email and premium
// still store one.
LoginInfo account(std::optional<QString> email, std::optional<QString> premium,
                  std::optional<QString> token = QStringLiteral("tok-1")) {
  LoginInfo info;
  info.email = std::move(email);
  info.premium = std::move(premium);
  info.token = std::move(token);
  return info;
}

// The stand-in for the sign-in page of another part: a plain page that the
// test pops with the page's result.
QWidget *signInPage() {
  auto *page = new QLabel(QStringLiteral("sign-in page"));
  // signInPageShown looks for this object name on the navigator's current page.
  page->setObjectName(QStringLiteral("signInPage"));
  return page;
}

class LeftDrawerTest : public ::testing::Test {
 protected:
  // The phone channel is bound to SsPlugin's channel on the test platform's messenger, so the
  // screen's review requests reach the handler set below.
  LeftDrawerTest() : phone(QString::fromLatin1(SsPlugin::kChannelName), platform.engine().platformMessenger()) {
    // Language, stored preferences and platform are reset first so state from another test does
    // not leak in, and the platform is pinned so platform-dependent choices are fixed.
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
    Platform::setOverride(TargetPlatform::macOS);
    urlOpener = plugins::FakeUrlOpenerPlugin::registerWith(
        platform.engine().registrarForPlugin(QString::fromLatin1(plugins::kUrlOpenerPluginKey)));
    store = testutils::initializeStore();
    EXPECT_TRUE(waitUntil([this] { return store->isReady(); }));
    // The setReviewed write is awaited before the screen opens.
    wait(store->setReviewed());

    // The phone side answers the review request, unless a test holds it.
    phone.setMethodCallHandler([this](engine::MethodCall call) -> QCoro::Task<QVariant> {
      // Any other method, and every call while answerReview is false, fails as a missing plug-in,
      // which is how a test makes the case with no phone side.
      if (call.method != QLatin1String("JUMP_TO_REVIEW") || !answerReview)
        throw engine::MissingPluginException(call.method, phone.name());
      // Each request's boolean argument is recorded before any hold, so a test can see the call
      // while its reply is still pending.
      reviewCalls << call.arguments.toBool();
      if (holdReview) {
        // Awaited through a copy, so the test may reset holdReview while this call is still
        // waiting.
        const engine::Completion<bool> hold = *holdReview;
        co_await hold;
      }
      // The reply's value is fixed; the tests only look at whether and when it arrives.
      co_return QVariant(qint64(1));
    });

    openScreen();
  }
  // A shell whose home is the main screen, in the system's language unless
  // `locales` names others.
  void openScreen(std::optional<QList<Locale>> locales = std::nullopt) {
    // The old window goes first and pending deletions run, so the previous screen is gone before
    // the new one is built.
    window.reset();
    uitest::flushDeletes();
    // Fresh collaborators for the new screen, as the client's own.
    fakes = testutils::MainScreenFakes();
    shell = screen_test::openShell<MainFragment>(screen, window, std::move(locales),
                                                 [this] { return new MainFragment(fakes.parts()); });
    // The screen pointer is filled in once the shell has built its home, which may be after
    // openShell returns.
    EXPECT_TRUE(waitUntil([&] { return screen != nullptr; }));
    // Each close of the menu: the route that the sync reads at that moment.
    fakes.core->checkProxyModeChanged = [this](bool init) -> QCoro::Task<> {
      EXPECT_FALSE(init);
      syncedRoutes << store->getRoute();
      co_return;
    };
    // Each sign-in request gets a new page; a test sets this to null to check what happens without
    // one.
    fakes.prompts->loginPage = [] { return signInPage(); };
  }
  ~LeftDrawerTest() override {
    // The window is closed before the overrides are undone, so the screen is torn down under the
    // same platform and language it ran with.
    window.reset();
    Platform::setOverride(std::nullopt);
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
  }

  void storeConfig(const QString &json) {
    // setServerConfig is not awaited, so flush follows to let it land before the menu reads it.
    store->setServerConfig(json);
    flush();
  }
  void storeAccount(const LoginInfo &info) { ASSERT_TRUE(wait(store->setLoginInfo(info))); }
  // Lets the writes nobody awaits land.
  void flush() { wait(rawStore()->setString(QStringLiteral("flush"), QString())); }
  plugins::SharedPreferences *rawStore() { return wait(plugins::SharedPreferences::getInstance()); }

  LeftDrawer::Content *openMenu() {
    // Goes through the drawer button, as a user would; returns null, after a failed expectation,
    // when the drawer holds no LeftDrawer.
    uitest::click(screen_widgets::drawerButton(screen));
    EXPECT_TRUE(screen_widgets::drawer(screen)->isOpen());
    auto *menu = qobject_cast<LeftDrawer *>(screen_widgets::drawer(screen)->content());
    EXPECT_NE(menu, nullptr);
    return menu ? menu->content() : nullptr;
  }
  bool menuOpen() const { return screen_widgets::drawer(screen)->isOpen(); }
  uitest::DialogDriver dialogs() const { return uitest::DialogDriver(shell); }
  bool dialogShown(const QString &title) {
    // True once the first open dialog has the given title; false when waitUntil gives up.
    return waitUntil(
        [&] { return !dialogs().openDialogs().isEmpty() && dialogs().openDialogs().first().title == title; });
  }
  bool signInPageShown() {
    return waitUntil([&] {
      QWidget *page = shell->navigator().currentPage();
      return page && page->objectName() == QLatin1String("signInPage");
    });
  }
  // The whole history, so a snack that was shown and already gone still counts.
  QStringList snacks() const { return shell->snackBars().history(); }

  testutils::TestPlatform platform;
  engine::MethodChannel phone;
  std::shared_ptr<plugins::FakeUrlOpenerPlugin> urlOpener;
  SharedPreferenceUtil *store = nullptr;
  bool answerReview = true;
  std::optional<engine::Completion<bool>> holdReview;
  QList<bool> reviewCalls;
  QStringList syncedRoutes;
  // The screen's collaborators; each starts as the client's own.
  testutils::MainScreenFakes fakes;
  QPointer<MainFragment> screen;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;
  const S s;
};

TEST_F(LeftDrawerTest, SignedOutWithoutAConfigurationShowsNoPremiumItem) {
  LeftDrawer::Content *menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->titleLabel()->text(), s.mainTitle());
  EXPECT_FALSE(uitest::shown(menu->accountLabel()));
  EXPECT_EQ(menu->accountItem()->text(), s.loginOrRegister());
  // With no configuration stored, the premium item stays hidden while the other four show their
  // titles.
  EXPECT_FALSE(uitest::shown(menu->premiumItem()));
  // No stored route reads as bypass china in the route title.
  EXPECT_EQ(menu->routeItem()->text(), s.route() + "(" + s.bypassChina() + ")");
  EXPECT_EQ(menu->reviewItem()->text(), s.review());
  EXPECT_EQ(menu->contactItem()->text(), s.contactUs());
  // The items in their order, each found by its title.
  const QList<QWidget *> order{menu->accountItem(), menu->routeItem(), menu->reviewItem(), menu->contactItem()};
  // Each item sits below the one before it, compared by y position.
  for (qsizetype i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1]->y(), order[i]->y());
  EXPECT_EQ(uitest::buttonNamed(menu, s.review()), menu->reviewItem());
}

TEST_F(LeftDrawerTest, TheHeaderAndThePremiumTitleFollowTheAccount) {
  // A payUrl in the configuration makes the premium item visible, which every row below checks.
  storeConfig(QStringLiteral("{\"payUrl\":\"%1\"}").arg(QLatin1String(kPayUrl)));
  struct Row {
    std::optional<LoginInfo> info;
    QString header;
    QString premiumTitle;
    QString accountTitle;
  };
  // First row removes the account: empty header and hidden label. An account without premium shows
  // the bare address; any premium value, even the empty one, adds the VIP suffix and switches the
  // premium title to renew.
  const QList<Row> rows{
      {std::nullopt, "", s.goPremium(), s.loginOrRegister()},
      {account("ana@tamsik.example", std::nullopt), "ana@tamsik.example", s.goPremium(), s.logout()},
      // Any premium text counts, the empty one too.
      {account("ana@tamsik.example", QString("")), "ana@tamsik.example (VIP)", s.renewPremium(), s.logout()},
      {account("ana@tamsik.example", QString("2027-01-01")), "ana@tamsik.example (VIP)", s.renewPremium(), s.logout()},
  };
  for (const Row &row : rows) {
    if (row.info)
      storeAccount(*row.info);
    else
      ASSERT_TRUE(wait(store->removeLoginInfo()));
    LeftDrawer::Content *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->accountLabel()->text(), row.header);
    EXPECT_EQ(uitest::shown(menu->accountLabel()), !row.header.isEmpty());
    EXPECT_TRUE(uitest::shown(menu->premiumItem()));
    EXPECT_EQ(menu->premiumItem()->text(), row.premiumTitle);
    EXPECT_EQ(menu->accountItem()->text(), row.accountTitle);
    // Closed before the next row so the next openMenu builds its menu from the newly stored
    // account.
    screen_widgets::drawer(screen)->close();
  }
}

TEST_F(LeftDrawerTest, TheAccountLineShowsTheStoredAddressAsPlainTextOnOneLine) {
  QTemporaryDir dir;
  // The markup refers to a picture in the temporary folder, so a label that rendered rich text
  // would actually draw the colour checked below.
  const QString markup = uitest::markupWithPicture(dir.path(), uitest::kMarkupColour);
  storeAccount(account(markup, std::nullopt));
  LeftDrawer::Content *menu = openMenu();
  ASSERT_NE(menu, nullptr);
  QLabel *line = menu->accountLabel();
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  // The raw markup shows as text, starting with its tag, and its colour never appears on screen.
  EXPECT_TRUE(line->text().startsWith(QStringLiteral("<img src=\"file://"))) << line->text().toStdString();
  EXPECT_FALSE(uitest::drawsColour(menu, uitest::kMarkupColour));
  screen_widgets::drawer(screen)->close();

  // A huge address is elided to the menu's width, on one line.
  storeAccount(account(QString(QStringLiteral("ana")).repeated(20000) + QStringLiteral("@tamsik.example"), QString()));
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  line = menu->accountLabel();
  // Elision may happen only after layout, so the test waits until the label ends with the ellipsis
  // character.
  ASSERT_TRUE(waitUntil([&] { return line->text().endsWith(QChar(0x2026)); }));
  EXPECT_FALSE(line->text().contains(QLatin1Char('\n')));
  // At most one line's spacing plus two pixels of slack, and the label's right edge stays inside
  // the menu.
  EXPECT_LE(line->height(), line->fontMetrics().lineSpacing() + 2);
  EXPECT_LE(line->mapTo(menu, QPoint(line->width(), 0)).x(), menu->width());
  // The long address must not push the account item past the top third of the window.
  EXPECT_LT(menu->accountItem()->y(), window->window()->height() / 3);
  testutils::processEventsFor(std::chrono::milliseconds(30));
  uitest::saveScreenshot(window->window(), QStringLiteral("left_drawer_long_account"));
}

TEST_F(LeftDrawerTest, NothingInTheMenuShowsATooltipAndEveryTextIsPlain) {
  storeConfig(QStringLiteral("{\"payUrl\":\"%1\"}").arg(QLatin1String(kPayUrl)));
  storeAccount(account("ana@tamsik.example", std::nullopt));
  LeftDrawer::Content *menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // Walks the whole menu, so any widget with a tooltip or a rich-text label fails the test.
  screen_test::expectNoTooltipsAndPlainTexts(menu);
}

TEST_F(LeftDrawerTest, UnderAChineseSystemLanguageTheMenuShowsItsChineseTexts) {
  // The screen is rebuilt under a Chinese locale; every expected string below is one of the menu's
  // own translations.
  openScreen(QList<Locale>{Locale::fromTag("zh_CN")});
  storeConfig(QStringLiteral("{\"payUrl\":\"%1\"}").arg(QLatin1String(kPayUrl)));
  LeftDrawer::Content *menu = openMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->titleLabel()->text(), "Tamsik");
  EXPECT_EQ(menu->accountItem()->text(), QString::fromUtf8("登陆/注册"));
  EXPECT_EQ(menu->premiumItem()->text(), QString::fromUtf8("升级为高级版"));
  EXPECT_EQ(menu->routeItem()->text(), QString::fromUtf8("路由规则(智能路由)"));
  EXPECT_EQ(menu->reviewItem()->text(), QString::fromUtf8("评论我们"));
  EXPECT_EQ(menu->contactItem()->text(), QString::fromUtf8("联系我们"));

  // The route dialog and its two options appear in that language; a tap outside dismisses the
  // dialog and closes the menu.
  uitest::click(menu->routeItem());
  ASSERT_TRUE(dialogShown(QString::fromUtf8("路由模式")));
  QWidget *dialog = dialogs().topmostDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(uitest::buttonNamed(dialog, QString::fromUtf8("全局代理")), nullptr);
  EXPECT_NE(uitest::buttonNamed(dialog, QString::fromUtf8("智能路由")), nullptr);
  ASSERT_TRUE(dialogs().tapOutside());
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));

  storeAccount(account("ana@tamsik.example", std::nullopt));
  menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // Signed in, the account item shows its sign-out text, and the contact dialog's content and both
  // actions follow the same language.
  EXPECT_EQ(menu->accountItem()->text(), QString::fromUtf8("登出"));
  uitest::click(menu->contactItem());
  ASSERT_TRUE(dialogShown(QString::fromUtf8("联系我们")));
  EXPECT_EQ(dialogs().openDialogs().first().content, QString::fromUtf8("Quellory帮助中心"));
  EXPECT_EQ(dialogs().openDialogs().first().actions,
            QStringList({QString::fromUtf8("确定"), QString::fromUtf8("取消")}));
  ASSERT_TRUE(dialogs().pressAction(QString::fromUtf8("取消")));
}

TEST_F(LeftDrawerTest, TheRouteTitleNamesAllOnlyForTheRouteAll) {
  // No stored route and bypass_china both show the bypass-china name; only all shows the route-all
  // name.
  const QList<std::pair<std::optional<QString>, QString>> rows{
      {std::nullopt, s.bypassChina()}, {"bypass_china", s.bypassChina()}, {"all", s.routeAll()}};
  for (const auto &[route, name] : rows) {
    if (route) {
      ASSERT_TRUE(wait(store->setRoute(*route)));
    }
    LeftDrawer::Content *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->routeItem()->text(), s.route() + "(" + name + ")");
    screen_widgets::drawer(screen)->close();
  }
}

TEST_F(LeftDrawerTest, ThePayLinkEncodesTokenAndEmailAndCarriesTheReferrer) {
  storeConfig(QStringLiteral("{\"payUrl\":\"%1\"}").arg(QLatin1String(kPayUrl)));
  storeAccount(account("ana+pay@tamsik.example", std::nullopt, QStringLiteral("t/k+n=")));

  // The system cannot open the pay page: nothing opens, the menu stays.
  urlOpener->setCanLaunch(QString::fromLatin1(kPayUrl), false);
  LeftDrawer::Content *menu = openMenu();
  uitest::click(menu->premiumItem());
  ASSERT_TRUE(waitUntil([&] { return !urlOpener->calls().isEmpty(); }));
  EXPECT_EQ(urlOpener->calls().first().url, kPayUrl);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(urlOpener->launched().isEmpty());
  // A refused link leaves the menu open, so the route sync has not run yet.
  EXPECT_TRUE(menuOpen());

  urlOpener->setCanLaunch(QString::fromLatin1(kPayUrl), true);
  uitest::click(menu->premiumItem());
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));
  ASSERT_EQ(urlOpener->launched().size(), 1);
  const plugins::FakeUrlOpenerPlugin::Call opened = urlOpener->launched().first();
  // Token and email are percent-encoded, so a slash, plus, equals or at sign in them cannot split
  // the query; platform and version fields follow.
  EXPECT_EQ(opened.url, QString::fromLatin1(kPayUrl) +
                            "?token=t%2Fk%2Bn%3D&email=ana%2Bpay%40tamsik.example&platform=" + DrelvinApp::platform() +
                            "&version=1.1.3&versionCode=103");
  // The pay link is opened with a referrer header holding the main title.
  EXPECT_EQ(opened.headers, (QMap<QString, QString>{{"referrer", s.mainTitle()}}));
  // Only the successful attempt closed the menu, so the route sync ran once.
  EXPECT_EQ(syncedRoutes.size(), 1);
}

TEST_F(LeftDrawerTest, PremiumWithoutAnAccountSignsInAndLandsBackInTheMenu) {
  storeConfig(QStringLiteral("{\"payUrl\":\"%1\"}").arg(QLatin1String(kPayUrl)));
  LeftDrawer::Content *menu = openMenu();

  // Back from the page without signing in: the menu stays, nothing is said.
  uitest::click(menu->premiumItem());
  // Without an account the premium item first tells the user to sign in, then pushes the sign-in
  // page.
  EXPECT_EQ(shell->snackBars().currentText(), s.loginFirst());
  ASSERT_TRUE(signInPageShown());
  // Popping with no result counts as not signed in.
  shell->navigator().pop();
  ASSERT_TRUE(waitUntil([&] { return shell->navigator().currentPage() == screen; }));
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(menuOpen());
  EXPECT_FALSE(snacks().contains(s.loginSuccess()));

  // Signed in: back in the open menu, which closes and says so; no pay page.
  uitest::click(menu->premiumItem());
  ASSERT_TRUE(signInPageShown());
  EXPECT_TRUE(menuOpen());
  // Popping with a result counts as signed in: the menu closes, success is shown, and the pay page
  // is not opened this time.
  shell->navigator().pop(QStringLiteral("ok"));
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));
  EXPECT_EQ(shell->snackBars().currentText(), s.loginSuccess());
  EXPECT_TRUE(urlOpener->calls().isEmpty());
}

TEST_F(LeftDrawerTest, TheAccountItemSignsInWhenSignedOut) {
  LeftDrawer::Content *menu = openMenu();
  uitest::click(menu->accountItem());
  ASSERT_TRUE(signInPageShown());
  // Unlike the premium item, the account item shows no sign-in-first message.
  EXPECT_FALSE(snacks().contains(s.loginFirst()));
  shell->navigator().pop(QStringLiteral("ok"));
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));
  EXPECT_EQ(shell->snackBars().currentText(), s.loginSuccess());

  // Without a sign-in page the item pushes nothing.
  fakes.prompts->loginPage = nullptr;
  menu = openMenu();
  uitest::click(menu->accountItem());
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(shell->navigator().routes().size(), 1);
  EXPECT_TRUE(menuOpen());
}

TEST_F(LeftDrawerTest, SignOutAsksAndClearsTheStoredAndTheScreensAccount) {
  const LoginInfo info = account("ana@tamsik.example", QString("yes"));
  storeAccount(info);
  // The screen's state is set as well, so the test can check that sign-out clears both copies of
  // the account.
  screen->state()->accountInfo = info;

  // Cancel and a tap outside both keep the account and the open menu.
  for (const bool byTapOutside : {false, true}) {
    LeftDrawer::Content *menu =
        menuOpen() ? qobject_cast<LeftDrawer *>(screen_widgets::drawer(screen)->content())->content() : openMenu();
    uitest::click(menu->accountItem());
    ASSERT_TRUE(dialogShown(s.logout()));
    EXPECT_EQ(dialogs().openDialogs().first().actions, QStringList({s.ok(), s.cancel()}));
    if (byTapOutside)
      ASSERT_TRUE(dialogs().tapOutside());
    else
      ASSERT_TRUE(dialogs().pressAction(s.cancel()));
    ASSERT_TRUE(waitUntil([&] { return dialogs().openDialogs().isEmpty(); }));
    testutils::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(menuOpen());
    // Both copies of the account stay as they were.
    EXPECT_EQ(store->getLoginInfo(), info);
    EXPECT_EQ(screen->state()->accountInfo, info);
  }

  LeftDrawer::Content *menu = qobject_cast<LeftDrawer *>(screen_widgets::drawer(screen)->content())->content();
  uitest::click(menu->accountItem());
  ASSERT_TRUE(dialogShown(s.logout()));
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));
  // Confirming clears both the store and the screen state and shows no snack.
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);
  EXPECT_EQ(screen->state()->accountInfo, std::nullopt);
  EXPECT_TRUE(snacks().isEmpty());
  // The next opening shows the signed-out menu.
  menu = openMenu();
  EXPECT_EQ(menu->accountItem()->text(), s.loginOrRegister());
}

TEST_F(LeftDrawerTest, TheRouteDialogStoresTheChoiceAndDismissedStoresNothing) {
  const QString routeKey = QString::fromLatin1(SharedPreferenceUtil::kRoute);
  // Dismissed: the menu closes, nothing is stored.
  uitest::click(openMenu()->routeItem());
  ASSERT_TRUE(dialogShown(s.routeMode()));
  // The route dialog has no action buttons; the choice is made by its options.
  EXPECT_TRUE(dialogs().openDialogs().first().actions.isEmpty());
  ASSERT_TRUE(dialogs().tapOutside());
  ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));
  flush();
  // After flush the route key is still absent from the raw store, so dismissing wrote nothing, yet
  // the close still synced the default route.
  EXPECT_FALSE(rawStore()->getKeys().contains(routeKey));
  EXPECT_EQ(syncedRoutes, QStringList({"bypass_china"}));

  // The options in order; each stores its route, the one already in place
  // too, and the sync at the close reads the route just written.
  struct Row {
    QString option;
    QString stored;
  };
  const QList<Row> rows{{s.bypassChina(), "bypass_china"},
                        {s.routeAll(), "all"},
                        {s.routeAll(), "all"},
                        {s.bypassChina(), "bypass_china"}};
  for (const Row &row : rows) {
    uitest::click(openMenu()->routeItem());
    ASSERT_TRUE(dialogShown(s.routeMode()));
    QWidget *dialog = dialogs().topmostDialog();
    const QList<QAbstractButton *> options{uitest::buttonNamed(dialog, s.routeAll()),
                                           uitest::buttonNamed(dialog, s.bypassChina())};
    ASSERT_TRUE(options[0] && options[1]);
    // The route-all option sits above the bypass-china option.
    EXPECT_LT(options[0]->y(), options[1]->y());
    uitest::click(uitest::buttonNamed(dialog, row.option));
    ASSERT_TRUE(waitUntil([&] { return !menuOpen(); }));
    EXPECT_EQ(syncedRoutes.last(), row.stored);
    flush();
    EXPECT_EQ(rawStore()->getString(routeKey), row.stored);
  }
  // One sync for the dismissed dialog plus one for each of the four rows.
  EXPECT_EQ(syncedRoutes.size(), 5);
}

TEST_F(LeftDrawerTest, TheReviewFlagIsKeptOnlyWhenTheReplyFindsTheMenu) {
  // The reply arrives while the closed menu's content is still there (its
  // deletion is held back here): the flag is kept in the main screen
  // route's page storage.
  LeftDrawer::Content *menu = openMenu();
  // Held by QPointer, so the checks below fail cleanly if the state object is deleted.
  QPointer<LeftDrawer::Content::State> state = menu->state();
  menu->reviewItem()->click();
  // The menu is already closed right after the click, before any reply.
  EXPECT_FALSE(menuOpen());
  ASSERT_TRUE(state);
  ASSERT_TRUE(waitUntil([&] { return state && state->reviewFlag; }));
  // The first request of the run passes true.
  EXPECT_EQ(reviewCalls, QList<bool>({true}));
  // The flag lives in the page storage of the main screen's route, so it outlives the menu's
  // content.
  EXPECT_EQ(ui::Route::readPageStorage(screen, LeftDrawer::kReviewEntry), QVariant(true));
  uitest::flushDeletes();

  // Later requests of this run pass false.
  uitest::click(openMenu()->reviewItem());
  ASSERT_TRUE(waitUntil([&] { return reviewCalls.size() == 2; }));
  // Because the flag is kept, later requests pass false.
  EXPECT_EQ(reviewCalls.last(), false);
  uitest::flushDeletes();
}

TEST_F(LeftDrawerTest, AReviewReplyAfterTheMenuIsGoneOrAFailedRequestKeepsNothing) {
  // The reply comes after the menu's content is gone: nothing is written.
  holdReview.emplace();
  uitest::click(openMenu()->reviewItem());
  ASSERT_TRUE(waitUntil([&] { return reviewCalls.size() == 1; }));
  // Pending deletions run, so the closed menu's content is gone, as the next check confirms.
  uitest::flushDeletes();
  EXPECT_EQ(screen_widgets::drawer(screen)->content(), nullptr);
  holdReview->complete(true);
  // Reset after completion so later requests are answered at once.
  holdReview.reset();
  testutils::processEventsFor(std::chrono::milliseconds(20));
  // The reply found no menu, so nothing is written to page storage.
  EXPECT_EQ(ui::Route::readPageStorage(screen, LeftDrawer::kReviewEntry), std::nullopt);

  // No phone side (the desktop): the request fails and the flag stays.
  answerReview = false;
  LeftDrawer::Content *menu = openMenu();
  QPointer<LeftDrawer::Content::State> state = menu->state();
  EXPECT_FALSE(state->reviewFlag);
  menu->reviewItem()->click();
  testutils::processEventsFor(std::chrono::milliseconds(30));
  ASSERT_TRUE(state);
  // The failed request leaves the flag false and writes nothing to page storage.
  EXPECT_FALSE(state->reviewFlag);
  EXPECT_EQ(ui::Route::readPageStorage(screen, LeftDrawer::kReviewEntry), std::nullopt);
  uitest::flushDeletes();

  // So the next request passes true again.
  answerReview = true;
  uitest::click(openMenu()->reviewItem());
  ASSERT_TRUE(waitUntil([&] { return reviewCalls.size() == 2; }));
  // Since no flag was kept, the next request passes true again.
  EXPECT_EQ(reviewCalls.last(), true);
}

TEST_F(LeftDrawerTest, ContactAsksThenOpensAnEncodedMailLinkToTheSupportAddress) {
  // The texts of the current language, encoded (blanks as %20, line breaks as %0A).
  const QString subject =
      screen_test::inLanguage("Quellory%20Help%20Center", "Quellory%E5%B8%AE%E5%8A%A9%E4%B8%AD%E5%BF%83");
  const QString body = screen_test::inLanguage(
      "Describe%20problems%0A%0AExpected%20result%0A%0APhone%20model%20and%20system%20version%0A%0ANetwork%20operators",
      "%E9%81%87%E5%88%B0%E7%9A%84%E9%97%AE%E9%A2%98%0A%0A%E6%9C%9F%E6%9C%9B%E7%9A%84%E7%BB%93%E6%9E%9C%0A%0A"
      "%E6%89%8B%E6%9C%BA%E5%9E%8B%E5%8F%B7%E5%92%8C%E7%B3%BB%E7%BB%9F%E7%89%88%E6%9C%AC%0A%0A"
      "%E7%BD%91%E7%BB%9C%E8%BF%90%E8%90%A5%E5%95%86");
  struct Row {
    std::optional<QString> config;
    QString address;
  };
  // The built-in support address comes from this environment variable for the test's scope.
  testutils::ScopedEnv builtIn("TAMSIK_SUPPORT_EMAIL", "help@tamsik.example");
  // No configuration and a configuration without supportEmail both fall back to the built-in
  // address; a supportEmail in the configuration replaces it.
  const QList<Row> rows{
      {std::nullopt, "help@tamsik.example"},
      {"{\"payUrl\":\"https://pay.tamsik.example\"}", "help@tamsik.example"},
      {"{\"supportEmail\":\"care+desk@tamsik.example\"}", "care+desk@tamsik.example"},
      // An address cannot add fields of its own to the link.
      {"{\"supportEmail\":\"x@tamsik.example?cc=y@evil.example&\"}", "x@tamsik.example%3Fcc=y@evil.example%26"},
  };
  for (const Row &row : rows) {
    // A row without a configuration stores none, so the first row runs on the empty store.
    if (row.config) storeConfig(*row.config);
    const qsizetype before = urlOpener->launched().size();
    uitest::click(openMenu()->contactItem());
    // The menu closes at once; the question follows.
    EXPECT_FALSE(menuOpen());
    ASSERT_TRUE(dialogShown(s.contactUs()));
    EXPECT_EQ(dialogs().openDialogs().first().content, s.emailSubject());
    EXPECT_EQ(dialogs().openDialogs().first().actions, QStringList({s.ok(), s.cancel()}));
    ASSERT_TRUE(dialogs().pressAction(s.ok()));
    // Compared with the count taken before the click, since launches from earlier rows accumulate.
    ASSERT_TRUE(waitUntil([&] { return urlOpener->launched().size() == before + 1; }));
    const plugins::FakeUrlOpenerPlugin::Call opened = urlOpener->launched().last();
    // Only the characters that would start or split fields are encoded in the address: a question
    // mark and an ampersand become %3F and %26, while plus, equals and at stay.
    EXPECT_EQ(opened.url, "mailto:" + row.address + "?subject=" + subject + "&body=" + body);
    // Unlike the pay link, the mail link is opened with no headers.
    EXPECT_TRUE(opened.headers.isEmpty());
    uitest::flushDeletes();
  }

  // Cancel, or a link the system cannot open: nothing is opened.
  const qsizetype opened = urlOpener->launched().size();
  uitest::click(openMenu()->contactItem());
  ASSERT_TRUE(dialogShown(s.contactUs()));
  ASSERT_TRUE(dialogs().pressAction(s.cancel()));
  // From here the opener reports every URL as not launchable.
  urlOpener->setCanLaunchByDefault(false);
  uitest::click(openMenu()->contactItem());
  ASSERT_TRUE(dialogShown(s.contactUs()));
  const qsizetype asked = urlOpener->calls().size();
  ASSERT_TRUE(dialogs().pressAction(s.ok()));
  // Waits for the launchability check, then confirms that neither the cancel nor the refused link
  // added a launch.
  ASSERT_TRUE(waitUntil([&] { return urlOpener->calls().size() == asked + 1; }));
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(urlOpener->launched().size(), opened);
}

// Saves three screenshots: signed out, signed in with route all, and the route dialog, which a tap
// outside closes at the end.
TEST_F(LeftDrawerTest, Screenshots) {
  storeConfig(QStringLiteral("{\"payUrl\":\"%1\"}").arg(QLatin1String(kPayUrl)));
  openMenu();
  // A short event pass lets the drawer finish painting before the capture.
  testutils::processEventsFor(std::chrono::milliseconds(20));
  uitest::saveScreenshot(window->window(), "left_drawer_signed_out");
  screen_widgets::drawer(screen)->close();

  storeAccount(account("ana@tamsik.example", QString("yes")));
  ASSERT_TRUE(wait(store->setRoute("all")));
  LeftDrawer::Content *menu = openMenu();
  testutils::processEventsFor(std::chrono::milliseconds(20));
  uitest::saveScreenshot(window->window(), "left_drawer_signed_in");

  uitest::click(menu->routeItem());
  ASSERT_TRUE(dialogShown(s.routeMode()));
  testutils::processEventsFor(std::chrono::milliseconds(20));
  uitest::saveScreenshot(window->window(), "left_drawer_route_dialog");
  ASSERT_TRUE(dialogs().tapOutside());
}

}  // namespace
