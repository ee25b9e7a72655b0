/*
 * Gives the window-frame plug-in its window behaviour. FrameWindow runs its one-time setup and
 * signals when it is loaded and shown, while window_ops keeps each window's size limits and
 * resizable mark as dynamic properties on the widget itself. Every window_ops setter stores its
 * value and then calls apply, which reads all three properties back and sets the widget's limits
 * and size in one step. Each change is thus applied together with the limits set before it.
 */
#include "frame_window.h"

#include <engine/errors.h>
#include <engine/view_controller.h>

#include <QGuiApplication>
#include <QScreen>

namespace plugins {

namespace {

// Kept with the window itself, so every plug-in sees one state.
constexpr const char *kResizableProperty = "tamsikResizable";
constexpr const char *kMinSizeProperty = "tamsikMinSize";
constexpr const char *kMaxSizeProperty = "tamsikMaxSize";

// Unset means no lower limit, 0 by 0.
QSize requestedMin(const QWidget *window) {
  const QVariant v = window->property(kMinSizeProperty);
  return v.isValid() ? v.toSize() : QSize(0, 0);
}

QSize requestedMax(const QWidget *window) {
  const QVariant v = window->property(kMaxSizeProperty);
  return v.isValid() ? v.toSize() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

bool markedResizable(const QWidget *window) {
  const QVariant v = window->property(kResizableProperty);
  // An unset mark counts as resizable, so a window never marked stays resizable.
  return !v.isValid() || v.toBool();
}

// Applies the limits; a window that is not resizable is fixed at `size`
// (within the limits).
void apply(QWidget *window, QSize size) {
  const QSize min = requestedMin(window);
  // Raising the maximum to the minimum keeps the limits consistent: min 800x600 with max 640x480
  // gives max 800x600.
  const QSize max = requestedMax(window).expandedTo(min);
  // Asked for 1000x500 with min 800x600 and max 1200x900, the window gets 1000x600.
  const QSize bounded = size.expandedTo(min).boundedTo(max);
  if (markedResizable(window)) {
    window->setMinimumSize(min);
    window->setMaximumSize(max);
    window->resize(bounded);
  } else {
    // Fixing sets both Qt limits to the bounded size, which isResizable then sees as equal limits.
    window->setFixedSize(bounded);
  }
}

}  // namespace

FrameWindow::FrameWindow(QWidget *parent) : QMainWindow(parent) {}

void FrameWindow::load() {
  // _loaded is set only after awakeFromNib, so isLoaded stays false while it runs, and loaded()
  // comes after any show it made.
  if (_loaded) return;
  awakeFromNib();
  _loaded = true;
  Q_EMIT loaded();
}

void FrameWindow::awakeFromNib() {
  if (!(startFlags() & HideOnStartup)) show();
}

void FrameWindow::showEvent(QShowEvent *event) {
  QMainWindow::showEvent(event);
  // The base handler runs first, so shown() listeners see the show already handled.
  Q_EMIT shown();
}

bool FrameWindow::isResizable() const { return window_ops::isResizable(this); }

void FrameWindow::setResizable(bool resizable) {
  const bool visible = isVisible();
  // CustomizeWindowHint makes the title bar follow the listed hints, so only the maximise button
  // changes with resizable.
  Qt::WindowFlags flags = windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
  flags.setFlag(Qt::WindowMaximizeButtonHint, resizable);
  // Flags are replaced only when they change, since setting them hides the window.
  if (flags != windowFlags()) {
    setWindowFlags(flags);
    // New flags hide a visible window.
    if (visible) show();
  }
  // The mark and limits are applied after the flags, so the Qt limits end up matching the mark.
  window_ops::setResizable(this, resizable);
}

namespace window_ops {

QWidget *hostWindow(const engine::PluginRegistrar *registrar) {
  engine::ViewController *view = registrar->view();
  if (!view)
    throw engine::PlatformException(QStringLiteral("no_window"),
                                    QStringLiteral("the plug-in was registered without a view"));
  return view->window();
}

bool isReady(const QWidget *window) {
  const auto *frame = qobject_cast<const FrameWindow *>(window);
  // Only a FrameWindow waits for load(); any other widget counts as ready at once.
  return !frame || frame->isLoaded();
}

void setMinimumSize(QWidget *window, QSize size) {
  window->setProperty(kMinSizeProperty, size);
  apply(window, window->size());
}

void setMaximumSize(QWidget *window, QSize size) {
  // A width or height of 0 or less becomes no limit: 0x700 gives unlimited width and a height of
  // at most 700.
  if (size.width() <= 0) size.setWidth(QWIDGETSIZE_MAX);
  if (size.height() <= 0) size.setHeight(QWIDGETSIZE_MAX);
  window->setProperty(kMaxSizeProperty, size);
  apply(window, window->size());
}

// The size is clamped to the limits; a window that is not resizable is fixed at the clamped size.
void setSize(QWidget *window, QSize size) { apply(window, size); }

bool isResizable(const QWidget *window) {
  // Also false when the Qt limits are equal, as after a fixed size or equal minimum and maximum.
  return markedResizable(window) && window->minimumSize() != window->maximumSize();
}

void setResizable(QWidget *window, bool resizable) {
  window->setProperty(kResizableProperty, resizable);
  apply(window, window->size());
}

void align(QWidget *window, Qt::Alignment alignment) {
  // Falls back to the primary screen for a window not yet on one; without any screen nothing
  // moves.
  QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = window->frameGeometry().size();
  // Centred by default; each flag then overrides one axis, with AlignRight taking precedence over
  // AlignLeft and AlignBottom over AlignTop. The frame size is used, so the title bar counts.
  int x = area.left() + (area.width() - frame.width()) / 2;
  int y = area.top() + (area.height() - frame.height()) / 2;
  if (alignment & Qt::AlignLeft) x = area.left();
  // right() is left + width - 1, hence the +1: an area 0..1919 and a frame 800 wide gives x 1120,
  // against 560 when centred.
  if (alignment & Qt::AlignRight) x = area.right() + 1 - frame.width();
  if (alignment & Qt::AlignTop) y = area.top();
  if (alignment & Qt::AlignBottom) y = area.bottom() + 1 - frame.height();
  window->move(x, y);
}

}  // namespace window_ops

}  // namespace plugins
