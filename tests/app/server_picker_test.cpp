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
#include "widgets/server_list_model.h"
#include "widgets/server_rows_view.h"

#include <testutils/scripted_http_server.h>
#include <uitestutils/main_screen_widgets.h>

#include <QAccessible>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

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

// Where the rows lie in the client's window (420 x 840): the sheet's three
// fixture groups below its top margin, and the server list's two servers
// below its app bar. tests/app/fixtures holds pictures of those areas taken
// when each row was a widget of its own.
const QRect kSheetRowsArea(0, 385, 420, 210);
const QRect kServerListRowsArea(0, 56, 420, 140);

// A left click at `point` of the list's viewport, delivered to its window
// as the platform delivers input.
void clickAt(ServerRowsView *view, QPoint point) {
  QWidget *top = view->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, view->viewport()->mapTo(top, point));
}
// A click at the centre of a row (outside its arrow), and on its arrow.
void clickRow(ServerRowsView *view, int row) {
  ASSERT_GE(row, 0);
  ASSERT_LT(row, view->rowCount());
  clickAt(view, view->rowRect(row).center());
}
void clickArrow(ServerRowsView *view, int row) {
  ASSERT_GE(row, 0);
  ASSERT_FALSE(view->arrowRect(row).isEmpty());
  clickAt(view, view->arrowRect(row).center());
}
// The rows' titles as drawn.
QStringList shownTitles(ServerRowsView *view) {
  QStringList titles;
  for (int i = 0; i < view->rowCount(); ++i) titles << view->shownTitle(i);
  return titles;
}
// Whether every row's icon has finished loading (or has none).
bool iconsSettled(ServerRowsView *view) {
  for (const ServerItemRow::Fields &row : view->rowsModel()->rows())
    if (view->rowsModel()->iconStatus(row.iconAddress) == ServerListModel::IconStatus::loading) return false;
  return true;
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
    EXPECT_TRUE(uitest::SheetDriver(shell).isOpen());
    return picker;
  }
  // The load ended and the sheet shows its outcome.
  bool loaded() const {
    return picker && picker->state()->phase != ServerFragment::State::Phase::loading &&
           !picker->state()->rebuildPending();
  }

  // The sheet's row of the group `title`, -1 when there is none.
  int rowTitled(const QString &title) const {
    const QList<ServerItemRow::Fields> &rows = picker->rows()->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
      if (rows[i].title == title) return int(i);
    return -1;
  }
  ServerRowsView *sheetRows() const { return picker->rowsView(); }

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

  ASSERT_EQ(picker->rows()->rowCount(), 3);
  ServerRowsView *view = sheetRows();
  struct Expected {
    QString title, message;
    bool icon, arrow;
  };
  const QList<Expected> table{{"Premium", "Frankfurt message", true, true},
                              {"Recommended", "Tokyo message", true, false},
                              {"Empty", "", false, false}};
  for (qsizetype i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].title.toStdString());
    const int row = int(i);
    const ServerItemRow::Fields &fields = picker->rows()->fields(row);
    EXPECT_EQ(view->shownTitle(row), table[i].title);
    EXPECT_EQ(view->shownMessage(row), table[i].message);
    EXPECT_EQ(picker->rows()->iconStatus(fields.iconAddress) != ServerListModel::IconStatus::none, table[i].icon);
    EXPECT_EQ(!view->arrowRect(row).isEmpty(), table[i].arrow);
    EXPECT_EQ(fields.showArrow, table[i].arrow);
    EXPECT_EQ(fields.iconAddress.isEmpty(), !table[i].icon);
    EXPECT_TRUE(bool(fields.arrowCallback));
  }
  // The blank tail entry follows the rows.
  EXPECT_EQ(view->tailRect().height(), int(ui::ScreenUtil::h(170)));
  EXPECT_GT(view->tailRect().y(), view->rowRect(2).y());
  EXPECT_EQ(view->tailRect().top(), view->rowRect(2).bottom() + 1);
}

