#pragma once

#include "main_screen_state.h"
#include "ui/view.h"

#include <QPointer>

#include <optional>

class QLabel;

namespace ui {
class DrawerSlot;
class IconButton;
class OutlinedButton;
class RippleSpinner;
}  // namespace ui

// The main screen: the one screen on which the user connects and
// disconnects. MainFragment is its view; its state (MainScreenState, here
// MainFragment::State) holds the whole connection state of the client and
// its operations, testable without painting.
class MainFragment : public ui::View {
  Q_OBJECT
 public:
  class StatusDot;

  using State = MainScreenState;
  // Whether a main screen is live (MainScreenState::Liveness).
  using Liveness = MainScreenState::Liveness;

  explicit MainFragment(Liveness liveness = Liveness::inert, QWidget *parent = nullptr);
  // Made with the collaborators that `parts` hands in (tests).
  explicit MainFragment(State::Parts parts, QWidget *parent = nullptr);
  ~MainFragment() override;

  State *state() const { return _state; }

 protected:
  void build() override;

 private:
  MainFragment(State *state, Liveness liveness, QWidget *parent);
  void openDrawer();
  void openServerPicker();

  State *_state;
  QLabel *_title;
  ui::IconButton *_drawerButton;
  ui::IconButton *_shareButton;
  ui::IconButton *_pcGuideButton;
  ui::IconButton *_resetButton;
  StatusDot *_statusDot;
  QLabel *_statusLabel;
  QLabel *_locationLabel;
  QWidget *_testRow;
  ui::RippleSpinner *_ripple;
  QLabel *_testHeading;
  QLabel *_testStatusLabel;
  ui::OutlinedButton *_mainButton;
  ui::OutlinedButton *_locationButton;
  ui::DrawerSlot *_drawer;
};

// The small circle beside the status word.
class MainFragment::StatusDot : public QWidget {
  Q_OBJECT
 public:
  explicit StatusDot(QWidget *parent = nullptr);
  void setDecoration(const std::optional<StatusDecoration> &decoration);
  std::optional<StatusDecoration> decoration() const { return _decoration; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  std::optional<StatusDecoration> _decoration;
};
