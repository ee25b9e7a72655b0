// The sign-in and sign-up page: its forms' filters and checks, the attempt
// result rule against the local backend (the account stored and read back),
// the tabs and the swipe, and the forgot-password mail.
#include "screen_fixture.h"

#include "bean/server_config.h"
#include "generated/l10n.h"
#include "main_fragment.h"
#include "ui/dialog_host.h"
#include "ui/buttons.h"
#include "ui/focus_node.h"
#include "ui/loading_overlay.h"
#include "ui/paged_view.h"
#include "ui/snack_bar.h"
#include "utils/guard.h"
#include "widgets/login/login_page.h"
#include "widgets/login/pages/sign_in.h"
#include "widgets/login/pages/sign_up.h"
#include "widgets/login/utils/login_input.h"
#include "widgets/login/widgets/bubble_indicator_painter.h"
#include "widgets/login/widgets/login_form_widgets.h"

#include <plugins/preferences/shared_preferences.h>

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using testutils::wait;
using testutils::waitUntil;

namespace {

// An account of our own: its password passes the password filter.
constexpr char kAccounts[] =
    R"([{"id": 7, "email": "anna@tamsik.example", "password": "annaPass7", "token": "anna-token-7", "premium": null}])";

// Fixture shared by the page tests: open() pushes a login page and records the route's outcome in
// `result` and `closed`, and the helpers below fill and submit either form, so each test starts
// from a home page with a fresh shell and store.
class LoginPageTest : public screen_test::ScreenFixture {
 protected:
  // Each short message stays up for thirty seconds, far longer than any wait here, so a later
  // check still finds the bar and its label showing the message.
  LoginPageTest() { shell->snackBars().setDefaultDuration(std::chrono::seconds(30)); }

  // Opens the page; its route's result lands in `result`.
  LoginPage *open() {
    // The coroutine runs until the push suspends, and the next line reads the navigator at once,
    // so it needs the push to have installed the page by then; the EXPECT_NE below reports it when
    // not.
    fireAndForget([](LoginPageTest *t) -> QCoro::Task<> {
      // The awaited value is the route's result: the string "ok" after a stored sign-in or
      // sign-up, and an invalid QVariant when the back button closes the page.
      t->result = co_await LoginPage::push(t->home);
      t->closed = true;
    }(this));
    // qobject_cast yields null when the top page is not a LoginPage, so a failed push shows up as
    // a null `page`.
    page = qobject_cast<LoginPage *>(navigator().currentPage());
    EXPECT_NE(page, nullptr);
    return page;
  }
  // Writes the configuration as JSON text, then polls the read-back object until url and support
  // address match. Passing std::nullopt as url stores a configuration without its url, which the
  // forms treat as not configured.
  void storeConfig(std::optional<QString> url, std::optional<QString> supportEmail = std::nullopt) {
    ServerConfig config;
    config.url = std::move(url);
    config.supportEmail = std::move(supportEmail);
    store->setServerConfig(json::toText(config.toJson()));
    // An ASSERT inside a void helper returns only from the helper; the calling test runs on with a
    // failure recorded.
    ASSERT_TRUE(waitUntil([&] {
      const std::optional<ServerConfig> stored = store->getServerConfigObj();
      return stored && stored->url == config.url && stored->supportEmail == config.supportEmail;
    }));
  }
  // Leaves an earlier account in the store so a test can tell whether an attempt signed out (login
  // info removed) or kept it.
  void storeAccount(const QString &email) {
    LoginInfo info;
    info.email = email;
    info.token = QStringLiteral("old-token");
    ASSERT_TRUE(wait(store->setLoginInfo(info)));
  }
  // Types like the user (each character a key press).
  static void type(QLineEdit *field, const QString &text) {
    field->setFocus();
    QTest::keyClicks(field, text);
  }
  // Goes through the system clipboard so the whole string reaches the field as one insertion,
  // which the filter has to handle as a block; the clipboard's old content is overwritten.
  static void paste(QLineEdit *field, const QString &text) {
    field->setFocus();
    QApplication::clipboard()->setText(text);
    field->paste();
  }
  // Every message shown so far, oldest first; tests compare its size before and after an action to
  // count the new ones.
  QStringList snacks() const { return shell->snackBars().history(); }

  // Fills the fields directly and runs the button's handler, waiting for its task, so when this
  // returns the attempt has either finished or been stopped by the form's checks.
  void signIn(const QString &email, const QString &password) {
    SignIn *form = page->signIn();
    form->emailField()->setText(email);
    form->passwordField()->setText(password);
    wait(form->state()->_toggleSignInButton());
  }
  // Same as signIn for the sign-up form; the handler checks the confirmation against the password
  // before anything else.
  void signUp(const QString &email, const QString &password, const QString &confirmation) {
    SignUp *form = page->signUp();
    form->emailField()->setText(email);
    form->passwordField()->setText(password);
    form->confirmField()->setText(confirmation);
    wait(form->state()->_toggleSignUpButton());
  }