TEST_F(ServerPickerTest, WithoutACacheTheBackendsListIsFetchedStoredAndShown) {
  testutils::BackendServer backend;
  useBackend(backend);
  ASSERT_EQ(store->getServerMap(), std::nullopt);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_EQ(picker->state()->phase, ServerFragment::State::Phase::loaded) << picker->state()->errorText.toStdString();
  EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/getVpsListV2")).size(), 1);
  EXPECT_EQ(shownTitles(sheetRows()), QStringList({"Recommended", "Premium"}));
  ASSERT_TRUE(waitUntil([&] { return store->getServerMap().has_value(); }));
  EXPECT_EQ(store->getServerMap(), picker->state()->serverMap);

  // Reopened: the stored map, no second request.
  shell->sheets().pop();
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_EQ(picker->rows()->rowCount(), 2);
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
    EXPECT_EQ(picker->rows()->rowCount(), 0);
    EXPECT_FALSE(uitest::shown(sheetRows()));
    shell->sheets().pop();
    ASSERT_TRUE(waitUntil([&] { return !uitest::SheetDriver(shell).isOpen(); }));
  }
}

TEST_F(ServerPickerTest, AnEmptyMapShowsOnlyTheTailEntry) {
  cache({});
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_EQ(picker->state()->phase, ServerFragment::State::Phase::loaded);
  EXPECT_EQ(picker->rows()->rowCount(), 0);
  EXPECT_TRUE(uitest::shown(sheetRows()));
  EXPECT_EQ(sheetRows()->tailRect().height(), int(ui::ScreenUtil::h(170)));
  EXPECT_TRUE(sheetRows()->viewport()->rect().intersects(sheetRows()->tailRect()));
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
    const int row = rowTitled(c.title);
    ASSERT_GE(row, 0);
    clickRow(sheetRows(), row);
    EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0], c.expected);
  }
}

TEST_F(ServerPickerTest, TheArrowOpensTheGroupsListAndGoingBackChoosesNothing) {
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  const int premium = rowTitled("Premium");
  ASSERT_FALSE(sheetRows()->arrowRect(premium).isEmpty());
  clickArrow(sheetRows(), premium);
  // The sheet closed at once; the group's list is the top page.
  EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(
      waitUntil([&] { return list->titleLabel()->text() == screen_test::inLanguage("Virtual Location", "虚拟位置"); }));
  EXPECT_TRUE(list->titleLabel()->font().bold());
  ASSERT_EQ(list->rows()->rowCount(), 2);
  EXPECT_EQ(list->rowsView()->shownTitle(0), "Frankfurt");
  EXPECT_EQ(list->rowsView()->shownMessage(0), "Frankfurt message");
  EXPECT_EQ(list->rowsView()->shownTitle(1), "London");
  for (int row = 0; row < 2; ++row) EXPECT_TRUE(list->rowsView()->arrowRect(row).isEmpty());
  EXPECT_TRUE(uitest::shown(list->rowsView()));
  EXPECT_EQ(list->rowsView()->tailRect().height(), int(ui::ScreenUtil::h(170)));
  EXPECT_EQ(list->rowsView()->tailRect().top(), list->rowsView()->rowRect(1).bottom() + 1);

  uitest::click(list->backButton());
  testutils::processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(navigator().currentPage(), home.data());
  EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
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
  const int asia = rowTitled("Asia");
  ASSERT_EQ(asia, 2);
  ASSERT_FALSE(sheetRows()->arrowRect(asia).isEmpty());
  clickArrow(sheetRows(), asia);
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(shownTitles(list->rowsView()), QStringList({"Osaka", "Seoul", "Taipei"}));
  clickRow(list->rowsView(), 2);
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
  ASSERT_EQ(picker->rows()->rowCount(), 2);
  ServerRowsView *view = sheetRows();
  const auto checkRow = [&](int row, const QString &title, const QString &message) {
    const QList<std::pair<QRect, QString>> lines{{view->titleRect(row), view->shownTitle(row)},
                                                 {view->messageRect(row), view->shownMessage(row)}};
    const QList<QFont> fonts{ServerItemRow::titleFont(), ServerItemRow::messageFont()};
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const auto &[rect, text] = lines[i];
      EXPECT_FALSE(text.contains(QLatin1Char('\n')));
      EXPECT_LE(rect.height(), QFontMetrics(fonts[i]).lineSpacing() + 2);
      // The whole shown text fits its box, which lies left of the arrow.
      EXPECT_LE(QFontMetrics(fonts[i]).horizontalAdvance(text), rect.width());
      EXPECT_LE(rect.x() + rect.width(), view->arrowRect(row).x());
    }
    // As much of the text as fits, then an ellipsis.
    const QString shownTitle = view->shownTitle(row);
    EXPECT_TRUE(shownTitle == title || (shownTitle.endsWith(QChar(0x2026)) && title.startsWith(shownTitle.chopped(1))))
        << shownTitle.toStdString();
    const QString shownMessage = view->shownMessage(row);
    EXPECT_TRUE(shownMessage == message ||
                (shownMessage.endsWith(QChar(0x2026)) && message.startsWith(shownMessage.chopped(1))))
        << shownMessage.toStdString();
  };
  checkRow(0, markup, markup);
  checkRow(1, *huge.profile.name, *huge.serverMsg);
  EXPECT_FALSE(uitest::drawsColour(view, uitest::kMarkupColour));
  EXPECT_LT(view->shownTitle(1).size(), 100);
  QAccessibleInterface *hugeRow = QAccessible::queryAccessibleInterface(view)->child(1);
  ASSERT_NE(hugeRow, nullptr);
  EXPECT_LE(hugeRow->text(QAccessible::Name).size(), 201);
  EXPECT_TRUE(huge.profile.name->startsWith(hugeRow->text(QAccessible::Name).chopped(1)));
  testutils::processEventsFor(std::chrono::milliseconds(50));
  uitest::saveScreenshot(window->window(), QStringLiteral("server_picker_outside_texts"));

  // The group's list shows each server's profile name the same way.
  clickArrow(view, 0);
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->rows()->rowCount(), 2);
  ASSERT_TRUE(waitUntil([&] { return !list->state()->rebuildPending(); }));
  ServerRowsView *servers = list->rowsView();
  for (int row = 0; row < 2; ++row) {
    EXPECT_FALSE(servers->shownTitle(row).contains(QLatin1Char('\n')));
    EXPECT_FALSE(servers->shownMessage(row).contains(QLatin1Char('\n')));
    EXPECT_LE(servers->titleRect(row).x() + servers->titleRect(row).width(), servers->rowRect(row).width());
  }
  EXPECT_TRUE(servers->shownTitle(0).startsWith(QStringLiteral("<img src=")));
  EXPECT_FALSE(uitest::drawsColour(window->window(), uitest::kMarkupColour));
}

