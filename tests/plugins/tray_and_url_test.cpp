// The system tray (menu model, icon set-up, click routing, without a tray
// host) and the URL opener (the real native side against a URL handler of
// the test's own, and the fake).

#include <plugins/system_tray/platform/system_tray_plugin.h>
#include <plugins/system_tray/system_tray.h>
#include <plugins/url_opener/platform/url_opener_plugin.h>
#include <plugins/url_opener/url_opener.h>
#include <testutils/fake_url_opener_plugin.h>

#include <engine/engine.h>
#include <testutils/testutils.h>

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QPointer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace plugins;
using testutils::wait;
using testutils::waitUntil;

namespace {

// Tests the system-tray menu model on its own, then SystemTray against the registered native tray
// plug-in, and the URL opener against a handler object the test installs for chosen schemes.
// TrayMenu is built with chained addItem, addSeparator and addSubmenu calls. describe renders it
// one entry per line, with separators as "---", submenus ending in " >" and their items indented,
// and trigger runs an item found by its label path. The Tray fixture keeps the shared_ptr from
// registerWith so tests can inspect the native icon and menu. The UrlOpening fixture routes chosen
// schemes through QDesktopServices to UrlHandler, so an opened link is recorded in the process
// instead of reaching the system.
std::string lines(const QStringList &list) { return list.join(QLatin1Char('|')).toStdString(); }

// The menu of the root view's tray, with and without premium rights.
TrayMenu trayMenu(bool premium, QStringList *log) {
  // Without premium there are 5 top-level entries; with it the submenu and one more separator make
  // 7.
  TrayMenu menu;
  // Every action captures the log pointer, so the caller's list has to outlive the menu and any
  // native menu built from it.
  menu.addItem(QStringLiteral("Show"), [log] { log->append(QStringLiteral("show")); }).addSeparator();
  if (premium) {
    TrayMenu keep;
    keep.addItem(QStringLiteral("Always on"), [log] { log->append(QStringLiteral("on")); })
        .addItem(QStringLiteral("Always off"), [log] { log->append(QStringLiteral("off")); });
    menu.addSubmenu(QStringLiteral("Keep connection"), std::move(keep)).addSeparator();
  }
  menu.addItem(QStringLiteral("Copy terminal command"), [log] { log->append(QStringLiteral("copy")); })
      .addSeparator()
      .addItem(QStringLiteral("Exit"), [log] { log->append(QStringLiteral("exit")); });
  return menu;
}

TEST(TrayMenuModel, DescribesAndTriggersWithoutATrayHost) {
  QStringList log;
  const TrayMenu basic = trayMenu(false, &log);
  EXPECT_EQ(lines(basic.describe()), "Show|---|Copy terminal command|---|Exit");
  const TrayMenu premium = trayMenu(true, &log);
  EXPECT_EQ(lines(premium.describe()),
            "Show|---|Keep connection >|  Always on|  Always off|---|Copy terminal command|---|Exit");
  // entries counts top-level entries only; the two submenu items live inside entry 2.
  EXPECT_EQ(premium.entries().size(), 7);
  EXPECT_EQ(premium.entries().at(2).kind, TrayMenu::Entry::Kind::submenu);

  // trigger takes the path of labels from the top and returns true only when an enabled item ran.
  EXPECT_TRUE(premium.trigger({QStringLiteral("Keep connection"), QStringLiteral("Always off")}));
  EXPECT_TRUE(premium.trigger({QStringLiteral("Exit")}));
  EXPECT_FALSE(premium.trigger({QStringLiteral("Keep connection")})) << "a submenu is no item";
  EXPECT_FALSE(premium.trigger({QStringLiteral("Always on")})) << "not at the top level";
  // The basic menu has no submenu, so this path finds nothing.
  EXPECT_FALSE(basic.trigger({QStringLiteral("Keep connection"), QStringLiteral("Always on")}));
  // Only the two triggers that succeeded wrote to the log, in call order.
  EXPECT_EQ(log, (QStringList{"off", "exit"}));

  TrayMenu disabled;
  // The third argument false adds the item disabled: describe marks it, trigger refuses it, and
  // the log stays at 2 entries.
  disabled.addItem(
      QStringLiteral("Later"), [&log] { log.append(QStringLiteral("later")); }, false);
  EXPECT_EQ(lines(disabled.describe()), "Later (disabled)");
  EXPECT_FALSE(disabled.trigger({QStringLiteral("Later")}));
  EXPECT_EQ(log.size(), 2);
}

class Tray : public ::testing::Test {
 protected:
  engine::Engine engine;
  // Shared with the engine's registration, so the test can read the native icon, menu and
  // counters.
  std::shared_ptr<SystemTrayPlugin> native;
  void SetUp() override {
    engine::Engine::setInstance(&engine);
    native = SystemTrayPlugin::registerWith(engine.registrarForPlugin(QString::fromLatin1(kSystemTrayPluginKey)));
  }
  void TearDown() override { engine::Engine::setInstance(nullptr); }
};

TEST_F(Tray, InitialisingAgainReusesTheOneIcon) {
  SystemTray tray;
  // No icon exists before initSystemTray runs.
  EXPECT_EQ(native->icon(), nullptr);
  EXPECT_TRUE(
      wait(tray.initSystemTray(QStringLiteral("Tamsik"), QStringLiteral(":/no/such.png"), QStringLiteral("Tamsik"))));
  ASSERT_NE(native->icon(), nullptr);
  QSystemTrayIcon *icon = native->icon();
  EXPECT_EQ(native->title(), QStringLiteral("Tamsik"));
  EXPECT_EQ(icon->toolTip(), QStringLiteral("Tamsik"));
  EXPECT_TRUE(icon->isVisible());

  // As each rebuild of the home view does: the icon and the menu again.
  QStringList log;
  // A QPointer turns null when its menu is deleted, which shows which older menus are gone.
  QList<QPointer<QMenu>> menus;
  // Three runs with new titles, a new icon path and new tool tips; only run 2 builds the premium
  // menu, which gives the final 7 actions.
  for (int run = 0; run < 3; ++run) {
    wait(tray.initSystemTray(QStringLiteral("Tamsik %1").arg(run), QStringLiteral("/tmp/app_icon.png"),
                             QStringLiteral("tip %1").arg(run)));
    wait(tray.setContextMenu(trayMenu(run == 2, &log)));
    menus.append(native->menu());
  }
  // Four initialisations made one icon, while the title, icon path and tool tip follow the latest
  // call.
  EXPECT_EQ(native->iconsCreated(), 1);
  EXPECT_EQ(native->icon(), icon);
  EXPECT_EQ(native->title(), QStringLiteral("Tamsik 2"));
  EXPECT_EQ(native->iconPath(), QStringLiteral("/tmp/app_icon.png"));
  EXPECT_EQ(icon->toolTip(), QStringLiteral("tip 2"));
  EXPECT_EQ(icon->contextMenu(), native->menu());
  // Events are processed before the check, so a deletion posted to the event loop has time to
  // happen.
  testutils::processEventsFor(std::chrono::milliseconds(10));
  EXPECT_TRUE(menus.at(0).isNull() && menus.at(1).isNull()) << "one menu at a time";
  EXPECT_EQ(menus.at(2), native->menu());
  EXPECT_EQ(native->menu()->actions().size(), 7);

  wait(tray.setToolTip(QStringLiteral("connected")));
  EXPECT_EQ(icon->toolTip(), QStringLiteral("connected"));
}

TEST_F(Tray, TheNativeMenuFollowsTheModelAndItsClicksRunTheActions) {
  SystemTray tray;
  QStringList log;
  // An empty icon path is also accepted.
  wait(tray.initSystemTray(QStringLiteral("Tamsik"), QString(), QStringLiteral("Tamsik")));
  wait(tray.setContextMenu(trayMenu(true, &log)));
  // contextMenu gives back the model last set, rendered in the same form as before.
  EXPECT_EQ(lines(tray.contextMenu().describe()),
            "Show|---|Keep connection >|  Always on|  Always off|---|Copy terminal command|---|Exit");

  QMenu *menu = native->menu();
  ASSERT_NE(menu, nullptr);
  const QList<QAction *> actions = menu->actions();
  ASSERT_EQ(actions.size(), 7);
  QStringList shape;
  // In the native menu the submenu is one action with its own menu, and its text has no " >".
  for (QAction *a : actions) shape.append(a->isSeparator() ? QStringLiteral("---") : a->text());
  EXPECT_EQ(lines(shape), "Show|---|Keep connection|---|Copy terminal command|---|Exit");
  ASSERT_NE(actions.at(2)->menu(), nullptr);
  const QList<QAction *> keep = actions.at(2)->menu()->actions();
  ASSERT_EQ(keep.size(), 2);
  EXPECT_EQ(keep.at(1)->text(), QStringLiteral("Always off"));

  // Clicks on native actions reach the log asynchronously, hence the waitUntil.
  keep.at(1)->trigger();
  actions.at(0)->trigger();
  ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (QStringList{"off", "show"}));

