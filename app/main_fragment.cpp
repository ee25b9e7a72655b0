/*
 * Builds and refreshes the main screen's view. The constructor lays out an app bar, a picture body
 * holding the status row, the location text, the connection-test row and two outlined buttons, and
 * a drawer slot. It then wires each click to an operation on the shared State object. build()
 * takes everything shown from that State: it first lets the State derive its display fields, then
 * copies texts, the dot's decoration and flags into the widgets. For a live screen,
 * State::initState runs one event-loop turn after construction.
 */
#include "main_fragment.h"

#include "generated/l10n.h"
#include "screen_support.h"
#include "plugin/native_plugin.h"
#include "ui/app_bar.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/drawer_slot.h"
#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/plain_label.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "ui/spinners.h"
#include "ui/style.h"
#include "utils/clash_utils.h"
#include "utils/guard.h"

#include <tamsik/build_settings.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr char kBackground[] = "assets/images/bg_disconnected.png";

// The picture behind the content: the full width, from the top, keeping its
// proportions; white below it.
class Background : public QWidget {
 public:
  explicit Background(QWidget *parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), ui::colors::surface);
    // The height bound is unlimited and the aspect ratio is kept, so the width alone decides the
    // size. For example, a 1000x2000 image in a 420-wide body becomes 420x840. If the image is
    // missing, only the surface colour shows.
    const QPixmap image = ui::Images::scaled(QString::fromLatin1(kBackground), QSize(width(), QWIDGETSIZE_MAX),
                                             Qt::KeepAspectRatio, devicePixelRatioF());
    if (!image.isNull()) p.drawPixmap(QPointF(0, 0), image);
  }
};

// Plain text keeps markup in names from being rendered. The transparent background lets the body's
// picture show through. color.name() is #rrggbb, so any alpha is dropped.
void styleLabel(QLabel *l, ui::Weight weight, double pixelSize, const QColor &color) {
  l->setTextFormat(Qt::PlainText);
  l->setFont(ui::Fonts::font(weight, pixelSize));
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}

QLabel *label(QWidget *parent, ui::Weight weight, double pixelSize, const QColor &color) {
  auto *l = new QLabel(parent);
  styleLabel(l, weight, pixelSize, color);
  return l;
}

// The location line may show the profile's proxy name: two lines at most,
// elided.
constexpr int kLocationLines = 2;

}  // namespace

// ---- Status dot

MainFragment::StatusDot::StatusDot(QWidget *parent) : QWidget(parent) { setFixedSize(14, 14); }

// Stores the decoration and schedules a repaint; nullopt makes paintEvent draw nothing.
void MainFragment::StatusDot::setDecoration(const std::optional<StatusDecoration> &decoration) {
  _decoration = decoration;
  update();
}