  // QPointer turns null once the popped page is deleted, so a stale page is never dereferenced
  // unnoticed.
  QPointer<LoginPage> page;
  // Left invalid until the pushed route completes; only tests that close the page read it.
  QVariant result;
  // Set after the push returns; tests that open the page again reset it to false themselves.
  bool closed = false;
};

// Both forms' password fields keep ASCII letters and digits only and stop at sixteen characters,
// whether the text is typed or pasted.
TEST_F(LoginPageTest, PasswordFieldsKeepOnlyLettersAndDigitsUpToSixteen) {
  open();
  struct Case {
    const char *name;
    bool pasted;
    QString input;
    QString kept;
  };
  // Worked cases: "ab!c 1-2" loses '!', the blank and '-' to give "abc12"; the twenty-character
  // run keeps its first sixteen; the 26 capitals keep A to P; the umlaut and sharp s count as
  // non-ASCII and are dropped.
  const QList<Case> cases{
      {"typed", false, "ab!c 1-2", "abc12"},
      {"pasted with other characters", true, "pa$$ w0rd-\u00e4\u00df12", "paw0rd12"},
      {"typed past the cap", false, "abcdefghij0123456789", "abcdefghij012345"},
      {"pasted past the cap", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOP"},
  };
  // Sign-in and sign-up password fields run through the same table, so they must share one rule.
  const QList<QLineEdit *> fields{page->signIn()->passwordField(), page->signUp()->passwordField()};
  for (QLineEdit *field : fields) {
    for (const Case &c : cases) {
      // Labels each failure with the field's object name and the case name.
      SCOPED_TRACE(field->objectName().toStdString() + ": " + c.name);
      // Clearing first makes the cap count only this case's characters.
      field->clear();
      if (c.pasted)
        paste(field, c.input);
      else
        type(field, c.input);
      EXPECT_EQ(field->text(), c.kept);
    }
  }
  // A paste in the middle keeps the cursor after what it brought.
  QLineEdit *field = page->signIn()->passwordField();
  field->clear();
  type(field, "abcd");
  field->setCursorPosition(2);
  // "x!y" is filtered to "xy" and inserted at position 2 of "abcd", giving "abxycd"; the cursor
  // moves by the two kept characters to 4, not by three.
  paste(field, "x!y");
  EXPECT_EQ(field->text(), "abxycd");
  EXPECT_EQ(field->cursorPosition(), 4);
  // The e-mail and confirmation fields take everything.
  type(page->signUp()->confirmField(), "a!b c");
  EXPECT_EQ(page->signUp()->confirmField()->text(), "a!b c");
  type(page->signIn()->emailField(), "a+b@c.d!");
  EXPECT_EQ(page->signIn()->emailField()->text(), "a+b@c.d!");
}

TEST(LoginEmailPattern, AcceptsAndRejectsAsTheFormExpects) {
  struct Case {
    QString text;
    bool accepted;
  };
  // The cases show the rule: word-character runs joined by single '.', '-', '+' or '_' before the
  // at sign; after it, labels of word characters joined by '-' with at least one dot; no leading,
  // trailing or doubled separators, no blank, no second at sign, no trailing newline.
  const QList<Case> cases{
      {"anna@tamsik.example", true},
      {"a.b-c+d_e@mail.example.org", true},
      {"x@a-b.c-d.ef", true},
      {"A1@B2.C3", true},
      {"", false},
      {"anna@localhost", false},        // no dot after the at sign
      {"an na@tamsik.example", false},  // a blank
      {"anna@tam+sik.example", false},  // a plus sign after the at sign
      {".anna@tamsik.example", false},
      {"anna.@tamsik.example", false},
      {"-anna@tamsik.example", false},
      {"anna+@tamsik.example", false},
      {"anna@.tamsik.example", false},
      {"anna@tamsik.example.", false},
      {"anna@tamsik-.example", false},
      {"anna@@tamsik.example", false},
      {"a..b@tamsik.example", false},
      {"\u00e4nna@tamsik.example", false},  // \w is ASCII only
      {"anna@tamsik.example\n", false},
  };
  // The failing text is streamed into the message so each bad case names itself.
  for (const Case &c : cases) EXPECT_EQ(SignUp::State::_isEmail(c.text), c.accepted) << c.text.toStdString();
}

TEST_F(LoginPageTest, SignInStoresTheAccountAndClosesThePageWithOk) {
  // A local backend serves the account list from its fixture file; useBackend points the client at
  // it and storeConfig makes its address the configured url.
  testutils::BackendServer backend;
  backend.writeFixture("accounts.json", kAccounts);
  useBackend(backend);
  storeConfig(backend.baseUrl());
  open();
  // Typed and submitted as the user does.
  type(page->signIn()->emailField(), "anna@tamsik.example");
  // Return in the e-mail field only moves the focus on; Return in the password field submits.
  uitest::pressKey(page->signIn()->emailField(), Qt::Key_Return);
  EXPECT_TRUE(page->signIn()->passwordField()->hasFocus());
  type(page->signIn()->passwordField(), "annaPass7");
  uitest::pressKey(page->signIn()->passwordField(), Qt::Key_Return);
  // Read straight after the key press: the overlay must already be masking with the sign-in status
  // before the request's first suspension.
  EXPECT_TRUE(shell->loading()->isMasking());
  // inLanguage gives the English or Chinese text matching the language the shell is running in.
  EXPECT_EQ(shell->loading()->status(), screen_test::inLanguage("Logging", "正在登陆中"));
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(result, QVariant(QStringLiteral("ok")));
  // Once the page has closed, the overlay is hidden again.
  EXPECT_FALSE(shell->loading()->isShowing());
  // The stored token is the one from the fixture account, so the backend's answer, not the typed
  // text, fills it.
  const std::optional<LoginInfo> stored = store->getLoginInfo();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->email, "anna@tamsik.example");
  EXPECT_EQ(stored->token, "anna-token-7");
  // Exactly one login request, sent as PUT; a retry or second submit would fail the count.
  const QList<testutils::RecordedRequest> requests = backend.requestsTo("/api/login/user");
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_TRUE(snacks().isEmpty());
}

// A refused or failed attempt signs out the earlier account, shows one message, keeps the page
// open, and the back button then closes it with no result.
TEST_F(LoginPageTest, ARefusedOrFailedSignInSignsOutAndTellsWhy) {
  testutils::BackendServer backend;
  backend.writeFixture("accounts.json", kAccounts);
  useBackend(backend);
  struct Case {
    const char *name;
    QByteArray script;  // the backend's failure script
    bool refusingUrl;   // every base URL refuses
    QString password;
    QString message;
  };
  // Cases: the backend's own refusal text for a wrong password; an error text on an ok answer
  // shown as given; a denied code or an ok code with a null body fall back to the generic failure
  // text, as does a connection that is refused.
  const QList<Case> cases{
      {"wrong password", "{}", false, "wrongPass1", "Wrong e-mail address or password"},
      {"ok with an error header", R"({"/api/login/user": {"error": "Account locked"}})", false, "annaPass7",
       "Account locked"},
      {"refused without an error text", R"({"/api/login/user": {"payload": "{\"code\":\"denied\",\"body\":null}"}})",
       false, "annaPass7", screen_test::inLanguage("Login failed", "登陆失败")},
      {"ok without an account", R"({"/api/login/user": {"payload": "{\"code\":\"ok\",\"body\":null}"}})", false,
       "annaPass7", screen_test::inLanguage("Login failed", "登陆失败")},
      {"the request fails", "{}", true, "annaPass7", screen_test::inLanguage("Login failed", "登陆失败")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the previous failure script, so cases do not leak into one another.
    backend.setScript(c.script);
    // The configured url and the stored REST url list are set together, so in the failing case
    // neither points at the backend.
    storeConfig(c.refusingUrl ? testutils::refusingBaseUrl() : backend.baseUrl());
    ASSERT_TRUE(wait(store->setRestUrls({c.refusingUrl ? testutils::refusingBaseUrl() : backend.baseUrl()})));
    storeAccount("earlier@tamsik.example");
    open();
    // History grows across iterations, so the count is taken per case.
    const qsizetype before = snacks().size();
    signIn("anna@tamsik.example", c.password);
    // The earlier account vanishing is the sign-out; the wait ends only once the attempt has
    // reached it.
    ASSERT_TRUE(waitUntil([&] { return !store->getLoginInfo().has_value(); }));
    EXPECT_FALSE(shell->loading()->isShowing());
    ASSERT_EQ(snacks().size(), before + 1);
    EXPECT_EQ(snacks().last(), c.message);
    EXPECT_EQ(navigator().currentPage(), page.data());
    EXPECT_FALSE(closed);
    // Closing via the back button lets the next iteration open a fresh page; its result must stay
    // invalid.
    uitest::click(page->backButton());
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(result.isValid());
    // Reset so the next iteration's wait on `closed` really waits for its own close.
    closed = false;
  }
}