// Texts from outside stay inside their row: a line separator, a tower of
// combining marks or a right-to-left override in a group's name or message
// paints nothing outside the row's band of text (the window's other pixels,
// the rows around it, its icon and arrow and the screen behind the sheet,
// match those of the same sheet with that row's texts empty); a line break
// shows as a blank and an override does not turn the text around.
TEST_F(ServerPickerTest, OutsideTextsPaintNothingOutsideTheirRow) {
  const QString marks = QString(QChar(0x0301)).repeated(2500) + QString(QChar(0x0323)).repeated(2500);
  const QString longMessage = QStringLiteral("message ").repeated(100);
  struct Case {
    const char *name;
    QString title, message;
    // What the row shows instead (empty: not compared).
    QString likeTitle, likeMessage;
    const char *screenshot;
  };
  const QList<Case> cases{
      {"line and paragraph separators", QStringLiteral("Tokyo\u2028Osaka\u2029Seoul\u2028Taipei\u2028Manila"),
       QStringLiteral("first\u2028second\u000Bthird\u0085fourth\u000Cfifth\rsixth\nseventh"),
       QStringLiteral("Tokyo Osaka Seoul Taipei Manila"),
       QStringLiteral("first second third fourth fifth sixth seventh"), "server_picker_line_separators"},
      {"5 000 combining marks",
       QStringLiteral("a") + marks,
       QStringLiteral("b") + marks,
       {},
       {},
       "server_picker_combining_marks"},
      {"right-to-left override", QStringLiteral("\u202ETokyo"), QStringLiteral("Frankfurt \u202E") + longMessage,
       QStringLiteral("Tokyo"), QStringLiteral("Frankfurt ") + longMessage, "server_picker_override"},
      // Its own first strong letter sets a text's direction: a Hebrew name
      // followed by a Latin one reads from the right.
      {"a right-to-left name", QStringLiteral("\u05E9\u05DC\u05D5\u05DD Tokyo"),
       QStringLiteral("\u05E9\u05DC\u05D5\u05DD Frankfurt"), QStringLiteral("Tokyo \u05E9\u05DC\u05D5\u05DD"),
       QStringLiteral("Frankfurt \u05E9\u05DC\u05D5\u05DD"), "server_picker_right_to_left"},
  };
  // The sheet with the group `title` between two plain ones, as the window
  // shows it (saved as `screenshot` when named), and where that group's row
  // lies in the window.
  const auto sheetWith = [&](const QString &title, const QString &message,
                             const char *screenshot = nullptr) -> std::pair<QImage, QRect> {
    ServerItem item = entry(2, QStringLiteral("Osaka"), QString(), true);
    item.serverMsg = message;
    const ServerMap map{{QStringLiteral("Before"), {entry(1, QStringLiteral("Tokyo"), QString(), false)}},
                        {title, {item}},
                        {QStringLiteral("After"), {entry(3, QStringLiteral("Seoul"), QString(), true)}}};
    cache(map);
    openSheet();
    EXPECT_TRUE(waitUntil([&] { return loaded(); }));
    ServerRowsView *view = sheetRows();
    QTest::mouseMove(window->window()->windowHandle(), QPoint(415, 835));
    testutils::processEventsFor(std::chrono::milliseconds(30));
    const QImage picture = window->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (screenshot) uitest::saveScreenshot(window->window(), QString::fromLatin1(screenshot));
    // The band the row's texts may paint: their width, the row's height.
    const QRect row = view->rowRect(1);
    const QRect text = view->titleRect(1) | view->messageRect(1);
    const QRect band(view->viewport()->mapTo(window->window(), QPoint(text.left(), row.top())),
                     QSize(text.width(), row.height()));
    shell->sheets().pop();
    EXPECT_TRUE(waitUntil([&] { return !uitest::SheetDriver(shell).isOpen(); }));
    return {picture, band};
  };
  const auto [empty, band] = sheetWith(QString(), QString());
  ASSERT_FALSE(band.isEmpty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto [shown, shownBand] = sheetWith(c.title, c.message, c.screenshot);
    ASSERT_EQ(shown.size(), empty.size());
    ASSERT_EQ(shownBand, band);
    int outside = 0;
    int inside = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (shown.pixel(x, y) != empty.pixel(x, y)) ++(band.contains(x, y) ? inside : outside);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);
    if (!c.likeTitle.isEmpty()) {
      const auto [like, likeBand] = sheetWith(c.likeTitle, c.likeMessage);
      EXPECT_TRUE(shown.copy(band) == like.copy(likeBand));
    }
  }
  // What a row lays out is bounded before any layout.
  EXPECT_LE(ServerItemRow::shown(QStringLiteral("a") + marks, ServerItemRow::titleFont(), 300).size(),
            ServerItemRow::kMaxShownChars + 1);
}

