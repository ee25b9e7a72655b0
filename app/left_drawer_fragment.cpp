/*
 * The side menu's widgets and behaviour. LeftDrawer wraps one Content view; Content builds the
 * header and five Item rows and hands each click to its State; State reads the store, runs the
 * sign-in, pay, route, review and mail flows as coroutines, and closes the drawer. Content::build
 * refreshes every text from State::readStore, while the review flag is read once, at the first
 * show. Each coroutine keeps QPointer copies of the content or state and checks them after an
 * await, since the menu can close and be deleted while a dialog, page or plugin call is pending.
 */
#include "left_drawer_fragment.h"

#include "generated/l10n.h"
#include "http/http_helper.h"
#include "http/request_signing.h"
#include "main.h"
#include "plugin/ss_plugin.h"
#include "screen_support.h"
#include "store/shared_preference_util.h"
#include "ui/dialog_host.h"
#include "ui/drawer_slot.h"
#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/screen_util.h"
#include "ui/style.h"
#include "utils/guard.h"
#include "widgets/custom_snack_bar.h"

#include <plugins/url_opener/url_opener.h>

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr char kSignInResult[] = "ok";

// Only a string equal to kSignInResult counts as signed in; a value of any other type or text
// leaves the menu as it is.
bool isSignInResult(const QVariant &result) {
  return result.typeId() == QMetaType::QString && result.toString() == QLatin1String(kSignInResult);
}

// Pushes the sign-in page; when it comes back signed in, closes the menu and
// says so. The menu stays open (and its content present) while the page is
// on top of it.
QCoro::Task<> signIn(QPointer<QWidget> context, std::function<QWidget *()> loginPage) {
  // Each missing piece (content, page factory, navigator, page) ends the flow silently, without
  // pushing anything.
  if (!context || !loginPage) co_return;
  ui::Navigator *navigator = ui::Navigator::of(context);
  if (!navigator) co_return;
  QWidget *page = loginPage();
  if (!page) co_return;
  const QVariant result = co_await navigator->push(page);
  // The push may take long; the content is checked again before its messages and drawer are used.
  if (!context || !isSignInResult(result)) co_return;
  const S s = messagesOf(context);
  LeftDrawer::Content::State::closeMenu(context);
  CustomSnackBar(context, s.loginSuccess());
}

// The account is taken by value, so the token and e-mail stay usable if the state is destroyed
// during the awaits.
QCoro::Task<> openPayPage(QPointer<QWidget> context, QString payUrl, LoginInfo account) {
  const S s = messagesOf(context);
  const bool canOpen = co_await plugins::UrlOpener::canLaunch(payUrl);
  // A link the platform cannot open is dropped without a message, and the menu stays open.
  if (!canOpen) co_return;
  plugins::UrlHeaders headers;
  headers.insert(QStringLiteral("referrer"), s.mainTitle());
  // A missing token or e-mail goes into the link as an empty string.
  const QString link = LeftDrawer::payLink(payUrl, account.token.value_or(QString()), account.email.value_or(QString()),
                                           DrelvinApp::platform());
  co_await plugins::UrlOpener::launch(link, headers);
  if (context) LeftDrawer::Content::State::closeMenu(context);
}

// The flag is written to the state and to page storage, so a menu built at a later opening reads
// it back in didChangeDependencies.
QCoro::Task<> requestReview(QPointer<LeftDrawer::Content::State> state, QPointer<QWidget> context, bool first) {
  // Fails on the desktop (no phone side answers): the flag stays as it was.
  co_await SsPlugin::jump2Review(first);
  // Both pointers are checked: the menu was closed before this call and may be gone by the reply.
  if (!state || !context) co_return;
  state->reviewFlag = true;
  ui::Route::writePageStorage(context, QString::fromLatin1(LeftDrawer::kReviewEntry), true);
  Q_EMIT state->reviewAnswered();
}