TEST_F(LoginPageTest, SignInSendsTheAddressAsTypedEvenOneTheSignUpPatternRefuses) {
  // Checks the precondition: the sign-up pattern refuses this address, so success below shows
  // sign-in does not apply that pattern.
  ASSERT_FALSE(SignUp::State::_isEmail(QStringLiteral("anna@localhost")));
  testutils::BackendServer backend;
  backend.writeFixture("accounts.json",
                       R"([{"id": 9, "email": "anna@localhost", "password": "annaPass7", "token": "anna-token-9"}])");
  useBackend(backend);
  storeConfig(backend.baseUrl());
  open();
  type(page->signIn()->emailField(), "anna@localhost");
  type(page->signIn()->passwordField(), "annaPass7");
  uitest::click(page->signIn()->loginButton());
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(result, QVariant(QStringLiteral("ok")));
  EXPECT_EQ(backend.requestsTo("/api/login/user").size(), 1);
  ASSERT_TRUE(store->getLoginInfo().has_value());
  EXPECT_EQ(store->getLoginInfo()->email, "anna@localhost");
  EXPECT_EQ(store->getLoginInfo()->token, "anna-token-9");
  EXPECT_TRUE(snacks().isEmpty());
}

// A backend error text holding markup must appear as literal characters: plain-text label, and the
// markup's colour never painted.
TEST_F(LoginPageTest, TheBackendsErrorTextShowsAsPlainText) {
  // The temporary directory holds the picture the markup refers to and must outlive every check
  // below.
  QTemporaryDir dir;
  const QString markup = uitest::markupWithPicture(dir.path(), uitest::kMarkupColour);
  testutils::BackendServer backend;
  backend.writeFixture("accounts.json", kAccounts);
  useBackend(backend);
  storeConfig(backend.baseUrl());
  QJsonObject failure;
  failure.insert(QStringLiteral("error"), markup);
  QJsonObject script;
  script.insert(QStringLiteral("/api/login/user"), failure);
  backend.setScript(QJsonDocument(script).toJson(QJsonDocument::Compact));
  open();
  signIn("anna@tamsik.example", "annaPass7");
  ASSERT_TRUE(waitUntil([&] { return !snacks().isEmpty(); }));
  EXPECT_EQ(snacks().last(), markup);
  QLabel *label = shell->snackBars().label();
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), markup);
  // Lets the bar paint before the pixel checks read the window.
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_FALSE(uitest::drawsColour(&shell->snackBars(), uitest::kMarkupColour));
  EXPECT_FALSE(uitest::drawsColour(window->window(), uitest::kMarkupColour));
  uitest::saveScreenshot(window->window(), QStringLiteral("login_error_markup"));

  // A long one is cut to a few lines; the bar stays in the window.
  QJsonObject longFailure;
  // "refused " is eight characters, repeated 2000 times, giving 16000 characters, which must be
  // cut.
  longFailure.insert(QStringLiteral("error"), QString(QStringLiteral("refused ")).repeated(2000));
  script.insert(QStringLiteral("/api/login/user"), longFailure);
  backend.setScript(QJsonDocument(script).toJson(QJsonDocument::Compact));
  signIn("anna@tamsik.example", "annaPass7");
  ASSERT_TRUE(waitUntil([&] { return snacks().size() == 2; }));
  // The cut text ends with an ellipsis (U+2026) and holds at most 201 characters including it.
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
  EXPECT_LE(label->text().size(), 201);
  // The bar stays under a third of the window height and its top never goes above the window.
  EXPECT_LT(shell->snackBars().height(), window->window()->height() / 3);
  EXPECT_GE(shell->snackBars().y(), 0);
  uitest::saveScreenshot(window->window(), QStringLiteral("login_error_long"));
}