TEST_F(ServerPickerTest, TheSheetsPanelHasItsRoundTopCornersAndNoMarginAboveIt) {
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  cache(fixtureMap());
  uitest::click(screen_widgets::locationButton(screen));
  picker = qobject_cast<ServerFragment *>(uitest::SheetDriver(shell).currentSheet());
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
  // Rows carry no tooltip either.
  for (int row = 0; row < picker->rows()->rowCount(); ++row)
    EXPECT_FALSE(picker->rows()->index(row).data(Qt::ToolTipRole).isValid());
  const int premium = rowTitled("Premium");
  QAccessibleInterface *arrow = sheetRows()->accessibleArrow(premium);
  ASSERT_NE(arrow, nullptr);
  EXPECT_FALSE(arrow->text(QAccessible::Name).isEmpty());
  clickArrow(sheetRows(), premium);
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
  clickArrow(sheetRows(), rowTitled("Premium"));
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !list->state()->rebuildPending(); }));
  EXPECT_EQ(list->titleLabel()->text(), QString::fromUtf8("虚拟位置"));
}

TEST_F(ServerPickerTest, AServerChosenInTheListReachesTheCallbackAsOneBuiltItem) {
  cache(fixtureMap());
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  clickArrow(sheetRows(), rowTitled("Premium"));
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  clickRow(list->rowsView(), 1);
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
    clickArrow(sheetRows(), rowTitled("Premium"));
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
    EXPECT_TRUE(byDrag ? uitest::SheetDriver(shell).dragDown() : uitest::SheetDriver(shell).tapOutside());
    EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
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
  ServerRowsView *view = sheetRows();
  const int row = rowTitled("Premium");
  EXPECT_EQ(view->rowRect(row).height(), int(ScreenUtil::h(160)));
  EXPECT_EQ(view->iconRect(row).size(), QSize(int(ScreenUtil::w(120)), int(ScreenUtil::h(90))));
  EXPECT_EQ(view->arrowRect(row).size(), QSize(int(ScreenUtil::w(80)), int(ScreenUtil::h(80))));
  EXPECT_EQ(ServerItemRow::titleFont().pixelSize(), qRound(std::ceil(ScreenUtil::h(48))));
  EXPECT_EQ(ServerItemRow::messageFont().pixelSize(), qRound(std::ceil(ScreenUtil::h(36))));
  // Icon, then the texts 30 w further, the arrow at the right end, each
  // within the row's height.
  EXPECT_EQ(view->titleRect(row).x() - (view->iconRect(row).x() + view->iconRect(row).width()), int(ScreenUtil::w(30)));
  EXPECT_LT(view->titleRect(row).y(), view->messageRect(row).y());
  EXPECT_GT(view->arrowRect(row).x(), view->rowRect(row).width() / 2);
  for (const QRect &part : {view->iconRect(row), view->titleRect(row), view->messageRect(row), view->arrowRect(row)})
    EXPECT_TRUE(view->rowRect(row).contains(part));
  // The empty group's box is blank; a good icon loads.
  const ServerListModel *model = picker->rows();
  EXPECT_EQ(model->iconStatus(model->fields(rowTitled("Empty")).iconAddress), ServerListModel::IconStatus::none);
  const QString icon = model->fields(row).iconAddress;
  ASSERT_TRUE(waitUntil([&] { return model->iconStatus(icon) == ServerListModel::IconStatus::loaded; }));
}

