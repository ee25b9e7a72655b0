/*
 * Builds the login forms' widgets. layOutFormPage creates a page's column, a card with one e-mail
 * row and the requested number of password rows, then the gradient button. FormCard puts a divider
 * before each row except the first and paints its own rounded background under a drop shadow.
 * FieldRow pairs an icon, a FilteredLineEdit and an optional EyeButton whose icon follows
 * setTextHidden. The buttons paint themselves on ui::PaintedButton, tinting for press and hover
 * through stateTint.
 */
#include "widgets/login/widgets/login_form_widgets.h"

#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/style.h"
#include "widgets/login/utils/login_input.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace login {

FormPage layOutFormPage(QWidget *page, int passwordRows) {
  FormPage form{};
  form.column = new QVBoxLayout(page);
  form.column->setContentsMargins(0, 23, 0, 0);
  form.column->setSpacing(0);

  form.card = new FormCard(page);
  form.card->setFixedWidth(300);
  form.rows << new FieldRow(QStringLiteral("envelope"), false, form.card);
  // A count of 0 or less gives a card with the e-mail row alone.
  for (int i = 0; i < passwordRows; ++i) form.rows << new FieldRow(QStringLiteral("lock"), true, form.card);
  // Rows go in through addRow rather than straight into the layout, so the dividers get inserted
  // between them.
  for (FieldRow *row : form.rows) form.card->addRow(row);
  form.column->addWidget(form.card, 0, Qt::AlignHCenter);

  form.column->addSpacing(24);
  form.button = new GradientButton(page);
  // Fixing the size to the hint keeps the button 190 by 52 in the column.
  form.button->setFixedSize(form.button->sizeHint());
  form.column->addWidget(form.button, 0, Qt::AlignHCenter);
  return form;
}

FormCard::FormCard(QWidget *parent) : QWidget(parent) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(0);
  auto *shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(6);
  shadow->setOffset(0, 2);
  shadow->setColor(ui::colors::loginCardShadow);
  setGraphicsEffect(shadow);
}

void FormCard::addRow(QWidget *row) {
  auto *layout = static_cast<QVBoxLayout *>(this->layout());
  // The counter is post-incremented: the first row sees 0 and gets no divider, and each later row
  // sees 1 or more and gets one above it.
  if (_rows++ > 0) {
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, ui::colors::loginRowDivider);
    divider->setPalette(pal);
    auto *inset = new QHBoxLayout;
    // The 20-pixel insets match the rows' left margin, so a divider starts under the icons' left
    // edge.
    inset->setContentsMargins(20, 0, 20, 0);
    inset->addWidget(divider);
    layout->addLayout(inset);
  }
  layout->addWidget(row);
}

void FormCard::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ui::colors::surface);
  // There is no pen, so the card's outline comes only from the filled rounded shape and the shadow
  // effect.
  p.drawRoundedRect(QRectF(rect()), 8, 8);
}

FieldRow::FieldRow(const QString &iconName, bool withEye, QWidget *parent) : QWidget(parent) {
  setFixedHeight(64);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(20, 0, 8, 0);
  row->setSpacing(14);
  auto *icon = new QLabel(this);
  icon->setPixmap(ui::Images::icon(iconName, ui::colors::loginInk, 22, devicePixelRatioF()));
  icon->setFixedSize(24, 24);
  row->addWidget(icon);
  _field = new FilteredLineEdit(this);
  _field->setFrame(false);
  _field->setFont(ui::Fonts::font(ui::Weight::semiBold, 16));
  _field->setStyleSheet(ui::styles::lineEditText(ui::colors::loginInk));
  row->addWidget(_field, 1);
  if (withEye) {
    _eye = new EyeButton(this);
    // With no focus, Tab moves from field to field and skips the eye.
    _eye->setFocusPolicy(Qt::NoFocus);
    row->addWidget(_eye);
  } else {
    // Rows without an eye end with 12 pixels of space after the field.
    row->addSpacing(12);
  }
}

void FieldRow::setTextHidden(bool hidden) {
  _field->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
  if (_eye) _eye->setTextHidden(hidden);
}

// Starting hidden sets the icon name and accessible name before the first paint.
EyeButton::EyeButton(QWidget *parent) : ui::PaintedButton(parent) { setTextHidden(true); }

void EyeButton::setTextHidden(bool hidden) {
  _iconName = hidden ? QStringLiteral("eye") : QStringLiteral("eye_off");
  // For assistive technology only (no tooltip: visible texts come from the
  // catalogue).
  setAccessibleName(hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
  update();
}

void EyeButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(stateTint(ui::colors::loginInk));
  // Inset by 4, the tint circle on a 44-pixel button is 36 across; the 20-pixel icon is centred at
  // 12, 12.
  p.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
  constexpr int kIcon = 20;
  const QPixmap icon = ui::Images::icon(_iconName, ui::colors::loginInk, kIcon, devicePixelRatioF());
  p.drawPixmap(QRect((width() - kIcon) / 2, (height() - kIcon) / 2, kIcon, kIcon), icon);
}

GradientButton::GradientButton(QWidget *parent) : ui::PaintedButton(parent) {
  setFont(ui::Fonts::font(ui::Weight::bold, 25));
}

QSize GradientButton::sizeHint() const { return {190, 52}; }

void GradientButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
  gradient.setColorAt(0, ui::colors::loginGradientEnd);
  gradient.setColorAt(1, ui::colors::loginGradientStart);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.drawRoundedRect(r, 5, 5);
  // The state tint is a second fill over the gradient, so press and hover darken or lighten the
  // gradient in place.
  p.setBrush(stateTint(ui::colors::loginInk));
  p.drawRoundedRect(r, 5, 5);
  if (showsFocusRing()) {
    p.setPen(QPen(ui::colors::onDark, 2));
    p.setBrush(Qt::NoBrush);
    // The focus ring sits 2 pixels inside the 1-pixel-inset shape, with radius 4 to follow the
    // outer radius 5.
    p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 4, 4);
  }
  p.setPen(ui::colors::onDark);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

CaptionButton::CaptionButton(QWidget *parent) : ui::PaintedButton(parent) {
  setFont(ui::Fonts::font(ui::Weight::semiBold, 16));
}

void CaptionButton::setColor(const QColor &color) {
  _color = color;
  update();
}

void CaptionButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(_color);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

LinkButton::LinkButton(QWidget *parent) : ui::PaintedButton(parent) {
  QFont f = ui::Fonts::font(ui::Weight::medium, 16);
  f.setUnderline(true);
  setFont(f);
}

QSize LinkButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The hint is the text's width and height plus 8 pixels on each side across and 6 above and
  // below.
  return {metrics.horizontalAdvance(text()) + 16, metrics.height() + 12};
}

void LinkButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // Only the pressed state changes the colour; there is no hover or focus drawing.
  p.setPen(isDown() ? ui::colors::loginLinkPressed : ui::colors::onDark);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace login