// Tab must only reach widgets that are actually on screen, never those of the page the paged view
// has scrolled away.
TEST_F(LoginPageTest, TabNeverTakesTheFocusIntoThePageThatIsNotShown) {
  open();
  struct Case {
    int page;
    QLineEdit *last;  // the page's last field
    QWidget *other;   // the page not shown
  };
  const QList<Case> cases{{0, page->signIn()->passwordField(), page->signUp()},
                          {1, page->signUp()->confirmField(), page->signIn()}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.page);
    // jumpTo takes a pixel offset: page index times view width, so 0 for sign-in and one width for
    // sign-up.
    page->pagedView()->jumpTo(c.page * page->pagedView()->width());
    ASSERT_EQ(page->pagedView()->currentPage(), c.page);
    // Focus starts on the last field, so the next Tab has to leave the form and wrap round.
    c.last->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(c.last->hasFocus());
    // Round the whole focus chain and then some.
    for (int i = 0; i < 16; ++i) {
      uitest::pressKey(page, Qt::Key_Tab);
      QWidget *focused = QApplication::focusWidget();
      // No focus widget at all is allowed; only a focused widget has to pass the checks.
      if (!focused) continue;
      SCOPED_TRACE(focused->metaObject()->className() + std::string(" ") + focused->objectName().toStdString());
      EXPECT_TRUE(focused->isVisible());
      // isVisible alone would pass for a widget scrolled out of view, so the visible region has to
      // be non-empty too.
      EXPECT_FALSE(focused->visibleRegion().isEmpty());
      EXPECT_FALSE(c.other->isAncestorOf(focused));
    }
  }
  // Both pages show while the view moves between them.
  page->pagedView()->jumpTo(page->pagedView()->width() / 2.0);
  EXPECT_TRUE(page->signIn()->isVisible());
  EXPECT_TRUE(page->signUp()->isVisible());
}

TEST_F(LoginPageTest, NothingShowsATooltipAndEveryTextIsPlain) {
  open();
  // The helper walks the whole page, checking every widget for a tooltip and every text for plain
  // format.
  screen_test::expectNoTooltipsAndPlainTexts(page);
  // The icon-only controls keep a name for assistive technology.
  EXPECT_FALSE(page->backButton()->accessibleName().isEmpty());
  EXPECT_FALSE(page->signIn()->eyeButton()->accessibleName().isEmpty());
}