// An icon follows the pixel ratio it is asked for: a window moved to a
// screen of another scale draws it sharp at that scale, not at its first.
TEST_F(ServerPickerTest, AnIconIsRenderedAgainAtEachNewPixelRatio) {
  const QString icon = icons.url(QStringLiteral("/icons/ok.png"));
  ServerListModel model;
  model.setRows({ServerItemRow::Fields{QStringLiteral("Tokyo"), QString(), icon, false, {}}});
  model.requestIcon(icon);
  ASSERT_TRUE(waitUntil([&] { return model.iconStatus(icon) == ServerListModel::IconStatus::loaded; }));
  struct Step {
    qreal ratio;
    QSize devicePixels;  // for a 24 x 24 box
  };
  const QList<Step> steps{{1, {24, 24}}, {2, {48, 48}}, {1, {24, 24}}, {1.5, {36, 36}}, {2, {48, 48}}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.ratio);
    const QPixmap drawn = model.iconPixmap(icon, QSize(24, 24), step.ratio);
    EXPECT_EQ(drawn.size(), step.devicePixels);
    EXPECT_DOUBLE_EQ(drawn.devicePixelRatio(), step.ratio);
    EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(24, 24));
  }
}

TEST_F(ServerPickerTest, AnIconThatCannotBeLoadedLeavesTheRowUsable) {
  ServerMap map = fixtureMap();
  map[1].items[0].iconLight = icons.url(QStringLiteral("/icons/missing.png"));
  cache(map);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  const int row = rowTitled("Recommended");
  const QString missing = picker->rows()->fields(row).iconAddress;
  ASSERT_TRUE(waitUntil([&] { return picker->rows()->iconStatus(missing) == ServerListModel::IconStatus::failed; }));
  clickRow(sheetRows(), row);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0], map[1].items);
}

