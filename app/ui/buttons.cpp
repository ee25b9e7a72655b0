/*
 * Paints the client's three button kinds on QAbstractButton, all sharing PaintedButton's hover and
 * press tint and its focus ring that shows only after keyboard focus. PaintedButton records at
 * focus-in whether Tab or Backtab brought the focus, and each subclass's paintEvent asks
 * showsFocusRing() and stateTint() while it draws. OutlinedButton keeps its label apart from the
 * button text, so busy mode can blank the text and show its spinner while its size hint and
 * accessible name still use the label. IconButton renders its icon through Images::icon at the
 * widget's device pixel ratio on every paint.
 */
#include "buttons.h"

#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/spinners.h"
#include "ui/style.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

PaintedButton::PaintedButton(QWidget *parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  // WA_Hover makes Qt repaint the widget when the mouse enters or leaves, so the underMouse()
  // check in stateTint shows at once.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
}

QColor PaintedButton::stateTint(const QColor &color) const {
  QColor c = color;
  // Pressed wins over hovered: alpha 0x30 while down, 0x14 while only hovered, else 0, which is
  // fully transparent; the colour's hue is kept.
  c.setAlpha(isDown() ? 0x30 : underMouse() ? 0x14 : 0);
  return c;
}

void PaintedButton::focusInEvent(QFocusEvent *event) {
  // Only Tab and Backtab count as keyboard focus. Focus given with any other reason, such as the
  // OtherFocusReason dialogs use for their first button, leaves the ring off.
  _keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void PaintedButton::focusOutEvent(QFocusEvent *event) {
  _keyboardFocus = false;
  QAbstractButton::focusOutEvent(event);
}

TextButton::TextButton(const QString &text, QWidget *parent) : PaintedButton(parent), _color(colors::primary) {
  setText(text);
}

void TextButton::setColor(const QColor &color) {
  _color = color;
  update();
}

QSize TextButton::sizeHint() const {
  const QFontMetrics fm(font());
  // The hint is at least 64 by 36 px. A label 30 px wide in a font 17 px high gives max(64, 54) by
  // max(36, 33), which is 64 by 36.
  return {std::max(64, fm.horizontalAdvance(text()) + 24), std::max(36, fm.height() + 16)};
}

void TextButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(stateTint(_color));
  p.drawRoundedRect(QRectF(rect()), 6, 6);
  if (showsFocusRing()) {
    p.setPen(QPen(QColor(_color.red(), _color.green(), _color.blue(), 0x60), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  p.setPen(_color);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

OutlinedButton::OutlinedButton(QWidget *parent)
    : PaintedButton(parent),
      _outline(colors::primary),
      _textColor(colors::primary),
      _spinner(new CircularSpinner(this)) {
  _spinner->hide();
}

void OutlinedButton::setLabel(const QString &label) {
  _label = label;
  setAccessibleName(label);
  // While busy the button text stays empty and only _label takes the new label, so that
  // setBusy(false) brings it back.
  setText(_busy ? QString() : label);
  update();
}

void OutlinedButton::setBusy(bool busy) {
  // A call with the current state returns early, so the text is not reset and no repaint is
  // queued.
  if (busy == _busy) return;
  _busy = busy;
  setText(busy ? QString() : _label);
  _spinner->setVisible(busy);
  update();
}

void OutlinedButton::setOutlineColor(const QColor &color) {
  _outline = color;
  update();
}

void OutlinedButton::setTextColor(const QColor &color) {
  _textColor = color;
  // The spinner takes the text colour because it stands in for the label.
  _spinner->setColor(color);
  update();
}

void OutlinedButton::setOutlineWidth(double width) {
  _outlineWidth = width;
  update();
}

QSize OutlinedButton::sizeHint() const {
  const QFontMetrics fm(font());
  // Measured from _label rather than text(), so the hint does not shrink while busy blanks the
  // text.
  return {fm.horizontalAdvance(_label) + 48, fm.height() + 24};
}

void OutlinedButton::resizeEvent(QResizeEvent *event) {
  PaintedButton::resizeEvent(event);
  // The spinner is a centred square half the button's height and at least 8 px. A 48 px high
  // button gets a 24 px spinner placed at y 12.
  const int side = std::max(8, int(height() * 0.5));
  _spinner->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
}

void OutlinedButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The frame is inset by half the pen width, so the whole stroke falls inside the widget rather
  // than being clipped at its edges.
  const QRectF frame =
      QRectF(rect()).adjusted(_outlineWidth / 2, _outlineWidth / 2, -_outlineWidth / 2, -_outlineWidth / 2);
  // A radius of half the height turns both ends into semicircles.
  const double radius = frame.height() / 2;
  p.setBrush(stateTint(_outline));
  // The keyboard focus ring is drawn by thickening the outline by 1 px, not as a second shape.
  p.setPen(QPen(_outline, showsFocusRing() ? _outlineWidth + 1 : _outlineWidth));
  p.drawRoundedRect(frame, radius, radius);
  // While busy the label is skipped; the spinner child draws itself.
  if (_busy) return;
  p.setPen(_textColor);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, _label);
}

IconButton::IconButton(const QString &iconName, const QString &accessibleName, QWidget *parent)
    : PaintedButton(parent), _iconName(iconName), _color(colors::text) {
  // No tooltip: a visible text must come from the catalogue, and these names
  // are for assistive technology (and the demo's driver) only.
  setAccessibleName(accessibleName);
  setFixedSize(48, 48);
}

void IconButton::setColor(const QColor &color) {
  _color = color;
  update();
}

void IconButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(stateTint(_color));
  // In the 48 px square, the tint circle is inset by 2 px and the focus ring by 3 px.
  p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
  if (showsFocusRing()) {
    p.setPen(QPen(QColor(_color.red(), _color.green(), _color.blue(), 0x60), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
  }
  constexpr int kIcon = 24;
  const QPixmap icon = Images::icon(_iconName, _color, kIcon, devicePixelRatioF());
  // Centres the 24 px icon: in the 48 px button it lands at 12, 12.
  p.drawPixmap((width() - kIcon) / 2, (height() - kIcon) / 2, icon);
}

}  // namespace ui
