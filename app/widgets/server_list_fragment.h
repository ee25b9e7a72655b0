#pragma once

#include "bean/server_item.h"
#include "ui/state.h"
#include "ui/view.h"

#include <QList>

class QLabel;
class ServerListModel;
class ServerRowsView;

namespace ui {
class IconButton;
}

// The full-screen list of one group's servers, pushed as a page. Its route
// yields [profile id, profile name] (a QVariantList of a qint64 and a
// QString) for the server tapped, or nothing when the user goes back.
class ServerListFragment : public ui::View {
  Q_OBJECT
 public:
  class State;

  explicit ServerListFragment(QList<ServerItem> servers, QWidget *parent = nullptr);
  ~ServerListFragment() override;

  State *state() const { return _state; }
  // The widgets, for tests and screenshots.
  QLabel *titleLabel() const { return _title; }
  ui::IconButton *backButton() const { return _back; }
  // The server rows: their model, and the view that draws them with the
  // blank tail entry after them.
  ServerRowsView *rowsView() const { return _view; }
  ServerListModel *rows() const { return _model; }

  // The result of tapping `item`.
  static QVariantList resultFor(const ServerItem &item);

 protected:
  void build() override;

 private:
  ServerListFragment(State *state, QWidget *parent);
  void choose(const ServerItem &item);
  void goBack();

  State *_state;
  QLabel *_title;
  ui::IconButton *_back;
  ServerRowsView *_view;
  ServerListModel *_model;
};

class ServerListFragment::State : public ui::State {
  Q_OBJECT
 public:
  explicit State(QList<ServerItem> servers, QObject *parent = nullptr)
      : ui::State(parent), servers(std::move(servers)) {}
  QList<ServerItem> servers;
};
