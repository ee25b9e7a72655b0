// The server picker: the sheet's load (cache first, else the backend), its
// group rows, the arrow into a group's list and the choice handed to the
// callback, against the local backend and a local server of icons.
#include "screen_fixture.h"

#include "main_fragment.h"
#include "server_fragment.h"
#include "ui/bottom_sheet.h"
#include "ui/buttons.h"
#include "ui/spinners.h"
#include "utils/guard.h"
#include "widgets/server_item_row.h"
#include "widgets/server_list_fragment.h"

#include <testutils/scripted_http_server.h>
#include <uitestutils/main_screen_widgets.h>

#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>

using testutils::wait;
using testutils::waitUntil;

namespace {

// One entry of a fixture map: every field the rows read is set.
ServerItem entry(qint64 id, const QString &name, const QString &icon, bool jump2List) {
  ServerItem item;
  item.country = name.left(2).toUpper();
  item.serverName = name;
  item.serverMsg = name + QStringLiteral(" message");
  item.profile.id = id;
  item.profile.name = name;
  item.jump2List = jump2List;
  item.iconLight = icon;
  item.iconDark = icon;
  return item;
}

class ServerPickerTest : public screen_test::ScreenFixture {
 protected:
  ServerPickerTest()
      : icons([](const testutils::HttpRequest &request) {
          if (request.path() == "/icons/ok.png")
            return testutils::ScriptedReply::full(200, uitest::pngBytes({24, 18}, Qt::red));
          return testutils::ScriptedReply::full(404, "none");
        }) {}

  // A map of three groups: one whose list has its own page, one chosen as a
  // whole, one empty.
  ServerMap fixtureMap() const {
    const QString icon = icons.url(QStringLiteral("/icons/ok.png"));
    return {{QStringLiteral("Premium"),
             {entry(11, QStringLiteral("Frankfurt"), icon, true), entry(12, QStringLiteral("London"), icon, true)}},
            {QStringLiteral("Recommended"), {entry(1, QStringLiteral("Tokyo"), icon, false)}},
            {QStringLiteral("Empty"), {}}};
  }
  void cache(const ServerMap &map) {
    store->setServerMap(QString::fromStdString(serverMapToJson(map).dump()));
    ASSERT_TRUE(waitUntil([&] { return store->getServerMap() == map; }));
  }

  // Opens the sheet with the picker; the choices land in `chosen`.
  ServerFragment *openSheet() {
    const ui::BottomSheetHost::Builder builder = [this] {
      picker = new ServerFragment([this](QList<ServerItem> servers) { chosen.append(servers); });
      return picker.data();
    };
    fireAndForget(shell->sheets().showModalBottomSheet(builder));
    EXPECT_TRUE(shell->sheets().isOpen());
    return picker;
  }
  // The load ended and the sheet shows its outcome.
  bool loaded() const {
    return picker && picker->state()->phase != ServerFragment::State::Phase::loading &&
           !picker->state()->rebuildPending();
  }

  ServerItemRow *rowTitled(const QString &title) const {
    for (ServerItemRow *row : picker->rows())
      if (row->fields().title == title) return row;
    return nullptr;
  }

  testutils::ScriptedHttpServer icons;
  QPointer<ServerFragment> picker;
  QList<QList<ServerItem>> chosen;
};

TEST_F(ServerPickerTest, ACachedMapIsShownUnchangedWithoutARequest) {
  testutils::BackendServer backend;
  useBackend(backend);
  cache(fixtureMap());
  openSheet();
  EXPECT_TRUE(uitest::shown(picker->spinner()));
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_TRUE(backend.requestsTo(QStringLiteral("/api/getVpsListV2")).isEmpty());
  EXPECT_EQ(picker->state()->serverMap, fixtureMap());

  ASSERT_EQ(picker->rows().size(), 3);
  struct Expected {
    QString title, message;
    bool icon, arrow;
  };
  const QList<Expected> table{{"Premium", "Frankfurt message", true, true},
                              {"Recommended", "Tokyo message", true, false},
                              {"Empty", "", false, false}};
  for (qsizetype i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].title.toStdString());
    ServerItemRow *row = picker->rows()[i];
    EXPECT_EQ(row->titleLabel()->text(), table[i].title);
    EXPECT_EQ(row->messageLabel()->text(), table[i].message);
    EXPECT_EQ(row->networkImage() != nullptr, table[i].icon);
    EXPECT_EQ(row->arrowButton() != nullptr, table[i].arrow);
    EXPECT_EQ(row->fields().iconAddress.isEmpty(), !table[i].icon);
    EXPECT_TRUE(bool(row->fields().arrowCallback));
  }
  // The blank tail entry follows the rows.
  ASSERT_NE(picker->tailEntry(), nullptr);
  EXPECT_EQ(picker->tailEntry()->height(), int(ui::ScreenUtil::h(170)));
  EXPECT_GT(picker->tailEntry()->y(), picker->rows().last()->y());
}

