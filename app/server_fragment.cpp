/*
 * Builds the server picker sheet. The view lays out a panel with three stacked pages (spinner,
 * error text, group rows), and its State loads the server map, cached or fetched, into one row per
 * group. load() moves the phase from loading to loaded or failed, and build() shows the matching
 * page. A row tap closes the sheet and hands the whole group to the callback. An arrow tap pushes
 * the group's own list, whose answer chooseFromList decodes into one chosen server.
 */
#include "server_fragment.h"

#include "http/http_helper.h"
#include "logger/dev_log.h"
#include "store/shared_preference_util.h"
#include "ui/card.h"
#include "ui/navigator.h"
#include "ui/plain_label.h"
#include "ui/screen_util.h"
#include "ui/spinners.h"
#include "ui/style.h"
#include "utils/errors.h"
#include "utils/guard.h"
#include "widgets/server_list_fragment.h"
#include "widgets/server_list_model.h"
#include "widgets/server_rows_view.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The error line's longest text.
constexpr qsizetype kMaxErrorChars = 500;

// Uses the cached map when there is one; otherwise it fetches the map and writes it back as JSON,
// so a later sheet skips the request. A failed fetch throws out of the task before anything is
// stored.
QCoro::Task<ServerFragment::State::LoadResult> loadServerGroups(ServerItemRow::ArrowCallback arrow) {
  SharedPreferenceUtil *store = SharedPreferenceUtil::getInstance();
  std::optional<ServerMap> map = store->getServerMap();
  if (!map) {
    HttpHelper helper;
    ServerMap fetched = co_await helper.requestServerList();
    SharedPreferenceUtil::getInstance()->setServerMap(QString::fromStdString(serverMapToJson(fetched).dump()));
    map = std::move(fetched);
  }
  ServerFragment::State::LoadResult result;
  result.rows = ServerFragment::State::groupRows(*map, std::move(arrow));
  result.serverMap = std::move(*map);
  co_return result;
}

// The list's answer reaches the callback after the sheet has gone, so
// nothing here refers to the sheet's state.
QCoro::Task<> chooseFromList(QCoro::Task<QVariant> route, ServerFragment::SelectServer selectServer) {
  const QVariant result = co_await std::move(route);
  // A dismissed list (invalid result), or an answer that is not a list of at least two entries,
  // chooses nothing.
  if (!result.isValid() || result.typeId() != QMetaType::QVariantList) co_return;
  const QVariantList entries = result.toList();
  if (entries.size() < 2) co_return;
  bool isId = false;
  // A first entry that does not convert to an integer gives no profile id, and a null second entry
  // gives no name; e.g. [7, null] yields id 7 and an unnamed server.
  const qint64 id = entries[0].toLongLong(&isId);
  const std::optional<qint64> profileId = isId ? std::optional<qint64>(id) : std::nullopt;
  const std::optional<QString> profileName =
      entries[1].isNull() ? std::nullopt : std::optional<QString>(entries[1].toString());
  const QList<ServerItem> chosen{ServerFragment::State::chosenServer(profileId, profileName)};
  if (selectServer) selectServer(chosen);
}

}  // namespace

// ---- State

ServerFragment::State::State(SelectServer selectServer, QObject *parent)
    : ui::State(parent), selectServer(std::move(selectServer)) {}

ServerFragment::State::~State() = default;

QList<ServerItemRow::Fields> ServerFragment::State::groupRows(const ServerMap &map,
                                                              ServerItemRow::ArrowCallback arrow) {
  QList<ServerItemRow::Fields> rows;
  for (const ServerGroup &group : map) {
    ServerItemRow::Fields row;
    row.title = group.name;
    row.arrowCallback = arrow;
    // An empty group still gets a row with its title; its message, icon and arrow stay at their
    // defaults.
    if (!group.items.isEmpty()) {
      const ServerItem &first = group.items.first();
      if (!first.serverMsg || !first.iconLight || !first.jump2List)
        throw TypeError("the first server of group \"" + group.name.toStdString() +
                        "\" lacks serverMsg, iconLight or jump2List");
      row.message = *first.serverMsg;
      row.iconAddress = *first.iconLight;
      row.showArrow = *first.jump2List;
    }
    rows.append(std::move(row));
  }
  return rows;
}

ServerItem ServerFragment::State::chosenServer(std::optional<qint64> profileId, std::optional<QString> profileName) {
  // Every flag is false and every other text is empty, so the item carries only the profile id and
  // name, with the name repeated as country, server name and message.
  ServerItem item;
  item.country = profileName;
  item.serverName = profileName;
  item.serverMsg = profileName;
  item.profile.id = profileId;
  item.profile.name = profileName;
  item.isVisible = false;
  item.isComment = false;
  item.isRetry = false;
  item.jump2List = false;
  item.jump2Detail = false;
  item.mode = QString();
  item.detailId = QString();
  item.iconLight = QString();
  item.iconDark = QString();
  return item;
}

QCoro::Task<ServerFragment::State::LoadResult> ServerFragment::State::loadingData() {
  // The arrow callback holds only a guarded pointer, so a tap that arrives after the state is
  // destroyed does nothing.
  QPointer<State> self = this;
  const ServerItemRow::ArrowCallback arrow = [self](QString title) {
    if (self) self->rightArrowTap(std::move(title));
  };
  return loadServerGroups(arrow);
}

