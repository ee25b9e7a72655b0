/*
 * Drives the sign-in form: the view takes its card, rows and button from login::layOutFormPage and
 * hands its fields and focus nodes to State. Return in the password field or a button click runs
 * _toggleSignInButton, which reads the stored server URL and both fields and awaits signInAttempt.
 * That coroutine sends loginByEmail through login::runAccountAttempt. When there is no outcome or
 * the outcome is notStored, it dismisses the overlay, removes stored login info and shows the
 * failure message. It then emits attemptFinished.
 */
#include "widgets/login/pages/sign_in.h"

#include "generated/l10n.h"
#include "http/http_helper.h"
#include "screen_support.h"
#include "store/shared_preference_util.h"
#include "ui/focus_node.h"
#include "ui/loading_overlay.h"
#include "utils/guard.h"
#include "widgets/login/utils/login_input.h"
#include "widgets/login/widgets/login_form_widgets.h"

#include <QVBoxLayout>

namespace {

// The coroutine takes QPointers and copied strings because it can resume after the state, the form
// or the overlay is gone.
QCoro::Task<> signInAttempt(QPointer<SignIn::State> state, QPointer<QWidget> context,
                            QPointer<ui::LoadingOverlay> overlay, QString url, QString email, QString password) {
  // The lambda keeps its own copies of url, email and password for whenever runAccountAttempt
  // calls it.
  const login::AccountRequest request = [url, email, password](HttpHelper &helper, ErrorTextBuffer &errorText) {
    return helper.loginByEmail(url, email, password, errorText);
  };
  // The loading text is read before the coroutine first suspends.
  const QString loadingText = messagesOf(context.data()).logging();
  const std::optional<login::AttemptOutcome> outcome =
      co_await login::runAccountAttempt(request, loadingText, QStringLiteral("sign-in"), context, overlay);
  // A missing outcome and notStored are handled alike here: the overlay goes and any stored
  // account is removed.
  if (!outcome || *outcome == login::AttemptOutcome::notStored) {
    login::dismissOverlay(overlay);
    // The removal is not awaited, so the failure message shows without waiting for it.
    fireAndForget(SharedPreferenceUtil::getInstance()->removeLoginInfo());
    login::showLoginFailed(context);
  }
  // The signal goes out whatever the outcome, but only if the state outlived the request.
  if (state) Q_EMIT state->attemptFinished();
}

}  // namespace

// ---- State

SignIn::State::State(QObject *parent)
    : ui::State(parent), focusNodeEmail(new ui::FocusNode(this)), focusNodePassword(new ui::FocusNode(this)) {}

SignIn::State::~State() = default;

QCoro::Task<> SignIn::State::_toggleSignInButton() {
  // Without a stored server or URL, the attempt ends with no message, as it does for empty fields
  // below.
  const std::optional<ServerConfig> config = storedServerConfig();
  if (!config || !config->url) co_return;
  const QString email = loginEmailController ? loginEmailController->text() : QString();
  const QString password = loginPasswordController ? loginPasswordController->text() : QString();
  if (email.isEmpty() || password.isEmpty()) co_return;
  // The overlay is looked up once and reused. The QPointer clears if the overlay is destroyed, and
  // a later press looks it up again.
  if (!_overlay) _overlay = ui::LoadingOverlay::of(context.data());
  co_await signInAttempt(this, context, _overlay, *config->url, email, password);
}

void SignIn::State::_toggleLogin() {
  // build reads this flag and passes it to the password row.
  setState([this] { _obscureTextPassword = !_obscureTextPassword; });
}

void SignIn::State::dispose() {
  delete focusNodeEmail;
  delete focusNodePassword;
  // The nodes are nulled so the view's returnPressed handler sees null and skips the focus request
  // after disposal.
  focusNodeEmail = focusNodePassword = nullptr;
  // An overlay that is still showing is dismissed along with the form.
  login::dismissOverlay(_overlay);
  ui::State::dispose();
}

// ---- View

SignIn::SignIn(QWidget *parent) : SignIn(new State, parent) {}

SignIn::SignIn(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  _state->context = this;
  const login::FormPage form = login::layOutFormPage(this, 1);
  QVBoxLayout *column = form.column;
  _card = form.card;
  login::FieldRow *emailRow = form.rows[0];
  _passwordRow = form.rows[1];

  _email = emailRow->field();
  _email->setObjectName(QStringLiteral("loginEmail"));
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  _password = _passwordRow->field();
  _password->setObjectName(QStringLiteral("loginPassword"));
  // Keystrokes in the password field pass through login::filterPassword.
  _password->setFilter(&login::filterPassword);
  _eye = _passwordRow->eye();
  // State reads the texts through these QPointers, which become null if the fields are destroyed.
  _state->loginEmailController = _email;
  _state->loginPasswordController = _password;
  _state->focusNodeEmail->attach(_email);
  _state->focusNodePassword->attach(_password);

  _button = form.button;
  _button->setObjectName(QStringLiteral("loginButton"));
  column->addSpacing(10);
  _forgot = new login::LinkButton(this);
  column->addWidget(_forgot, 0, Qt::AlignHCenter);
  // The stretch holds the card, button and link at the top of the page.
  column->addStretch(1);

  // Submitting the e-mail moves on to the password; submitting that signs in.
  connect(_email, &QLineEdit::returnPressed, state, [state] {
    if (state->focusNodePassword) state->focusNodePassword->requestFocus();
  });
  // Return in the password field and the button start the same attempt.
  connect(_password, &QLineEdit::returnPressed, state, [state] { fireAndForget(state->_toggleSignInButton()); });
  connect(_button, &QAbstractButton::clicked, state, [state] { fireAndForget(state->_toggleSignInButton()); });
  connect(_eye, &QAbstractButton::clicked, state, [state] { state->_toggleLogin(); });
  // Opening the forgot-password mail needs no state, so it is tied to the view.
  connect(_forgot, &QAbstractButton::clicked, this, [] { fireAndForget(login::openForgotPasswordMail()); });
  rebuild();
}

SignIn::~SignIn() = default;

void SignIn::build() {
  const S s = messagesOf(this);
  _email->setPlaceholderText(s.emailAddress());
  _email->setAccessibleName(s.emailAddress());
  _password->setPlaceholderText(s.password());
  _password->setAccessibleName(s.password());
  _button->setText(s.login());
  _button->setAccessibleName(s.login());
  _forgot->setText(s.forgotPassword());
  _forgot->setAccessibleName(s.forgotPassword());
  // The link is fixed to its size hint only after setText, so it is exactly as wide as the current
  // language's text.
  _forgot->setFixedSize(_forgot->sizeHint());
  // The password shows only when _obscureTextPassword is false, after the eye button has toggled
  // it.
  _passwordRow->setTextHidden(_state->_obscureTextPassword);
}
