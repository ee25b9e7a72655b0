/*
 * Shows one snack bar at a time along the shell's bottom edge. showSnackBar hides any current bar,
 * records its full text, fills the label, places the host and shows it. It then starts a
 * single-shot timer whose timeout hides the bar again. The current SnackBar's floating flag sets
 * both the margins in place() and the corner radius in paintEvent().
 */
#include "snack_bar.h"

#include "ui/fonts.h"
#include "ui/plain_label.h"
#include "ui/shell.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ui {

namespace {

// Gap in pixels between a floating bar and the window's left, right and bottom edges.
constexpr int kFloatingMargin = 15;
// A few lines at most: the message may come from outside (a backend's error
// text), and the bar must not cover the window.
constexpr qsizetype kMaxShownChars = 200;

}  // namespace

SnackBarHost::SnackBarHost(QWidget *parent) : QWidget(parent), _label(new QLabel(this)) {
  // Clicks pass through to whatever lies beneath the bar.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->addWidget(_label);
  _label->setWordWrap(true);
  _label->setTextFormat(Qt::PlainText);
  _label->setFont(Fonts::font(Weight::medium, 15));
  _label->setStyleSheet(styles::textColor(colors::onDark));
  _timer.setSingleShot(true);
  connect(&_timer, &QTimer::timeout, this, &SnackBarHost::hideCurrentSnackBar);
  hide();
}

SnackBarHost *SnackBarHost::of(const QObject *context) {
  Shell *shell = Shell::of(context);
  return shell ? &shell->snackBars() : nullptr;
}

void SnackBarHost::showSnackBar(SnackBar bar) {
  // Stops the old bar's timer and emits a change before the new content replaces it.
  hideCurrentSnackBar();
  _current = std::move(bar);
  _showing = true;
  // History keeps the full text, while the label and accessible name get the text bounded to
  // kMaxShownChars.
  _history << _current.content;
  const QString shown = boundedText(_current.content, kMaxShownChars);
  _label->setText(shown);
  setAccessibleName(shown);
  place();
  // Its place among the shell's layers stays: below the loading overlay.
  show();
  // With no duration of its own, the bar uses the host's default, which tests can shorten.
  _timer.start(_current.duration.value_or(_defaultDuration));
  Q_EMIT snackBarChanged();
}

void SnackBarHost::hideCurrentSnackBar() {
  if (!_showing) return;
  _showing = false;
  _timer.stop();
  hide();
  Q_EMIT snackBarChanged();
}

QString SnackBarHost::currentText() const { return _showing ? _current.content : QString(); }

void SnackBarHost::place() {
  if (!parentWidget()) return;
  // Example: in a 400x800 shell a floating bar is 370 wide at x 15. Its height is at least 48, and
  // its bottom sits 15 above the shell's bottom.
  const int margin = _current.floating ? kFloatingMargin : 0;
  const int w = parentWidget()->width() - 2 * margin;
  const int h = std::max(48, heightForWidth(w));
  setGeometry(margin, parentWidget()->height() - margin - h, w, h);
}

void SnackBarHost::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(_current.background);
  const double radius = _current.floating ? 6 : 0;
  p.drawRoundedRect(QRectF(rect()), radius, radius);
}

}  // namespace ui
