/*
 * PageController is a thin front for one PagedView: it holds the initial page until a view
 * attaches itself in the view's constructor, then turns page requests into pixel offsets (page ×
 * width) on that view. PagedView keeps its scroll offset in _pixels, and every move, whether from
 * the animation's valueChanged, a jump or a drag, goes through setPixels, which clamps it, finds
 * the middle page, lays out the pages and emits the signals. Mouse gestures come either to the
 * view's own handlers or, for presses on child controls, through an application-wide event filter.
 * One gesture calls beginDrag, then moveDrag any number of times, then endDrag, which settles on a
 * page with an animation.
 */
#include "ui/paged_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVariantAnimation>

#include <cmath>

namespace ui {

namespace {
// How far the mouse moves before a press becomes a swipe (in pixels).
constexpr double kDragSlop = 8;
}  // namespace

// ---- PageController

PageController::PageController(int initialPage, QObject *parent) : QObject(parent), _initialPage(initialPage) {}

PageController::~PageController() = default;

double PageController::page() const {
  // Before a view is attached, or while it has no width, the initial page stands in; after that
  // 600 pixels on a 400-wide view gives 1.5.
  if (!_view || _view->width() <= 0) return _initialPage;
  return _view->pixels() / _view->width();
}

double PageController::pixels() const { return _view ? _view->pixels() : 0; }
double PageController::maxScrollExtent() const { return _view ? _view->maxScrollExtent() : 0; }
double PageController::viewportDimension() const { return _view ? _view->width() : 0; }

void PageController::animateToPage(int page, std::chrono::milliseconds duration, const QEasingCurve &curve) {
  // Without a view the target becomes the initial page, which the view reads when it attaches; no
  // animation runs.
  if (!_view) {
    _initialPage = page;
    return;
  }
  // The target is in pixels (page 2 on a 400-wide view is 800); animateTo clamps it, so a page
  // past the last stops on the last.
  _view->animateTo(double(page) * _view->width(), duration, curve);
}

void PageController::jumpToPage(int page) {
  if (!_view) {
    _initialPage = page;
    return;
  }
  _view->jumpTo(double(page) * _view->width());
}

// ---- PagedView

PagedView::PagedView(PageController *controller, QList<QWidget *> pages, QWidget *parent)
    : QWidget(parent), _controller(controller), _pages(std::move(pages)), _animation(new QVariantAnimation(this)) {
  // setPixels is not called here, so _pixels stays 0 until the first resize places the starting
  // page at currentPage × width.
  _controller->_view = this;
  _currentPage = _controller->initialPage();
  for (QWidget *page : _pages) page->setParent(this);
  connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setPixels(v.toDouble()); });
  // Presses on the pages' own controls are watched too, so a sideways drag
  // that starts on a field still swipes.
  qApp->installEventFilter(this);
}

PagedView::~PagedView() {
  qApp->removeEventFilter(this);
  // The link is cleared only while the controller still points here, so a controller since
  // attached to another view keeps that view.
  if (_controller && _controller->_view == this) _controller->_view = nullptr;
}

// Three pages on a width of 400 give 800; with no pages, -400 is raised to 0.
double PagedView::maxScrollExtent() const { return std::max(0.0, double(_pages.size() - 1) * width()); }

bool PagedView::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

void PagedView::animateTo(double pixels, std::chrono::milliseconds duration, const QEasingCurve &curve) {
  _animation->stop();
  _animation->setStartValue(_pixels);
  _animation->setEndValue(std::clamp(pixels, 0.0, maxScrollExtent()));
  _animation->setDuration(int(duration.count()));
  _animation->setEasingCurve(curve);
  _animation->start();
}

void PagedView::jumpTo(double pixels) {
  _animation->stop();
  setPixels(pixels);
}

void PagedView::setPixels(double pixels) {
  // The middle page is the offset rounded to whole pages: 650 on width 400 is 1.625, so page 2; at
  // zero width the old page is kept. changed() fires only when the clamped offset really moved,
  // and pageChanged only when the rounded page did.
  const double clamped = std::clamp(pixels, 0.0, maxScrollExtent());
  const bool moved = clamped != _pixels;
  _pixels = clamped;
  const int middle = width() > 0 ? int(std::lround(_pixels / width())) : _currentPage;
  const bool pageMoved = middle != _currentPage;
  _currentPage = middle;
  layoutPages();
  if (moved && _controller) Q_EMIT _controller->changed();
  if (pageMoved) Q_EMIT pageChanged(middle);
}

