/*
 * Builds the login screen: a scroll area with the logo, the two-tab bar and a paged view of the
 * sign-in and sign-up forms, under a transparent app bar, over a gradient painted beneath. State
 * owns the page controller, which the tab bar's pill painter and the paged view share. Tab presses
 * animate the controller. The view's pageChanged signal comes back to State, which drops field
 * focus and swaps the caption colours that build then applies. Resizing refits the body and app
 * bar and rebuilds, because the logo's size depends on the window.
 */
#include "widgets/login/login_page.h"

#include "generated/l10n.h"
#include "ui/buttons.h"
#include "ui/focus_node.h"
#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/navigator.h"
#include "ui/paged_view.h"
#include "ui/screen_util.h"
#include "widgets/login/pages/sign_in.h"
#include "widgets/login/pages/sign_up.h"
#include "widgets/login/widgets/bubble_indicator_painter.h"
#include "widgets/login/widgets/login_form_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr char kLogo[] = "assets/images/login_logo.png";
// kLogoTop is the column's top margin above the logo; kLogoGap is the space between the logo and
// the tab bar.
constexpr int kLogoTop = 75;
constexpr int kLogoGap = 20;
// The forms' least height; shorter screens scroll.
constexpr int kFormsMinHeight = 420;

// Moves the focus off every field (to a fresh node no field uses).
void unfocusFields(QWidget *context) {
  // The node is a local, gone when this returns, so each call uses a new one and nothing keeps it.
  ui::FocusNode fresh;
  fresh.requestFocus(context);
}

}  // namespace

// ---- State

LoginPage::State::State(QObject *parent) : ui::State(parent), pageController(new ui::PageController(0, this)) {}

LoginPage::State::~State() = default;

void LoginPage::State::_onSignInButtonPress() {
  // Page 0 is sign-in because the paged view is built with {_signIn, _signUp} in that order, so
  // these indices must follow that list. The switch takes kSwitchDurationMs (500 ms) with an
  // ease-out curve.
  pageController->animateToPage(0, std::chrono::milliseconds(kSwitchDurationMs), QEasingCurve::OutQuad);
}

void LoginPage::State::_onSignUpButtonPress() {
  pageController->animateToPage(1, std::chrono::milliseconds(kSwitchDurationMs), QEasingCurve::OutQuad);
}

void LoginPage::State::onPageChanged(int page) {
  // This runs for tab presses and swipes alike, so a half-typed field loses focus whichever way
  // the page turns.
  unfocusFields(context.data());
  setState([this, page] {
    // Page 0 makes the existing-account caption black and the new-account caption white; page 1
    // reverses them. build copies these into the caption buttons, so the header's defaults last
    // only until the first page change.
    left = page == 0 ? QColor(Qt::black) : QColor(Qt::white);
    right = page == 0 ? QColor(Qt::white) : QColor(Qt::black);
  });
}

void LoginPage::State::dispose() {
  // Deleting a QObject child also takes it out of this state's child list. The pointer is nulled
  // before the base dispose runs.
  delete pageController;
  pageController = nullptr;
  ui::State::dispose();
}

// ---- Tab bar

LoginPage::TabBar::TabBar(ui::PageController *controller, QWidget *parent)
    : QWidget(parent), _painter(new BubbleIndicatorPainter(controller, this)) {
  // The bar is 50 high, so the 25 radius in paintEvent gives fully round ends. The two buttons
  // stretch equally to 150 wide each.
  setFixedSize(300, 50);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  _existing = new login::CaptionButton(this);
  _new = new login::CaptionButton(this);
  for (login::CaptionButton *b : {_existing, _new}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(b, 1);
  }
  // qOverload picks the no-argument QWidget::update, so each repaintNeeded from the painter
  // schedules a paintEvent.
  connect(_painter, &BubbleIndicatorPainter::repaintNeeded, this, qOverload<>(&QWidget::update));
}

void LoginPage::TabBar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The translucent track is drawn on every paint, under the pill and the captions.
  p.setBrush(QColor(0x00, 0x00, 0x00, 0x33));
  p.drawRoundedRect(QRectF(rect()), 25, 25);
  // The pill is painted only when the painter reports it is due. The caption buttons are children,
  // so they paint above both.
  if (_painter->shouldRepaint()) _painter->paint(p, QSizeF(size()));
}

// ---- View

LoginPage::LoginPage(QWidget *parent) : LoginPage(new State, parent) {}

