/*
 * Draws a ServerListModel as rows of one height in a vertically scrolled item view and exposes the
 * rows to assistive technology. All geometry is arithmetic: row r lies at _top + r * rowHeight
 * minus the scroll value, and the scroll range covers the padding, the rows and the tail, so
 * painting, hit testing and scrolling never walk all rows. A press records a Target (a row, and
 * whether it hit the arrow); a release over the same Target calls chooseRow or tapArrow, which
 * keys and accessibility actions also reach. Accessible row and arrow objects are built on demand,
 * cached by row and deleted on every rowsChanged. A timer repaints while a drawn icon is loading.
 */
#include "widgets/server_rows_view.h"

#include "ui/navigator.h"
#include "widgets/server_item_row.h"
#include "widgets/server_list_model.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

namespace {

// One row, or the arrow of one row, on the accessibility bus: a push button
// whose Press does what a click does.
class RowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  // Holds the view by QPointer, so the interface reports itself invalid once the view is gone;
  // `arrow` selects whether it stands for the row or for the row's arrow.
  RowAccessible(ServerRowsView *view, int row, bool arrow) : _view(view), _row(row), _arrow(arrow) {}

  bool isValid() const override {
    // Valid while the view exists and the row is below the current count; an arrow also needs its
    // row to still have showArrow.
    return _view && _row < _view->rowCount() && (!_arrow || _view->rowsModel()->fields(_row).showArrow);
  }
  QObject *object() const override { return nullptr; }
  QWindow *window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
  QAccessibleInterface *parent() const override {
    if (!_view) return nullptr;
    // An arrow's parent is its row's interface; a row's parent is the view's own interface, which
    // accessibleFactory supplies.
    return _arrow ? _view->accessibleRow(_row) : QAccessible::queryAccessibleInterface(_view.data());
  }
  QAccessibleInterface *child(int index) const override {
    // A row has at most one child, its arrow, always at index 0; an arrow has none.
    return !_arrow && index == 0 && isValid() ? _view->accessibleArrow(_row) : nullptr;
  }
  int childCount() const override { return !_arrow && isValid() && _view->rowsModel()->fields(_row).showArrow ? 1 : 0; }
  int indexOfChild(const QAccessibleInterface *child) const override {
    return childCount() == 1 && child == _view->accessibleArrow(_row) ? 0 : -1;
  }
  QAccessibleInterface *childAt(int x, int y) const override {
    if (childCount() == 1 && _view->accessibleArrow(_row)->rect().contains(x, y)) return _view->accessibleArrow(_row);
    return nullptr;
  }
  QAccessibleInterface *focusChild() const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    // The title comes through AccessibleTextRole, so it is the length-bounded form and not the
    // full title.
    const QString title = _view->rowsModel()->index(_row).data(Qt::AccessibleTextRole).toString();
    if (t == QAccessible::Name)
      // For assistive technology only (no tooltip: visible texts come from
      // the catalogue).
      return _arrow ? QStringLiteral("Open the list of ") + title : title;
    return {};
  }
  void setText(QAccessible::Text, const QString &) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect local = _arrow ? _view->arrowRect(_row) : _view->rowRect(_row);
    // The bus expects screen coordinates, so the viewport-local rect is moved to global while its
    // size is kept.
    return {_view->viewport()->mapToGlobal(local.topLeft()), local.size()};
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State s;
    // Invalid entries and rows of a hidden view report only invisible and skip the checks below.
    if (!isValid() || !_view->isVisible()) {
      s.invisible = true;
      return s;
    }
    const QRect local = _arrow ? _view->arrowRect(_row) : _view->rowRect(_row);
    // Tested against shownArea rather than the whole viewport, so rows below the window's bottom
    // count as offscreen.
    if (!_view->shownArea().intersects(local)) s.offscreen = true;
    if (!_arrow) {
      s.focusable = true;
      // Only rows take focus; a row is focused when the view has focus and that row is the current
      // index.
      s.focused = _view->hasFocus() && _view->currentIndex().row() == _row;
    }
    return s;
  }
  void *interface_cast(QAccessible::InterfaceType type) override {
    // Only the action interface is offered; any other interface type yields null.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
  }

  QStringList actionNames() const override {
    if (_arrow) return {pressAction()};
    // Arrows offer only Press; rows also offer SetFocus.
    return {pressAction(), setFocusAction()};
  }
  void doAction(const QString &name) override {
    if (!isValid()) return;
    ServerRowsView *view = _view;
    const int row = _row;
    if (name == pressAction()) {
      // After the bus's call has returned: the choice closes the list.
      const bool arrow = _arrow;
      // The view is the context object, so Qt drops the queued call if the view is destroyed
      // first; row and arrow are copied so the call never touches this interface, which
      // rowsChanged may delete.
      QMetaObject::invokeMethod(
          view, [view, row, arrow] { arrow ? view->tapArrow(row) : view->chooseRow(row); }, Qt::QueuedConnection);
    } else if (name == setFocusAction() && !_arrow) {
      view->setFocus(Qt::OtherFocusReason);
      // Focus is set before the current index so that currentChanged sees hasFocus() and sends the
      // Focus event for the row.
      view->setCurrentIndex(view->rowsModel()->index(row));
    }
  }
  QStringList keyBindingsForAction(const QString &) const override { return {}; }

  const ServerRowsView *view() const { return _view; }
  int row() const { return _row; }

 private:
  QPointer<ServerRowsView> _view;
  int _row;
  bool _arrow;
};

