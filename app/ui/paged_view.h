#pragma once

#include <QEasingCurve>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>

class QVariantAnimation;

namespace ui {

class PagedView;

// Drives and reports the position of one PagedView. The position is a scroll
// offset in the view's pixels: pages lie side by side, each as wide as the
// view, so the extent runs from 0 to (pages - 1) x width.
//
//   page()                    the position in pages (1.5: half-way from page 1 to page 2)
//   animateToPage(i, d, c)    scrolls there over d with the curve c
//   jumpToPage(i)             goes there at once
//
// changed() is emitted on every change of the position (a swipe, an
// animation, a resize). Before a view is attached, page() is the initial page
// and the metrics are 0.
class PageController : public QObject {
  Q_OBJECT
 public:
  explicit PageController(int initialPage = 0, QObject *parent = nullptr);
  ~PageController() override;

  int initialPage() const { return _initialPage; }
  bool hasClients() const { return _view != nullptr; }
  double page() const;

  // The scroll metrics of the attached view.
  double pixels() const;
  double minScrollExtent() const { return 0; }
  double maxScrollExtent() const;
  double viewportDimension() const;
  double extentBefore() const { return pixels() - minScrollExtent(); }

  void animateToPage(int page, std::chrono::milliseconds duration, const QEasingCurve &curve);
  void jumpToPage(int page);

 Q_SIGNALS:
  void changed();

 private:
  friend class PagedView;
  int _initialPage;
  QPointer<PagedView> _view;
};

// A horizontally paged view: its pages side by side, one filling the view at
// rest. The user swipes between them with the mouse (also when the press
// lands on a field or a button of a page: a drag that goes sideways is the
// view's); on release it settles on the nearest page, or on the next one in
// the drag's direction once the drag passed a fifth of the width. A page
// wholly out of view is hidden (it takes no keyboard focus).
// pageChanged(i) is emitted whenever the page in the middle of the view
// changes (while a swipe or an animation passes half-way, not only at rest).
class PagedView : public QWidget {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kSettleDuration{250};

  PagedView(PageController *controller, QList<QWidget *> pages, QWidget *parent = nullptr);
  ~PagedView() override;

  PageController *controller() const { return _controller; }
  const QList<QWidget *> &pages() const { return _pages; }
  double pixels() const { return _pixels; }
  double maxScrollExtent() const;
  // The page in the middle of the view.
  int currentPage() const { return _currentPage; }
  bool isAnimating() const;

  void animateTo(double pixels, std::chrono::milliseconds duration, const QEasingCurve &curve);
  void jumpTo(double pixels);

  // A mouse drag by dx across the view, from its centre (as the user swipes).
  void dragBy(double dx);

 Q_SIGNALS:
  void pageChanged(int page);
  // A press and release on the view (not on a control of a page) that did
  // not swipe.
  void tapped();

 protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

 private:
  void setPixels(double pixels);
  void layoutPages();
  bool owns(QObject *watched) const;
  void beginDrag(QPointF globalPos);
  void moveDrag(QPointF globalPos);
  void endDrag(QPointF globalPos);

  QPointer<PageController> _controller;
  QList<QWidget *> _pages;
  double _pixels = 0;
  int _currentPage = 0;
  QVariantAnimation *_animation;
  // The gesture: pressed at, the position then, whether it became a drag.
  bool _pressed = false;
  bool _dragging = false;
  QPointF _pressAt;
  double _pressPixels = 0;
};

}  // namespace ui
