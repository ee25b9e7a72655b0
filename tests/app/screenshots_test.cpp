// Renders each screen and state offscreen, with the client's fonts, into
// build/screenshots/<name>.png for people to look at: the splash, the main
// screen disconnected, connecting (speed test running) and connected with a
// test line, and the toolkit's overlays over the main screen.
#include "app_shell.h"
#include "generated/l10n.h"
#include "main_fragment.h"
#include "store/shared_preference_util.h"
#include "ui/bottom_sheet.h"
#include "ui/dialog_host.h"
#include "ui/buttons.h"
#include "ui/drawer_slot.h"
#include "ui/fonts.h"
#include "ui/loading_overlay.h"
#include "ui/navigator.h"
#include "ui/screen_util.h"
#include "ui/shell.h"
#include "ui/snack_bar.h"
#include "utils/guard.h"
#include "utils/intl.h"
#include "widgets/splash_fragment.h"

#include <testutils/testutils.h>
#include <uitestutils/ui_driver.h>
#include <uitestutils/main_screen_widgets.h>
#include <uitestutils/ui_testutils.h>

#include <QAbstractScrollArea>
#include <QCursor>
#include <QScrollBar>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testutils::waitUntil;

namespace {

class ScreenshotsTest : public ::testing::Test {
 protected:
  ScreenshotsTest() {
    // The catalogue's language and the preference store are reset on entry as well as on exit, so
    // a locale or stored value left by an earlier suite in the same process cannot change what
    // these screens render.
    intl::resetForTesting();
    SharedPreferenceUtil::resetForTesting();
  }
  ~ScreenshotsTest() override {
    SharedPreferenceUtil::resetForTesting();
    intl::resetForTesting();
  }

  // The real shell; the splash stays for `splashWait`.
  void start(std::chrono::milliseconds splashWait) {
    // The Splash test passes one hour so the splash never gives way while it is pictured; the
    // others pass zero so the main screen follows at once.
    AppShell::Options options;
    options.splashWait = splashWait;
    // The system's language: the suite also runs under a Chinese one.
    shell = new ui::Shell(AppShell::config(options));
    window = std::make_unique<uitest::Window>(shell);
  }

  MainFragment *mainScreen() {
    // The wait covers the splash being replaced by the main screen after start; the cast is then
    // repeated on whatever page is current.
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<MainFragment *>(shell->navigator().currentPage()) != nullptr; }));
    return qobject_cast<MainFragment *>(shell->navigator().currentPage());
  }

  void update(MainFragment *screen, const std::function<void()> &change) {
    // Each rebuild request rebuilds the view at once.
    QSignalSpy rebuilt(screen->state(), &ui::State::rebuildRequested);
    screen->state()->setState(change);
    ASSERT_TRUE(waitUntil([&] { return rebuilt.count() > 0; }));
  }

  // Saves the whole window and checks the file holds a picture of its size.
  void save(const QString &name) {
    // The pointer rests in an empty corner, so no control shows a hover (Qt
    // also re-checks what is under the cursor when widgets show or hide).
    QCursor::setPos(window->window()->mapToGlobal(QPoint(415, 835)));
    QTest::mouseMove(window->window()->windowHandle(), QPoint(415, 835));
    // Fifty milliseconds of events let hover states drop before the grab.
    testutils::processEventsFor(std::chrono::milliseconds(50));
    const QString path = uitest::saveScreenshot(window->window(), name);
    // The file is read back, so a save that failed yields a null image whose size cannot be
    // 420x840.
    const QImage image(path);
    EXPECT_EQ(image.size(), QSize(420, 840)) << path.toStdString();
    std::printf("screenshot: %s\n", qPrintable(QFileInfo(path).absoluteFilePath()));
  }

  testutils::TestPlatform platform;
  ui::Shell *shell = nullptr;
  std::unique_ptr<uitest::Window> window;
  const S s;
};

TEST_F(ScreenshotsTest, Splash) {
  start(std::chrono::hours(1));
  ASSERT_TRUE(waitUntil([&] {
    QWidget *page = shell->navigator().currentPage();
    // Waiting also for the shell's size keeps the picture from being taken before the window's
    // layout reaches the design size.
    return page && page->findChild<SplashFragment *>() && shell->size() == QSize(420, 840);
  }));
  save("splash");
}

TEST_F(ScreenshotsTest, MainScreenInItsStates) {
  start(std::chrono::milliseconds(0));
  MainFragment *screen = mainScreen();
  save("main_disconnected");

  update(screen, [&] {
    screen->state()->isConnecting = true;
    screen->state()->isSpeedTesting = true;
  });
  save("main_connecting");

  // The connecting flags are cleared, so the connected picture does not also show a running speed
  // test.
  update(screen, [&] {
    screen->state()->isConnecting = false;
    screen->state()->isSpeedTesting = false;
    screen->state()->isConnected = true;
    screen->state()->proxyName = QStringLiteral("Tokyo 03");
    screen->state()->testStatusText = s.httpsHandshakeTs(128);
  });
  save("main_connected");
}