// The state points back at this view, so unfocusFields in onPageChanged has a widget to start
// from.
LoginPage::LoginPage(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  _state->context = this;
  // ClickFocus lets the page itself take focus when it is clicked.
  setFocusPolicy(Qt::ClickFocus);

  // The body scrolls (without overscroll) when the window is too short.
  auto *scroll = new QScrollArea(this);
  // body() finds the scroll area by this name; renaming it breaks resizeEvent.
  scroll->setObjectName(QStringLiteral("loginBody"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Resizable content follows the viewport's width, and with the horizontal bar off, the column
  // only ever scrolls vertically.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The viewport and content are transparent so the gradient from paintEvent shows through.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto *content = new QWidget(scroll);
  content->setAttribute(Qt::WA_TranslucentBackground);
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(0, kLogoTop, 0, 0);
  column->setSpacing(0);
  _logo = new QLabel(content);
  _logo->setObjectName(QStringLiteral("loginLogo"));
  _logo->setAlignment(Qt::AlignCenter);
  column->addWidget(_logo, 0, Qt::AlignHCenter);
  column->addSpacing(kLogoGap);
  // The tab bar and the paged view share the state's page controller, which keeps the pill and the
  // shown form in step.
  _tabBar = new TabBar(_state->pageController, content);
  column->addWidget(_tabBar, 0, Qt::AlignHCenter);
  _signIn = new SignIn;
  _signUp = new SignUp;
  // The order of this list fixes the page indices: 0 is sign-in, 1 is sign-up.
  _pages = new ui::PagedView(_state->pageController, {_signIn, _signUp}, content);
  // With a 150-high logo, the column needs 75 + 150 + 20 + 50 + 420 = 715 pixels, so a window
  // shorter than that scrolls.
  _pages->setMinimumHeight(kFormsMinHeight);
  column->addWidget(_pages, 1);
  scroll->setWidget(content);

  // The app bar lies over the body: transparent, a white back arrow, the title.
  _appBar = new QWidget(this);
  _appBar->setAttribute(Qt::WA_TranslucentBackground);
  auto *bar = new QHBoxLayout(_appBar);
  bar->setContentsMargins(4, 4, 4, 4);
  bar->setSpacing(0);
  _back = new ui::IconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), _appBar);
  _back->setColor(Qt::white);
  _title = new QLabel(_appBar);
  _title->setTextFormat(Qt::PlainText);
  _title->setFont(ui::Fonts::font(ui::Weight::semiBold, ui::ScreenUtil::sp(48)));
  _title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  _title->setContentsMargins(12, 0, 0, 0);
  bar->addWidget(_back);
  bar->addWidget(_title, 1);

  connect(_back, &QAbstractButton::clicked, this, &LoginPage::goBack);
  // The state is the receiver, so these lambdas are disconnected when the state object is
  // destroyed.
  connect(_tabBar->existingButton(), &QAbstractButton::clicked, state, [state] { state->_onSignInButtonPress(); });
  connect(_tabBar->newButton(), &QAbstractButton::clicked, state, [state] { state->_onSignUpButtonPress(); });
  connect(_pages, &ui::PagedView::pageChanged, state, [state](int page) { state->onPageChanged(page); });
  // Taps on the forms that the paged view reports also move focus off the fields.
  connect(_pages, &ui::PagedView::tapped, this, [this] { unfocusFields(this); });
  // This fills in the texts, caption colours and logo once every widget exists.
  rebuild();
}

LoginPage::~LoginPage() = default;

QCoro::Task<QVariant> LoginPage::push(QWidget *context) {
  ui::Navigator *navigator = ui::Navigator::of(context);
  // push is not itself a coroutine, so the case without a navigator wraps an empty QVariant in a
  // task that finishes at once.
  if (!navigator) return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
  return navigator->push(new LoginPage);
}

QWidget *LoginPage::body() const { return findChild<QScrollArea *>(QStringLiteral("loginBody")); }

void LoginPage::goBack() {
  // The page removes its own route; outside a navigator the back arrow does nothing.
  if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->removeRoute(navigator->routeOf(this));
}

void LoginPage::resizeEvent(QResizeEvent *event) {
  ui::View::resizeEvent(event);
  // The scroll area is in no layout, so it is sized by hand to cover the whole view.
  body()->setGeometry(rect());
  // The app bar is a 56-high strip across the top, raised so it stays above the scroll area.
  _appBar->setGeometry(0, 0, width(), 56);
  _appBar->raise();
  // The page rebuilds so the logo chooses between 191 and 150 again when the height crosses 800.
  rebuild();
}

void LoginPage::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // The gradient runs diagonally from the top-left corner to the bottom-right.
  QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
  gradient.setColorAt(0, login::kGradientStart);
  gradient.setColorAt(1, login::kGradientEnd);
  p.fillRect(rect(), gradient);
}

void LoginPage::mousePressEvent(QMouseEvent *event) {
  // A tap that no control takes closes the keyboard.
  unfocusFields(this);
  // The press is accepted so it does not go on to the parent widget.
  event->accept();
}

void LoginPage::build() {
  // A default-constructed S is used when none is found for this widget.
  const S s = S::maybeOf(this).value_or(S());
  _title->setText(s.login());
  _tabBar->existingButton()->setText(s.existingAccount());
  _tabBar->existingButton()->setAccessibleName(s.existingAccount());
  // The caption colours are the ones onPageChanged last set.
  _tabBar->existingButton()->setColor(_state->left);
  _tabBar->newButton()->setText(s.newAccount());
  _tabBar->newButton()->setAccessibleName(s.newAccount());
  _tabBar->newButton()->setColor(_state->right);

  // The logo: 191 high on a screen taller than 800, else 150; as wide as
  // its proportions ask, at most the window's width.
  const int logoHeight = height() > 800 ? 191 : 150;
  const QSize natural = ui::Images::size(QString::fromLatin1(kLogo));
  // For a natural size of 400 x 300 at height 150, the width is 400 * 150 / 300 = 200 in integer
  // division. An image without a positive height is drawn square.
  int logoWidth = natural.height() <= 0 ? logoHeight : natural.width() * logoHeight / natural.height();
  // In a window 180 wide, the 200 shrinks to 180 while the height stays, so the image is squeezed,
  // which IgnoreAspectRatio below allows.
  if (width() > 0) logoWidth = std::min(logoWidth, width());
  _logo->setFixedSize(logoWidth, logoHeight);
  // Made at the drawn size only: the label holds the one kept copy.
  const QPixmap logo = ui::Images::scaled(QString::fromLatin1(kLogo), QSize(logoWidth, logoHeight),
                                          Qt::IgnoreAspectRatio, devicePixelRatioF());
  // A null pixmap leaves the label's earlier image in place.
  if (!logo.isNull()) _logo->setPixmap(logo);
}