TEST_F(ServerPickerTest, WithoutACacheTheBackendsListIsFetchedStoredAndShown) {
  testutils::BackendServer backend;
  useBackend(backend);
  ASSERT_EQ(store->getServerMap(), std::nullopt);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_EQ(picker->state()->phase, ServerFragment::State::Phase::loaded) << picker->state()->errorText.toStdString();
  EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/getVpsListV2")).size(), 1);
  QStringList titles;
  for (ServerItemRow *row : picker->rows()) titles << row->titleLabel()->text();
  EXPECT_EQ(titles, QStringList({"Recommended", "Premium"}));
  ASSERT_TRUE(waitUntil([&] { return store->getServerMap().has_value(); }));
  EXPECT_EQ(store->getServerMap(), picker->state()->serverMap);

  // Reopened: the stored map, no second request.
  shell->sheets().pop();
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_EQ(picker->rows().size(), 2);
  EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/getVpsListV2")).size(), 1);
}

TEST_F(ServerPickerTest, AFailedLoadShowsTheErrorText) {
  struct Case {
    const char *name;
    std::function<void()> arrange;
  };
  const QList<Case> cases{
      {"every base URL fails", [this] { ASSERT_TRUE(wait(store->setRestUrls({testutils::refusingBaseUrl()}))); }},
      {"the first entry lacks serverMsg",
       [this] {
         ServerMap map = fixtureMap();
         map[1].items[0].serverMsg.reset();
         cache(map);
       }},
      {"the first entry lacks jump2List",
       [this] {
         ServerMap map = fixtureMap();
         map[0].items[0].jump2List.reset();
         cache(map);
       }},
      {"the first entry lacks iconLight",
       [this] {
         ServerMap map = fixtureMap();
         map[1].items[0].iconLight.reset();
         cache(map);
       }},
      {"the cached text cannot be read",
       [this] {
         store->setServerMap(QStringLiteral("{\"group\": 5}"));
         testutils::processEventsFor(std::chrono::milliseconds(50));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    openSheet();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }, std::chrono::seconds(20)));
    EXPECT_EQ(picker->state()->phase, ServerFragment::State::Phase::failed);
    EXPECT_TRUE(uitest::shown(picker->errorLabel()));
    EXPECT_TRUE(picker->errorLabel()->text().startsWith("Error: ")) << picker->errorLabel()->text().toStdString();
    EXPECT_TRUE(picker->rows().isEmpty());
    shell->sheets().pop();
    ASSERT_TRUE(waitUntil([&] { return !shell->sheets().isOpen(); }));
  }
}

TEST_F(ServerPickerTest, AnEmptyMapShowsOnlyTheTailEntry) {
  cache({});
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_EQ(picker->state()->phase, ServerFragment::State::Phase::loaded);
  EXPECT_TRUE(picker->rows().isEmpty());
  ASSERT_NE(picker->tailEntry(), nullptr);
  EXPECT_TRUE(uitest::shown(picker->tailEntry()));
}

TEST_F(ServerPickerTest, TappingAGroupRowClosesTheSheetAndHandsOverTheWholeGroup) {
  const ServerMap map = fixtureMap();
  cache(map);
  struct Case {
    QString title;
    QList<ServerItem> expected;
  };
  const QList<Case> cases{{"Recommended", map[1].items}, {"Empty", {}}, {"Premium", map[0].items}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    chosen.clear();
    openSheet();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    ServerItemRow *row = rowTitled(c.title);
    ASSERT_NE(row, nullptr);
    uitest::click(row);
    EXPECT_FALSE(shell->sheets().isOpen());
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0], c.expected);
  }
}

