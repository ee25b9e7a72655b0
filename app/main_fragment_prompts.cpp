// The main screen's prompts: the update notice, the network reset, the guide
// to the other platforms, the share offer, the backend notice, the review
// request, the disconnect question and the sign-in and premium prompts. Each
// opens a modal dialog above the main screen and returns at once; its
// follow-ups run when the dialog closes with true.
#include "main_fragment.h"

#include "bean/server_config.h"
#include "generated/l10n.h"
#include "http/http_helper.h"
#include "left_drawer_fragment.h"
#include "logger/dev_log.h"
#include "plugin/ss_plugin.h"
#include "screen_support.h"
#include "store/shared_preference_util.h"
#include "ui/clipboard.h"
#include "ui/dialog_host.h"
#include "ui/navigator.h"
#include "ui/process_exit.h"
#include "main.h"
#include "server_fragment.h"
#include "utils/clash_utils.h"
#include "utils/exit_cleanup.h"
#include "utils/guard.h"
#include "widgets/custom_snack_bar.h"
#include "widgets/login/login_page.h"

#include <plugins/url_opener/url_opener.h>

namespace {

using State = MainFragment::State;
using plugins::UrlHeaders;
using plugins::UrlOpener;

// The application's version code, compared with the configuration's
// minVersion.
constexpr qint64 kVersionCode = 103;

S messages(const State *state) { return messagesOf(state->scaffoldKey.data()); }

// Yields null when the state has no scaffold key, meaning no view to show dialogs in; each prompt
// below then ends without a dialog.
ui::DialogHost *dialogHost(const State *state) {
  return state->scaffoldKey ? ui::DialogHost::of(state->scaffoldKey.data()) : nullptr;
}

// The header that goes with every page these prompts open.
UrlHeaders referrer(const S &s) {
  UrlHeaders headers;
  // The value is the localized main title, so the header differs from one locale to another.
  headers.insert(QStringLiteral("referrer"), s.mainTitle());
  return headers;
}

// The account link of `base`; a missing account or field leaves its value
// empty.
QString accountLink(const QString &base, const std::optional<LoginInfo> &account) {
  // The token and the email are read independently: an account with a token but no email gives a
  // link with the token and an empty email.
  const std::optional<QString> token = account ? account->token : std::nullopt;
  const std::optional<QString> email = account ? account->email : std::nullopt;
  return ::accountLink(base, token.value_or(QString()), email.value_or(QString()));
}

// Opens `url` in the system's handler when the opener says it can.
QCoro::Task<> openIfPossible(QString url, UrlHeaders headers) {
  const bool can = co_await UrlOpener::canLaunch(url);
  // A false answer ends quietly, and nothing tells the user that the page could not be opened.
  if (!can) co_return;
  co_await UrlOpener::launch(url, std::move(headers));
}

// Leaves the application with code 0, leaving no system proxy pointing at
// the client.
QCoro::Task<> stopCoreAndExit() { co_await clearSystemProxyAndExit(QString::number(DrelvinApp::httpPort), 0); }

// The update button's own opening, without headers, then the exit.
QCoro::Task<> openThenExit(QString url) {
  // Unlike openIfPossible, no referrer header is sent here; when the URL cannot be launched, the
  // exit never happens and the application keeps running.
  const bool can = co_await UrlOpener::canLaunch(url);
  if (!can) co_return;
  co_await UrlOpener::launch(url);
  co_await stopCoreAndExit();
}

// Opens the dialog and yields whether it closed with true; false when there
// is no dialog host (a state without its view).
QCoro::Task<bool> confirmed(QPointer<ui::DialogHost> host, ui::DialogSpec spec) {
  if (!host) co_return false;
  // A close that carries no value counts as false, the same as a cancel.
  const std::optional<bool> result = co_await host->showDialog(std::move(spec));
  co_return result.value_or(false);
}

QCoro::Task<> checkUpdate(QPointer<State> state) {
  const std::optional<ServerConfig> config = storedServerConfig();
  // Only a configuration whose minVersion exceeds kVersionCode shows the notice. For example,
  // minVersion 104 shows it and 103 does not; a missing configuration shows nothing.
  if (!config || config->minVersion <= kVersionCode || !state) co_return;
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const std::optional<QString> appUrl = config->appUrl;

  ui::DialogAction update = host->confirm(s.update());
  // The confirm action keeps its own closing handler and runs the open-then-exit in the background
  // before it, so the press starts the exit and closes the dialog together.
  const std::function<void()> close = update.onPressed;
  update.onPressed = [appUrl, close] {
    if (appUrl) fireAndForget(openThenExit(*appUrl));
    close();
  };
  ui::DialogSpec spec;
  spec.title = s.tips();
  spec.content = s.newVersion();
  spec.actions = {update, host->cancel(s.cancel())};
  spec.barrierDismissible = config->forceUpdate;
  const bool ok = co_await confirmed(host, std::move(spec));
  // When the dialog closes with true, the URL is also opened here, this time with the referrer
  // header, as a step separate from the press handler above.
  if (ok && appUrl) co_await openIfPossible(*appUrl, referrer(s));
}

QCoro::Task<> showResetVpn(QPointer<State> state) {
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.tips(), s.networkErrorResetVPN()));
  if (!ok) co_return;
  // The cache clear is awaited before the exit, so it finishes before the application leaves.
  co_await SharedPreferenceUtil::getInstance()->clearCache();
  co_await stopCoreAndExit();
}

