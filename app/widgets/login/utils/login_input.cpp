/*
 * Holds the login forms' input checks and the handling they share for an account attempt.
 * filterPassword and isEmailAddress are pure text tests, and FilteredLineEdit runs a filter over
 * each user edit. runAccountAttempt shows the overlay, awaits the request, then passes its reply
 * to applyAttemptResult. applyAttemptResult either stores the account and closes the page, or
 * removes the stored account and shows a message. A request that throws is only logged, and
 * nothing on that path dismisses the overlay.
 */
#include "widgets/login/utils/login_input.h"

#include "generated/l10n.h"
#include "logger/dev_log.h"
#include "screen_support.h"
#include "store/shared_preference_util.h"
#include "ui/loading_overlay.h"
#include "ui/navigator.h"
#include "utils/guard.h"
#include "widgets/custom_snack_bar.h"

#include <plugins/url_opener/url_opener.h>

#include <QRegularExpression>

namespace login {

// Characters are dropped first and the text is cut after, so "a-b" followed by 20 digits keeps
// "ab" and 14 digits.
QString filterPassword(const QString &text) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // The test is on UTF-16 code units, so accented letters and both halves of a surrogate pair
    // are dropped.
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) kept.append(c);
  }
  // left() returns the whole text when it is 16 characters or shorter.
  return kept.left(kPasswordMaxLength);
}

bool isEmailAddress(const QString &text) {
  // \w of this pattern is ASCII only: without Unicode properties that is
  // what PCRE's \w matches.
  static const QRegularExpression pattern(QStringLiteral(R"(^\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*$)"));
  if (text.isEmpty()) return false;
  // PCRE's "$" also matches before a final line break, the pattern's own
  // dialect does not: the match must end with the text.
  const QRegularExpressionMatch match = pattern.match(text);
  return match.hasMatch() && match.capturedEnd() == text.size();
}

QString forgotPasswordMailLink(const QString &address) {
  return mailLink(address, QStringLiteral("Forgot password"), QStringLiteral("Tell us your email"));
}

QCoro::Task<> openForgotPasswordMail() {
  const QString link = forgotPasswordMailLink(supportAddress());
  const bool canOpen = co_await plugins::UrlOpener::canLaunch(link);
  // A link the system reports it cannot open is dropped silently, with nothing shown.
  if (!canOpen) co_return;
  co_await plugins::UrlOpener::launch(link);
}

// ---- FilteredLineEdit

FilteredLineEdit::FilteredLineEdit(QWidget *parent) : QLineEdit(parent) {
  // textEdited fires only on user edits and not on setText, so the setText inside applyFilter does
  // not re-enter the filter.
  connect(this, &QLineEdit::textEdited, this, &FilteredLineEdit::applyFilter);
}

void FilteredLineEdit::applyFilter(const QString &text) {
  if (!_filter) return;
  const QString filtered = _filter(text);
  // When nothing was removed, setText is skipped and the cursor stays where the user left it.
  if (filtered == text) return;
  // Keep the cursor after the characters that stayed of those before it.
  const int before = int(_filter(text.left(cursorPosition())).size());
  setText(filtered);
  setCursorPosition(std::min(before, int(filtered.size())));
}

// ---- the attempt result rule

void dismissOverlay(ui::LoadingOverlay *overlay) {
  if (overlay && overlay->isShowing()) overlay->dismiss();
}

void showLoginFailed(QWidget *context) {
  if (!context) return;
  const S s = messagesOf(context);
  CustomSnackBar(context, s.loginFailed());
}

QCoro::Task<AttemptOutcome> applyAttemptResult(AccountResult result, ErrorTextBuffer errorText,
                                               QPointer<QWidget> context, QPointer<ui::LoadingOverlay> overlay) {
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  // All three conditions are needed: an "ok" code without an account, or with error text, goes the
  // refusal way.
  if (result.code == QLatin1String("ok") && result.loginInfo && errorText.isEmpty()) {
    // Waited for: telling the user they are signed in while nothing was
    // kept would be wrong.
    bool stored = false;
    try {
      stored = co_await store->setLoginInfo(*result.loginInfo);
    } catch (...) {
      stored = false;
    }
    dismissOverlay(overlay);
    // The overlay is already gone here, but no message shows and the page stays open.
    if (!stored) co_return AttemptOutcome::notStored;
    // The form may have been destroyed during the awaits; the QPointer is then null and no route
    // is removed.
    if (context) {
      if (ui::Navigator *navigator = ui::Navigator::of(context.data()))
        navigator->removeRoute(navigator->routeOf(context.data()), QStringLiteral("ok"));
    }
    co_return AttemptOutcome::succeeded;
  }
  fireAndForget(store->removeLoginInfo());
  dismissOverlay(overlay);
  if (context) {
    const QString text = errorText.toString();
    // An empty error text falls back to the generic login-failed message.
    if (text.isEmpty())
      showLoginFailed(context);
    else
      CustomSnackBar(context, text);
  }
  co_return AttemptOutcome::refused;
}

QCoro::Task<std::optional<AttemptOutcome>> runAccountAttempt(AccountRequest request, QString loadingText, QString what,
                                                             QPointer<QWidget> context,
                                                             QPointer<ui::LoadingOverlay> overlay) {
  if (overlay) overlay->showLoading(loadingText);
  ErrorTextBuffer buffer;
  try {
    HttpHelper helper;
    // The request writes any error text into the buffer while it runs; that buffer is read only
    // after the await.
    const AccountResult result = co_await request(helper, buffer);
    const AttemptOutcome outcome = co_await applyAttemptResult(result, buffer, context, overlay);
    co_return outcome;
  } catch (...) {
    // Both request and result-handling exceptions are logged as "<what> failed: <reason>", and the
    // function returns none.
    devLog(lcUi(), what + QStringLiteral(" failed: ") + errorText(std::current_exception()));
  }
  co_return std::nullopt;
}

}  // namespace login