TEST_F(ServerPickerTest, TheMainScreensLocationButtonOpensThePickerAndTheChoiceIsSelected) {
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  cache(fixtureMap());
  uitest::click(screen_widgets::locationButton(screen));
  ASSERT_TRUE(uitest::SheetDriver(shell).isOpen());
  picker = qobject_cast<ServerFragment *>(uitest::SheetDriver(shell).currentSheet());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  clickRow(sheetRows(), rowTitled("Recommended"));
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
  picker = qobject_cast<ServerFragment *>(uitest::SheetDriver(shell).currentSheet());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_TRUE(waitUntil([&] { return iconsSettled(sheetRows()); }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("server_picker_sheet"))));

  clickArrow(sheetRows(), rowTitled("Premium"));
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return iconsSettled(list->rowsView()) && !list->state()->rebuildPending(); }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("server_list"))));

  // A failed load.
  uitest::click(list->backButton());
  testutils::processEventsFor(std::chrono::milliseconds(30));
  store->setServerMap(QStringLiteral("{\"group\": 5}"));
  testutils::processEventsFor(std::chrono::milliseconds(30));
  uitest::click(screen_widgets::locationButton(screen));
  picker = qobject_cast<ServerFragment *>(uitest::SheetDriver(shell).currentSheet());
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  EXPECT_TRUE(QFileInfo::exists(uitest::saveScreenshot(window->window(), QStringLiteral("server_picker_error"))));
}

// A long list is rows of one model and a view that draws the visible ones:
// no widget per row, every group reachable by scrolling, the last one chosen.
TEST_F(ServerPickerTest, TenThousandGroupsAreOneModelAndTheLastIsReachable) {
  const QString icon = icons.url(QStringLiteral("/icons/ok.png"));
  constexpr int kGroups = 10000;
  ServerMap map;
  for (int i = 0; i < kGroups; ++i)
    map.append(
        ServerGroup{QStringLiteral("Group %1").arg(i), {entry(i, QStringLiteral("Server %1").arg(i), icon, i % 2)}});
  cache(map);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }, std::chrono::seconds(30)));
  ASSERT_EQ(picker->rows()->rowCount(), kGroups);
  EXPECT_EQ(picker->rows()->fields(kGroups - 1).title, "Group 9999");
  EXPECT_EQ(picker->rows()->index(kGroups - 1).data(Qt::DisplayRole).toString(), "Group 9999");
  // The sheet holds a handful of widgets, not one (or three) per row.
  EXPECT_LT(picker->findChildren<QWidget *>().size(), 40);

  ServerRowsView *view = sheetRows();
  const int last = kGroups - 1;
  EXPECT_FALSE(view->viewport()->rect().intersects(view->rowRect(last)));
  // Scrolled to the end, as a drag of the scroll bar does.
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(view->viewport()->visibleRegion().boundingRect().contains(view->rowRect(last)));
  EXPECT_EQ(view->shownTitle(last), "Group 9999");
  EXPECT_EQ(view->indexAt(view->rowRect(last).center()).row(), last);
  // End moves the keyboard's row to the last group, within what the window
  // shows.
  view->verticalScrollBar()->setValue(0);
  view->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }));
  uitest::pressKey(view, Qt::Key_End);
  EXPECT_EQ(view->currentIndex().row(), last);
  EXPECT_TRUE(view->viewport()->visibleRegion().boundingRect().contains(view->rowRect(last)));
  // The tail entry is the end of the scrolled content.
  EXPECT_EQ(view->tailRect().top(), view->rowRect(last).bottom() + 1);
  clickRow(view, last);
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0], map[last].items);
  EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
}