QCoro::Task<> showPcGuide(QPointer<State> state) {
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.tips(), s.useVPNOnOtherPlatform()));
  if (!ok) co_return;
  // The configuration is read after the dialog closes, so a configuration stored while the dialog
  // was open is the one used. An absent or empty guide URL ends the prompt silently.
  const std::optional<ServerConfig> config = storedServerConfig();
  if (!config || !config->pcLinkGuideUrl || config->pcLinkGuideUrl->isEmpty()) co_return;
  co_await openIfPossible(*config->pcLinkGuideUrl, referrer(s));
}

QCoro::Task<> copyShareLink(QPointer<QWidget> view, QString link, QString notice) {
  co_await ui::Clipboard::instance().setText(std::move(link));
  if (view) CustomSnackBar(view, std::move(notice));
}

QCoro::Task<> shareApp(QPointer<State> state) {
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.tips(), s.shareApp2Friends()));
  // The state is checked again because the dialog wait can outlast the screen, and accountInfo is
  // read from it below.
  if (!ok || !state) co_return;
  const std::optional<ServerConfig> config = storedServerConfig();
  if (!config || !config->appUrl) co_return;
  // A signed-in account's token and email go into the shared link; when signed out, both are
  // empty.
  const QString link = accountLink(*config->appUrl, state->accountInfo);
  // The opening and the copy do not wait for each other.
  fireAndForget(UrlOpener::launch(link, referrer(s)));
  fireAndForget(copyShareLink(state->scaffoldKey, link, s.copyDownloadUrl2Clipboard()));
}

QCoro::Task<> showNotice(QPointer<State> state, QString notice) {
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  ui::DialogSpec spec;
  spec.title = s.message();
  // The backend's text, as it stands (plain text); a long one scrolls.
  spec.content = std::move(notice);
  spec.scrollableContent = true;
  spec.actions = {host->confirm(s.ok())};
  // The answer is not read, because the notice only informs.
  co_await host->showDialog(std::move(spec));
}

