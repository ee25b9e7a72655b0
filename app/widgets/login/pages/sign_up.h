#pragma once

#include "ui/state.h"
#include "ui/view.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QPointer>

class QLineEdit;

namespace ui {
class FocusNode;
class LoadingOverlay;
}  // namespace ui

namespace login {
class EyeButton;
class FieldRow;
class FilteredLineEdit;
class GradientButton;
}  // namespace login

// The sign-up form: e-mail address, password and its confirmation on a
// white card, and the sign-up button. A new account is stored and closes
// the page with "ok"; a refused one signs out any stored account and shows
// a short message; a request that fails outright only closes the overlay.
class SignUp : public ui::View {
  Q_OBJECT
 public:
  class State;

  explicit SignUp(QWidget *parent = nullptr);
  ~SignUp() override;

  State *state() const { return _state; }
  login::FilteredLineEdit *emailField() const { return _email; }
  login::FilteredLineEdit *passwordField() const { return _password; }
  login::FilteredLineEdit *confirmField() const { return _confirm; }
  login::EyeButton *passwordEye() const { return _passwordEye; }
  login::EyeButton *confirmEye() const { return _confirmEye; }
  login::GradientButton *signUpButton() const { return _button; }
  QWidget *card() const { return _card; }

 protected:
  void build() override;

 private:
  SignUp(State *state, QWidget *parent);

  State *_state;
  QWidget *_card;
  login::FilteredLineEdit *_email;
  login::FilteredLineEdit *_password;
  login::FilteredLineEdit *_confirm;
  login::FieldRow *_passwordRow;
  login::FieldRow *_confirmRow;
  login::EyeButton *_passwordEye;
  login::EyeButton *_confirmEye;
  login::GradientButton *_button;
};

class SignUp::State : public ui::State {
  Q_OBJECT
 public:
  static constexpr char kEmailPattern[] = R"(^\w+([-+.]\w+)*@\w+([-.]\w+)*\.\w+([-.]\w+)*$)";

  explicit State(QObject *parent = nullptr);
  ~State() override;

  ui::FocusNode *focusNodePassword;
  ui::FocusNode *focusNodeConfirmPassword;
  ui::FocusNode *focusNodeEmail;
  ui::FocusNode *focusNodeName;  // no field uses it
  bool _obscureTextPassword = true;
  bool _obscureTextConfirmPassword = true;
  QString emailPattern = QString::fromLatin1(kEmailPattern);
  QPointer<QLineEdit> signupEmailController;
  QPointer<QLineEdit> signupPasswordController;
  QPointer<QLineEdit> signupConfirmPasswordController;
  QPointer<QWidget> context;

  // The sign-up attempt.
  QCoro::Task<> _toggleSignUpButton();
  static bool _isEmail(const QString &text);
  void _toggleSignup();
  void _toggleSignupConfirm();
  void dispose() override;

 Q_SIGNALS:
  void attemptFinished();

 private:
  QPointer<ui::LoadingOverlay> _overlay;
};