TEST_F(ServerPickerTest, TheArrowOpensTheGroupsListAndGoingBackChoosesNothing) {
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ServerItemRow *premium = rowTitled("Premium");
  ASSERT_NE(premium->arrowButton(), nullptr);
  uitest::click(premium->arrowButton());
  // The sheet closed at once; the group's list is the top page.
  EXPECT_FALSE(shell->sheets().isOpen());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(
      waitUntil([&] { return list->titleLabel()->text() == screen_test::inLanguage("Virtual Location", "虚拟位置"); }));
  EXPECT_TRUE(list->titleLabel()->font().bold());
  ASSERT_EQ(list->rows().size(), 2);
  EXPECT_EQ(list->rows()[0]->titleLabel()->text(), "Frankfurt");
  EXPECT_EQ(list->rows()[0]->messageLabel()->text(), "Frankfurt message");
  EXPECT_EQ(list->rows()[1]->titleLabel()->text(), "London");
  for (ServerItemRow *row : list->rows()) EXPECT_EQ(row->arrowButton(), nullptr);
  EXPECT_TRUE(uitest::shown(list->tailEntry()));

  uitest::click(list->backButton());
  testutils::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(navigator().currentPage(), home.data());
  EXPECT_FALSE(shell->sheets().isOpen());
  EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(ServerPickerTest, TheArrowOfALaterGroupOpensThatGroupsList) {
  const QString icon = icons.url(QStringLiteral("/icons/ok.png"));
  ServerMap map = fixtureMap();
  map.insert(
      2, ServerGroup{QStringLiteral("Asia"),
                     {entry(21, QStringLiteral("Osaka"), icon, true), entry(22, QStringLiteral("Seoul"), icon, true),
                      entry(23, QStringLiteral("Taipei"), icon, true)}});
  cache(map);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ServerItemRow *asia = rowTitled("Asia");
  ASSERT_NE(asia, nullptr);
  ASSERT_NE(asia->arrowButton(), nullptr);
  uitest::click(asia->arrowButton());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  QStringList titles;
  for (ServerItemRow *row : list->rows()) titles << row->titleLabel()->text();
  ASSERT_EQ(titles, QStringList({"Osaka", "Seoul", "Taipei"}));
  uitest::click(list->rows()[2]);
  ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
  EXPECT_EQ(chosen[0].value(0).profile.id, 23);
  EXPECT_EQ(chosen[0].value(0).profile.name, "Taipei");
}

TEST_F(ServerPickerTest, NamesAndMessagesFromTheBackendShowAsPlainTextOnOneLine) {
  QTemporaryDir dir;
  const QString markup = uitest::markupWithPicture(dir.path(), uitest::kMarkupColour);
  const QString icon = icons.url(QStringLiteral("/icons/ok.png"));
  ServerItem hostile = entry(31, markup, icon, true);
  hostile.serverMsg = markup;
  ServerItem huge = entry(32, QString(QStringLiteral("Frankfurt ")).repeated(10000), icon, true);
  huge.serverMsg = QString(QStringLiteral("message ")).repeated(10000);
  ServerMap map{{markup, {hostile, huge}}, {huge.profile.name.value(), {huge}}};
  cache(map);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_EQ(picker->rows().size(), 2);
  const auto checkRow = [&](ServerItemRow *row, const QString &title, const QString &message) {
    for (QLabel *label : {row->titleLabel(), row->messageLabel()}) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
      EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
      EXPECT_LE(label->height(), label->fontMetrics().lineSpacing() + 2);
      // Within the row, left of the arrow.
      EXPECT_LE(label->x() + label->width(), row->arrowButton()->x());
    }
    // As much of the text as fits, then an ellipsis.
    const QString shownTitle = row->titleLabel()->text();
    EXPECT_TRUE(shownTitle == title || (shownTitle.endsWith(QChar(0x2026)) && title.startsWith(shownTitle.chopped(1))))
        << shownTitle.toStdString();
    const QString shownMessage = row->messageLabel()->text();
    EXPECT_TRUE(shownMessage == message ||
                (shownMessage.endsWith(QChar(0x2026)) && message.startsWith(shownMessage.chopped(1))))
        << shownMessage.toStdString();
    EXPECT_FALSE(uitest::drawsColour(row, uitest::kMarkupColour));
  };
  checkRow(picker->rows()[0], markup, markup);
  checkRow(picker->rows()[1], *huge.profile.name, *huge.serverMsg);
  EXPECT_LT(picker->rows()[1]->titleLabel()->text().size(), 100);
  EXPECT_LE(picker->rows()[1]->accessibleName().size(), 201);
  testutils::processEventsFor(std::chrono::milliseconds(50));
  uitest::saveScreenshot(window->window(), QStringLiteral("server_picker_outside_texts"));

  // The group's list shows each server's profile name the same way.
  uitest::click(picker->rows()[0]->arrowButton());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rows().size(), 2);
  ASSERT_TRUE(waitUntil([&] { return !list->state()->rebuildPending(); }));
  for (ServerItemRow *row : list->rows()) {
    EXPECT_EQ(row->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_LE(row->titleLabel()->x() + row->titleLabel()->width(), row->width());
  }
  EXPECT_TRUE(list->rows()[0]->titleLabel()->text().startsWith(QStringLiteral("<img src=")));
  EXPECT_FALSE(uitest::drawsColour(window->window(), uitest::kMarkupColour));
}