// The route dialog's two options; each closes the dialog with its answer.
QWidget *routeOptions(QPointer<ui::DialogHost> host, const S &s) {
  // Each option is an Item without an icon, so it paints as a plain text row; true means route
  // all, false bypass China.
  auto *options = new QWidget;
  auto *layout = new QVBoxLayout(options);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const QList<std::pair<QString, bool>> choices{{s.routeAll(), true}, {s.bypassChina(), false}};
  for (const auto &[label, answer] : choices) {
    auto *option = new LeftDrawer::Item(QString(), options);
    option->setText(label);
    // The host is held weakly: a click after the dialog host is gone does nothing.
    QObject::connect(option, &QAbstractButton::clicked, options, [host, answer = answer] {
      if (host) host->closeTopmost(answer);
    });
    layout->addWidget(option);
  }
  return options;
}

}  // namespace

// ---- LeftDrawer

LeftDrawer::LeftDrawer(Seams seams, QWidget *parent) : QWidget(parent), _content(new Content(std::move(seams), this)) {
  // The page storage key is set as the object name here.
  setObjectName(QString::fromLatin1(kPageStorageKey));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_content);
}

QString LeftDrawer::payLink(const QString &payUrl, const QString &token, const QString &email,
                            const QString &platform) {
  // Only the version name is URI-encoded; the platform is appended as given, e.g. platform
  // "android" adds "&platform=android&version=…&versionCode=…" after the account link.
  return accountLink(payUrl, token, email) + QStringLiteral("&platform=") + platform + QStringLiteral("&version=") +
         signing::uriComponentEncode(QString::fromLatin1(HttpHelper::kAppVersionName)) +
         QStringLiteral("&versionCode=") + QString::number(HttpHelper::kAppVersionCode);
}

// ---- Item

