/*
 * Drives the sign-up form, which has e-mail, password and confirmation rows. The view hands its
 * fields and focus nodes to State and chains return presses from e-mail to password to
 * confirmation. There, return or the button runs _toggleSignUpButton. That checks the fields in a
 * fixed order, shows a snack bar for a mismatched confirmation or a malformed address, and then
 * awaits signUpAttempt. signUpAttempt sends registerNewUser through login::runAccountAttempt and
 * reports failure. Unlike sign-in, a failed sign-up does not remove stored login info.
 */
#include "widgets/login/pages/sign_up.h"

#include "generated/l10n.h"
#include "http/http_helper.h"
#include "screen_support.h"
#include "store/shared_preference_util.h"
#include "ui/focus_node.h"
#include "ui/loading_overlay.h"
#include "utils/guard.h"
#include "widgets/custom_snack_bar.h"
#include "widgets/login/utils/login_input.h"
#include "widgets/login/widgets/login_form_widgets.h"

#include <QVBoxLayout>

namespace {

// The parameters are QPointers and copies because the coroutine can resume after the form or the
// state is gone.
QCoro::Task<> signUpAttempt(QPointer<SignUp::State> state, QPointer<QWidget> context,
                            QPointer<ui::LoadingOverlay> overlay, QString url, QString email, QString password) {
  const login::AccountRequest request = [url, email, password](HttpHelper &helper, ErrorTextBuffer &errorText) {
    return helper.registerNewUser(url, email, password, errorText);
  };
  // creatingAccount is the overlay's text while the request runs.
  const QString loadingText = messagesOf(context.data()).creatingAccount();
  const std::optional<login::AttemptOutcome> outcome =
      co_await login::runAccountAttempt(request, loadingText, QStringLiteral("sign-up"), context, overlay);
  // Unlike sign-in, the two failure cases get different handling here.
  if (!outcome) {
    // A request that failed outright keeps the stored account.
    login::dismissOverlay(overlay);
  } else if (*outcome == login::AttemptOutcome::notStored) {
    // A new account that could not be kept is no success.
    login::showLoginFailed(context);
  }
  // The signal goes out after every attempt that reached the request, if the state still exists.
  if (state) Q_EMIT state->attemptFinished();
}

}  // namespace

// ---- State

SignUp::State::State(QObject *parent)
    : ui::State(parent),
      focusNodePassword(new ui::FocusNode(this)),
      focusNodeConfirmPassword(new ui::FocusNode(this)),
      focusNodeEmail(new ui::FocusNode(this)),
      focusNodeName(new ui::FocusNode(this)) {}

SignUp::State::~State() = default;

// The check delegates to login::isEmailAddress.
bool SignUp::State::_isEmail(const QString &text) { return login::isEmailAddress(text); }

QCoro::Task<> SignUp::State::_toggleSignUpButton() {
  const QString email = signupEmailController ? signupEmailController->text() : QString();
  const QString password = signupPasswordController ? signupPasswordController->text() : QString();
  const QString confirmation = signupConfirmPasswordController ? signupConfirmPasswordController->text() : QString();
  const S s = messagesOf(context.data());
  // This check comes before the server and empty-field checks. For example, password abc with
  // confirmation abd shows passwordIncorrect and sends nothing. Two empty fields are equal, so
  // they pass on to the checks below.
  if (password != confirmation) {
    // The snack bar shows when the temporary is constructed; nothing keeps it.
    if (context) CustomSnackBar(context, s.passwordIncorrect());
    co_return;
  }
  const std::optional<ServerConfig> config = storedServerConfig();
  // Without a stored server URL, the attempt stops with no message.
  if (!config || !config->url) co_return;
  // An empty e-mail or password also stops silently; an empty confirmation reaches this line only
  // alongside an empty password.
  if (email.isEmpty() || password.isEmpty()) co_return;
  // Only a non-empty address is checked, so a blank one never shows checkEmailAddress.
  if (!_isEmail(email)) {
    if (context) CustomSnackBar(context, s.checkEmailAddress());
    co_return;
  }
  // The overlay is looked up once and reused; the QPointer clears if it goes away.
  if (!_overlay) _overlay = ui::LoadingOverlay::of(context.data());
  co_await signUpAttempt(this, context, _overlay, *config->url, email, password);
}