TEST_F(LoginPageTest, UnderAChineseSystemLanguageThePageShowsItsChineseTexts) {
  // Rebuilds the shell under a Chinese system locale before the page is opened.
  reopenShell({Locale::fromTag("zh_CN")});
  open();
  // Waits for the language rebuild so the texts read below are the rebuilt ones.
  ASSERT_TRUE(waitUntil([&] { return !page->state()->rebuildPending(); }));
  EXPECT_EQ(page->titleLabel()->text(), QString::fromUtf8("登陆"));
  EXPECT_EQ(page->tabBar()->existingButton()->text(), QString::fromUtf8("已有账号"));
  EXPECT_EQ(page->tabBar()->newButton()->text(), QString::fromUtf8("新账号"));
  EXPECT_EQ(page->signIn()->emailField()->placeholderText(), QString::fromUtf8("邮箱地址"));
  EXPECT_EQ(page->signIn()->passwordField()->placeholderText(), QString::fromUtf8("密码"));
  EXPECT_EQ(page->signIn()->loginButton()->text(), QString::fromUtf8("登陆"));
  EXPECT_EQ(page->signIn()->forgotPasswordLink()->text(), QString::fromUtf8("忘记密码?"));
  EXPECT_EQ(page->signUp()->emailField()->placeholderText(), QString::fromUtf8("邮箱地址"));
  EXPECT_EQ(page->signUp()->confirmField()->placeholderText(), QString::fromUtf8("确认"));
  EXPECT_EQ(page->signUp()->signUpButton()->text(), QString::fromUtf8("注册"));
  // The short messages and the loading text too.
  shell->snackBars().setDefaultDuration(std::chrono::seconds(30));
  // A mismatch message needs neither a configuration nor an e-mail address.
  signUp("", "abc123", "abc124");
  EXPECT_EQ(snacks().last(), QString::fromUtf8("密码不正确"));
  testutils::BackendServer backend;
  useBackend(backend);
  storeConfig(backend.baseUrl());
  signUp("not-an-address", "abc123", "abc123");
  EXPECT_EQ(snacks().last(), QString::fromUtf8("检查邮箱地址"));
  storeConfig(testutils::refusingBaseUrl());
  ASSERT_TRUE(wait(store->setRestUrls({testutils::refusingBaseUrl()})));
  page->signIn()->emailField()->setText(QStringLiteral("anna@tamsik.example"));
  page->signIn()->passwordField()->setText(QStringLiteral("annaPass7"));
  // The task is started but not awaited, so the loading status can be read while the attempt is
  // still in flight.
  QCoro::Task<> attempt = page->signIn()->state()->_toggleSignInButton();
  EXPECT_EQ(shell->loading()->status(), QString::fromUtf8("正在登陆中"));
  wait(std::move(attempt));
  EXPECT_EQ(snacks().last(), QString::fromUtf8("登陆失败"));
}

TEST_F(LoginPageTest, AnAccountThatCannotBeStoredIsNoSuccess) {
  testutils::BackendServer backend;
  backend.writeFixture("accounts.json", kAccounts);
  useBackend(backend);
  storeConfig(backend.baseUrl());
  // Cipher material without its comma: the account cannot be enciphered.
  plugins::SharedPreferences *raw = wait(plugins::SharedPreferences::getInstance());
  ASSERT_TRUE(wait(raw->setString(QStringLiteral("key_iv_k"), QStringLiteral("nocomma"))));
  open();
  signIn("anna@tamsik.example", "annaPass7");
  ASSERT_TRUE(waitUntil([&] { return !snacks().isEmpty(); }));
  EXPECT_EQ(snacks().last(), screen_test::inLanguage("Login failed", "登陆失败"));
  EXPECT_FALSE(closed);
  EXPECT_FALSE(shell->loading()->isShowing());
  // No account may be stored when storing it failed, and the page stays open.
  EXPECT_EQ(store->getLoginInfo(), std::nullopt);

  // Sign-up goes through the same storing step and fails the same way, adding a second message.
  signUp("new@tamsik.example", "newPass12", "newPass12");
  ASSERT_TRUE(waitUntil([&] { return snacks().size() == 2; }));
  EXPECT_EQ(snacks().last(), screen_test::inLanguage("Login failed", "登陆失败"));
  EXPECT_FALSE(closed);
}

TEST_F(LoginPageTest, SignUpCreatesTheAccountStoresItAndClosesWithOk) {
  testutils::BackendServer backend;
  backend.writeFixture("accounts.json", kAccounts);
  useBackend(backend);
  storeConfig(backend.baseUrl());
  open();
  SignUp *form = page->signUp();
  type(form->emailField(), "new@tamsik.example");
  // Return moves e-mail to password to confirmation; Return in the confirmation submits.
  uitest::pressKey(form->emailField(), Qt::Key_Return);
  EXPECT_TRUE(form->passwordField()->hasFocus());
  type(form->passwordField(), "newPass12");
  uitest::pressKey(form->passwordField(), Qt::Key_Return);
  EXPECT_TRUE(form->confirmField()->hasFocus());
  type(form->confirmField(), "newPass12");
  uitest::pressKey(form->confirmField(), Qt::Key_Return);
  // Sign-up has its own loading status, distinct from the sign-in one.
  EXPECT_EQ(shell->loading()->status(), screen_test::inLanguage("Creating account", "创建账号中"));
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(result, QVariant(QStringLiteral("ok")));
  const std::optional<LoginInfo> stored = store->getLoginInfo();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->email, "new@tamsik.example");
  // The token comes from the backend's registration answer, so it only has to be present and
  // non-empty.
  ASSERT_TRUE(stored->token.has_value());
  EXPECT_FALSE(stored->token->isEmpty());

  // The new account signs in on a fresh page.
  SharedPreferenceUtil::getInstance();
  // Clearing the stored account and opening a fresh page shows the backend kept the new account:
  // signing in with it succeeds.
  ASSERT_TRUE(wait(store->removeLoginInfo()));
  closed = false;
  open();
  signIn("new@tamsik.example", "newPass12");
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_EQ(store->getLoginInfo()->email, "new@tamsik.example");
}

