#pragma once

#include "bean/server_item.h"
#include "ui/state.h"
#include "ui/view.h"
#include "widgets/server_item_row.h"

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QList>
#include <QPointer>

#include <functional>

class QLabel;
class ServerListModel;
class ServerRowsView;

namespace ui {
class CircularSpinner;
class Navigator;
}  // namespace ui

// The server picker: the content of the bottom sheet that the main screen's
// location button opens. One row per group of the server map; tapping a row
// chooses the whole group, the arrow of a group that has its own list opens
// that list (ServerListFragment), where tapping a server chooses that one.
// The choice goes to the callback after the sheet has closed.
class ServerFragment : public ui::View {
  Q_OBJECT
 public:
  class State;
  using SelectServer = std::function<void(QList<ServerItem>)>;

  // `selectServer` may be empty: a choice then closes the sheet and goes
  // nowhere. The load starts at once.
  explicit ServerFragment(SelectServer selectServer = {}, QWidget *parent = nullptr);
  ~ServerFragment() override;

  State *state() const { return _state; }

  // The widgets, for tests and screenshots.
  QWidget *panel() const { return _panel; }
  ui::CircularSpinner *spinner() const { return _spinner; }
  QLabel *errorLabel() const { return _error; }
  // The group rows (their model holds the rows of the last loaded result;
  // the view draws them, the blank tail entry after them).
  ServerRowsView *rowsView() const { return _view; }
  ServerListModel *rows() const { return _model; }

 protected:
  void build() override;

 private:
  ServerFragment(State *state, QWidget *parent);
  void tapRow(const QString &title);

  State *_state;
  QWidget *_panel;
  ui::CircularSpinner *_spinner;
  QLabel *_error;
  ServerRowsView *_view;
  ServerListModel *_model;
};

class ServerFragment::State : public ui::State {
  Q_OBJECT
 public:
  struct LoadResult {
    ServerMap serverMap;
    QList<ServerItemRow::Fields> rows;
  };
  enum class Phase { loading, failed, loaded };

  explicit State(SelectServer selectServer, QObject *parent = nullptr);
  ~State() override;

  // The view's callback, copied when the state was made.
  SelectServer selectServer;
  // The map of the last load that completed without error.
  ServerMap serverMap;
  // What the sheet shows: the load's phase, the failure's text, the rows.
  Phase phase = Phase::loading;
  QString errorText;
  QList<ServerItemRow::Fields> rows;
  // Where the server list is pushed from (the sheet's view).
  QPointer<QWidget> context;

  // The cached map, else the fetched one (then stored); one row per group.
  // It keeps nothing of the state past its first suspension, so it may
  // finish after the sheet has gone (a fetched map is still stored).
  QCoro::Task<LoadResult> loadingData();
  // Starts a load and shows its result.
  void load();
  // Opens the server list of the group `title`; its choice reaches the
  // callback.
  void rightArrowTap(QString title);

  // The group's entries (empty for a group that is missing or empty).
  QList<ServerItem> groupOf(const QString &title) const;

  // One row of the sheet per group, in order; fails (TypeError) for a
  // non-empty group whose first entry lacks serverMsg, iconLight or
  // jump2List.
  static QList<ServerItemRow::Fields> groupRows(const ServerMap &map, ServerItemRow::ArrowCallback arrow);
  // The server chosen from a list's result: [profile id, profile name].
  static ServerItem chosenServer(std::optional<qint64> profileId, std::optional<QString> profileName);

 Q_SIGNALS:
  void loadFinished();
};

// The seam of the main screen: the sheet's content, handed the callback.
QWidget *makeServerPicker(std::function<void(QList<ServerItem>)> selectServer);