// The list itself: its children are the rows (not its scroll bars).
class ViewAccessible : public QAccessibleWidget {
 public:
  explicit ViewAccessible(ServerRowsView *view) : QAccessibleWidget(view, QAccessible::List) {}
  ServerRowsView *view() const { return static_cast<ServerRowsView *>(widget()); }

  // The children are exactly the rows, with child index equal to row number; the scroll bars are
  // left out.
  int childCount() const override { return view()->rowCount(); }
  QAccessibleInterface *child(int index) const override { return view()->accessibleRow(index); }
  int indexOfChild(const QAccessibleInterface *child) const override {
    const auto *row = dynamic_cast<const RowAccessible *>(child);
    // Only a valid row interface of this same view maps back to its row; any other interface gives
    // -1.
    return row && row->view() == view() && row->isValid() ? row->row() : -1;
  }
  QAccessibleInterface *childAt(int x, int y) const override {
    // The bus gives screen coordinates; hit testing uses indexAt, which works in viewport
    // coordinates.
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = view()->indexAt(local);
    return index.isValid() ? view()->accessibleRow(index.row()) : nullptr;
  }
  QAccessibleInterface *focusChild() const override {
    // Reports a focused row only while the view itself has keyboard focus.
    if (view()->hasFocus() && view()->currentIndex().isValid())
      return view()->accessibleRow(view()->currentIndex().row());
    return nullptr;
  }
};

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object) {
  // Any other class or object gets null, leaving it to other factories or the default interfaces.
  if (className == QLatin1String("ServerRowsView") && object && object->isWidgetType())
    return new ViewAccessible(static_cast<ServerRowsView *>(object));
  return nullptr;
}

}  // namespace

ServerRowsView::ServerRowsView(int topPadding, int tailHeight, QWidget *parent)
    : QAbstractItemView(parent), _top(topPadding), _tail(tailHeight) {
  // The function-local static installs the factory once per process, when the first view is built.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setItemDelegate(new ServerItemRow(this));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Per-pixel scrolling matches updateGeometries, whose range is in pixels.
  setVerticalScrollMode(ScrollPerPixel);
  // Rows are chosen by click, key or action and never selected, so selection and editing are off.
  setSelectionMode(NoSelection);
  setEditTriggers(NoEditTriggers);
  setFocusPolicy(Qt::StrongFocus);
  // Mouse tracking delivers moves without a pressed button, so hover follows the pointer.
  setMouseTracking(true);
  // The rows lie over the surface of the screen or sheet that holds them.
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_Hover);
  // A 16 ms interval gives about sixty spinner frames a second.
  _spinnerFrames.setInterval(16);
  connect(&_spinnerFrames, &QTimer::timeout, this, [this] {
    // A hidden view stops the timer; the next paint starts it again if a drawn icon is still
    // loading.
    if (!isVisible()) {
      _spinnerFrames.stop();
      return;
    }
    viewport()->update();
  });
}

