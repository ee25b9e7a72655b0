#pragma once

#include "ui/state.h"
#include "ui/view.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// The splash screen: "assets/images/bg_splash.png" over the whole window
// for the base wait (2 s) plus the stored configuration's launchTime (at
// most 30 s), counted from the moment it is first shown, then the main
// screen takes its place in the navigator (no way back).
class SplashFragment : public ui::View {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds kBaseWait{2000};
  static constexpr char kImage[] = "assets/images/bg_splash.png";
  using PageFactory = std::function<QWidget *()>;

  class State;

  // `baseWait` is only shortened by tests; `nextPage` makes the page that
  // replaces the splash (the main screen).
  explicit SplashFragment(std::chrono::milliseconds baseWait = kBaseWait, PageFactory nextPage = {},
                          QWidget *parent = nullptr);
  // The splash never comes back: its picture leaves memory with it.
  ~SplashFragment() override;

  State *state() const { return _state; }

 protected:
  void build() override;
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  SplashFragment(State *state, QWidget *parent);
  State *_state;
  bool _waitStarted = false;
};

class SplashFragment::State : public ui::State {
  Q_OBJECT
 public:
  State(std::chrono::milliseconds baseWait, PageFactory nextPage, QObject *parent = nullptr);

  // The longest wait after the base wait, whatever is stored.
  static constexpr std::chrono::milliseconds kLongestLaunchWait{30000};

  // The base wait, then the launch timer with launchWait(launchTime()); when
  // it fires the next page replaces the current one. The task ends once the
  // launch timer runs.
  QCoro::Task<> startHome();
  // launchTime of the stored configuration; 0 when the store is not ready,
  // nothing is stored, or the text is not a JSON object the record reads.
  static qint64 launchTime();
  // The launch timer's interval for a launchTime: 0 or less fires at once,
  // more than kLongestLaunchWait waits that long.
  static std::chrono::milliseconds launchWait(qint64 launchTime);

  // The interval the launch timer was started with (none before).
  std::optional<qint64> launchDelay() const { return _launchDelay; }
  // The launch timer itself (running from startHome's end until it fires).
  const QTimer &launchTimer() const { return _launchTimer; }
  bool replaced() const { return _replaced; }

 private:
  void showNext();

  std::chrono::milliseconds _baseWait;
  PageFactory _nextPage;
  QTimer _launchTimer;
  std::optional<qint64> _launchDelay;
  bool _replaced = false;
};
