/*
 * Draws a centred rounded box over its parent: a spinner and the status while loading, a painted
 * tick while showing success. enter() sets the mode, label, mouse transparency and shield
 * together, then places, shows and raises the overlay; dismiss() stops the timer and the shield
 * and hides it. While loading, the overlay itself accepts clicks, keys and Tab, and the shield
 * drops input to everything else in the parent; in success mode mouse input passes through and a
 * single-shot timer calls dismiss().
 */
#include "loading_overlay.h"

#include "ui/fonts.h"
#include "ui/input_shield.h"
#include "ui/shell.h"
#include "ui/spinners.h"
#include "ui/style.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

constexpr int kBoxPadding = 20;
constexpr int kIconSide = 40;

}  // namespace

LoadingOverlay::LoadingOverlay(QWidget *parent)
    : QWidget(parent),
      _label(new QLabel(this)),
      _spinner(new CircularSpinner(this)),
      _shield(new InputShield(
          parent ? parent : this, [this] { return this; }, this)) {
  // Able to take the focus, so while loading keys land on the overlay rather than on a covered
  // button.
  setFocusPolicy(Qt::StrongFocus);
  _label->setAlignment(Qt::AlignCenter);
  _label->setWordWrap(true);
  _label->setTextFormat(Qt::PlainText);
  _label->setFont(Fonts::font(Weight::medium, 15));
  _label->setStyleSheet(styles::textColor(colors::onDark));
  _spinner->setColor(colors::onDark);
  _spinner->setStrokeWidth(3.5);
  _spinner->hide();
  _successTimer.setSingleShot(true);
  connect(&_successTimer, &QTimer::timeout, this, &LoadingOverlay::dismiss);
  hide();
}

LoadingOverlay::~LoadingOverlay() = default;

LoadingOverlay *LoadingOverlay::of(const QObject *context) {
  Shell *shell = Shell::of(context);
  return shell ? shell->loading() : nullptr;
}

void LoadingOverlay::showLoading(const QString &status) { enter(Mode::loading, status); }

void LoadingOverlay::showSuccess(const QString &text, std::chrono::milliseconds duration) {
  enter(Mode::success, text);
  _successTimer.start(duration);
}

void LoadingOverlay::dismiss() {
  if (_mode == Mode::hidden) return;
  _mode = Mode::hidden;
  _successTimer.stop();
  _shield->setActive(false);
  hide();
  Q_EMIT overlayChanged();
}

QString LoadingOverlay::status() const { return isShowing() ? _label->text() : QString(); }

void LoadingOverlay::enter(Mode mode, const QString &text) {
  // Stopped first, so a loading begun during a success notice is not ended by that notice's timer.
  _successTimer.stop();
  _mode = mode;
  _label->setText(text);
  _label->setVisible(!text.isEmpty());
  _spinner->setVisible(mode == Mode::loading);
  // Only the loading mask takes clicks; a success notice lets them reach the screen below.
  setAttribute(Qt::WA_TransparentForMouseEvents, mode != Mode::loading);
  _shield->setActive(mode == Mode::loading);
  place();
  show();
  raise();
  if (mode == Mode::loading) setFocus(Qt::OtherFocusReason);
  update();
  Q_EMIT overlayChanged();
}

QRect LoadingOverlay::boxRect() const {
  // The box is the label width capped at 220, at least the icon's 40, plus 20 padding each side: a
  // label 300 wide gives 260, an empty one 80; its height adds the wrapped label height plus 12
  // under the icon.
  const int textWidth = _label->text().isEmpty() ? 0 : std::min(220, _label->sizeHint().width());
  const int w = std::max(kIconSide, textWidth) + 2 * kBoxPadding;
  const int labelHeight = _label->text().isEmpty() ? 0 : _label->heightForWidth(w - 2 * kBoxPadding) + 12;
  const int h = kIconSide + labelHeight + 2 * kBoxPadding;
  return {(width() - w) / 2, (height() - h) / 2, w, h};
}

void LoadingOverlay::place() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
  const QRect box = boxRect();
  const QRect icon(box.center().x() - kIconSide / 2, box.top() + kBoxPadding, kIconSide, kIconSide);
  _spinner->setGeometry(icon);
  _label->setGeometry(box.left() + kBoxPadding, icon.bottom() + 13, box.width() - 2 * kBoxPadding,
                      box.bottom() - kBoxPadding - icon.bottom() - 12);
}

void LoadingOverlay::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_mode == Mode::loading) p.fillRect(rect(), colors::loadingMask);
  const QRect box = boxRect();
  p.setPen(Qt::NoPen);
  p.setBrush(colors::loadingBox);
  p.drawRoundedRect(QRectF(box), 10, 10);
  if (_mode == Mode::success) {
    // A tick where the spinner would be.
    const QRectF icon(box.center().x() - kIconSide / 2.0, box.top() + kBoxPadding, kIconSide, kIconSide);
    QPen pen(colors::onDark, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath tick;
    tick.moveTo(icon.left() + icon.width() * 0.18, icon.top() + icon.height() * 0.52);
    tick.lineTo(icon.left() + icon.width() * 0.42, icon.top() + icon.height() * 0.76);
    tick.lineTo(icon.left() + icon.width() * 0.84, icon.top() + icon.height() * 0.28);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  }
}

void LoadingOverlay::mousePressEvent(QMouseEvent *event) { event->accept(); }

void LoadingOverlay::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

void LoadingOverlay::keyPressEvent(QKeyEvent *event) { event->accept(); }

// While masking, Tab stays on the overlay instead of walking into what it covers.
bool LoadingOverlay::focusNextPrevChild(bool next) { return isMasking() || QWidget::focusNextPrevChild(next); }

}  // namespace ui