void SignUp::State::_toggleSignup() {
  // Each eye button flips its own flag, and build applies each flag to its own row.
  setState([this] { _obscureTextPassword = !_obscureTextPassword; });
}

void SignUp::State::_toggleSignupConfirm() {
  setState([this] { _obscureTextConfirmPassword = !_obscureTextConfirmPassword; });
}

void SignUp::State::dispose() {
  delete focusNodePassword;
  delete focusNodeConfirmPassword;
  delete focusNodeEmail;
  delete focusNodeName;
  // The nodes are nulled so the view's return handlers skip their focus requests after disposal.
  focusNodePassword = focusNodeConfirmPassword = focusNodeEmail = focusNodeName = nullptr;
  login::dismissOverlay(_overlay);
  ui::State::dispose();
}

// ---- View

SignUp::SignUp(QWidget *parent) : SignUp(new State, parent) {}

SignUp::SignUp(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  _state->context = this;
  const login::FormPage form = login::layOutFormPage(this, 2);
  _card = form.card;
  login::FieldRow *emailRow = form.rows[0];
  _passwordRow = form.rows[1];
  _confirmRow = form.rows[2];

  _email = emailRow->field();
  _email->setObjectName(QStringLiteral("signupEmail"));
  // The e-mail field takes e-mail characters without predictive text; the other two fields turn
  // predictive text off as well.
  _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText);
  _password = _passwordRow->field();
  _password->setObjectName(QStringLiteral("signupPassword"));
  _password->setInputMethodHints(Qt::ImhNoPredictiveText);
  // Only the password field gets login::filterPassword; the confirmation field has no filter.
  _password->setFilter(&login::filterPassword);
  _confirm = _confirmRow->field();
  _confirm->setObjectName(QStringLiteral("signupConfirmation"));
  _confirm->setInputMethodHints(Qt::ImhNoPredictiveText);
  _passwordEye = _passwordRow->eye();
  _confirmEye = _confirmRow->eye();
  // State reads all three texts through these QPointers.
  _state->signupEmailController = _email;
  _state->signupPasswordController = _password;
  _state->signupConfirmPasswordController = _confirm;
  _state->focusNodeEmail->attach(_email);
  _state->focusNodePassword->attach(_password);
  _state->focusNodeConfirmPassword->attach(_confirm);

  _button = form.button;
  _button->setObjectName(QStringLiteral("signUpButton"));
  // The stretch holds the card and button at the top of the page.
  form.column->addStretch(1);

  // Return moves focus from e-mail to password, then from password to confirmation; return in the
  // confirmation submits.
  connect(_email, &QLineEdit::returnPressed, state, [state] {
    if (state->focusNodePassword) state->focusNodePassword->requestFocus();
  });
  connect(_password, &QLineEdit::returnPressed, state, [state] {
    if (state->focusNodeConfirmPassword) state->focusNodeConfirmPassword->requestFocus();
  });
  // Return in the confirmation and the button run the same checks and attempt.
  connect(_confirm, &QLineEdit::returnPressed, state, [state] { fireAndForget(state->_toggleSignUpButton()); });
  connect(_button, &QAbstractButton::clicked, state, [state] { fireAndForget(state->_toggleSignUpButton()); });
  connect(_passwordEye, &QAbstractButton::clicked, state, [state] { state->_toggleSignup(); });
  connect(_confirmEye, &QAbstractButton::clicked, state, [state] { state->_toggleSignupConfirm(); });
  rebuild();
}

SignUp::~SignUp() = default;

void SignUp::build() {
  const S s = messagesOf(this);
  _email->setPlaceholderText(s.emailAddress());
  _email->setAccessibleName(s.emailAddress());
  _password->setPlaceholderText(s.password());
  _password->setAccessibleName(s.password());
  _confirm->setPlaceholderText(s.confirmation());
  _confirm->setAccessibleName(s.confirmation());
  _button->setText(s.signUp());
  _button->setAccessibleName(s.signUp());
  _passwordRow->setTextHidden(_state->_obscureTextPassword);
  // Each row shows or hides its text by its own flag.
  _confirmRow->setTextHidden(_state->_obscureTextConfirmPassword);
}