// Sign-up checks run in order: password mismatch first, then configuration and empty fields, which
// fail silently, then the e-mail pattern.
TEST_F(LoginPageTest, SignUpChecksInOrderMismatchFirst) {
  testutils::BackendServer backend;
  useBackend(backend);
  open();
  // Mismatch: shown even without a configuration and with an empty e-mail.
  signUp("", "abc123", "abc124");
  ASSERT_EQ(snacks(), QStringList({screen_test::inLanguage("Password incorrect", "密码不正确")}));
  // A confirmation with a character the password cannot hold never matches.
  signUp("x@y.zz", "abc123", "abc123!");
  EXPECT_EQ(snacks().last(), screen_test::inLanguage("Password incorrect", "密码不正确"));
  // No configuration, or one without its url, or empty fields: nothing.
  signUp("bad", "abc123", "abc123");
  storeConfig(std::nullopt);
  signUp("bad", "abc123", "abc123");
  storeConfig(backend.baseUrl());
  signUp("", "abc123", "abc123");
  signUp("x@y.zz", "", "");
  EXPECT_EQ(snacks().size(), 2);
  // Then the e-mail pattern.
  signUp("not-an-address", "abc123", "abc123");
  EXPECT_EQ(snacks().last(), screen_test::inLanguage("Check email address", "检查邮箱地址"));
  EXPECT_FALSE(shell->loading()->isShowing());
  // No case reached the backend's registration endpoint.
  EXPECT_TRUE(backend.requestsTo("/api/register/user").isEmpty());
}

// Missing configuration, missing url or an empty field stop sign-in silently: no message, no
// overlay, no request, and the earlier account is kept.
TEST_F(LoginPageTest, SignInWithoutConfigurationOrWithEmptyFieldsDoesNothing) {
  testutils::BackendServer backend;
  useBackend(backend);
  storeAccount("earlier@tamsik.example");
  open();
  signIn("anna@tamsik.example", "annaPass7");  // no configuration
  storeConfig(std::nullopt);
  signIn("anna@tamsik.example", "annaPass7");  // no url
  storeConfig(backend.baseUrl());
  signIn("", "annaPass7");
  signIn("anna@tamsik.example", "");
  EXPECT_TRUE(snacks().isEmpty());
  EXPECT_FALSE(shell->loading()->isShowing());
  EXPECT_TRUE(backend.requestsTo("/api/login/user").isEmpty());
  EXPECT_EQ(store->getLoginInfo()->email, "earlier@tamsik.example");
}

// Unlike a failed sign-in, a sign-up whose request fails shows no message and keeps the earlier
// account; the helper has already waited for the handler, so the checks see its final state.
TEST_F(LoginPageTest, AFailedSignUpRequestKeepsTheStoredAccount) {
  storeConfig(testutils::refusingBaseUrl());
  ASSERT_TRUE(wait(store->setRestUrls({testutils::refusingBaseUrl()})));
  storeAccount("earlier@tamsik.example");
  open();
  signUp("new@tamsik.example", "newPass12", "newPass12");
  EXPECT_FALSE(shell->loading()->isShowing());
  EXPECT_TRUE(snacks().isEmpty());
  EXPECT_FALSE(closed);
  EXPECT_EQ(store->getLoginInfo()->email, "earlier@tamsik.example");
}

// The backend refuses this address as already taken; the earlier account is signed out and the
// backend's text is shown as given.
TEST_F(LoginPageTest, ARefusedSignUpSignsOutAndShowsTheBackendsText) {
  testutils::BackendServer backend;
  useBackend(backend);
  storeConfig(backend.baseUrl());
  storeAccount("earlier@tamsik.example");
  open();
  signUp("demo@tamsik.example", "abc123", "abc123");  // already registered
  ASSERT_TRUE(waitUntil([&] { return !store->getLoginInfo().has_value(); }));
  EXPECT_EQ(snacks().last(), "This e-mail address is already registered");
  EXPECT_FALSE(closed);
}

