// The application shell: locale resolution and the catalogue scope, the
// home builder's runs, the layers.
#include "ui/loading_overlay.h"
#include "ui/navigator.h"
#include "ui/shell.h"
#include "ui/snack_bar.h"
#include "ui/view.h"
#include "utils/guard.h"
#include "utils/intl.h"

#include <testutils/testutils.h>
#include <uitestutils/ui_testutils.h>

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using testutils::waitUntil;

namespace {

// Shared by reference with the home builder in config, so it must outlive the shell. It records
// one entry per builder run: the count, the shell's size at that moment, and the widget passed in
// as `previous`.
struct Runs {
  int home = 0;
  QList<QSize> sizes;
  QList<QWidget *> previous;
};

// Both `runs` and `*system` are captured by reference, so they must outlive the shell.
// systemLocales reads `*system` again on each call, so a test can assign a new list and send a
// LocaleChange event to make the shell resolve again. Because the builder hands back `previous`
// when it gets one, only a run without a previous widget creates a label.
ui::ShellConfig config(Runs &runs, QList<Locale> *system) {
  ui::ShellConfig c;
  c.title = [](const S &s) { return s.mainTitle() + QStringLiteral(" / ") + s.connect(); };
  c.systemLocales = [system] { return *system; };
  c.home = [&runs](ui::Shell &shell, QWidget *previous) -> QWidget * {
    ++runs.home;
    runs.sizes << shell.size();
    runs.previous << previous;
    return previous ? previous : new QLabel(QStringLiteral("home"));
  };
  return c;
}

// Resetting intl on both ends keeps the locale resolved in one test from carrying into the next.
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() { intl::resetForTesting(); }
  ~ShellTest() override { intl::resetForTesting(); }
};

TEST_F(ShellTest, TheSystemLanguageIsResolvedAgainstEnAndZh) {
  struct Case {
    QList<Locale> system;
    QString language;
    QString connect;
  };
  // Each case lists the system's preferred locales in order. fr_FR and an empty list both fall
  // back to en. In de then zh_CN, de is skipped and zh is chosen. In en_GB then zh, the first
  // supported language wins, so the result is en.
  const QList<Case> cases{
      {{Locale::fromTag("fr_FR")}, "en", "Connect"},
      {{}, "en", "Connect"},
      {{Locale::fromTag("de"), Locale::fromTag("zh_CN")}, "zh", QStringLiteral("连接")},
      {{Locale::fromTag("en_GB"), Locale::fromTag("zh")}, "en", "Connect"},
  };
  for (const Case &c : cases) {
    Runs runs;
    QList<Locale> system = c.system;
    // The home builder does not run inside the constructor's call, so the test waits for its first
    // run before reading the locale.
    ui::Shell shell(config(runs, &system));
    ASSERT_TRUE(waitUntil([&] { return runs.home == 1; }));
    EXPECT_EQ(shell.locale().languageCode, c.language);
    // Every widget inside reads the catalogue of the shell's locale.
    QWidget *home = shell.navigator().currentPage();
    EXPECT_EQ(S::of(home).connect(), c.connect);
    // The title comes from config's lambda, which joins two messages with " / ", so it follows the
    // resolved language.
    EXPECT_EQ(shell.title(), "Tamsik / " + c.connect);
    // Reset inside the loop so each case resolves from scratch, not from the locale left by the
    // case before.
    intl::resetForTesting();
  }
}