void ServerFragment::State::load() {
  setState([this] { phase = Phase::loading; });
  QPointer<State> self = this;
  // The state is passed as a guarded pointer. If it is gone when the load ends, the coroutine
  // returns after logging and never touches it.
  fireAndForget([](QPointer<State> state, QCoro::Task<LoadResult> task) -> QCoro::Task<> {
    std::optional<LoadResult> loaded;
    QString failure;
    try {
      loaded.emplace(co_await std::move(task));
    } catch (...) {
      failure = ::errorText(std::current_exception());
      devLog(QStringLiteral("server list load failed: ") + failure);
    }
    if (!state) co_return;
    // A success replaces the map and the rows in one state change, so groupOf and the shown rows
    // come from the same load. A failure leaves the previous map in place.
    if (loaded) {
      state->setState([&] {
        state->serverMap = loaded->serverMap;
        state->rows = loaded->rows;
        state->phase = Phase::loaded;
      });
    } else {
      state->setState([&] {
        state->errorText = QStringLiteral("Error: ") + failure;
        state->phase = Phase::failed;
      });
    }
    // Emitted for both outcomes, after the state change.
    Q_EMIT state->loadFinished();
  }(self, loadingData()));
}

QList<ServerItem> ServerFragment::State::groupOf(const QString &title) const {
  // The first group whose name matches exactly wins.
  for (const ServerGroup &group : serverMap)
    if (group.name == title) return group.items;
  return {};
}

void ServerFragment::State::rightArrowTap(QString title) {
  // The sheet is closing but still here: its navigator takes the page.
  ui::Navigator *navigator = ui::Navigator::of(context.data());
  // Without a navigator above the view there is nowhere to push, and the tap does nothing.
  if (!navigator) return;
  auto *page = new ServerListFragment(groupOf(title));
  // The callback is copied into chooseFromList's parameters, so the list's answer is handled
  // without this state.
  fireAndForget(chooseFromList(navigator->push(page), selectServer));
}

// ---- View

ServerFragment::ServerFragment(SelectServer selectServer, QWidget *parent)
    : ServerFragment(new State(std::move(selectServer)), parent) {}

ServerFragment::ServerFragment(State *state, QWidget *parent) : ui::View(state, parent), _state(state) {
  using ui::ScreenUtil;
  // Set before load() so that rightArrowTap can find the navigator from this view.
  _state->context = this;
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *card = new ui::Card(ScreenUtil::w(80), ui::Card::top, this);
  _panel = card;
  _panel->setObjectName(QStringLiteral("serverPanel"));
  _panel->setFixedHeight(int(ScreenUtil::h(1200)));
  outer->addWidget(_panel);

  auto *stack = new QStackedLayout(_panel);
  auto *spinnerBox = new QWidget(_panel);
  auto *spinnerLayout = new QVBoxLayout(spinnerBox);
  _spinner = new ui::CircularSpinner(spinnerBox);
  _spinner->setFixedSize(36, 36);
  spinnerLayout->addWidget(_spinner, 0, Qt::AlignCenter);
  // build() selects pages by index (0 spinner, 1 error text, 2 rows), so this adding order must
  // stay.
  stack->addWidget(spinnerBox);

  _error = new QLabel(_panel);
  _error->setObjectName(QStringLiteral("errorText"));
  _error->setWordWrap(true);
  // The failure's text may carry what the backend sent.
  _error->setTextFormat(Qt::PlainText);
  _error->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  _error->setStyleSheet(
      QStringLiteral("color: %1; background: transparent; padding: 16px;").arg(ui::colors::text.name()));
  stack->addWidget(_error);

  // The panel paints the white surface with its round corners; the rows
  // lie over it without a background of their own.
  _model = new ServerListModel(this);
  _view = new ServerRowsView(int(ScreenUtil::h(40)), int(ScreenUtil::h(170)), _panel);
  _view->setObjectName(QStringLiteral("serverRows"));
  _view->setRowsModel(_model);
  // A row's title is its group's name, which tapRow looks up in the state's map.
  connect(_view, &ServerRowsView::rowChosen, this, [this](int row) { tapRow(_model->fields(row).title); });
  stack->addWidget(_view);

  rebuild();
  _state->load();
}

ServerFragment::~ServerFragment() = default;

void ServerFragment::tapRow(const QString &title) {
  // The group and the callback are copied first, so nothing of the view or state is read after the
  // route is removed.
  const QList<ServerItem> group = _state->groupOf(title);
  const SelectServer callback = _state->selectServer;
  if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->removeRoute(navigator->routeOf(this));
  if (callback) callback(group);
}

void ServerFragment::build() {
  auto *stack = static_cast<QStackedLayout *>(_panel->layout());
  switch (_state->phase) {
    case State::Phase::loading:
      stack->setCurrentIndex(0);
      return;
    case State::Phase::failed:
      _error->setText(ui::boundedText(_state->errorText, kMaxErrorChars));
      stack->setCurrentIndex(1);
      return;
    case State::Phase::loaded:
      break;
  }
  // The rows of each loaded result.
  _model->setRows(_state->rows);
  stack->setCurrentIndex(2);
}

QWidget *makeServerPicker(std::function<void(QList<ServerItem>)> selectServer) {
  return new ServerFragment(std::move(selectServer));
}
