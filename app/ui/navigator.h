#pragma once

#ifndef Q_MOC_RUN
#include <engine/completion.h>

#include <QCoroTask>
#endif
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace ui {

class InputShield;

// One entry of a Navigator's stack, filling the navigator. A page route
// holds a full page and is opaque: it hides the routes below it, which keep
// their widgets and state. A modal route (a dialog, a bottom sheet) draws a
// barrier over the routes below and leaves them visible; they get no input
// while it is on top. The route answers its push with a result when it is
// removed (none when it was popped without one).
class Route : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { page, dialog, sheet };

  Kind kind() const { return _kind; }
  bool opaque() const { return _kind == Kind::page; }
  // The page of a page route; the content widget of a modal route.
  virtual QWidget *content() const = 0;

  // Page storage: values a route keeps for the widgets it holds, for as
  // long as it lives (never on disk), so a menu built anew at each opening
  // can remember something for its page. Reading yields none outside a
  // route or for an identifier never written; writing returns false when
  // `context` is in no route (nothing is written then).
  static std::optional<QVariant> readPageStorage(const QWidget *context, const QString &identifier);
  static bool writePageStorage(const QWidget *context, const QString &identifier, QVariant value);

 protected:
  explicit Route(Kind kind);
  // A modal route starts to be on top: give the keyboard focus to it.
  virtual void takeFocus();

 private:
  friend class Navigator;
  Kind _kind;
  QHash<QString, QVariant> _pageStorage;
  engine::Completion<QVariant> _done;
  bool _removed = false;
};

// The page stack of the application shell, and the modal routes above them,
// in one order (a page pushed from a sheet covers the sheet; a dialog opened
// over it is above both).
//
//   push(page)             -> the result the page is popped with (none: popped without one)
//   pushReplacement(page)  -> replaces the top route; the replaced route's push yields `result`
//   pop(result)            -> removes the top route (never the last one: canPop() is false then)
//
// The navigator owns the pages. Results arrive on the event loop after the
// route is gone. A route still open when the navigator goes never answers.
// Each push returns a task that already runs: await it, or hand it to
// fireAndForget() when the result does not matter.
class Navigator : public QWidget {
  Q_OBJECT
 public:
  explicit Navigator(QWidget *parent = nullptr);
  ~Navigator() override;

  // The nearest navigator at or above `context`; nullptr when there is none.
  static Navigator *of(const QObject *context);

  QCoro::Task<QVariant> push(QWidget *page);
  QCoro::Task<QVariant> pushReplacement(QWidget *page, QVariant result = {});
  void pop(QVariant result = {});
  bool canPop() const { return _routes.size() > 1; }

  // Routes, bottom first; the top one; the page of the topmost page route.
  QList<Route *> routes() const;
  Route *topRoute() const;
  QWidget *currentPage() const;
  // The route that holds `widget` (a page or anything inside one).
  Route *routeOf(const QWidget *widget) const;

  // For the modal hosts: push a route of theirs, remove a given one.
  QCoro::Task<QVariant> pushRoute(Route *route);
  void removeRoute(Route *route, QVariant result = {});
  // Puts `page` in place of the page of `route` (the shell's home rebuild).
  void replacePage(Route *route, QWidget *page);

 Q_SIGNALS:
  void routesChanged();

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  void insertRoute(Route *route);
  void detach(Route *route, QVariant result);
  void arrange();

  QList<QPointer<Route>> _routes;
  InputShield *_shield;
};

}  // namespace ui