TEST_F(ShellTest, TheHomeBuilderRunsAgainOnResizeAndLocaleChangeKeepingItsView) {
  Runs runs;
  QList<Locale> system{Locale::fromTag("en_US")};
  auto *shell = new ui::Shell(config(runs, &system));
  uitest::Window window(shell);
  // Runs made before the shell reached 420x840 are skipped: the test waits until a run has
  // recorded that size.
  ASSERT_TRUE(waitUntil([&] { return runs.home >= 1 && runs.sizes.last() == QSize(420, 840); }));
  QWidget *home = shell->navigator().currentPage();
  // Runs are counted from here, so the startup runs, however many there were, do not affect the
  // checks below.
  const int before = runs.home;

  // Resizes in a row: one run.
  window.window()->resize(400, 800);
  window.window()->resize(410, 820);
  ASSERT_TRUE(waitUntil([&] { return runs.home == before + 1; }));
  // The extra 20 ms shows that no second run trails the first: the two resizes gave exactly one
  // run, made at the final 410x820.
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(runs.home, before + 1);
  EXPECT_EQ(runs.sizes.last(), QSize(410, 820));
  // The builder got the existing home as `previous` and returned it, so the navigator still shows
  // the same widget.
  EXPECT_EQ(runs.previous.last(), home);
  EXPECT_EQ(shell->navigator().currentPage(), home);

  // The system's language changes: the new messages, then one more run.
  system = {Locale::fromTag("zh_CN")};
  QEvent change(QEvent::LocaleChange);
  // `system` was already reassigned before this event is sent, because the shell reads the locale
  // list only when it resolves.
  QCoreApplication::sendEvent(shell, &change);
  ASSERT_TRUE(waitUntil([&] { return runs.home == before + 2; }));
  EXPECT_EQ(shell->locale().languageCode, "zh");
  // The kept home widget, which was never rebuilt, now reads the zh text.
  EXPECT_EQ(S::of(home).connect(), QStringLiteral("连接"));
}

TEST_F(ShellTest, OnceAPageReplacedTheHomeTheBuilderNeverRunsAgain) {
  Runs runs;
  QList<Locale> system{Locale::fromTag("en")};
  auto *shell = new ui::Shell(config(runs, &system));
  uitest::Window window(shell);
  ASSERT_TRUE(waitUntil([&] { return runs.home >= 1; }));
  // Pending runs settle first, so `runsThen` is not raced by a late run.
  testutils::processEventsFor(std::chrono::milliseconds(20));
  fireAndForget(shell->navigator().pushReplacement(new QLabel(QStringLiteral("main"))));
  // pushReplacement removed the home route, and from then on resizes do not call the builder.
  EXPECT_TRUE(shell->homeGone());
  const int runsThen = runs.home;
  window.window()->resize(300, 600);
  testutils::processEventsFor(std::chrono::milliseconds(30));
  EXPECT_EQ(runs.home, runsThen);
  EXPECT_EQ(qobject_cast<QLabel *>(shell->navigator().currentPage())->text(), "main");
}

TEST_F(ShellTest, ALocaleChangeRebuildsTheViewsInside) {
  struct Shown : ui::View {
    // The build in the constructor runs before the view is pushed, so no shell lies above it yet
    // and `text` stays empty.
    explicit Shown() : ui::View(new ui::State) { rebuild(); }
    QString text;
    void build() override {
      if (const auto s = S::maybeOf(this)) text = s->disconnect();
    }
  };
  Runs runs;
  QList<Locale> system{Locale::fromTag("en")};
  auto *shell = new ui::Shell(config(runs, &system));
  uitest::Window window(shell);
  ASSERT_TRUE(waitUntil([&] { return runs.home >= 1; }));
  auto *view = new Shown;
  fireAndForget(shell->navigator().push(view));
  // This rebuild runs after the push, with the shell above the view, so the lookup succeeds.
  view->rebuild();
  EXPECT_EQ(view->text, "Disconnect");
  system = {Locale::fromTag("zh")};
  QEvent change(QEvent::LocaleChange);
  QCoreApplication::sendEvent(shell, &change);
  // The rebuild that follows a locale change happens later, not during sendEvent, hence the wait.
  ASSERT_TRUE(waitUntil([&] { return view->text == QStringLiteral("未连接"); }));
}

TEST_F(ShellTest, LayersBottomToTopAreTheNavigatorTheSnackBarsAndTheOverlay) {
  Runs runs;
  QList<Locale> system{Locale::fromTag("en")};
  auto *shell = new ui::Shell(config(runs, &system));
  uitest::Window window(shell);
  // Among sibling widgets, the order of QObject children is their stacking order, bottom first.
  // Comparing indexes therefore checks the layers from bottom to top.
  const QObjectList children = shell->children();
  const auto index = [&](const QObject *o) { return children.indexOf(const_cast<QObject *>(o)); };
  EXPECT_LT(index(&shell->navigator()), index(&shell->snackBars()));
  EXPECT_LT(index(&shell->snackBars()), index(shell->loading()));
  EXPECT_EQ(shell->navigator().geometry(), shell->rect());
  EXPECT_EQ(ui::Shell::of(&shell->navigator()), shell);
}

}  // namespace
