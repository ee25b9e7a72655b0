#pragma once

#include "ui/state.h"
#include "ui/style.h"
#include "ui/view.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QColor>
#include <QVariant>

class QLabel;
class SignIn;
class SignUp;
class BubbleIndicatorPainter;

namespace ui {
class IconButton;
class PageController;
class PagedView;
}  // namespace ui

namespace login {
class CaptionButton;
}

// The sign-in and sign-up page: two forms side by side in a paged view
// under a two-tab bar whose white pill slides with the page. Its route
// completes with "ok" after a successful sign-in or sign-up, and without a
// result when the user goes back.
class LoginPage : public ui::View {
  Q_OBJECT
 public:
  class State;
  class TabBar;

  static constexpr int kSwitchDurationMs = 500;

  explicit LoginPage(QWidget *parent = nullptr);
  ~LoginPage() override;

  // Pushes a new page on the navigator of `context`: the route's result
  // ("ok" after a success, none after going back, none without a
  // navigator).
  static QCoro::Task<QVariant> push(QWidget *context);

  State *state() const { return _state; }

  // The widgets, for tests and screenshots.
  ui::IconButton *backButton() const { return _back; }
  QLabel *titleLabel() const { return _title; }
  QLabel *logo() const { return _logo; }
  TabBar *tabBar() const { return _tabBar; }
  ui::PagedView *pagedView() const { return _pages; }
  SignIn *signIn() const { return _signIn; }
  SignUp *signUp() const { return _signUp; }

 protected:
  void build() override;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  LoginPage(State *state, QWidget *parent);
  void goBack();
  QWidget *body() const;

  State *_state;
  QWidget *_appBar;
  ui::IconButton *_back;
  QLabel *_title;
  QLabel *_logo;
  TabBar *_tabBar;
  ui::PagedView *_pages;
  SignIn *_signIn;
  SignUp *_signUp;
};

class LoginPage::State : public ui::State {
  Q_OBJECT
 public:
  explicit State(QObject *parent = nullptr);
  ~State() override;

  ui::PageController *pageController;
  QColor left = ui::colors::loginInk;  // the existing-account caption
  QColor right = ui::colors::onDark;   // the new-account caption

  // Animate the paged view to page 0 or 1.
  void _onSignInButtonPress();
  void _onSignUpButtonPress();
  // The page in the middle changed (a tab or a swipe): the focus leaves the
  // fields, the caption over the pill turns black and the other white.
  void onPageChanged(int page);
  void dispose() override;

  // Where the focus goes when it leaves the fields (a fresh node each time).
  QPointer<QWidget> context;
};

// The tab bar: 300 x 50, translucent dark with round ends, the pill painted
// under two equal-width caption buttons.
class LoginPage::TabBar : public QWidget {
  Q_OBJECT
 public:
  TabBar(ui::PageController *controller, QWidget *parent = nullptr);
  BubbleIndicatorPainter *painter() const { return _painter; }
  login::CaptionButton *existingButton() const { return _existing; }
  login::CaptionButton *newButton() const { return _new; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  BubbleIndicatorPainter *_painter;
  login::CaptionButton *_existing;
  login::CaptionButton *_new;
};
