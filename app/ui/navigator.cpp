/*
 * Keeps the routes as guarded pointers, bottom first, so a route deleted elsewhere turns null and
 * every lookup skips it. Each change goes through insertRoute or detach, then arrange(), which
 * lays out the routes, hides those under the topmost opaque one, turns the input shield on for a
 * modal top and moves focus to the top; routesChanged follows. Each push returns a task awaiting
 * the route's completion, which detach fulfils later on the event loop.
 */
#include "navigator.h"

#include "ui/input_shield.h"

#include <QVBoxLayout>

namespace ui {

namespace {

class PageRoute : public Route {
 public:
  explicit PageRoute(QWidget *page) : Route(Kind::page) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setPage(page);
  }
  QWidget *content() const override { return _page; }
  void setPage(QWidget *page) {
    // deleteLater keeps the old page alive until control returns to the event loop.
    if (_page) _page->deleteLater();
    _page = page;
    layout()->addWidget(page);
  }

 private:
  QPointer<QWidget> _page;
};

// Starts awaiting at once, so the task a push returns is already running.
QCoro::Task<QVariant> awaitResult(engine::Completion<QVariant> done) { co_return co_await done; }

}  // namespace

Route::Route(Kind kind) : _kind(kind) { setFocusPolicy(Qt::StrongFocus); }

// The route of the nearest navigator that holds `context`.
static Route *routeHolding(const QWidget *context) {
  Navigator *navigator = context ? Navigator::of(context) : nullptr;
  return navigator ? navigator->routeOf(context) : nullptr;
}

std::optional<QVariant> Route::readPageStorage(const QWidget *context, const QString &identifier) {
  const Route *route = routeHolding(context);
  if (!route) return std::nullopt;
  const auto found = route->_pageStorage.constFind(identifier);
  if (found == route->_pageStorage.constEnd()) return std::nullopt;
  return *found;
}

bool Route::writePageStorage(const QWidget *context, const QString &identifier, QVariant value) {
  Route *route = routeHolding(context);
  if (!route) return false;
  route->_pageStorage.insert(identifier, std::move(value));
  return true;
}

void Route::takeFocus() {
  // Focuses the next widget in the focus chain when the route holds it and it takes focus, else
  // the route itself, which has StrongFocus.
  if (QWidget *next = nextInFocusChain(); next && isAncestorOf(next) && next->focusPolicy() != Qt::NoFocus)
    next->setFocus(Qt::OtherFocusReason);
  else
    setFocus(Qt::OtherFocusReason);
}

Navigator::Navigator(QWidget *parent)
    : QWidget(parent),
      _shield(new InputShield(
          this, [this] { return topRoute(); }, this)) {}

Navigator::~Navigator() = default;

Navigator *Navigator::of(const QObject *context) {
  for (const QObject *o = context; o; o = o->parent())
    if (auto *navigator = qobject_cast<Navigator *>(const_cast<QObject *>(o))) return navigator;
  return nullptr;
}

QList<Route *> Navigator::routes() const {
  QList<Route *> list;
  for (const QPointer<Route> &r : _routes)
    if (r) list << r.data();
  return list;
}

Route *Navigator::topRoute() const {
  for (qsizetype i = _routes.size() - 1; i >= 0; --i)
    if (_routes[i]) return _routes[i];
  return nullptr;
}

QWidget *Navigator::currentPage() const {
  for (qsizetype i = _routes.size() - 1; i >= 0; --i)
    if (_routes[i] && _routes[i]->opaque()) return _routes[i]->content();
  return nullptr;
}

Route *Navigator::routeOf(const QWidget *widget) const {
  for (const QPointer<Route> &r : _routes)
    if (r && (r == widget || r->isAncestorOf(widget))) return r;
  return nullptr;
}

QCoro::Task<QVariant> Navigator::push(QWidget *page) { return pushRoute(new PageRoute(page)); }

QCoro::Task<QVariant> Navigator::pushReplacement(QWidget *page, QVariant result) {
  Route *old = topRoute();
  auto *route = new PageRoute(page);
  insertRoute(route);
  if (old) detach(old, std::move(result));
  arrange();
  Q_EMIT routesChanged();
  return awaitResult(route->_done);
}

QCoro::Task<QVariant> Navigator::pushRoute(Route *route) {
  insertRoute(route);
  arrange();
  Q_EMIT routesChanged();
  return awaitResult(route->_done);
}

void Navigator::pop(QVariant result) {
  if (!canPop()) return;
  removeRoute(topRoute(), std::move(result));
}

void Navigator::removeRoute(Route *route, QVariant result) {
  // A route already detached or not held here is ignored, so its result is completed only once.
  if (!route || route->_removed || !_routes.contains(route)) return;
  detach(route, std::move(result));
  arrange();
  Q_EMIT routesChanged();
}

void Navigator::replacePage(Route *route, QWidget *page) {
  if (auto *pageRoute = dynamic_cast<PageRoute *>(route)) pageRoute->setPage(page);
}

void Navigator::insertRoute(Route *route) {
  route->setParent(this);
  route->setGeometry(rect());
  _routes.append(route);
  route->raise();
}

void Navigator::detach(Route *route, QVariant result) {
  route->_removed = true;
  _routes.removeAll(route);
  route->hide();
  route->deleteLater();
  // The answer comes on the event loop, once the stack is consistent again.
  engine::Completion<QVariant> done = route->_done;
  QMetaObject::invokeMethod(
      this, [done, result]() mutable { done.complete(result); }, Qt::QueuedConnection);
}

void Navigator::arrange() {
  // Drops entries of routes deleted from outside, so the loop below meets no null.
  _routes.removeAll(QPointer<Route>());
  bool covered = false;
  // From the top down, each route shows until an opaque one has been passed: page, page, dialog
  // shows the dialog and the page under it and hides the bottom page.
  for (qsizetype i = _routes.size() - 1; i >= 0; --i) {
    Route *r = _routes[i];
    r->setGeometry(rect());
    r->setVisible(!covered);
    if (r->opaque()) covered = true;
  }
  Route *top = topRoute();
  // Only a modal top route leaves others visible that must get no input.
  _shield->setActive(top && !top->opaque() && _routes.size() > 1);
  // A hidden navigator moves no focus, so a stack built before it is shown takes none.
  if (top && isVisible()) top->takeFocus();
}

void Navigator::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  for (const QPointer<Route> &r : _routes)
    if (r) r->setGeometry(rect());
}

}  // namespace ui