// Deletes every registered row and arrow interface along with the view.
ServerRowsView::~ServerRowsView() { forgetAccessibleRows(); }

void ServerRowsView::setRowsModel(ServerListModel *model) {
  // Cuts the old model's connections to this view before switching, so its resets no longer reach
  // rowsChanged.
  if (_model) disconnect(_model, nullptr, this, nullptr);
  _model = model;
  setModel(model);
  if (model) {
    connect(model, &QAbstractItemModel::modelReset, this, &ServerRowsView::rowsChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ServerRowsView::rowsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ServerRowsView::rowsChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ServerRowsView::rowsChanged);
    // iconArrived repaints the whole viewport, not only the rows that use that address.
    connect(model, &ServerListModel::iconArrived, viewport(), qOverload<>(&QWidget::update));
  }
  // Run once here so that state is reset and the scroll range matches the new count, also when the
  // model is null.
  rowsChanged();
}

int ServerRowsView::rowCount() const { return _model ? _model->rowCount() : 0; }

void ServerRowsView::rowsChanged() {
  // Row numbers may now name other rows, so cached accessible objects, the hover row and the press
  // are all dropped.
  forgetAccessibleRows();
  _hover = -1;
  _pressed = {};
  _down = false;
  updateGeometries();
  viewport()->update();
}

// For example, with rowHeight 60, _top 0, 10 rows and a tail of 170, the content is 0 + 600 + 170
// = 770 pixels high.
int ServerRowsView::contentHeight() const { return _top + rowCount() * ServerItemRow::rowHeight() + _tail; }

QRect ServerRowsView::shownArea() const {
  const QRect shown = viewport()->visibleRegion().boundingRect();
  // An empty visible region, as when the widget is hidden, falls back to the whole viewport rect.
  return shown.isEmpty() ? viewport()->rect() : shown;
}

// The height from the viewport's top to the shown bottom, never below 1, so page sizes and
// centering stay positive.
int ServerRowsView::shownHeight() const { return std::max(1, shownArea().bottom() + 1); }

int ServerRowsView::verticalOffset() const { return verticalScrollBar()->value(); }

QRect ServerRowsView::rowRect(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  const int height = ServerItemRow::rowHeight();
  // For example, row 3 with rowHeight 60, _top 0 and scroll value 100 starts at y = 180 - 100 =
  // 80.
  return {0, _top + row * height - verticalOffset(), viewport()->width(), height};
}

QRect ServerRowsView::tailRect() const {
  // Starts right after the last row and is _tail high; it is never painted, only scrolled to.
  return {0, _top + rowCount() * ServerItemRow::rowHeight() - verticalOffset(), viewport()->width(), _tail};
}

QRect ServerRowsView::iconRect(int row) const {
  return row < 0 || row >= rowCount() ? QRect() : ServerItemRow::geometry(rowRect(row), false).icon;
}

QRect ServerRowsView::titleRect(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return ServerItemRow::geometry(rowRect(row), _model->fields(row).showArrow).title;
}

QRect ServerRowsView::messageRect(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return ServerItemRow::geometry(rowRect(row), _model->fields(row).showArrow).message;
}

QRect ServerRowsView::arrowRect(int row) const {
  if (row < 0 || row >= rowCount() || !_model->fields(row).showArrow) return {};
  return ServerItemRow::geometry(rowRect(row), true).arrow;
}

QString ServerRowsView::shownTitle(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  // The title as ServerItemRow::shown fits it to the title rect's width, which is narrower on rows
  // with an arrow.
  return ServerItemRow::shown(_model->fields(row).title, ServerItemRow::titleFont(), titleRect(row).width());
}

QString ServerRowsView::shownMessage(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return ServerItemRow::shown(_model->fields(row).message, ServerItemRow::messageFont(), messageRect(row).width());
}

