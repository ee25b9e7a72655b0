#pragma once

#include <QObject>

#include <functional>

namespace ui {

// The state of one screen: a QObject with the screen's operations, testable
// without painting; its view (ui::View) renders it.
//
// A change the screen must show goes through setState(): the change runs at
// once and ONE rebuild is scheduled on the event loop, however many updates
// come before it runs (rebuildRequested() is emitted then). Values no screen
// shows (timers, throttle times, ports) are written directly.
//
// mounted() is true from construction until dispose(); after that setState
// still applies the change but schedules nothing.
class State : public QObject {
  Q_OBJECT
 public:
  explicit State(QObject *parent = nullptr);
  ~State() override;

  void setState(const std::function<void()> &change);
  bool mounted() const { return _mounted; }
  bool rebuildPending() const { return _rebuildPending; }

  // The end of the state's life (the view calls it before it goes). Override
  // to release listeners and timers; call the base.
  virtual void dispose();

 Q_SIGNALS:
  void rebuildRequested();

 private:
  void deliverRebuild();

  bool _mounted = true;
  bool _rebuildPending = false;
};

}  // namespace ui
