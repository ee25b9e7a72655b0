#pragma once

#include <plugins/platform_side.h>

#include <engine/engine.h>

#include <QFlags>
#include <QMainWindow>
#include <QSize>

namespace plugins {

// The window class of the window-frame plug-in; a host's main window
// subclasses it. load() sets the window up once, as the host's window toolkit
// does when the window has been created: awakeFromNib(), after which the
// window counts as ready (the app's window-ready hook runs then).
//
// startFlags() is the configuration hook: without HideOnStartup the base
// awakeFromNib() shows the window.
class FrameWindow : public QMainWindow {
  Q_OBJECT
 public:
  enum StartFlag { NoStartFlags = 0x0, HideOnStartup = 0x1 };
  Q_DECLARE_FLAGS(StartFlags, StartFlag)

  explicit FrameWindow(QWidget *parent = nullptr);

  virtual StartFlags startFlags() const { return NoStartFlags; }

  // Runs awakeFromNib() on the first call only.
  void load();
  bool isLoaded() const { return _loaded; }

  // A window that is not resizable keeps the size the app gives it: the
  // user can neither drag it larger or smaller nor maximise it.
  bool isResizable() const;
  void setResizable(bool resizable);

 Q_SIGNALS:
  // After load().
  void loaded();
  // Each time the window becomes visible.
  void shown();

 protected:
  virtual void awakeFromNib();
  void showEvent(QShowEvent *event) override;

 private:
  bool _loaded = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FrameWindow::StartFlags)

// Operations on a plug-in's window that all window plug-ins share. Any
// top-level widget works; the size limits it was given are kept with it, so a
// window that is not resizable can be resized by the app within them.
namespace window_ops {

// The window of the registrar's view; PlatformException "no_window" without
// a view.
QWidget *hostWindow(const engine::PluginRegistrar *registrar);
// A FrameWindow once loaded; any other window at once.
bool isReady(const QWidget *window);

// A dimension of 0 in a maximum means no limit.
void setMinimumSize(QWidget *window, QSize size);
void setMaximumSize(QWidget *window, QSize size);
void setSize(QWidget *window, QSize size);
// False for a FrameWindow made not resizable, and for equal limits.
bool isResizable(const QWidget *window);
// Marks the window (not) resizable and applies its limits.
void setResizable(QWidget *window, bool resizable);
// Places the window on the available area of its screen.
void align(QWidget *window, Qt::Alignment alignment);

}  // namespace window_ops

}  // namespace plugins