void MainFragment::StatusDot::paintEvent(QPaintEvent *) {
  if (!_decoration) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = _decoration->borderWidth;
  p.setPen(QPen(_decoration->border, w));
  p.setBrush(_decoration->fill);
  // A pen is centred on the outline, so the ellipse is inset by half the pen width to keep the
  // stroke inside the widget. With width 2 on the 14x14 dot, the ellipse spans (1,1) to (13,13).
  p.drawEllipse(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
}

// ---- View

MainFragment::MainFragment(Liveness liveness, QWidget *parent) : MainFragment(new State(liveness), liveness, parent) {}

MainFragment::MainFragment(State::Parts parts, QWidget *parent)
    : MainFragment(new State(parts), parts.liveness, parent) {}

MainFragment::MainFragment(State *state, Liveness liveness, QWidget *parent) : ui::View(state, parent), _state(state) {
  _state->scaffoldKey = this;
  using ui::ScreenUtil;
  using ui::Weight;
  namespace colors = ui::colors;

  // App bar: the side menu's button, the title, then the three actions.
  const ui::AppBar topBar = ui::makeAppBar(this);
  QVBoxLayout *frame = topBar.frame;
  QWidget *appBar = topBar.widget;
  QHBoxLayout *bar = topBar.row;
  _drawerButton = new ui::IconButton(QStringLiteral("menu"), QStringLiteral("Open menu"), appBar);
  _title = label(appBar, Weight::bold, 20, colors::text);
  _title->setContentsMargins(12, 0, 0, 0);
  _shareButton = new ui::IconButton(QStringLiteral("share"), QStringLiteral("Share"), appBar);
  _pcGuideButton = new ui::IconButton(QStringLiteral("computer"), QStringLiteral("Other platforms"), appBar);
  _resetButton = new ui::IconButton(QStringLiteral("refresh"), QStringLiteral("Reset network"), appBar);
  // All four icon buttons use the text colour.
  for (ui::IconButton *b : {_drawerButton, _shareButton, _pcGuideButton, _resetButton}) b->setColor(colors::text);
  // Object names, by which tests and tools find the screen's parts.
  _title->setObjectName(QStringLiteral("titleLabel"));
  _drawerButton->setObjectName(QStringLiteral("drawerButton"));
  _shareButton->setObjectName(QStringLiteral("shareButton"));
  _pcGuideButton->setObjectName(QStringLiteral("pcGuideButton"));
  _resetButton->setObjectName(QStringLiteral("resetButton"));
  bar->addWidget(_drawerButton);
  // Stretch 1 on the title pushes the three action buttons to the right edge.
  bar->addWidget(_title, 1);
  bar->addWidget(_shareButton);
  bar->addWidget(_pcGuideButton);
  bar->addWidget(_resetButton);

  // Body: the background picture behind the status area and the buttons.
  auto *body = new Background(this);
  // Stretch 1 gives the body all height below the app bar.
  frame->addWidget(body, 1);
  auto *content = new QVBoxLayout(body);
  const int side = int(ScreenUtil::w(64));
  // The margins scale with ScreenUtil, so the layout follows the screen's size.
  content->setContentsMargins(side, int(ScreenUtil::h(56)), side, int(ScreenUtil::h(170)));
  content->setSpacing(0);

  auto *statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  _statusDot = new StatusDot(body);
  _statusLabel = label(body, Weight::semiBold, ScreenUtil::sp(46), colors::textMuted);
  _statusDot->setObjectName(QStringLiteral("statusDot"));
  _statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusRow->addWidget(_statusDot, 0, Qt::AlignVCenter);
  statusRow->addWidget(_statusLabel, 1, Qt::AlignVCenter);
  content->addLayout(statusRow);
  content->addSpacing(int(ScreenUtil::h(14)));

  // Two lines at most, elided, so a long proxy name cannot push the buttons down.
  auto *location = new ui::PlainLabel(body, kLocationLines);
  styleLabel(location, Weight::bold, ScreenUtil::sp(92), colors::text);
  _locationLabel = location;
  _locationLabel->setObjectName(QStringLiteral("locationLabel"));
  content->addWidget(_locationLabel);
  content->addSpacing(int(ScreenUtil::h(36)));

  // The whole row is shown or hidden by build() depending on the test status text.
  _testRow = new QWidget(body);
  auto *testLayout = new QHBoxLayout(_testRow);
  testLayout->setContentsMargins(0, 0, 0, 0);
  testLayout->setSpacing(10);
  _ripple = new ui::RippleSpinner(_testRow);
  _ripple->setFixedSize(44, 44);
  _ripple->setBorderWidth(4);
  auto *testTexts = new QVBoxLayout;
  testTexts->setSpacing(2);
  _testHeading = label(_testRow, Weight::semiBold, ScreenUtil::sp(42), colors::text);
  _testStatusLabel = label(_testRow, Weight::medium, ScreenUtil::sp(40), colors::textMuted);
  // Word wrap lets a long test status use several lines.
  _testStatusLabel->setWordWrap(true);
  _testRow->setObjectName(QStringLiteral("testRow"));
  _ripple->setObjectName(QStringLiteral("ripple"));
  _testHeading->setObjectName(QStringLiteral("testHeading"));
  _testStatusLabel->setObjectName(QStringLiteral("testStatusLabel"));
  testTexts->addWidget(_testHeading);
  testTexts->addWidget(_testStatusLabel);
  testLayout->addWidget(_ripple, 0, Qt::AlignVCenter);
  testLayout->addLayout(testTexts, 1);
  content->addWidget(_testRow);
  // This stretch takes the spare height, so the two buttons sit at the bottom of the body above
  // its bottom margin.
  content->addStretch(1);

  // The two buttons, centred, of one size.
  const QSize buttonSize(int(ScreenUtil::w(780)), int(ScreenUtil::h(150)));
  _mainButton = new ui::OutlinedButton(body);
  _mainButton->setObjectName(QStringLiteral("mainButton"));
  _mainButton->setFixedSize(buttonSize);
  _mainButton->setFont(ui::Fonts::font(Weight::semiBold, ScreenUtil::sp(54)));
  _mainButton->setOutlineColor(colors::primary);
  _mainButton->setTextColor(colors::primary);
  _locationButton = new ui::OutlinedButton(body);
  _locationButton->setObjectName(QStringLiteral("locationButton"));
  _locationButton->setFixedSize(buttonSize);
  _locationButton->setFont(ui::Fonts::font(Weight::semiBold, ScreenUtil::sp(50)));
  _locationButton->setOutlineColor(colors::outline);
  _locationButton->setTextColor(colors::textMuted);
  content->addWidget(_mainButton, 0, Qt::AlignHCenter);
  content->addSpacing(int(ScreenUtil::h(56)));
  content->addWidget(_locationButton, 0, Qt::AlignHCenter);

  _drawer = new ui::DrawerSlot(this);
  _drawer->setObjectName(QStringLiteral("drawer"));

  // Using the state as the context object means these connections disappear with the state, so the
  // lambdas' raw state pointer is never used after it is gone. The coroutine is started without
  // being awaited.
  connect(_mainButton, &QAbstractButton::clicked, state, [state] { fireAndForget(state->requestAndConnectVPN()); });
  connect(_locationButton, &QAbstractButton::clicked, this, &MainFragment::openServerPicker);
  connect(_shareButton, &QAbstractButton::clicked, state, [state] { state->_shareApp(); });
  connect(_pcGuideButton, &QAbstractButton::clicked, state, [state] { state->_showPcGuide(); });
  connect(_resetButton, &QAbstractButton::clicked, state, [state] { state->_showResetVpn(); });
  connect(_drawerButton, &QAbstractButton::clicked, this, &MainFragment::openDrawer);
  // A route chosen in the side menu reaches a running core when it closes.
  connect(_drawer, &ui::DrawerSlot::closed, state, [state] { fireAndForget(state->checkProxyModeChanged(false)); });

  rebuild();
  // On the next turn of the loop: by then the page is in its navigator, so
  // the start-up's dialogs find their host.
  if (liveness == Liveness::live) {
    // The timer's context is the state, so the call is dropped if the state is destroyed before
    // the next loop turn. Inert screens never run initState.
    State *st = _state;
    QTimer::singleShot(0, st, [st] { st->initState(); });
  }
}

MainFragment::~MainFragment() = default;

void MainFragment::openDrawer() {
  // Without a side menu there is nothing to open.
  const mainscreen::PageBuilder content = _state->prompts().sideMenu(_state);
  if (!content) return;
  _drawer->setContentBuilder(content);
  _drawer->open();
}

void MainFragment::openServerPicker() {
  // Without a server picker the button opens nothing.
  ui::BottomSheetHost *sheets = ui::BottomSheetHost::of(this);
  // The picker may outlive the state, so the selection callback holds a QPointer and drops the
  // choice once the state is gone.
  QPointer<State> state = _state;
  const std::function<void(QList<ServerItem>)> select = [state](QList<ServerItem> servers) {
    if (state) state->selectServer(std::move(servers));
  };
  const ui::BottomSheetHost::Builder builder = _state->prompts().pickerPanel(_state, select);
  // Nothing is shown without either a builder or a bottom-sheet host above this view.
  if (!builder || !sheets) return;
  // The picker's panel draws its own white surface and round top corners.
  fireAndForget(sheets->showModalBottomSheet(builder, ui::SheetStyle::bare()));
}

void MainFragment::build() {
  const S s = messagesOf(this);
  State &st = *_state;
  // This must run before the reads below, which use the fields it derives: the decoration, the
  // status text and the test status.
  st.deriveForBuild(s);

  _title->setText(s.mainTitle());
  _statusDot->setDecoration(st.statusDecoration);
  // A missing status text shows as an empty label.
  _statusLabel->setText(st.statusText.value_or(QString()));
  // This cast is valid because the constructor created _locationLabel as a ui::PlainLabel.
  static_cast<ui::PlainLabel *>(_locationLabel)->setFullText(st.locationText(s));

  // The test row appears only while the state has a non-empty test status text.
  const bool testing = !st.testStatusText.isEmpty();
  _testHeading->setText(s.testingConnection());
  _testStatusLabel->setText(st.testStatusText);
  _testRow->setVisible(testing);

  // The main button shows "connected" or "connect" and is busy while a connect attempt is in
  // progress.
  _mainButton->setLabel(st.isConnected ? s.connected() : s.connect());
  _mainButton->setBusy(st.isConnecting);
  _locationButton->setLabel(s.location());
}
