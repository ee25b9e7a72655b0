#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

class ServerListModel;

// The scrolling list of the picker's rows (ServerItemRow paints them): rows
// of one height over the list's own surface, `topPadding` above the first
// and a blank tail entry of `tailHeight` after the last. Only the rows on
// screen are drawn, so ten thousand rows cost what a screenful does.
//
// A click on a row outside its arrow chooses the row (rowChosen); a click on
// the arrow closes the route that holds the list, then calls the row's arrow
// callback with its title. Keyboard: the list is one focus stop; Up, Down,
// Page Up/Down, Home and End move between rows, Enter or Space chooses the
// row, Right opens its arrow. On the accessibility bus each row is a push
// button named by its title whose Press chooses it; a row with an arrow
// holds the arrow as a push button of its own.
class ServerRowsView : public QAbstractItemView {
  Q_OBJECT
 public:
  ServerRowsView(int topPadding, int tailHeight, QWidget *parent = nullptr);
  ~ServerRowsView() override;

  void setRowsModel(ServerListModel *model);
  ServerListModel *rowsModel() const { return _model; }
  int rowCount() const;

  // Where things lie, in the viewport's coordinates (for tests and the
  // accessibility bus).
  QRect rowRect(int row) const;
  QRect tailRect() const;
  QRect iconRect(int row) const;
  QRect titleRect(int row) const;
  QRect messageRect(int row) const;
  QRect arrowRect(int row) const;  // empty without an arrow
  // The part of the viewport that its window shows.
  QRect shownArea() const;
  // The texts as the row draws them.
  QString shownTitle(int row) const;
  QString shownMessage(int row) const;

  // What a click does, also for the keyboard and the accessibility bus.
  void chooseRow(int row);
  void tapArrow(int row);

  QRect visualRect(const QModelIndex &index) const override;
  void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint &point) const override;

  // The accessibility bus's objects of a row and of its arrow (kept until
  // the rows change).
  QAccessibleInterface *accessibleRow(int row) const;
  QAccessibleInterface *accessibleArrow(int row) const;

 Q_SIGNALS:
  void rowChosen(int row);

 protected:
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex &) const override { return false; }
  void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
  QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
  void updateGeometries() override;
  void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

  void paintEvent(QPaintEvent *event) override;
  bool viewportEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  // What a point of the viewport is over: a row, and whether its arrow.
  struct Target {
    int row = -1;
    bool arrow = false;
    bool operator==(const Target &) const = default;
  };
  Target targetAt(const QPoint &point) const;
  void setHover(int row);
  void updateRow(int row);
  int contentHeight() const;
  // The height of the viewport that its window shows (a sheet may reach
  // below the window's bottom).
  int shownHeight() const;
  void forgetAccessibleRows();
  void rowsChanged();

  ServerListModel *_model = nullptr;
  int _top;
  int _tail;
  int _hover = -1;
  Target _pressed;
  bool _down = false;
  // Keyboard focus shows on the current row only after keyboard use.
  bool _keyboard = false;
  // Spinners of icons still loading turn while such a row shows.
  QTimer _spinnerFrames;
  mutable QHash<int, QAccessible::Id> _accessibleRows;
  mutable QHash<int, QAccessible::Id> _accessibleArrows;
};