QRect ServerRowsView::visualRect(const QModelIndex &index) const {
  return index.isValid() ? rowRect(index.row()) : QRect();
}

QModelIndex ServerRowsView::indexAt(const QPoint &point) const {
  if (!_model || point.x() < 0 || point.x() >= viewport()->width()) return {};
  // Converts to content coordinates measured from the first row: y 80 with scroll 100 and _top 0
  // gives 180, and 180 / 60 is row 3. Points in the top padding give y < 0, and points in the tail
  // give a row past the count; both return an invalid index.
  const int y = point.y() + verticalOffset() - _top;
  if (y < 0) return {};
  const int row = y / ServerItemRow::rowHeight();
  return row < rowCount() ? _model->index(row) : QModelIndex();
}

void ServerRowsView::scrollTo(const QModelIndex &index, ScrollHint hint) {
  if (!index.isValid()) return;
  const int height = ServerItemRow::rowHeight();
  const int top = _top + index.row() * height;
  // Uses shownHeight, so a row under the window's bottom counts as hidden; values outside the
  // range are clamped by the scroll bar.
  const int view = shownHeight();
  int value = verticalOffset();
  switch (hint) {
    case PositionAtTop:
      value = top;
      break;
    case PositionAtBottom:
      value = top + height - view;
      break;
    case PositionAtCenter:
      value = top - (view - height) / 2;
      break;
    case EnsureVisible:
      // Scrolls only when the row sticks out: a row above the view is aligned to its top, and a
      // row below it to its bottom.
      if (top < value)
        value = top;
      else if (top + height > value + view)
        value = top + height - view;
      break;
  }
  verticalScrollBar()->setValue(value);
}

QModelIndex ServerRowsView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
  const int count = rowCount();
  if (count == 0) return {};
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  // The number of whole rows that fit in the shown height, never less than 1.
  const int page = std::max(1, shownHeight() / ServerItemRow::rowHeight());
  int row = current;
  switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
      // With no current row, Up and Down both land on row 0, Page Down on the last row of the
      // first page, and Page Up clamps to 0.
      row = current < 0 ? 0 : current - 1;
      break;
    case MoveDown:
    case MoveNext:
      row = current + 1;
      break;
    case MovePageUp:
      row = current - page;
      break;
    case MovePageDown:
      row = current < 0 ? page - 1 : current + page;
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = count - 1;
      break;
    default:
      break;
  }
  // Clamping keeps every move inside the list: Page Down from row 8 of 10 with a page of 5 gives
  // 13, which becomes 9.
  return _model->index(std::clamp(row, 0, count - 1));
}

void ServerRowsView::updateGeometries() {
  QScrollBar *bar = verticalScrollBar();
  bar->setSingleStep(20);
  bar->setPageStep(viewport()->height());
  // The range is zero when the content fits in the viewport, which hides the need to scroll.
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  QAbstractItemView::updateGeometries();
}

void ServerRowsView::resizeEvent(QResizeEvent *event) {
  QAbstractItemView::resizeEvent(event);
  // A new viewport height changes both the page step and the scroll range.
  updateGeometries();
}

void ServerRowsView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
  QAbstractItemView::currentChanged(current, previous);
  // Both the old and the new current row are repainted, because the keyboard focus mark follows
  // the current row.
  if (previous.isValid()) updateRow(previous.row());
  if (current.isValid()) updateRow(current.row());
  if (QAccessible::isActive() && current.isValid() && hasFocus()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    // The child index is the row number, matching ViewAccessible::child.
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
}

void ServerRowsView::updateRow(int row) {
  const QRect rect = rowRect(row);
  if (!rect.isEmpty()) viewport()->update(rect);
}