// On the accessibility bus each row is a push button named by its title;
// its Press chooses the group as a click does, the arrow's Press opens the
// group's list. Rows scrolled out of the list are off screen.
TEST_F(ServerPickerTest, RowsAreAccessiblePushButtonsNamedByTheirTitles) {
  const ServerMap map = fixtureMap();
  cache(map);
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  QAccessibleInterface *list = QAccessible::queryAccessibleInterface(sheetRows());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  ASSERT_EQ(list->childCount(), 3);
  const QStringList titles{"Premium", "Recommended", "Empty"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(titles[i].toStdString());
    QAccessibleInterface *row = list->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), titles[i]);
    EXPECT_EQ(row->role(), QAccessible::Button);
    EXPECT_EQ(row->parent(), list);
    EXPECT_EQ(list->indexOfChild(row), i);
    EXPECT_FALSE(row->state().invisible);
    EXPECT_FALSE(row->state().offscreen);
    EXPECT_TRUE(row->state().focusable);
    const QRect local = sheetRows()->rowRect(i);
    EXPECT_EQ(row->rect(), QRect(sheetRows()->viewport()->mapToGlobal(local.topLeft()), local.size()));
    EXPECT_EQ(list->childAt(row->rect().center().x(), row->rect().center().y()), row);
    ASSERT_NE(row->actionInterface(), nullptr);
    EXPECT_EQ(row->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
    // Only a group with its own list holds the arrow.
    EXPECT_EQ(row->childCount(), i == 0 ? 1 : 0);
  }
  QAccessibleInterface *arrow = list->child(0)->child(0);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->role(), QAccessible::Button);
  EXPECT_EQ(arrow->text(QAccessible::Name), "Open the list of Premium");
  EXPECT_EQ(arrow->parent(), list->child(0));

  // Press on "Recommended" chooses it, as a click does.
  list->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(waitUntil([&] { return !chosen.isEmpty(); }));
  EXPECT_EQ(chosen[0], map[1].items);
  EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());

  // Press on the arrow opens the group's list.
  chosen.clear();
  openSheet();
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  list = QAccessible::queryAccessibleInterface(sheetRows());
  list->child(0)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<ServerListFragment *>(navigator().currentPage()) != nullptr; }));
  EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
  auto *servers = qobject_cast<ServerListFragment *>(navigator().currentPage());
  QAccessibleInterface *serverRows = QAccessible::queryAccessibleInterface(servers->rowsView());
  ASSERT_EQ(serverRows->childCount(), 2);
  EXPECT_EQ(serverRows->child(0)->text(QAccessible::Name), "Frankfurt");
  EXPECT_EQ(serverRows->child(1)->text(QAccessible::Name), "London");
  EXPECT_TRUE(chosen.isEmpty());

  // A long list: rows below the fold are off screen until scrolled to.
  servers->rowsView()->rowsModel()->setRows(
      QList<ServerItemRow::Fields>(50, ServerItemRow::Fields{"Far", "", "", false, {}}));
  ASSERT_EQ(serverRows->childCount(), 50);
  EXPECT_FALSE(serverRows->child(0)->state().offscreen);
  EXPECT_TRUE(serverRows->child(49)->state().offscreen);
  servers->rowsView()->scrollTo(servers->rowsView()->rowsModel()->index(49));
  EXPECT_FALSE(serverRows->child(49)->state().offscreen);
  EXPECT_TRUE(serverRows->child(0)->state().offscreen);
}