TEST_F(ServerPickerTest, TheSheetsPanelHasItsRoundTopCornersAndNoMarginAboveIt) {
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  cache(fixtureMap());
  uitest::click(screen_widgets::locationButton(screen));
  picker = qobject_cast<ServerFragment *>(shell->sheets().currentSheet());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  testutils::processEventsFor(std::chrono::milliseconds(30));

  QWidget *top = window->window();
  const QPoint panel = picker->panel()->mapTo(top, QPoint());
  // The sheet's frame starts where the panel does.
  EXPECT_EQ(picker->parentWidget()->mapTo(top, QPoint()).y(), panel.y());
  const QImage image = top->grab().toImage();
  const auto white = [&](int x, int y) { return QColor(image.pixel(x, y)) == QColor(Qt::white); };
  const int radius = int(ui::ScreenUtil::w(80));
  ASSERT_GE(radius, 30);
  // Above the panel: the barrier over the main screen, not a white frame.
  EXPECT_FALSE(white(top->width() / 2, panel.y() - 1));
  EXPECT_TRUE(white(top->width() / 2, panel.y() + 1));
  // The corners: rounded by the panel's radius, not by a smaller one.
  for (const int x : {panel.x() + 6, panel.x() + picker->panel()->width() - 7}) {
    EXPECT_FALSE(white(x, panel.y() + 6)) << x;
    EXPECT_FALSE(white(x, panel.y() + radius / 4)) << x;
  }
  EXPECT_TRUE(white(panel.x() + radius, panel.y() + 2));
  EXPECT_TRUE(white(panel.x() + radius / 2, panel.y() + radius / 2));
  // Taps on the cut-off corners still land on the sheet.
  shell->sheets().pop();
}

TEST_F(ServerPickerTest, NothingShowsATooltipAndEveryTextIsPlain) {
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  screen_test::expectNoTooltipsAndPlainTexts(picker);
  ServerItemRow *premium = rowTitled("Premium");
  EXPECT_FALSE(premium->arrowButton()->accessibleName().isEmpty());
  uitest::click(premium->arrowButton());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !list->state()->rebuildPending(); }));
  screen_test::expectNoTooltipsAndPlainTexts(list);
  EXPECT_FALSE(list->backButton()->accessibleName().isEmpty());
}

TEST_F(ServerPickerTest, UnderAChineseSystemLanguageTheListHasItsChineseTitle) {
  reopenShell({Locale::fromTag("zh_CN")});
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  uitest::click(rowTitled("Premium")->arrowButton());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !list->state()->rebuildPending(); }));
  EXPECT_EQ(list->titleLabel()->text(), QString::fromUtf8("虚拟位置"));
}

TEST_F(ServerPickerTest, AServerChosenInTheListReachesTheCallbackAsOneBuiltItem) {
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  uitest::click(rowTitled("Premium")->arrowButton());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  uitest::click(list->rows()[1]);
  ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
  EXPECT_EQ(navigator().currentPage(), home.data());
  ASSERT_EQ(chosen.size(), 1);
  ASSERT_EQ(chosen[0].size(), 1);
  const ServerItem &item = chosen[0][0];
  EXPECT_EQ(item.profile.id, 12);
  EXPECT_EQ(item.profile.name, "London");
  EXPECT_EQ(item.country, "London");
  EXPECT_EQ(item.serverName, "London");
  EXPECT_EQ(item.serverMsg, "London");
  Profile onlyIdAndName;
  onlyIdAndName.id = 12;
  onlyIdAndName.name = QStringLiteral("London");
  EXPECT_EQ(item.profile, onlyIdAndName);
  for (const std::optional<bool> &flag :
       {item.isVisible, item.isComment, item.isRetry, item.jump2List, item.jump2Detail})
    EXPECT_EQ(flag, false);
  for (const std::optional<QString> &text : {item.mode, item.detailId, item.iconLight, item.iconDark})
    EXPECT_EQ(text, QString());
}

TEST_F(ServerPickerTest, AListResultThatIsNoPairChoosesNothing) {
  // The route's answer as the list would give it, and the others.
  const QList<QVariant> results{QVariant(), QVariant(QStringLiteral("12")), QVariant(QVariantList{12}),
                                QVariant(QVariantList{})};
  for (const QVariant &result : results) {
    cache(fixtureMap());
    openSheet();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    uitest::click(rowTitled("Premium")->arrowButton());
    auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
    ASSERT_NE(list, nullptr);
    navigator().removeRoute(navigator().routeOf(list), result);
    testutils::processEventsFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(chosen.isEmpty());
  }
}