QCoro::Task<> checkReview(QPointer<State> state) {
  SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
  const std::optional<qint64> startTime = co_await prefs->getStartTime();
  const std::optional<ServerConfig> config = storedServerConfig();
  // No stored start time means no connect was recorded (storeStartTime runs only on a confirmed
  // connect), so there is no review request.
  if (!config || !startTime) co_return;
  qint64 elapsed = 0;
  try {
    if (!config->showReviewNotification) co_return;
    // The elapsed time is in milliseconds, and the message gets whole minutes: 5,400,000 ms gives
    // 90.
    elapsed = State::nowMs() - *startTime;
    const std::optional<qint64> vpnState = co_await SsPlugin::isSsRunning();
    // Only status 2, which the connect path treats as connected, lets the request through.
    if (vpnState != 2) co_return;
    if (elapsed < config->reviewNotificationTime) co_return;
    const bool reviewed = co_await prefs->isReviewed();
    if (reviewed) co_return;
  } catch (const std::exception &e) {
    devLogWithStack(errorText(e));
    co_return;
  }
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.tips(), s.reviewMsg(elapsed / 1000 / 60)));
  if (!ok) co_return;
  // The jump and the reviewed mark are not awaited. The mark makes isReviewed true, so later
  // checks end before the dialog.
  fireAndForget(SsPlugin::jump2Review(false));
  fireAndForget(prefs->setReviewed());
}

QCoro::Task<> askThenToggle(QPointer<State> state, QPointer<ui::DialogHost> host) {
  if (!host) co_return;
  const S s = messages(state);
  // The title asks about disconnecting and the content about reconnecting. Confirming calls
  // requestAndConnectVPN, which decides from the running state what to do.
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.vpnDisconnect(), s.vpnReconnect()));
  if (ok && state) co_await state->requestAndConnectVPN();
}

QCoro::Task<> showDisconnectDialog(QPointer<State> state) {
  const bool running = co_await ClashUtils::isClashRunning();
  // There is no dialog when the core is not running.
  if (!running || !state) co_return;
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  // Completes once the dialog is open, without waiting for its answer.
  fireAndForget(askThenToggle(state, host));
}

QCoro::Task<> showLoginDialog(QPointer<State> state) {
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.loginFirst(), std::nullopt));
  // The scaffold key is needed again below to find the navigator, and it may have gone while the
  // dialog was open.
  if (!ok || !state || !state->scaffoldKey) co_return;
  // The page comes from the screen's own prompts object, so another Prompts implementation
  // supplies its own sign-in page.
  const mainscreen::PageBuilder page = state->prompts().signInPage(state);
  if (!page) co_return;
  ui::Navigator *navigator = ui::Navigator::of(state->scaffoldKey.data());
  if (!navigator) co_return;
  // The page stores the account itself; its result is not used.
  fireAndForget(navigator->push(page()));
}

QCoro::Task<> showPremiumDialog(QPointer<State> state) {
  SharedPreferenceUtil *prefs = SharedPreferenceUtil::getInstance();
  // Both the configuration and the account are read before the dialog opens, so a sign-in that
  // happens during the dialog is not seen by this prompt.
  const std::optional<ServerConfig> config = prefs->getServerConfigObj();
  if (!config || !config->payUrl) co_return;
  const std::optional<LoginInfo> account = prefs->getLoginInfo();
  QPointer<ui::DialogHost> host = dialogHost(state);
  if (!host) co_return;
  const S s = messages(state);
  const bool ok = co_await confirmed(host, okCancelDialog(*host, s, s.goPremium(), std::nullopt));
  if (!ok || !state) co_return;
  if (!account) {
    // When signed out, a snack bar asks for sign-in instead of opening the pay page.
    if (state->scaffoldKey) CustomSnackBar(state->scaffoldKey, s.loginFirst());
    co_return;
  }
  // An account without a token ends the prompt silently.
  if (!account->token) co_return;
  const QString payUrl = *config->payUrl;
  // The check uses the bare pay URL, while the URL that is launched carries the account fields.
  const bool can = co_await UrlOpener::canLaunch(payUrl);
  if (!can) co_return;
  co_await UrlOpener::launch(accountLink(payUrl, account), referrer(s));
}