void PagedView::layoutPages() {
  for (qsizetype i = 0; i < _pages.size(); ++i) {
    QWidget *page = _pages[i];
    // Page i sits at i × width minus the offset, so at offset 400 page 1 is at x 0 and page 0 at
    // -400.
    page->setGeometry(int(std::lround(double(i) * width() - _pixels)), 0, width(), height());
    // A page wholly out of view is hidden, so the keyboard focus (Tab) never
    // reaches its fields; the page in the middle always shows.
    const bool inView = i == _currentPage || page->geometry().intersects(rect());
    if (page->isVisibleTo(this) != inView) page->setVisible(inView);
  }
}

void PagedView::resizeEvent(QResizeEvent *) {
  // Keep the page in the middle where it was.
  _animation->stop();
  // The offset is derived from the page rather than scaled from the old one, so a resize mid-swipe
  // snaps to the middle page. The animation is stopped first because its end value was computed in
  // the old width.
  _pixels = std::clamp(double(_currentPage) * width(), 0.0, maxScrollExtent());
  layoutPages();
  if (_controller) Q_EMIT _controller->changed();
}

bool PagedView::owns(QObject *watched) const {
  auto *w = qobject_cast<QWidget *>(watched);
  // The view itself is excluded so that its own mouse events are handled once, by its mouse
  // handlers, and not again by this filter.
  return w && w != this && isAncestorOf(w);
}

bool PagedView::eventFilter(QObject *watched, QEvent *event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return false;
  if (!owns(watched)) return false;
  auto *mouse = static_cast<QMouseEvent *>(event);
  if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
    beginDrag(mouse->globalPosition());
    return false;  // the control still gets its press
  }
  if (type == QEvent::MouseMove && _pressed) {
    moveDrag(mouse->globalPosition());
    // Once the gesture is a drag, moves are swallowed so the control under the pointer stops
    // seeing them; until then it still gets them.
    return _dragging;
  }
  if (type == QEvent::MouseButtonRelease && _pressed && mouse->button() == Qt::LeftButton) {
    const bool wasDrag = _dragging;
    endDrag(mouse->globalPosition());
    return wasDrag;  // a swipe is no click on the control
  }
  return false;
}

void PagedView::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton) beginDrag(event->globalPosition());
}
void PagedView::mouseMoveEvent(QMouseEvent *event) {
  if (_pressed) moveDrag(event->globalPosition());
}
void PagedView::mouseReleaseEvent(QMouseEvent *event) {
  if (!_pressed || event->button() != Qt::LeftButton) return;
  const bool wasDrag = _dragging;
  endDrag(event->globalPosition());
  if (!wasDrag) Q_EMIT tapped();
}

void PagedView::beginDrag(QPointF globalPos) {
  _pressed = true;
  _dragging = false;
  _pressAt = globalPos;
  _pressPixels = _pixels;
}

void PagedView::moveDrag(QPointF globalPos) {
  const QPointF delta = globalPos - _pressAt;
  if (!_dragging) {
    // This check runs on every move until it passes. A move of (10, 12) stays a press because it
    // is more vertical than sideways, which leaves vertical scrolling inside a page alone.
    if (std::abs(delta.x()) < kDragSlop || std::abs(delta.x()) < std::abs(delta.y())) return;
    _dragging = true;
    _animation->stop();
  }
  // The offset follows the pointer from where it was at the press: a drag of 100 to the left from
  // 400 gives 500.
  setPixels(_pressPixels - delta.x());
}

void PagedView::endDrag(QPointF globalPos) {
  const bool wasDrag = _dragging;
  _pressed = false;
  _dragging = false;
  // A press that never became a drag, or a view with no width, does not settle; the offset stays
  // where it is.
  if (!wasDrag || width() <= 0) return;
  const double dx = globalPos.x() - _pressAt.x();
  const double startPage = std::round(_pressPixels / width());
  double target = std::round(_pixels / width());
  // Past a fifth of the width, the next page in the drag's direction wins over the nearest one. On
  // width 400, a drag of -90 from page 1 ends at 490, which rounds to page 1, but 90 > 80, so the
  // target is page 2.
  if (std::abs(dx) > width() / 5.0) target = dx < 0 ? startPage + 1 : startPage - 1;
  // The target is clamped to real pages, so a swipe past the first or last page settles on that
  // page.
  target = std::clamp(target, 0.0, double(std::max<qsizetype>(0, _pages.size() - 1)));
  animateTo(target * width(), kSettleDuration, QEasingCurve::OutCubic);
}

void PagedView::dragBy(double dx) {
  // Eight equal moves let the slop check behave as in a real drag. A total dx under 8 never
  // becomes a drag, and the offset is left unchanged. tapped() is not emitted here.
  const QPointF centre = mapToGlobal(QPointF(width() / 2.0, height() / 2.0));
  beginDrag(centre);
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) moveDrag(centre + QPointF(dx * i / steps, 0));
  endDrag(centre + QPointF(dx, 0));
}

}  // namespace ui
