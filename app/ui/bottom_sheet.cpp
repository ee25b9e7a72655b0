/*
 * Shows a widget as a modal sheet along the bottom edge, pushed onto the shell's navigator as its
 * own route. SheetRoute lays the content into a draggable SheetFrame, and a modal barrier closes
 * the route when it is tapped. Releasing a long enough drag removes the route; a short one snaps
 * the sheet back through placeSheet(). BottomSheetHost pushes the routes and pops the topmost
 * sheet with a result.
 */
#include "bottom_sheet.h"

#include "ui/card.h"
#include "ui/modal_barrier.h"
#include "ui/navigator.h"
#include "ui/shell.h"

#include <QMouseEvent>
#include <QVBoxLayout>

namespace ui {

namespace {

// The sheet itself: follows a downward drag that starts on it and closes
// when the drag went far enough.
class SheetFrame : public Card {
 public:
  SheetFrame(const SheetStyle &style, QWidget *parent) : Card(style.radius, Card::top, parent) {
    setObjectName(QStringLiteral("bottomSheet"));
    setColor(style.background);
  }
  std::function<void()> onDraggedAway;
  std::function<void()> onReleasedShort;
  int dragOffset() const { return _offset; }

 protected:
  void mousePressEvent(QMouseEvent *event) override {
    _dragStart = event->globalPosition().y();
    _dragging = true;
    _offset = 0;
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent *event) override {
    if (!_dragging) return;
    // The offset never drops below zero, so an upward drag leaves the sheet at its resting place;
    // it only follows downward.
    _offset = std::max(0, int(event->globalPosition().y() - _dragStart));
    if (parentWidget()) move(x(), parentWidget()->height() - height() + _offset);
    event->accept();
  }
  void mouseReleaseEvent(QMouseEvent *event) override {
    event->accept();
    if (!_dragging) return;
    _dragging = false;
    // A quarter of the sheet, or 48 px for a short one, closes it.
    const bool away = _offset > std::max(48, height() / 4);
    _offset = 0;
    if (away && onDraggedAway)
      onDraggedAway();
    else if (onReleasedShort)
      onReleasedShort();
  }

 private:
  double _dragStart = 0;
  bool _dragging = false;
  int _offset = 0;
};

class SheetRoute : public Route {
 public:
  SheetRoute(QWidget *content, const SheetStyle &style)
      : Route(Kind::sheet), _frame(new SheetFrame(style, this)), _content(content) {
    // The barrier is created before the frame's layout and shares the route as its parent; a tap
    // on it closes the route the same way a long drag does.
    new ModalBarrier(this, [this] { close(); });
    auto *layout = new QVBoxLayout(_frame);
    layout->setContentsMargins(0, style.topPadding, 0, 0);
    layout->addWidget(content);
    _frame->onDraggedAway = [this] { close(); };
    _frame->onReleasedShort = [this] { placeSheet(); };
  }
  QWidget *content() const override { return _content; }

  void close() {
    if (Navigator *navigator = Navigator::of(this)) navigator->removeRoute(this);
  }

 protected:
  void resizeEvent(QResizeEvent *event) override {
    Route::resizeEvent(event);
    placeSheet();
  }
  void showEvent(QShowEvent *event) override {
    Route::showEvent(event);
    placeSheet();
  }

 private:
  void placeSheet() {
    const int w = width();
    // The sheet is at most 9/16 of the route's height: in an 800 px route, 450 px.
    const int maxHeight = height() * 9 / 16;
    int wanted = _frame->hasHeightForWidth() ? _frame->heightForWidth(w) : _frame->sizeHint().height();
    // Content that reports no useful height gets the full maximum, so 450 px in that 800 px route.
    if (wanted <= 0) wanted = maxHeight;
    const int h = std::min(wanted, maxHeight);
    _frame->setGeometry(0, height() - h, w, h);
  }

  SheetFrame *_frame;
  QWidget *_content;
};

SheetRoute *topmostSheet(const Navigator *navigator) {
  if (!navigator) return nullptr;
  const QList<Route *> routes = navigator->routes();
  // The scan starts at the end of the list so that the most recently pushed sheet is found first.
  for (qsizetype i = routes.size() - 1; i >= 0; --i)
    if (auto *s = dynamic_cast<SheetRoute *>(routes[i])) return s;
  return nullptr;
}

}  // namespace

BottomSheetHost::BottomSheetHost(Navigator *navigator, QObject *parent) : QObject(parent), _navigator(navigator) {}

BottomSheetHost *BottomSheetHost::of(const QObject *context) {
  Shell *shell = Shell::of(context);
  return shell ? &shell->sheets() : nullptr;
}

QCoro::Task<QVariant> BottomSheetHost::showModalBottomSheet(Builder builder, SheetStyle style) {
  // Without a navigator or a builder, an already finished task with an empty QVariant is returned.
  if (!_navigator || !builder) return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
  return _navigator->pushRoute(new SheetRoute(builder(), style));
}

void BottomSheetHost::pop(QVariant result) {
  // When no sheet is open, the result is dropped and nothing is removed.
  if (SheetRoute *sheet = topmostSheet(_navigator)) _navigator->removeRoute(sheet, std::move(result));
}

}  // namespace ui
