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
class LinkButton;
}  // namespace login

// The sign-in form: e-mail address and password on a white card, the
// sign-in button and the forgot-password link. A successful sign-in stores
// the account and closes the page with "ok"; a refused or failed one signs
// out any stored account and shows a short message.
class SignIn : public ui::View {
  Q_OBJECT
 public:
  class State;

  explicit SignIn(QWidget *parent = nullptr);
  ~SignIn() override;

  State *state() const { return _state; }
  login::FilteredLineEdit *emailField() const { return _email; }
  login::FilteredLineEdit *passwordField() const { return _password; }
  login::EyeButton *eyeButton() const { return _eye; }
  login::GradientButton *loginButton() const { return _button; }
  login::LinkButton *forgotPasswordLink() const { return _forgot; }
  QWidget *card() const { return _card; }

 protected:
  void build() override;

 private:
  SignIn(State *state, QWidget *parent);

  State *_state;
  QWidget *_card;
  login::FilteredLineEdit *_email;
  login::FilteredLineEdit *_password;
  login::FieldRow *_passwordRow;
  login::EyeButton *_eye;
  login::GradientButton *_button;
  login::LinkButton *_forgot;
};

class SignIn::State : public ui::State {
  Q_OBJECT
 public:
  explicit State(QObject *parent = nullptr);
  ~State() override;

  // The fields' texts (the view's fields, which it sets).
  QPointer<QLineEdit> loginEmailController;
  QPointer<QLineEdit> loginPasswordController;
  ui::FocusNode *focusNodeEmail;
  ui::FocusNode *focusNodePassword;
  bool _obscureTextPassword = true;
  // The form, for the overlay, the short messages and the page's route.
  QPointer<QWidget> context;

  // The sign-in attempt.
  QCoro::Task<> _toggleSignInButton();
  // Shows or hides the password.
  void _toggleLogin();
  // Disposes the focus nodes and dismisses the overlay when it shows.
  void dispose() override;

 Q_SIGNALS:
  // An attempt that got as far as the request ended (however it ended).
  void attemptFinished();

 private:
  QPointer<ui::LoadingOverlay> _overlay;
};
