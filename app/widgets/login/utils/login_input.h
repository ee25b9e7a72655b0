#pragma once

#include "http/error_text_buffer.h"
#include "http/http_helper.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QLineEdit>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace ui {
class LoadingOverlay;
}

namespace login {

// The password fields' filters, in order: only ASCII letters and digits
// stay (whatever else is typed or pasted is dropped, the rest of a paste is
// kept), then at most 16 characters.
inline constexpr int kPasswordMaxLength = 16;
QString filterPassword(const QString &text);

// The sign-up form's test of an e-mail address: word characters (ASCII
// letters, digits, underscore) joined by single dashes, plus signs or dots,
// one at sign, then word characters joined by single dashes or dots with at
// least one dot.
bool isEmailAddress(const QString &text);

// The forgot-password mail to `supportAddress`, with its subject and body
// percent-encoded (a blank as %20, never "+").
QString forgotPasswordMailLink(const QString &supportAddress);
// Opens the forgot-password mail when the system can open it.
QCoro::Task<> openForgotPasswordMail();

// A line edit whose user edits (typing, pasting, dropping) pass through a
// filter; the cursor stays after what the user entered.
class FilteredLineEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit FilteredLineEdit(QWidget *parent = nullptr);
  void setFilter(std::function<QString(const QString &)> filter) { _filter = std::move(filter); }

 private:
  void applyFilter(const QString &text);
  std::function<QString(const QString &)> _filter;
};

// How an account attempt ended for the form that made it.
enum class AttemptOutcome {
  succeeded,  // the account is stored; the page closes with "ok"
  refused,    // the stored account was removed; the short message shows
  notStored,  // the account could not be stored: the attempt failed
};

// The rule both forms apply to an account reply: success when the code is
// "ok", an account came and the error text is empty. On success the account
// is stored (and waited for, so that a failed store is no success), then the
// page is closed with "ok"; otherwise the stored account is removed (not
// waited for) and the error text shows, or S.loginFailed when it is empty.
// The overlay is dismissed in every case. `context` is the form (it may be
// gone by then: nothing is shown).
QCoro::Task<AttemptOutcome> applyAttemptResult(AccountResult result, ErrorTextBuffer errorText,
                                               QPointer<QWidget> context, QPointer<ui::LoadingOverlay> overlay);

// One account request of a form (signing in or up): `request` runs while
// the overlay shows `loadingText`, and its reply goes through
// applyAttemptResult. None when the request or the store failed outright
// (logged as `what` failed); the overlay then still shows.
using AccountRequest = std::function<QCoro::Task<AccountResult>(HttpHelper &helper, ErrorTextBuffer &errorText)>;
QCoro::Task<std::optional<AttemptOutcome>> runAccountAttempt(AccountRequest request, QString loadingText, QString what,
                                                             QPointer<QWidget> context,
                                                             QPointer<ui::LoadingOverlay> overlay);

// Dismisses the overlay when it shows.
void dismissOverlay(ui::LoadingOverlay *overlay);
// S.loginFailed as a short message on the form's screen.
void showLoginFailed(QWidget *context);

}  // namespace login
