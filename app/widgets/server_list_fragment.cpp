/*
 * Builds a full-screen page that lists one group's servers and closes its own route with the
 * tapped server's result. The constructor paints the surface background, adds an app bar with a
 * back button and a title, and copies each ServerItem's name, message and light icon address into
 * a row of a ServerListModel. It then shows that model in a ServerRowsView with no top padding. A
 * chosen row index maps back to the same position in State::servers. choose removes this page's
 * route with resultFor's list, goBack removes it with no result, and build sets the title from the
 * localized messages.
 */
#include "widgets/server_list_fragment.h"

#include "generated/l10n.h"
#include "screen_support.h"
#include "ui/app_bar.h"
#include "ui/buttons.h"
#include "ui/fonts.h"
#include "ui/navigator.h"
#include "ui/screen_util.h"
#include "ui/style.h"
#include "widgets/server_item_row.h"
#include "widgets/server_list_model.h"
#include "widgets/server_rows_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Wraps the servers in a new State and delegates, so ui::View and _state hold the same object.
ServerListFragment::ServerListFragment(QList<ServerItem> servers, QWidget *parent)
    : ServerListFragment(new State(std::move(servers)), parent) {}

ServerListFragment::ServerListFragment(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  using ui::ScreenUtil;
  namespace colors = ui::colors;
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, colors::surface);
  setPalette(pal);

  const ui::AppBar topBar = ui::makeAppBar(this);
  QVBoxLayout *frame = topBar.frame;
  QWidget *appBar = topBar.widget;
  QHBoxLayout *bar = topBar.row;
  _back = new ui::IconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), appBar);
  _back->setColor(colors::text);
  _title = new QLabel(appBar);
  _title->setTextFormat(Qt::PlainText);
  _title->setFont(ui::Fonts::font(ui::Weight::bold, 20));
  _title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colors::text.name()));
  _title->setContentsMargins(12, 0, 0, 0);
  bar->addWidget(_back);
  bar->addWidget(_title, 1);

  // Rows are appended in the order of _state->servers, so model row i is servers[i]; the rowChosen
  // handler below depends on this. A missing name, message or icon becomes an empty string, and an
  // empty icon address gives the model's `none` icon status.
  QList<ServerItemRow::Fields> rows;
  rows.reserve(_state->servers.size());
  for (const ServerItem &item : _state->servers) {
    ServerItemRow::Fields fields;
    fields.title = item.profile.name.value_or(QString());
    fields.message = item.serverMsg.value_or(QString());
    fields.iconAddress = item.iconLight.value_or(QString());
    rows.append(std::move(fields));
  }
  _model = new ServerListModel(this);
  _model->setRows(std::move(rows));
  // The blank tail entry keeps the last row clear of the window's bottom.
  _view = new ServerRowsView(0, int(ScreenUtil::h(170)), this);
  _view->setObjectName(QStringLiteral("serverRows"));
  _view->setRowsModel(_model);
  connect(_view, &ServerRowsView::rowChosen, this, [this](int row) {
    // The index comes from the view's row count, which equals servers.size(), so the bound check
    // only skips rows past the list's end.
    if (row < _state->servers.size()) choose(_state->servers.at(row));
  });
  frame->addWidget(_view, 1);

  connect(_back, &QAbstractButton::clicked, this, &ServerListFragment::goBack);
  rebuild();
}

ServerListFragment::~ServerListFragment() = default;

QVariantList ServerListFragment::resultFor(const ServerItem &item) {
  QVariantList result;
  // A missing id or name leaves an invalid QVariant in its slot, so the list always has two
  // entries: id 42 with no name gives [42, invalid].
  result.append(item.profile.id ? QVariant::fromValue(*item.profile.id) : QVariant());
  result.append(item.profile.name ? QVariant(*item.profile.name) : QVariant());
  return result;
}

void ServerListFragment::choose(const ServerItem &item) {
  // Does nothing when no Navigator is found for this widget; otherwise the route ends with the
  // two-entry list wrapped in one QVariant.
  if (ui::Navigator *navigator = ui::Navigator::of(this))
    navigator->removeRoute(navigator->routeOf(this), QVariant(resultFor(item)));
}

void ServerListFragment::goBack() {
  // Ends the route with no result, which the header describes as "nothing" for a return without a
  // choice.
  if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->removeRoute(navigator->routeOf(this));
}

void ServerListFragment::build() {
  const S s = messagesOf(this);
  _title->setText(s.virtualLocation());
}