// The list is one focus stop: Up and Down move between rows, Page Down and
// Page Up by the rows a screenful holds, Enter and Space choose, Right opens
// the arrow's list; focus never rests on a hidden list.
TEST_F(ServerPickerTest, TheKeyboardMovesBetweenRowsAndChooses) {
  const ServerMap shortMap = fixtureMap();
  // Longer than one page of the sheet.
  ServerMap longMap = fixtureMap();
  for (int i = 0; i < 40; ++i)
    longMap.append(ServerGroup{QStringLiteral("Group %1").arg(i),
                               {entry(100 + i, QStringLiteral("Server %1").arg(i), QString(), false)}});
  const int longLast = int(longMap.size()) - 1;
  struct Case {
    const char *name;
    QList<Qt::Key> keys;
    int chosenGroup;  // -1: the arrow's list opens instead
    // Pages moved from chosenGroup (the rows a screenful holds each).
    int pages = 0;
    bool longList = false;
  };
  const QList<Case> cases{
      {"Enter on the first row", {Qt::Key_Return}, 0},
      {"Down, then Space", {Qt::Key_Down, Qt::Key_Space}, 1},
      {"End, Up, Enter", {Qt::Key_End, Qt::Key_Up, Qt::Key_Enter}, 1},
      {"Down past the end, then Enter", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, 2},
      {"Right on a group with its own list", {Qt::Key_Right}, -1},
      {"PageDown, Enter", {Qt::Key_PageDown, Qt::Key_Enter}, 0, 1, true},
      {"End, PageUp, Enter", {Qt::Key_End, Qt::Key_PageUp, Qt::Key_Enter}, longLast, -1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ServerMap &map = c.longList ? longMap : shortMap;
    cache(map);
    chosen.clear();
    openSheet();
    // While the load runs the list is hidden and takes no focus.
    EXPECT_FALSE(sheetRows()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return loaded(); }));
    ServerRowsView *view = sheetRows();
    ASSERT_TRUE(view->isVisible());
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
    view->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return view->hasFocus(); }));
    EXPECT_EQ(view->currentIndex().row(), 0);
    // The rows the window shows of the list at once.
    const int page = view->shownArea().height() / ServerItemRow::rowHeight();
    if (c.longList) {
      ASSERT_GE(page, 2);
      ASSERT_GT(view->rowCount(), 2 * page + 1);
    }
    const int expected = c.chosenGroup + c.pages * page;
    for (const Qt::Key key : c.keys) uitest::pressKey(view, key);
    if (c.chosenGroup >= 0) {
      ASSERT_EQ(chosen.size(), 1);
      EXPECT_EQ(chosen[0], map[expected].items) << chosen[0].value(0).serverName->toStdString();
      EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
    } else {
      EXPECT_TRUE(chosen.isEmpty());
      EXPECT_FALSE(uitest::SheetDriver(shell).isOpen());
      auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
      ASSERT_NE(list, nullptr);
      uitest::click(list->backButton());
      ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == home.data(); }));
    }
    testutils::processEventsFor(std::chrono::milliseconds(20));
    QWidget *focused = QApplication::focusWidget();
    if (focused) {
      EXPECT_TRUE(focused->isVisible()) << focused->metaObject()->className();
    }
  }
}

// The rows look as they did when each was a widget of its own: the server
// list's rows (icons loaded) and the sheet's (an arrow, an empty group) match
// pictures taken of those widget rows, pixel for pixel.
TEST_F(ServerPickerTest, RowsLookAsTheWidgetRowsDid) {
  QPointer<MainFragment> screen = new MainFragment;
  fireAndForget(navigator().push(screen));
  ASSERT_TRUE(waitUntil([&] { return navigator().currentPage() == screen.data(); }));
  cache(fixtureMap());
  uitest::click(screen_widgets::locationButton(screen));
  picker = qobject_cast<ServerFragment *>(uitest::SheetDriver(shell).currentSheet());
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(waitUntil([&] { return loaded(); }));
  ASSERT_TRUE(waitUntil([&] { return iconsSettled(sheetRows()); }));
  const auto compare = [&](const QString &fixture, const QRect &area) {
    SCOPED_TRACE(fixture.toStdString());
    // Nothing under the pointer: no row shows its hover.
    QTest::mouseMove(window->window()->windowHandle(), QPoint(415, 835));
    testutils::processEventsFor(std::chrono::milliseconds(30));
    const QImage expected(QStringLiteral(TAMSIK_PICKER_FIXTURES "/") + fixture);
    ASSERT_FALSE(expected.isNull());
    ASSERT_EQ(expected.size(), area.size());
    const QImage shown = window->window()->grab(area).toImage().convertToFormat(expected.format());
    int differing = 0;
    for (int y = 0; y < area.height(); ++y)
      for (int x = 0; x < area.width(); ++x)
        if (shown.pixel(x, y) != expected.pixel(x, y)) ++differing;
    EXPECT_EQ(differing, 0);
    // What was drawn instead, beside the window's picture.
    if (differing)
      shown.save(uitest::saveScreenshot(window->window(), QStringLiteral("rows_mismatch")).chopped(4) +
                 QStringLiteral("_") + fixture);
  };
  compare(QStringLiteral("sheet_rows.png"), kSheetRowsArea);
  clickArrow(sheetRows(), rowTitled("Premium"));
  auto *list = qobject_cast<ServerListFragment *>(navigator().currentPage());
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(waitUntil([&] { return iconsSettled(list->rowsView()) && !list->state()->rebuildPending(); }));
  compare(QStringLiteral("server_list_rows.png"), kServerListRowsArea);
}

}  // namespace