TEST_F(ServerPickerTest, DismissingTheSheetChoosesNothing) {
  cache(fixtureMap());
  for (const bool byDrag : {false, true}) {
    openSheet();
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    EXPECT_TRUE(byDrag ? shell->sheets().dragDown() : shell->sheets().tapOutside());
    EXPECT_FALSE(shell->sheets().isOpen());
  }
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(ServerPickerTest, RowsHaveTheirScaledSizes) {
  using ui::ScreenUtil;
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_EQ(picker->panel()->height(), int(ScreenUtil::h(1200)));
  ServerItemRow *row = rowTitled("Premium");
  EXPECT_EQ(row->height(), int(ScreenUtil::h(160)));
  EXPECT_EQ(row->iconBox()->size(), QSize(int(ScreenUtil::w(120)), int(ScreenUtil::h(90))));
  EXPECT_EQ(row->arrowButton()->size(), QSize(int(ScreenUtil::w(80)), int(ScreenUtil::h(80))));
  EXPECT_EQ(row->titleLabel()->font().pixelSize(), qRound(std::ceil(ScreenUtil::h(48))));
  EXPECT_EQ(row->messageLabel()->font().pixelSize(), qRound(std::ceil(ScreenUtil::h(36))));
  // Icon, then the texts 30 w further, the arrow at the right end.
  EXPECT_EQ(row->titleLabel()->x() - (row->iconBox()->x() + row->iconBox()->width()), int(ScreenUtil::w(30)));
  EXPECT_LT(row->titleLabel()->y(), row->messageLabel()->y());
  EXPECT_GT(row->arrowButton()->x(), row->width() / 2);
  // The empty group's box is blank; a good icon loads.
  EXPECT_EQ(rowTitled("Empty")->networkImage(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return row->networkImage()->status() == ui::NetworkImage::Status::loaded; }));
}

TEST_F(ServerPickerTest, AnIconThatCannotBeLoadedLeavesTheRowUsable) {
  ServerMap map = fixtureMap();
  map[1].items[0].iconLight = icons.url(QStringLiteral("/icons/missing.png"));
  cache(map);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ServerItemRow *row = rowTitled("Recommended");
  ASSERT_TRUE(waitUntil([&] { return row->networkImage()->status() == ui::NetworkImage::Status::failed; }));
  uitest::click(row);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0], map[1].items);
}

TEST_F(ServerPickerTest, TheMainScreensLocationButtonOpensThePickerAndTheChoiceIsSelected) {
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  cache(fixtureMap());
  uitest::click(screen_widgets::locationButton(screen));
  ASSERT_TRUE(shell->sheets().isOpen());
  picker = qobject_cast<ServerFragment *>(shell->sheets().currentSheet());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  uitest::click(rowTitled("Recommended"));
  ASSERT_TRUE(waitUntil([&] { return screen_widgets::locationLabel(screen)->text() == "Tokyo"; }));
  ASSERT_TRUE(screen->state()->selectedServers.has_value());
  EXPECT_EQ(*screen->state()->selectedServers, fixtureMap()[1].items);
}

TEST_F(ServerPickerTest, Screenshots) {
  // The sheet over the main screen, with icons loaded, then a group's list.
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  cache(fixtureMap());
  uitest::click(screen_widgets::locationButton(screen));
  picker = qobject_cast<ServerFragment *>(shell->sheets().currentSheet());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_TRUE(waitUntil([&] {
    for (ServerItemRow *row : picker->rows())
      if (row->networkImage() && row->networkImage()->status() == ui::NetworkImage::Status::loading) return false;
    return true;
  }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("server_picker_sheet"))));

  uitest::click(rowTitled("Premium")->arrowButton());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    for (ServerItemRow *row : list->rows())
      if (row->networkImage()->status() == ui::NetworkImage::Status::loading) return false;
    return !list->state()->rebuildPending();
  }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("server_list"))));

  // A failed load.
  uitest::click(list->backButton());
  testutils::processEventsFor(std::chrono::milliseconds(30));
  store->setServerMap(QStringLiteral("{\"group\": 5}"));
  testutils::processEventsFor(std::chrono::milliseconds(30));
  uitest::click(screen_widgets::locationButton(screen));
  picker = qobject_cast<ServerFragment *>(shell->sheets().currentSheet());
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("server_picker_error"))));
}

}  // namespace
