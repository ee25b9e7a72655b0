#pragma once

#include <QObject>

class QSocketNotifier;

namespace launcher {

// Turns SIGTERM and SIGINT into a signal on the event loop: the handler only
// writes the signal's number into a socket pair (async-signal-safe), and a
// notifier on the other end emits received() from the loop. One per process.
class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject *parent = nullptr);
  ~TerminationSignals() override;

  bool isInstalled() const { return _notifier != nullptr; }

 Q_SIGNALS:
  void received(int signalNumber);

 private:
  void drain();

  QSocketNotifier *_notifier = nullptr;
};

}  // namespace launcher