TEST_F(ScreenshotsTest, ToolkitOverlaysOverTheMainScreen) {
  start(std::chrono::milliseconds(0));
  MainFragment *screen = mainScreen();

  ui::DialogSpec spec;
  spec.title = s.tips();
  spec.content = s.networkErrorResetVPN();
  spec.actions = {shell->dialogs().confirm(s.ok()), shell->dialogs().cancel(s.cancel())};
  auto dialog = shell->dialogs().showDialog(spec);
  save("toolkit_dialog");
  // Each dialog is closed through its own action and its result awaited before the next opens, so
  // each picture holds one dialog only.
  uitest::DialogDriver(shell).pressAction(s.cancel());
  testutils::wait(std::move(dialog));

  ui::DialogSpec privacy;
  privacy.title = s.privacyPolicy();
  privacy.content = s.privacyContent();
  privacy.scrollableContent = true;
  // Tapping the barrier does not close this one; only its actions do.
  privacy.barrierDismissible = false;
  privacy.actions = {shell->dialogs().confirm(s.agree()), shell->dialogs().cancel(s.cancel())};
  auto scrolled = shell->dialogs().showDialog(privacy);
  save("toolkit_dialog_scrollable");
  uitest::DialogDriver(shell).pressAction(s.cancel());
  testutils::wait(std::move(scrolled));

  // A backend notice of 50 000 characters: its start, then scrolled to its
  // end.
  QString text = QStringLiteral("Dear users,\n\n");
  while (text.size() < 49900) text += QStringLiteral("Maintenance tonight from 22:00 to 23:00 UTC. ");
  text += QStringLiteral("\n\nThank you for your patience.");
  ASSERT_LE(text.size(), ui::DialogHost::kMaxScrolledContentChars);
  ui::DialogSpec notice;
  notice.title = s.message();
  notice.content = text;
  notice.scrollableContent = true;
  notice.actions = {shell->dialogs().confirm(s.ok())};
  auto longNotice = shell->dialogs().showDialog(notice);
  save("toolkit_dialog_long_notice");
  auto *view = shell->dialogs().topmostDialog()->findChild<QAbstractScrollArea *>(QStringLiteral("dialogContent"));
  ASSERT_NE(view, nullptr);
  QScrollBar *bar = view->verticalScrollBar();
  // The value is set again on every try because the maximum can still grow while the long text is
  // laid out; the wait ends once the bar stays at its maximum after events run.
  EXPECT_TRUE(waitUntil([&] {
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    return bar->value() == bar->maximum();
  }));
  save("toolkit_dialog_long_notice_end");
  uitest::DialogDriver(shell).pressAction(s.ok());
  testutils::wait(std::move(longNotice));

  auto sheet = shell->sheets().showModalBottomSheet([] {
    auto *list = new QWidget;
    auto *layout = new QVBoxLayout(list);
    for (const char *name : {"Japan", "Singapore", "United States", "Germany"}) {
      auto *row = new QLabel(QString::fromLatin1(name));
      row->setFont(ui::Fonts::font(ui::Weight::semiBold, 18));
      row->setMinimumHeight(int(ui::ScreenUtil::h(160)));
      layout->addWidget(row);
    }
    return list;
  });
  save("toolkit_bottom_sheet");
  // The sheet is popped and its future awaited before the drawer opens over the same screen.
  shell->sheets().pop();
  testutils::wait(std::move(sheet));

  // The toolkit's drawer, with a plain panel in it.
  screen_widgets::drawer(screen)->setContentBuilder([this] {
    auto *menu = new QLabel(s.mainTitle());
    menu->setFont(ui::Fonts::font(ui::Weight::bold, 24));
    menu->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    menu->setContentsMargins(20, 24, 20, 20);
    return menu;
  });
  screen_widgets::drawer(screen)->open();
  save("toolkit_drawer");
  screen_widgets::drawer(screen)->close();

  shell->snackBars().showSnackBar({s.copyDownloadUrl2Clipboard(), ui::colors::success, true, {}});
  save("toolkit_snack_bar");
  // The snack bar is hidden so the loading pictures show the overlay alone.
  shell->snackBars().hideCurrentSnackBar();

  shell->loading()->showLoading(s.logging());
  save("toolkit_loading");
  // The success state replaces the loading text on the same overlay, and dismiss clears both
  // before the test ends.
  shell->loading()->showSuccess(s.paymentSuccessful());
  save("toolkit_success");
  shell->loading()->dismiss();
}

}  // namespace
