#include "widgets/server_item_row.h"

#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/navigator.h"
#include "ui/network_image.h"
#include "ui/plain_label.h"
#include "ui/screen_util.h"
#include "ui/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The arrow: the picture stretched over its box, a tint while pressed.
class ArrowButton : public QAbstractButton {
 public:
  explicit ArrowButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    if (isDown()) p.fillRect(rect(), QColor(0, 0, 0, 0x14));
    // Made at the box's size (every row's arrow has the same one).
    const QPixmap image = ui::Images::scaled(QString::fromLatin1(ServerItemRow::kArrowImage), size(),
                                             Qt::IgnoreAspectRatio, devicePixelRatioF());
    if (!image.isNull()) p.drawPixmap(QPointF(0, 0), image);
  }
};

// Longest group or server name kept for the arrow's accessible name.
constexpr qsizetype kMaxTitleChars = 200;

// The names and messages come from the backend: one line each, plain text,
// elided to the row's width.
QLabel *textLabel(QWidget *parent, const QString &text, ui::Weight weight, double pixelSize, const QColor &color) {
  auto *label = new ui::PlainLabel(parent);
  label->setFullText(text);
  label->setFont(ui::Fonts::font(weight, pixelSize));
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

ServerItemRow::ServerItemRow(Fields fields, QWidget *parent) : QAbstractButton(parent), _fields(std::move(fields)) {
  using ui::ScreenUtil;
  setText(_fields.title);
  setAccessibleName(ui::boundedText(_fields.title, kMaxTitleChars));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFixedHeight(int(ScreenUtil::h(160)));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto *row = new QHBoxLayout(this);
  const int side = int(ScreenUtil::w(48));
  row->setContentsMargins(side, 0, side, 0);
  row->setSpacing(0);

  const QSize iconSize(int(ScreenUtil::w(120)), int(ScreenUtil::h(90)));
  if (_fields.iconAddress.isEmpty())
    _iconBox = new QWidget(this);
  else
    _iconBox = new ui::NetworkImage(_fields.iconAddress, this);
  _iconBox->setFixedSize(iconSize);
  _iconBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(_iconBox, 0, Qt::AlignVCenter);
  row->addSpacing(int(ScreenUtil::w(30)));

  auto *texts = new QVBoxLayout;
  texts->setSpacing(0);
  _title = textLabel(this, _fields.title, ui::Weight::semiBold, ScreenUtil::h(48), ui::colors::text);
  _message = textLabel(this, _fields.message, ui::Weight::medium, ScreenUtil::h(36), ui::colors::textMuted);
  texts->addStretch(1);
  texts->addWidget(_title);
  texts->addWidget(_message);
  texts->addStretch(1);
  row->addLayout(texts, 1);

  if (_fields.showArrow) {
    _arrow = new ArrowButton(this);
    // For assistive technology only (no tooltip: visible texts come from
    // the catalogue).
    _arrow->setAccessibleName(QStringLiteral("Open the list of ") + ui::boundedText(_fields.title, kMaxTitleChars));
    _arrow->setFixedSize(int(ScreenUtil::w(80)), int(ScreenUtil::h(80)));
    row->addWidget(_arrow, 0, Qt::AlignRight | Qt::AlignVCenter);
    connect(_arrow, &QAbstractButton::clicked, this, &ServerItemRow::arrowTapped);
  }
}

ui::NetworkImage *ServerItemRow::networkImage() const { return qobject_cast<ui::NetworkImage *>(_iconBox); }

void ServerItemRow::arrowTapped() {
  // Closes the route that holds the row (the sheet) first; the callback then
  // opens the group's list above what lies below.
  const ArrowCallback callback = _fields.arrowCallback;
  const QString title = _fields.title;
  const bool arrow = _fields.showArrow;
  if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->removeRoute(navigator->routeOf(this));
  if (callback && arrow) callback(title);
}

void ServerItemRow::paintEvent(QPaintEvent *) {
  if (!isDown() && !underMouse()) return;
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, isDown() ? 0x14 : 0x08));
}
