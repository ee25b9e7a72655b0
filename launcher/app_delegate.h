#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>

namespace launcher {

// The application delegate. Closing the window leaves the application
// running; a reopen request brings a hidden window back; and every road to
// the end of the process (the platform's quit request, which is
// QCoreApplication::quit()/exit(), the termination signals and the end of the
// desktop session) runs applicationWillTerminate() exactly once: it tells the
// app ("appTerminate", no reply awaited) and then waits, keeping the event
// loop running (user input excluded) so that the app's handler can stop the
// proxy core and clear the system proxy meanwhile. An exit that the app asked
// for itself (engine::exitApplication, after its own clean-up) ends at once:
// no "appTerminate", no wait.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kTerminationWait{2000};

  explicit AppDelegate(QObject *parent = nullptr);

  // The main-window outlet.
  void setMainWindow(QWidget *window) { _mainWindow = window; }
  QWidget *mainWindow() const { return _mainWindow; }

  bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
  // Without visible windows: shows, raises and activates the main window.
  // Answers true.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  // Whether a top-level window is on screen (visible and not minimised).
  static bool hasVisibleWindows();

  void applicationWillTerminate();
  bool hasTerminated() const { return _terminated; }

  // For tests: a shorter wait.
  void setTerminationWait(std::chrono::milliseconds wait) { _wait = wait; }

 public Q_SLOTS:
  // A reopen request as the platform makes it (a second start hands over).
  void reopen();
  // The road of the signals and the session's end: applicationWillTerminate(),
  // then the main loop ends.
  void terminate();

 Q_SIGNALS:
  // When termination begins, before "appTerminate" goes out.
  void terminationBegan();

 private:
  QPointer<QWidget> _mainWindow;
  std::chrono::milliseconds _wait = kTerminationWait;
  bool _terminated = false;
  bool _terminating = false;
};

// Lets the event loop run for `duration` (at least) on a local event loop: a
// deadline, not a blocking sleep. The main loop's end does not cut it short.
// User input (mouse, keys, touch) is not delivered meanwhile; it stays queued.
// Between events it sleeps.
void waitKeepingEventsFlowing(std::chrono::milliseconds duration);

}  // namespace launcher