TEST_F(LoginPageTest, TabsAndSwipesMoveThePagesAndRecolourTheCaptions) {
  open();
  LoginPage::TabBar *tabs = page->tabBar();
  // Two equal tabs across a 300 by 50 bar make each tab 150 wide.
  EXPECT_EQ(tabs->size(), QSize(300, 50));
  EXPECT_EQ(tabs->existingButton()->text(), screen_test::inLanguage("Existing", "已有账号"));
  EXPECT_EQ(tabs->newButton()->text(), screen_test::inLanguage("New", "新账号"));
  EXPECT_EQ(tabs->existingButton()->width(), tabs->newButton()->width());
  // On the sign-in page the left caption is black and the right white; the colours swap on
  // sign-up.
  EXPECT_EQ(page->state()->left, QColor(Qt::black));
  EXPECT_EQ(page->state()->right, QColor(Qt::white));
  // pageOffset is half the scroll position over the view width: 0 on sign-in, 0.5 on sign-up, 0.25
  // half-way.
  EXPECT_DOUBLE_EQ(tabs->painter()->pageOffset(), 0);
  // The pill is inset by 4 within one 150 by 50 tab: 142 by 42 at (4, 4).
  EXPECT_EQ(BubbleIndicatorPainter::pillPath().boundingRect(), QRectF(4, 4, 142, 42));

  page->signIn()->emailField()->setFocus();
  uitest::click(tabs->newButton());
  ASSERT_TRUE(waitUntil([&] { return !page->pagedView()->isAnimating(); }));
  EXPECT_EQ(page->pagedView()->currentPage(), 1);
  EXPECT_DOUBLE_EQ(tabs->painter()->pageOffset(), 0.5);
  // shift is the offset times the bar width: 0.5 times 300 gives 150.
  EXPECT_DOUBLE_EQ(tabs->painter()->shift(tabs->width()), 150);
  EXPECT_EQ(page->state()->left, QColor(Qt::white));
  EXPECT_EQ(page->state()->right, QColor(Qt::black));
  EXPECT_FALSE(page->signIn()->emailField()->hasFocus());
  // Switching tabs takes the focus off every field, not just onto another one.
  EXPECT_EQ(QApplication::focusWidget(), nullptr);

  // A swipe to the right goes back and recolours as the left tab does.
  page->pagedView()->dragBy(page->pagedView()->width() / 2.0);
  ASSERT_TRUE(waitUntil([&] { return !page->pagedView()->isAnimating(); }));
  EXPECT_EQ(page->pagedView()->currentPage(), 0);
  EXPECT_EQ(page->state()->left, QColor(Qt::black));
  EXPECT_EQ(page->state()->right, QColor(Qt::white));
  // Half-way through a swipe the pill lies half-way.
  page->pagedView()->jumpTo(page->pagedView()->width() / 2.0);
  EXPECT_DOUBLE_EQ(tabs->painter()->pageOffset(), 0.25);
  page->pagedView()->jumpTo(0);

  // A short swipe settles back; a swipe to the left reaches sign-up.
  page->pagedView()->dragBy(-page->pagedView()->width() / 10.0);
  ASSERT_TRUE(waitUntil([&] { return !page->pagedView()->isAnimating(); }));
  EXPECT_EQ(page->pagedView()->currentPage(), 0);
  page->pagedView()->dragBy(-page->pagedView()->width() / 3.0);
  ASSERT_TRUE(waitUntil([&] { return !page->pagedView()->isAnimating(); }));
  EXPECT_EQ(page->pagedView()->currentPage(), 1);
  EXPECT_EQ(page->state()->right, QColor(Qt::black));
  // The left tab brings the view back to sign-in.
  uitest::click(tabs->existingButton());
  ASSERT_TRUE(waitUntil([&] { return !page->pagedView()->isAnimating(); }));
  EXPECT_EQ(page->pagedView()->currentPage(), 0);
}

TEST_F(LoginPageTest, ThePageHasItsFrameAndTheBackButtonClosesWithoutAResult) {
  open();
  EXPECT_EQ(page->titleLabel()->text(), screen_test::inLanguage("LOGIN", "登陆"));
  // With the fixture's 840-high window the logo is 191 high; the next test shows 150 on a 700-high
  // window.
  EXPECT_EQ(page->logo()->height(), 191);  // the window is 840 high
  // Adds the logo's offset to its parent's origin mapped into the page, giving the logo's top in
  // page coordinates.
  EXPECT_EQ(page->logo()->y() + page->logo()->parentWidget()->mapTo(page, QPoint()).y(), 75);
  EXPECT_EQ(page->signIn()->loginButton()->text(), screen_test::inLanguage("LOGIN", "登陆"));
  EXPECT_EQ(page->signIn()->forgotPasswordLink()->text(), screen_test::inLanguage("Forgot Password?", "忘记密码?"));
  EXPECT_TRUE(page->signIn()->forgotPasswordLink()->font().underline());
  EXPECT_EQ(page->signUp()->signUpButton()->text(), screen_test::inLanguage("SIGN UP", "注册"));
  EXPECT_EQ(page->signIn()->emailField()->placeholderText(), screen_test::inLanguage("Email Address", "邮箱地址"));
  EXPECT_EQ(page->signUp()->confirmField()->placeholderText(), screen_test::inLanguage("Confirmation", "确认"));

  // The eyes show and hide their field.
  EXPECT_EQ(page->signIn()->passwordField()->echoMode(), QLineEdit::Password);
  // The eye switches the field to plain echo, swaps its icon and clears the state's obscure flag.
  uitest::click(page->signIn()->eyeButton());
  ASSERT_TRUE(waitUntil([&] { return page->signIn()->passwordField()->echoMode() == QLineEdit::Normal; }));
  EXPECT_EQ(page->signIn()->eyeButton()->iconName(), "eye_off");
  EXPECT_FALSE(page->signIn()->state()->_obscureTextPassword);
  // Each field has its own toggle: showing the confirmation leaves the sign-up password hidden.
  page->signUp()->state()->_toggleSignupConfirm();
  ASSERT_TRUE(waitUntil([&] { return page->signUp()->confirmField()->echoMode() == QLineEdit::Normal; }));
  EXPECT_EQ(page->signUp()->passwordField()->echoMode(), QLineEdit::Password);

  // Back returns to the home page with an invalid result.
  uitest::click(page->backButton());
  ASSERT_TRUE(waitUntil([&] { return closed; }));
  EXPECT_FALSE(result.isValid());
  EXPECT_EQ(navigator().currentPage(), home.data());
}