LeftDrawer::Item::Item(QString iconName, QWidget *parent) : ui::PaintedButton(parent), _iconName(std::move(iconName)) {
  setFont(ui::Fonts::font(ui::Weight::medium, ui::ScreenUtil::sp(48)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize LeftDrawer::Item::sizeHint() const { return {240, 52}; }

// Layout: the icon is 24 px at x 20, centred vertically, and the text then starts at 20 + 24 + 28
// = 72; without an icon it starts at 20, with 12 px kept free on the right.
void LeftDrawer::Item::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), stateTint(ui::colors::text));
  int x = 20;
  if (!_iconName.isEmpty()) {
    const int size = 24;
    const QPixmap icon = ui::Images::icon(_iconName, ui::colors::textMuted, size, devicePixelRatioF());
    p.drawPixmap(QPointF(x, (height() - size) / 2.0), icon);
    x += size + 28;
  }
  p.setPen(ui::colors::text);
  p.setFont(font());
  p.drawText(rect().adjusted(x, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- Content

LeftDrawer::Content::Content(Seams seams, QWidget *parent) : Content(new State(std::move(seams)), parent) {}

// The state's context is set first, so the state's dialogs, pages and drawer lookup go through
// this widget.
LeftDrawer::Content::Content(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  _state->context = this;
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);

  auto *list = new QWidget(scroll);
  list->setObjectName(QStringLiteral("menuList"));
  list->setStyleSheet(ui::styles::transparent(QStringLiteral("#menuList")));
  scroll->setStyleSheet(ui::styles::transparent(QStringLiteral("QScrollArea")));
  scroll->viewport()->setAutoFillBackground(false);
  auto *layout = new QVBoxLayout(list);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Header: the title, and the account under it.
  auto *header = new QWidget(list);
  header->setObjectName(QStringLiteral("menuHeader"));
  header->setStyleSheet(ui::styles::background(QStringLiteral("#menuHeader"), ui::colors::primaryLight));
  auto *headerLayout = new QVBoxLayout(header);
  headerLayout->setContentsMargins(20, 36, 20, 20);
  headerLayout->setSpacing(6);
  _title = new QLabel(header);
  _title->setFont(ui::Fonts::font(ui::Weight::bold, 24));
  _title->setStyleSheet(ui::styles::labelText(ui::colors::text));
  _title->setTextFormat(Qt::PlainText);
  // The stored account's e-mail: plain text on one line, elided.
  _account = new ui::PlainLabel(header);
  _account->setFont(ui::Fonts::font(ui::Weight::medium, 14));
  _account->setStyleSheet(ui::styles::labelText(ui::colors::textMuted));
  headerLayout->addWidget(_title);
  headerLayout->addWidget(_account);
  layout->addWidget(header);
  layout->addSpacing(8);

  _accountItem = new Item(QStringLiteral("login"), list);
  _premiumItem = new Item(QStringLiteral("payment"), list);
  _routeItem = new Item(QStringLiteral("message"), list);
  _reviewItem = new Item(QStringLiteral("reviews"), list);
  _contactItem = new Item(QStringLiteral("mail"), list);
  for (Item *item : {_accountItem, _premiumItem, _routeItem, _reviewItem, _contactItem}) layout->addWidget(item);
  layout->addStretch(1);
  scroll->setWidget(list);

  // The state is the connection's context object, so a click after the state is destroyed reaches
  // nothing.
  connect(_accountItem, &QAbstractButton::clicked, state, [state] { state->accountTapped(); });
  connect(_premiumItem, &QAbstractButton::clicked, state, [state] { state->premiumTapped(); });
  connect(_routeItem, &QAbstractButton::clicked, state, [state] { state->routeTapped(); });
  connect(_reviewItem, &QAbstractButton::clicked, state, [state] { state->reviewTapped(); });
  connect(_contactItem, &QAbstractButton::clicked, state, [state] { state->contactTapped(); });

  rebuild();
}

QLabel *LeftDrawer::Content::accountLabel() const { return _account; }

// The flag keeps didChangeDependencies to the first show; later shows only rebuild nothing here.
void LeftDrawer::Content::showEvent(QShowEvent *event) {
  // Placed in the drawer by now: the route that holds the menu is known.
  if (!_dependenciesRead) {
    _dependenciesRead = true;
    _state->didChangeDependencies();
  }
  ui::View::showEvent(event);
}

// The store is read again at each build, so the texts follow the latest account, route and pay
// address.
void LeftDrawer::Content::build() {
  const S s = messagesOf(this);
  State &st = *_state;
  st.mailSubject = s.emailSubject();
  st.mailBody = s.emailBody();
  st.readStore();

  _title->setText(s.mainTitle());
  const bool signedIn = st.account.has_value();
  QString account;
  if (signedIn && st.account->email) {
    account = *st.account->email;
    if (st.account->premium) account += QStringLiteral(" (VIP)");
  }
  _account->setFullText(account);
  _account->setVisible(!account.isEmpty());

  _accountItem->setText(signedIn ? s.logout() : s.loginOrRegister());
  // No stored pay address hides the pay row.
  _premiumItem->setVisible(st.payUrl.has_value());
  _premiumItem->setText(signedIn && st.account->premium ? s.renewPremium() : s.goPremium());
  // Any stored route other than kRouteAll, including an empty one, is shown as bypass China.
  const QString routeName = st.route == QLatin1String(SharedPreferenceUtil::kRouteAll) ? s.routeAll() : s.bypassChina();
  _routeItem->setText(s.route() + QStringLiteral("(") + routeName + QStringLiteral(")"));
  _reviewItem->setText(s.review());
  _contactItem->setText(s.contactUs());
}

// ---- Content::State

LeftDrawer::Content::State::State(Seams seams, QObject *parent) : ui::State(parent), seams(std::move(seams)) {}

void LeftDrawer::Content::State::didChangeDependencies() {
  const std::optional<QVariant> stored = ui::Route::readPageStorage(context, QString::fromLatin1(kReviewEntry));
  reviewFlag = stored && stored->toBool();
}

// A thrown error while reading the account means no account; while reading the route, bypass
// China.
void LeftDrawer::Content::State::readStore() {
  // Before the store is ready the menu shows its defaults.
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  try {
    account = store->getLoginInfo();
  } catch (...) {
    account.reset();
  }
  try {
    route = store->getRoute();
  } catch (...) {
    route = QString::fromLatin1(SharedPreferenceUtil::kRouteBypassChina);
  }
  const std::optional<ServerConfig> config = storedServerConfig();
  // No stored server config, or one without a pay address, leaves payUrl empty.
  payUrl = config ? config->payUrl : std::nullopt;
}

void LeftDrawer::Content::State::closeMenu(const QWidget *context) {
  // The walk starts at the parent and stops at the first DrawerSlot; a null context or no drawer
  // above it closes nothing.
  for (QWidget *w = context ? context->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto *drawer = qobject_cast<ui::DrawerSlot *>(w)) {
      drawer->close();
      return;
    }
  }
}

void LeftDrawer::Content::State::accountTapped() {
  // A signed-in account logs out (after a confirmation); otherwise the sign-in page is pushed.
  if (account) {
    fireAndForget(logout());
    return;
  }
  fireAndForget(signIn(context, seams.loginPage));
}

void LeftDrawer::Content::State::premiumTapped() {
  // An account without a token cannot pay: it signs in again first.
  if (!account || !account->token) {
    CustomSnackBar(context, messagesOf(context).loginFirst());
    fireAndForget(signIn(context, seams.loginPage));
    return;
  }
  // Signed in with a token but no pay address: nothing happens.
  if (!payUrl) return;
  fireAndForget(openPayPage(context, *payUrl, *account));
}

void LeftDrawer::Content::State::routeTapped() { fireAndForget(changeRoute(context)); }

void LeftDrawer::Content::State::reviewTapped() {
  // The flag is read before the menu closes, so the request knows whether it is the first of this
  // run.
  const bool first = !reviewFlag;
  const QPointer<QWidget> content = context;
  closeMenu(content);
  fireAndForget(requestReview(this, content, first));
}

void LeftDrawer::Content::State::contactTapped() {
  // Subject and body are copied before closing the menu, so the mail flow needs nothing of this
  // state afterwards.
  const QPointer<QWidget> content = context;
  const QString subject = mailSubject;
  const QString body = mailBody;
  closeMenu(content);
  fireAndForget(contactUsByEmail(content, subject, body));
}

QCoro::Task<> LeftDrawer::Content::State::logout() {
  // This state and the content are held weakly, since both may be deleted while the dialog or the
  // removal is pending.
  const QPointer<State> self = this;
  const QPointer<QWidget> content = context;
  ui::DialogHost *host = content ? ui::DialogHost::of(content) : nullptr;
  if (!host) co_return;
  const S s = messagesOf(content);
  ui::DialogSpec spec = okCancelDialog(*host, s, s.logout());
  const std::optional<bool> answer = co_await host->showDialog(std::move(spec));
  // Dismissed counts as Cancel.
  if (answer != true) co_return;
  const bool removed = co_await SharedPreferenceUtil::getInstance()->removeLoginInfo();
  if (!removed || !self) co_return;
  if (self->seams.signedOut) self->seams.signedOut();
  if (content) closeMenu(content);
}

QCoro::Task<> LeftDrawer::Content::State::changeRoute(QPointer<QWidget> context) {
  ui::DialogHost *host = context ? ui::DialogHost::of(context) : nullptr;
  if (!host) co_return;
  const S s = messagesOf(context);
  const QPointer<ui::DialogHost> dialogs = host;
  ui::DialogSpec spec;
  spec.title = s.routeMode();
  // The dialog's body is made by a callback, and its options close the dialog through the weakly
  // held host.
  spec.body = [dialogs, s] { return routeOptions(dialogs, s); };
  const std::optional<bool> answer = co_await host->showDialog(std::move(spec));
  // Dismissed: nothing is stored.
  if (answer) {
    const QString chosen =
        QString::fromLatin1(*answer ? SharedPreferenceUtil::kRouteAll : SharedPreferenceUtil::kRouteBypassChina);
    fireAndForget(SharedPreferenceUtil::getInstance()->setRoute(chosen));
  }
  if (context) closeMenu(context);
}

QCoro::Task<> LeftDrawer::Content::State::contactUsByEmail(QPointer<QWidget> context, QString subject, QString body) {
  ui::DialogHost *host = context ? ui::DialogHost::of(context) : nullptr;
  if (!host) co_return;
  const S s = messagesOf(context);
  // The confirmation's answer must be exactly true; dismissal or Cancel sends nothing.
  ui::DialogSpec spec = okCancelDialog(*host, s, s.contactUs(), s.emailSubject());
  const std::optional<bool> answer = co_await host->showDialog(std::move(spec));
  if (answer != true) co_return;
  const QString link = mailLink(supportAddress(), subject, body);
  // A mail link the platform cannot open ends the flow without a message.
  const bool canOpen = co_await plugins::UrlOpener::canLaunch(link);
  if (!canOpen) co_return;
  co_await plugins::UrlOpener::launch(link);
}