  // A click on the replaced menu, on its way while the new one is set, runs
  // nothing.
  QAction *stale = actions.at(6);
  // Kept to check below that the old native menu is deleted once it has been replaced.
  const QPointer<QMenu> old = menu;
  TrayMenu other;
  other.addItem(QStringLiteral("Only"), [&log] { log.append(QStringLiteral("only")); });
  // The replacement task is held and not awaited yet, so the click on the old "Exit" action
  // happens while it is still pending.
  auto replaced = tray.setContextMenu(std::move(other));
  stale->trigger();
  wait(std::move(replaced));
  testutils::processEventsFor(std::chrono::milliseconds(20));
  // The stale click added no "exit" entry; the log still holds only "off" and "show".
  EXPECT_EQ(log.size(), 2) << lines(log);
  EXPECT_TRUE(old.isNull());
  // The new menu's single action works and logs "only".
  native->menu()->actions().at(0)->trigger();
  ASSERT_TRUE(waitUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(log.last(), QStringLiteral("only"));
}

TEST_F(Tray, IconEventsReachTheHandlerByName) {
  SystemTray tray;
  QStringList events;
  tray.registerSystemTrayEventHandler([&events](const QString &name) { events.append(name); });
  wait(tray.initSystemTray(QStringLiteral("Tamsik"), QString(), QString()));
  // The signals are raised by hand as a tray host would; Unknown maps to no name, so five signals
  // give four events.
  Q_EMIT native->icon()->activated(QSystemTrayIcon::Trigger);
  Q_EMIT native->icon()->activated(QSystemTrayIcon::Context);
  Q_EMIT native->icon()->activated(QSystemTrayIcon::DoubleClick);
  Q_EMIT native->icon()->activated(QSystemTrayIcon::Unknown);
  Q_EMIT native->icon()->activated(QSystemTrayIcon::MiddleClick);
  ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
  // Trigger, Context, DoubleClick and MiddleClick map to these names in this order.
  EXPECT_EQ(events, (QStringList{"leftMouseUp", "rightMouseUp", "leftMouseDblClk", "middleMouseUp"}));
}

TEST_F(Tray, WithoutAnIconTheToolTipIsRefused) {
  SystemTray tray;
  // Setting a tool tip before any icon exists throws.
  EXPECT_THROW(wait(tray.setToolTip(QStringLiteral("x"))), engine::PlatformException);
  // A menu can be set before the icon; the icon takes it.
  QStringList log;
  wait(tray.setContextMenu(trayMenu(false, &log)));
  wait(tray.initSystemTray(QStringLiteral("Tamsik"), QString(), QString()));
  // The icon created afterwards takes the menu that was set earlier.
  EXPECT_EQ(native->icon()->contextMenu(), native->menu());
}

// Stands in for the system's handler of a URL scheme.
class UrlHandler : public QObject {
  Q_OBJECT
 public:
  // Every URL the handler receives, in arrival order.
  QList<QUrl> urls;
 public Q_SLOTS:
  // Registered by the slot name "open" in setUrlHandler, so it has to stay a slot taking a QUrl.
  void open(const QUrl &url) { urls.append(url); }
};

class UrlOpening : public ::testing::Test {
 protected:
  engine::Engine engine;
  UrlHandler handler;
  // "file" and the app's own scheme are routed here too, so any refused link that slipped through
  // the plug-in would show up in urls.
  const QStringList schemes{"http", "https", "mailto", "file", "tamsik-app"};
  void SetUp() override {
    engine::Engine::setInstance(&engine);
    for (const QString &scheme : schemes) QDesktopServices::setUrlHandler(scheme, &handler, "open");
  }
  void TearDown() override {
    // Unset so no later test routes a scheme to a handler that is already destroyed.
    for (const QString &scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
    engine::Engine::setInstance(nullptr);
  }
};

TEST_F(UrlOpening, TheSystemHandlerGetsWebAndMailLinksAndTheHeadersAreKept) {
  auto native = UrlOpenerPlugin::registerWith(engine.registrarForPlugin(QString::fromLatin1(kUrlOpenerPluginKey)));
  // The query carries an escaped "@", and the handler must get the same URL.
  const QString pay = QStringLiteral("https://pay.tamsik.invalid/?token=t1&email=a%40b.c");
  EXPECT_TRUE(wait(UrlOpener::canLaunch(pay)));
  // The handler sees only the URL; the headers are kept in the plug-in's opened() record.
  EXPECT_TRUE(wait(UrlOpener::launch(pay, {{QStringLiteral("referrer"), QStringLiteral("Tamsik")}})));
  EXPECT_TRUE(wait(UrlOpener::launch(QStringLiteral("mailto:support@tamsik.invalid?subject=Hi"))));
  ASSERT_EQ(handler.urls.size(), 2);
  EXPECT_EQ(handler.urls.at(0), QUrl(pay));
  EXPECT_EQ(handler.urls.at(1).scheme(), QStringLiteral("mailto"));
  ASSERT_EQ(native->opened().size(), 2);
  EXPECT_EQ(native->opened().at(0).headers, (QMap<QString, QString>{{"referrer", "Tamsik"}}));
  // A launch without headers is recorded with an empty map.
  EXPECT_TRUE(native->opened().at(1).headers.isEmpty());
}

TEST_F(UrlOpening, OtherLinksNeverReachTheSystem) {
  auto native = UrlOpenerPlugin::registerWith(engine.registrarForPlugin(QString::fromLatin1(kUrlOpenerPluginKey)));
  // Refused: non-web schemes, a relative path, a URL with no host, an empty mailto, a host
  // containing a space, and an empty string.
  const QString refused[] = {
      QStringLiteral("file:///etc/passwd"),
      QStringLiteral("tamsik-app://run?cmd=rm"),
      QStringLiteral("javascript:alert(1)"),
      QStringLiteral("/relative/path"),
      QStringLiteral("https://"),
      QStringLiteral("mailto:"),
      QStringLiteral("http://exa mple.com"),
      QString(),
  };
  for (const QString &url : refused) {
    EXPECT_FALSE(wait(UrlOpener::canLaunch(url))) << url.toStdString();
    EXPECT_FALSE(wait(UrlOpener::launch(url))) << url.toStdString();
  }
  EXPECT_TRUE(handler.urls.isEmpty());
  EXPECT_TRUE(native->opened().isEmpty());
  // A scheme in upper case is still accepted.
  EXPECT_TRUE(UrlOpenerPlugin::isLaunchable(QUrl(QStringLiteral("HTTP://Example.com/a"))));
}

TEST_F(UrlOpening, TheFakeRecordsCallsAndAnswersFromItsScript) {
  // The fake takes the URL-opener key in place of the native plug-in.
  auto fake = FakeUrlOpenerPlugin::registerWith(engine.registrarForPlugin(QString::fromLatin1(kUrlOpenerPluginKey)));
  fake->setCanLaunch(QStringLiteral("https://no.invalid"), false);
  EXPECT_FALSE(wait(UrlOpener::canLaunch(QStringLiteral("https://no.invalid"))));
  // A URL with no scripted answer gets true.
  EXPECT_TRUE(wait(UrlOpener::canLaunch(QStringLiteral("https://yes.invalid"))));
  fake->setLaunchAnswer(false);
  EXPECT_FALSE(wait(UrlOpener::launch(QStringLiteral("https://yes.invalid"), {{"referrer", "Tamsik"}})));
  // calls holds the two canLaunch calls and the launch, 3 in all; launched holds only the launch.
  ASSERT_EQ(fake->calls().size(), 3);
  ASSERT_EQ(fake->launched().size(), 1);
  EXPECT_EQ(fake->launched().at(0).url, QStringLiteral("https://yes.invalid"));
  EXPECT_EQ(fake->launched().at(0).headers.value(QStringLiteral("referrer")), QStringLiteral("Tamsik"));
  EXPECT_TRUE(handler.urls.isEmpty()) << "the fake opens nothing";
}

}  // namespace

#include "tray_and_url_test.moc"