TEST_F(LoginPageTest, OnAShortWindowTheLogoIs150High) {
  // Resized before opening so the page lays out for the short window from the start.
  window->window()->resize(420, 700);
  open();
  // Layout may settle after the push, so both heights are polled.
  ASSERT_TRUE(waitUntil([&] { return page->height() == 700; }));
  ASSERT_TRUE(waitUntil([&] { return page->logo()->height() == 150; }));
}

// The link is a mailto with an encoded subject and body, addressed to the configured support
// address, or to the built-in one when none is configured.
TEST_F(LoginPageTest, TheForgotPasswordLinkOpensAnEncodedMail) {
  open();
  struct Case {
    const char *name;
    std::optional<QString> support;
    QString link;
  };
  // Spaces become %20; in the address '&' becomes %26 and '?' becomes %3F, so they cannot end the
  // path early.
  const QList<Case> cases{
      {"built-in address", std::nullopt,
       "mailto:support@tamsik.invalid?subject=Forgot%20password&body=Tell%20us%20your%20email"},
      {"configured address", QStringLiteral("help@example.org"),
       "mailto:help@example.org?subject=Forgot%20password&body=Tell%20us%20your%20email"},
      {"an address with & and ?", QStringLiteral("a&b?c@example.org"),
       "mailto:a%26b%3Fc@example.org?subject=Forgot%20password&body=Tell%20us%20your%20email"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The first case runs before any configuration is stored, so it gets the built-in address.
    if (c.support) storeConfig(QStringLiteral("http://127.0.0.1:1"), c.support);
    const qsizetype before = urlOpener->launched().size();
    uitest::click(page->signIn()->forgotPasswordLink());
    ASSERT_TRUE(waitUntil([&] { return urlOpener->launched().size() == before + 1; }));
    EXPECT_EQ(urlOpener->launched().last().url, c.link);
    // The link is launched with no extra headers.
    EXPECT_TRUE(urlOpener->launched().last().headers.isEmpty());
    // QUrl decodes the path, so it has to give back the plain support address.
    EXPECT_EQ(QUrl(c.link).path(), c.support.value_or("support@tamsik.invalid"));
  }
  // The system cannot open it: nothing is opened.
  urlOpener->setCanLaunchByDefault(false);
  const qsizetype calls = urlOpener->calls().size();
  uitest::click(page->signIn()->forgotPasswordLink());
  ASSERT_TRUE(waitUntil([&] { return urlOpener->calls().size() == calls + 1; }));
  EXPECT_EQ(urlOpener->calls().last().method, "canLaunch");
  // Waits a little longer to show no launch call follows later.
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_EQ(urlOpener->calls().size(), calls + 1);
}

TEST_F(LoginPageTest, ATapOnTheBodyTakesTheFocusOffTheFields) {
  open();
  page->signIn()->emailField()->setFocus();
  ASSERT_TRUE(page->signIn()->emailField()->hasFocus());
  // Below the forms' controls, on the paged view itself.
  QWidget *view = page->pagedView();
  // Ten pixels above the view's bottom lies below the form controls, on the view itself.
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() - 10));
  EXPECT_FALSE(page->signIn()->emailField()->hasFocus());
}

TEST_F(LoginPageTest, TheMainScreensSignInPromptPushesThisPage) {
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  // The main screen's sign-in prompt is a dialog; pressing its OK action pushes the login page.
  screen->state()->showLoginDialog();
  ASSERT_TRUE(waitUntil([&] { return !uitest::DialogDriver(shell).openDialogs().isEmpty(); }));
  // S().ok() is the localised OK label, so this works in either language.
  ASSERT_TRUE(uitest::DialogDriver(shell).pressAction(S().ok()));
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<LoginPage *>(navigator().currentPage()) != nullptr; }));
}

TEST_F(LoginPageTest, Screenshots) {
  open();
  page->signIn()->emailField()->setText(QStringLiteral("anna@tamsik.example"));
  page->signIn()->passwordField()->setText(QStringLiteral("annaPass7"));
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("login_sign_in"))));
  uitest::click(page->tabBar()->newButton());
  // Captures only after the page animation and any rebuild have finished, so the picture shows the
  // settled sign-up page.
  ASSERT_TRUE(waitUntil([&] { return !page->pagedView()->isAnimating() && !page->state()->rebuildPending(); }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("login_sign_up"))));
  // Half-way through a swipe.
  page->pagedView()->jumpTo(page->pagedView()->width() / 2.0);
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("login_swiping"))));
  // A refusal's short message.
  page->pagedView()->jumpTo(page->pagedView()->width());
  // "abc" against "abd" is a mismatch, so the message appears without a backend.
  signUp("", "abc", "abd");
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("login_message"))));
}

}  // namespace
