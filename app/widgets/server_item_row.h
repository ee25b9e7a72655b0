#pragma once

#include <QAbstractItemDelegate>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QStyle>

#include <functional>

// One row of the server picker's lists: the icon, the title above a second
// line, and, for a group that has its own list, the arrow that opens it.
// Rows are not widgets: the lists are ServerRowsView over a ServerListModel,
// and this delegate paints each visible row (a long list costs only the rows
// on screen). The texts come from the backend and are drawn as plain text,
// one line each, elided to their room.
class ServerItemRow : public QAbstractItemDelegate {
  Q_OBJECT
 public:
  using ArrowCallback = std::function<void(QString title)>;
  struct Fields {
    QString title;
    QString message;
    QString iconAddress;  // empty: no icon
    bool showArrow = false;
    ArrowCallback arrowCallback;  // may be empty
  };

  static constexpr char kArrowImage[] = "assets/images/ic_arrow_right.png";
  // The row is pressed (State_Sunken), the pointer is over it
  // (State_MouseOver), its arrow is pressed (kArrowDown), or it is the row
  // that keyboard focus is on (kKeyboardFocus).
  static constexpr QStyle::StateFlag kArrowDown = QStyle::State_On;
  static constexpr QStyle::StateFlag kKeyboardFocus = QStyle::State_HasFocus;

  // Where the parts of a row lie when the row takes `row`.
  struct Geometry {
    QRect icon;
    QRect title;
    QRect message;
    QRect arrow;  // empty without an arrow
  };
  static Geometry geometry(const QRect &row, bool showArrow);
  static int rowHeight();
  static QFont titleFont();
  static QFont messageFont();
  // The longest part of a text a row lays out: a row's line holds well
  // under a hundred characters at its text sizes.
  static constexpr qsizetype kMaxShownChars = 256;
  // A text as a row draws it in `width` pixels: one line (ui::oneLine) of
  // its first kMaxShownChars characters, elided.
  static QString shown(const QString &text, const QFont &font, int width);

  explicit ServerItemRow(QObject *parent = nullptr);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

 private:
  // The arrow and the broken-image sign, each rendered once per size.
  // One of the row's texts in its box, painting nothing outside the box's
  // width and the row's height.
  static void drawLine(QPainter &painter, const QRect &box, const QRect &row, const QString &line);
  QPixmap arrowPixmap(QSize size, qreal dpr) const;
  QPixmap brokenPixmap(int side, qreal dpr) const;
  mutable QPixmap _arrow;
  mutable QPixmap _broken;
};