void ServerRowsView::paintEvent(QPaintEvent *event) {
  // With no rows nothing is painted; the viewport does not fill itself, so the holder's surface
  // shows through.
  if (!_model || rowCount() == 0) return;
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int height = ServerItemRow::rowHeight();
  const int offset = verticalOffset() - _top;
  // Only rows inside the dirty rect are drawn: area 0..299 with offset 100 and rowHeight 60 gives
  // rows 1 to 6.
  const int first = std::max(0, (area.top() + offset) / height);
  const int last = std::min(rowCount() - 1, (area.bottom() + offset) / height);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The per-row flags are cleared from the base option, so each row adds only its own hover, press
  // and focus states.
  const QStyle::State base =
      option.state & ~(QStyle::State_MouseOver | QStyle::State_Sunken | ServerItemRow::kArrowDown |
                       ServerItemRow::kKeyboardFocus | QStyle::State_Selected);
  const int current = currentIndex().isValid() ? currentIndex().row() : -1;
  bool loading = false;
  for (int row = first; row <= last; ++row) {
    option.rect = rowRect(row);
    if (!option.rect.intersects(area)) continue;
    option.state = base;
    if (row == _hover) option.state |= QStyle::State_MouseOver;
    if (_down && _pressed.row == row) option.state |= _pressed.arrow ? ServerItemRow::kArrowDown : QStyle::State_Sunken;
    if (_keyboard && hasFocus() && row == current) option.state |= ServerItemRow::kKeyboardFocus;
    itemDelegate()->paint(&painter, option, _model->index(row));
    // iconStatus only reads the status and starts no load; an unrequested, non-empty address
    // counts as loading here.
    if (_model->iconStatus(_model->fields(row).iconAddress) == ServerListModel::IconStatus::loading) loading = true;
  }
  // The spinner timer runs only while at least one drawn row has an icon still loading.
  if (loading && !_spinnerFrames.isActive())
    _spinnerFrames.start();
  else if (!loading && _spinnerFrames.isActive())
    _spinnerFrames.stop();
}

ServerRowsView::Target ServerRowsView::targetAt(const QPoint &point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return {};
  // arrow is true only inside arrowRect, which is empty for a row without an arrow.
  return {index.row(), arrowRect(index.row()).contains(point)};
}

void ServerRowsView::setHover(int row) {
  if (row == _hover) return;
  const int before = _hover;
  _hover = row;
  // updateRow(-1) does nothing because rowRect(-1) is empty, so entering or leaving the list
  // repaints only one row.
  updateRow(before);
  updateRow(row);
  viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool ServerRowsView::viewportEvent(QEvent *event) {
  switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
      // Hover follows the row as a whole, whether or not the pointer is over its arrow.
      setHover(targetAt(static_cast<QHoverEvent *>(event)->position().toPoint()).row);
      break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
      setHover(-1);
      break;
    default:
      break;
  }
  // The base class still receives every viewport event.
  return QAbstractItemView::viewportEvent(event);
}

void ServerRowsView::mousePressEvent(QMouseEvent *event) {
  // Other buttons are ignored, so they pass on to the parent widget.
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  // Mouse use hides the keyboard focus mark until a navigation key or tab focus turns it on again.
  _keyboard = false;
  const Target target = targetAt(event->position().toPoint());
  _pressed = target;
  // The pressed look shows only when the press landed on a row.
  _down = target.row >= 0;
  setHover(target.row);
  updateRow(target.row);
  event->accept();
}

void ServerRowsView::mouseDoubleClickEvent(QMouseEvent *event) {
  // The second press of a double click is a press like the first.
  mousePressEvent(event);
}

void ServerRowsView::mouseMoveEvent(QMouseEvent *event) {
  const Target target = targetAt(event->position().toPoint());
  setHover(target.row);
  if (_pressed.row >= 0) {
    // The pressed look follows whether the pointer is over the same target: pressing an arrow and
    // sliding onto the row's body clears it.
    const bool down = target == _pressed;
    if (down != _down) {
      _down = down;
      updateRow(_pressed.row);
    }
  }
  event->accept();
}

void ServerRowsView::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  const Target pressed = _pressed;
  // A click needs the button to be released over the same row and part that was pressed.
  const bool clicked = _down && targetAt(event->position().toPoint()) == pressed;
  // The press state is cleared before acting, because choosing or opening an arrow may close the
  // route or replace the rows.
  _pressed = {};
  _down = false;
  updateRow(pressed.row);
  event->accept();
  if (!clicked) return;
  if (pressed.arrow)
    tapArrow(pressed.row);
  else
    chooseRow(pressed.row);
}

