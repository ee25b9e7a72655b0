#include "widgets/server_item_row.h"

#include "ui/fonts.h"
#include "ui/images.h"
#include "ui/plain_label.h"
#include "ui/screen_util.h"
#include "ui/spinners.h"
#include "ui/style.h"
#include "widgets/server_list_model.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QPainter>

namespace {

using ui::ScreenUtil;

QSize iconSize() { return {int(ScreenUtil::w(120)), int(ScreenUtil::h(90))}; }
QSize arrowSize() { return {int(ScreenUtil::w(80)), int(ScreenUtil::h(80))}; }

// A box of `size` centred vertically in `row` from `x` (as a layout aligns it).
QRect centredAt(int x, const QRect &row, QSize size) {
  return {x, row.top() + (row.height() - size.height()) / 2, size.width(), size.height()};
}

// The clock of the spinners of icons still loading.
qint64 spinnerMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

}  // namespace

ServerItemRow::ServerItemRow(QObject *parent) : QAbstractItemDelegate(parent) {}

int ServerItemRow::rowHeight() { return int(ScreenUtil::h(160)); }

QFont ServerItemRow::titleFont() { return ui::Fonts::font(ui::Weight::semiBold, ScreenUtil::h(48)); }

QFont ServerItemRow::messageFont() { return ui::Fonts::font(ui::Weight::medium, ScreenUtil::h(36)); }

ServerItemRow::Geometry ServerItemRow::geometry(const QRect &row, bool showArrow) {
  // Icon, 30 w, the texts taking the rest, the arrow at the right end; 48 w
  // at either side.
  const int side = int(ScreenUtil::w(48));
  const int left = row.left() + side;
  const int right = row.left() + row.width() - side;
  Geometry g;
  g.icon = centredAt(left, row, iconSize());
  if (showArrow) g.arrow = centredAt(right - arrowSize().width(), row, arrowSize());
  const int textLeft = g.icon.right() + 1 + int(ScreenUtil::w(30));
  const int textWidth = std::max(0, (showArrow ? g.arrow.left() : right) - textLeft);
  // The title above the message, the pair centred in the row's height.
  const int titleHeight = QFontMetrics(titleFont()).lineSpacing();
  const int messageHeight = QFontMetrics(messageFont()).lineSpacing();
  const int top = row.top() + std::max(0, row.height() - titleHeight - messageHeight) / 2;
  g.title = QRect(textLeft, top, textWidth, titleHeight);
  g.message = QRect(textLeft, top + titleHeight, textWidth, messageHeight);
  return g;
}

QString ServerItemRow::shown(const QString &text, const QFont &font, int width) {
  // One visual line of a bounded text: line breaks count as blanks. The
  // bound comes before any layout (a cluster of thousands of marks is slow
  // to shape).
  const QString line = ui::oneLine(ui::boundedText(text, kMaxShownChars));
  if (width <= 0) return line;
  return QFontMetrics(font).elidedText(line, Qt::ElideRight, width);
}

void ServerItemRow::drawLine(QPainter &painter, const QRect &box, const QRect &row, const QString &line) {
  // Only within the text's own width and the row's height (marks stacked
  // above or below a letter stay in the row), on one line, isolated from
  // the row's left-to-right layout.
  painter.save();
  painter.setClipRect(QRect(box.left(), row.top(), box.width(), row.height()), Qt::IntersectClip);
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ui::isolated(line));
  painter.restore();
}

QSize ServerItemRow::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  return {option.rect.width(), rowHeight()};
}

QPixmap ServerItemRow::arrowPixmap(QSize size, qreal dpr) const {
  // Decoded at the box's size, and only so (every row's arrow is the same).
  if (_arrow.isNull() || _arrow.size() != (QSizeF(size) * dpr).toSize())
    _arrow = ui::Images::scaled(QString::fromLatin1(kArrowImage), size, Qt::IgnoreAspectRatio, dpr);
  return _arrow;
}

QPixmap ServerItemRow::brokenPixmap(int side, qreal dpr) const {
  if (_broken.width() != qRound(side * dpr))
    _broken = ui::Images::icon(QStringLiteral("broken_image"), ui::colors::outline, side, dpr);
  return _broken;
}

void ServerItemRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  auto *model = qobject_cast<ServerListModel *>(const_cast<QAbstractItemModel *>(index.model()));
  if (!model || index.row() >= model->rowCount()) return;
  const Fields &fields = model->fields(index.row());
  const QRect row = option.rect;
  const Geometry g = geometry(row, fields.showArrow);
  const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  painter->save();

  if (option.state & QStyle::State_Sunken)
    painter->fillRect(row, ui::colors::pressedTint);
  else if (option.state & (QStyle::State_MouseOver | kKeyboardFocus))
    painter->fillRect(row, ui::colors::hoverTint);

  // The icon: blank without an address, else the picture stretched over its
  // box, a spinner while it loads, the broken-image sign when it failed.
  switch (model->requestIcon(fields.iconAddress)) {
    case ServerListModel::IconStatus::none:
      break;
    case ServerListModel::IconStatus::loaded:
      painter->drawPixmap(g.icon.topLeft(), model->iconPixmap(fields.iconAddress, g.icon.size(), dpr));
      break;
    case ServerListModel::IconStatus::failed: {
      const int side = std::max(8, std::min(g.icon.width(), g.icon.height()) / 2);
      const QRect box(g.icon.left() + (g.icon.width() - side) / 2, g.icon.top() + (g.icon.height() - side) / 2, side,
                      side);
      painter->drawPixmap(box, brokenPixmap(side, dpr));
      break;
    }
    case ServerListModel::IconStatus::loading: {
      const int side = std::max(8, std::min(g.icon.width(), g.icon.height()) / 3);
      const QRect box(g.icon.left() + (g.icon.width() - side) / 2, g.icon.top() + (g.icon.height() - side) / 2, side,
                      side);
      ui::CircularSpinner::paintArc(*painter, QRectF(box), 2, ui::colors::primary, spinnerMs());
      break;
    }
  }

  // Plain text only: drawn as it stands, never read as markup.
  const QFont title = titleFont();
  painter->setFont(title);
  painter->setPen(ui::colors::text);
  drawLine(*painter, g.title, row, shown(fields.title, title, g.title.width()));
  const QFont message = messageFont();
  painter->setFont(message);
  painter->setPen(ui::colors::textMuted);
  drawLine(*painter, g.message, row, shown(fields.message, message, g.message.width()));

  if (fields.showArrow) {
    if (option.state & kArrowDown) painter->fillRect(g.arrow, ui::colors::pressedTint);
    const QPixmap arrow = arrowPixmap(g.arrow.size(), dpr);
    if (!arrow.isNull()) painter->drawPixmap(g.arrow.topLeft(), arrow);
  }
  painter->restore();
}