// The side menu, made anew at each opening.
QWidget *sideMenuOf(QPointer<State> state) {
  LeftDrawer::Seams menu;
  menu.loginPage = [state]() -> QWidget * {
    // This runs each time the drawer asks for the page; a state that is gone, or a builder that is
    // empty, yields nullptr.
    const mainscreen::PageBuilder page = state ? state->prompts().signInPage(state) : mainscreen::PageBuilder();
    return page ? page() : nullptr;
  };
  // The share link must not carry the signed-out account's token.
  menu.signedOut = [state] {
    if (state) state->setState([&] { state->accountInfo.reset(); });
  };
  return new LeftDrawer(std::move(menu));
}

// The client's own prompts and pages.
class OwnPrompts : public mainscreen::Prompts {
 public:
  // These three launch their dialog in the background and return before it opens.
  void share(mainscreen::Screen screen) override { fireAndForget(shareApp(screen)); }
  void pcGuide(mainscreen::Screen screen) override { fireAndForget(showPcGuide(screen)); }
  void resetVpn(mainscreen::Screen screen) override { fireAndForget(showResetVpn(screen)); }
  // This is returned as a task, so the caller can await until the dialog is open, but not until it
  // is answered.
  QCoro::Task<> disconnectQuestion(mainscreen::Screen screen) override { return ::showDisconnectDialog(screen); }
  void signInPrompt(mainscreen::Screen screen) override {
    if (screen) screen->showLoginDialog();
  }
  void premiumPrompt(mainscreen::Screen screen) override {
    if (screen) screen->showPremiumDialog();
  }
  void updateNotice(mainscreen::Screen screen) override {
    // It goes through the screen's member, which starts the check in the background, and a null
    // screen does nothing.
    if (screen) screen->_checkUpdate();
  }
  QCoro::Task<QString> backendNotice(mainscreen::Screen screen) override {
    if (!screen) co_return QString();
    co_return co_await screen->_requestNotice();
  }
  void reviewRequest(mainscreen::Screen screen) override {
    if (screen) screen->_checkReview();
  }
  mainscreen::PageBuilder signInPage(mainscreen::Screen) override {
    // Each run of the builder makes a new LoginPage; the screen argument is not used.
    return []() -> QWidget * { return new LoginPage; };
  }
  mainscreen::PageBuilder sideMenu(mainscreen::Screen screen) override {
    return [screen] { return sideMenuOf(screen); };
  }
  mainscreen::PageBuilder pickerPanel(mainscreen::Screen, std::function<void(QList<ServerItem>)> select) override {
    // The selection callback is copied into the builder, so every panel it makes reports through
    // the same callback.
    return [select] { return makeServerPicker(select); };
  }
};

}  // namespace

std::shared_ptr<mainscreen::Prompts> mainscreen::ownPrompts() {
  // A single instance is made at the first call and shared by every later caller.
  static const std::shared_ptr<Prompts> own = std::make_shared<OwnPrompts>();
  return own;
}

// The raw pointer becomes the task's QPointer, so a state destroyed during the awaits reads as
// null.
void MainScreenState::_checkUpdate() { fireAndForget(checkUpdate(this)); }

QCoro::Task<QString> MainScreenState::_requestNotice() {
  QPointer<MainScreenState> self = this;
  std::optional<QString> notice;
  try {
    HttpHelper helper;
    // The client lives in this frame until its request ends.
    notice = co_await helper.requestNotice();
  } catch (const std::exception &e) {
    devLogWithStack(errorText(e));
    // A failed request is logged and yields empty text, so the caller sees the same result as for
    // no notice.
    co_return QString();
  }
  const QString text = notice.value_or(QString());
  // A non-empty notice is shown in the background and is also returned at once to the caller.
  if (!text.isEmpty()) fireAndForget(showNotice(self, text));
  co_return text;
}

void MainScreenState::_checkReview() { fireAndForget(checkReview(this)); }

void MainScreenState::showLoginDialog() { fireAndForget(::showLoginDialog(this)); }

void MainScreenState::showPremiumDialog() { fireAndForget(::showPremiumDialog(this)); }