void ServerRowsView::keyPressEvent(QKeyEvent *event) {
  const QModelIndex current = currentIndex();
  switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Space:
    case Qt::Key_Select:
      // Only an unmodified key chooses; a key with modifiers falls through to the base class.
      if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        event->accept();
        chooseRow(current.row());
        return;
      }
      break;
    case Qt::Key_Right:
      // Right opens the arrow only on a row that has one; otherwise the base class handles the
      // key.
      if (current.isValid() && _model->fields(current.row()).showArrow) {
        event->accept();
        tapArrow(current.row());
        return;
      }
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      // Navigation keys turn on the focus mark; the base class then moves the current row through
      // moveCursor.
      _keyboard = true;
      if (current.isValid()) updateRow(current.row());
      break;
    default:
      break;
  }
  QAbstractItemView::keyPressEvent(event);
}

void ServerRowsView::focusInEvent(QFocusEvent *event) {
  // Focus from Tab, Backtab or a shortcut counts as keyboard use, so the focus mark shows at once.
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
      event->reason() == Qt::ShortcutFocusReason)
    _keyboard = true;
  QAbstractItemView::focusInEvent(event);
  // Gaining focus by any means other than the mouse makes row 0 current when no row is; a click
  // sets the row itself.
  if (_model && rowCount() > 0 && !currentIndex().isValid() && event->reason() != Qt::MouseFocusReason)
    setCurrentIndex(_model->index(0));
  if (currentIndex().isValid()) updateRow(currentIndex().row());
}

void ServerRowsView::focusOutEvent(QFocusEvent *event) {
  QAbstractItemView::focusOutEvent(event);
  if (currentIndex().isValid()) updateRow(currentIndex().row());
}

void ServerRowsView::chooseRow(int row) {
  // Out-of-range rows are ignored, so a choice delivered late after the rows shrank emits nothing.
  if (row < 0 || row >= rowCount()) return;
  Q_EMIT rowChosen(row);
}

void ServerRowsView::tapArrow(int row) {
  if (row < 0 || row >= rowCount() || !_model->fields(row).showArrow) return;
  // Closes the route that holds the list (the sheet) first; the callback
  // then opens the group's list above what lies below.
  const ServerItemRow::Fields fields = _model->fields(row);
  if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->removeRoute(navigator->routeOf(this));
  if (fields.arrowCallback) fields.arrowCallback(fields.title);
}

QAccessibleInterface *ServerRowsView::accessibleRow(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  // Returns the cached interface when this row already has a registered id.
  if (const auto it = _accessibleRows.constFind(row); it != _accessibleRows.constEnd())
    return QAccessible::accessibleInterface(*it);
  auto *iface = new RowAccessible(const_cast<ServerRowsView *>(this), row, false);
  // The registered interface is kept under its id until forgetAccessibleRows deletes it.
  _accessibleRows.insert(row, QAccessible::registerAccessibleInterface(iface));
  return iface;
}

QAccessibleInterface *ServerRowsView::accessibleArrow(int row) const {
  if (row < 0 || row >= rowCount() || !_model->fields(row).showArrow) return nullptr;
  if (const auto it = _accessibleArrows.constFind(row); it != _accessibleArrows.constEnd())
    return QAccessible::accessibleInterface(*it);
  auto *iface = new RowAccessible(const_cast<ServerRowsView *>(this), row, true);
  _accessibleArrows.insert(row, QAccessible::registerAccessibleInterface(iface));
  return iface;
}

void ServerRowsView::forgetAccessibleRows() {
  // Arrows are deleted before rows, so no arrow outlives its parent row; both caches are emptied
  // afterwards.
  for (const QAccessible::Id id : std::as_const(_accessibleArrows)) QAccessible::deleteAccessibleInterface(id);
  for (const QAccessible::Id id : std::as_const(_accessibleRows)) QAccessible::deleteAccessibleInterface(id);
  _accessibleArrows.clear();
  _accessibleRows.clear();
}
