// State updates, views and the navigator's page routes.
#include "ui/navigator.h"
#include "ui/screen_util.h"
#include "ui/state.h"
#include "ui/view.h"
#include "utils/guard.h"

#include <testutils/testutils.h>
#include <uitestutils/ui_testutils.h>

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

using testutils::wait;
using testutils::waitUntil;

namespace {

// Changed only inside setState callbacks, so that each change schedules a rebuild.
class CounterState : public ui::State {
 public:
  int value = 0;
};

// A view that shows its state's counter.
class CounterView : public ui::View {
 public:
  // Delegates to the private constructor so that the view and its member both hold the same new
  // state. The base View receives it first.
  CounterView() : CounterView(new CounterState) {}
  CounterState *state() const { return _state; }
  QLabel *label() const { return _label; }
  // How many builds ran (the constructor's first one included).
  int builds = 0;

 protected:
  void build() override {
    ++builds;
    _label->setText(QString::number(_state->value));
  }

 private:
  // rebuild() comes last, after _state and _label are set, because build dereferences both. This
  // first build makes `builds` 1.
  explicit CounterView(CounterState *state) : ui::View(state), _state(state), _label(new QLabel(this)) { rebuild(); }
  CounterState *_state;
  QLabel *_label;
};

TEST(StateTest, UpdatesApplyAtOnceAndCoalesceIntoOneRebuild) {
  CounterView view;
  ASSERT_EQ(view.builds, 1);
  // Each callback runs at once inside setState, but the two calls schedule a single rebuild
  // together.
  view.state()->setState([&] { view.state()->value = 1; });
  view.state()->setState([&] { view.state()->value = 2; });
  // The change is there at once; the screen shows it at the next build.
  EXPECT_EQ(view.state()->value, 2);
  EXPECT_TRUE(view.state()->rebuildPending());
  // The build has not run yet, so the label still shows the value from the constructor's build.
  EXPECT_EQ(view.label()->text(), "0");
  ASSERT_TRUE(waitUntil([&] { return view.builds == 2; }));
  EXPECT_EQ(view.label()->text(), "2");
  // Waiting longer shows that the second update did not add a rebuild of its own.
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(view.builds, 2);

  // A later update is a new rebuild.
  view.state()->setState([&] { view.state()->value = 3; });
  ASSERT_TRUE(waitUntil([&] { return view.builds == 3; }));
  EXPECT_EQ(view.label()->text(), "3");
}

TEST(StateTest, AfterDisposeAnUpdateAppliesButRebuildsNothing) {
  CounterView view;
  view.state()->setState([&] { view.state()->value = 1; });
  // Once disposed, the state is unmounted. setState still runs its callback but schedules nothing,
  // so `builds` stays at the constructor's 1.
  view.state()->dispose();
  EXPECT_FALSE(view.state()->mounted());
  view.state()->setState([&] { view.state()->value = 5; });
  EXPECT_EQ(view.state()->value, 5);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(view.builds, 1);
}

TEST(StateTest, TheViewDisposesItsStateWhenItGoes) {
  struct Probe : ui::State {
    bool *disposed;
    explicit Probe(bool *d) : disposed(d) {}
    // Records the call, then calls the base, so the test sees the dispose and the base's teardown
    // still runs.
    void dispose() override {
      *disposed = true;
      ui::State::dispose();
    }
  };
  struct ProbeView : ui::View {
    explicit ProbeView(ui::State *s) : ui::View(s) {}
    void build() override {}
  };
  bool disposed = false;
  QPointer<ui::State> state = new Probe(&disposed);
  // ProbeView never calls rebuild, so the only thing this exercises is the view's destruction.
  delete new ProbeView(state);
  EXPECT_TRUE(disposed);
  // The state is already deleted when the view's destructor returns, so the view owns the state it
  // was given.
  EXPECT_TRUE(state.isNull());
}

TEST(ScreenUtilTest, ScalesTheDesignToTheWindow) {
  ui::ScreenUtil::init(QSizeF(420, 840));
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::w(1080), 420);
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::h(1920), 840);
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::w(540), 210);
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::h(160), 70);
  // Text follows the smaller ratio: here the width's (420/1080 < 840/1920).
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::sp(48), 48 * 420.0 / 1080);
  ui::ScreenUtil::init(QSizeF(1080, 960));
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::sp(100), 50);
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::w(100), 100);
  // A design without an area leaves the ratios as they were.
  ui::ScreenUtil::init(QSizeF(420, 840), QSizeF(0, 0));
  EXPECT_DOUBLE_EQ(ui::ScreenUtil::h(100), 50);
  // ScreenUtil's values are static and last for the whole process, so the test puts back the
  // 420x840 setup for later tests.
  ui::ScreenUtil::init(QSizeF(420, 840));
}

class NavigatorTest : public ::testing::Test {
 protected:
  // `navigator` is declared before `window`, so it is initialised first. Reordering the members
  // would hand `window` an uninitialised pointer.
  NavigatorTest() : navigator(new ui::Navigator), window(navigator) {}
  // Returns an unparented label. The navigator takes it as a page when it is pushed.
  QLabel *page(const QString &name) { return new QLabel(name); }

  ui::Navigator *navigator;
  uitest::Window window;
};

TEST_F(NavigatorTest, PushYieldsWhatThePageIsPoppedWith) {
  QPointer<QLabel> home = page("home");
  fireAndForget(navigator->push(home));
  // A single route cannot be popped.
  EXPECT_FALSE(navigator->canPop());

  QPointer<QLabel> second = page("second");
  // The task is kept to await later: it yields the value the page is popped with.
  QCoro::Task<QVariant> pushed = navigator->push(second);
  EXPECT_EQ(navigator->currentPage(), second.data());
  EXPECT_TRUE(navigator->canPop());
  // The covered page keeps its widget (and so its state), only hidden.
  EXPECT_FALSE(uitest::shown(home));
  EXPECT_TRUE(uitest::shown(second));

  navigator->pop(QStringLiteral("chosen"));
  EXPECT_EQ(navigator->currentPage(), home.data());
  EXPECT_TRUE(uitest::shown(home));
  EXPECT_EQ(wait(std::move(pushed)).toString(), "chosen");
  // Popped pages are deleted by deferred deletion, so the QPointer becomes null only after the
  // flush.
  uitest::flushDeletes();
  EXPECT_TRUE(second.isNull());

  // Popped without a result: none.
  QCoro::Task<QVariant> third = navigator->push(page("third"));
  navigator->pop();
  // Popping without an argument completes the push with an invalid QVariant.
  EXPECT_FALSE(wait(std::move(third)).isValid());
}

TEST_F(NavigatorTest, TheLastRouteIsNeverPopped) {
  QPointer<QLabel> home = page("home");
  QCoro::Task<QVariant> pushed = navigator->push(home);
  // pop(1) on the only route is ignored. The page and the route count stay as they were.
  navigator->pop(1);
  testutils::processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(navigator->currentPage(), home.data());
  EXPECT_EQ(navigator->routes().size(), 1);
  // The push is never completed here, so its task is handed off rather than awaited.
  fireAndForget(std::move(pushed));
}

TEST_F(NavigatorTest, ReplacementAnswersTheReplacedRouteAndLeavesNoWayBack) {
  QPointer<QLabel> splash = page("splash");
  QCoro::Task<QVariant> splashPushed = navigator->push(splash);
  QPointer<QLabel> main = page("main");
  fireAndForget(navigator->pushReplacement(main, 7));
  // The replaced route's push completes with the value given to pushReplacement, here 7.
  EXPECT_EQ(wait(std::move(splashPushed)).toInt(), 7);
  EXPECT_EQ(navigator->currentPage(), main.data());
  EXPECT_EQ(navigator->routes().size(), 1);
  EXPECT_FALSE(navigator->canPop());
  uitest::flushDeletes();
  EXPECT_TRUE(splash.isNull());

  // Over a pushed page, the replacement takes the top place only.
  QPointer<QLabel> detail = page("detail");
  fireAndForget(navigator->push(detail));
  // Only the top route is replaced. `main` stays at the bottom, so there are still two routes.
  fireAndForget(navigator->pushReplacement(page("other")));
  ASSERT_EQ(navigator->routes().size(), 2);
  EXPECT_EQ(navigator->routes().first()->content(), main.data());
  EXPECT_EQ(qobject_cast<QLabel *>(navigator->currentPage())->text(), "other");
  uitest::flushDeletes();
  EXPECT_TRUE(detail.isNull());
}

TEST_F(NavigatorTest, OfFindsTheNavigatorAboveAWidget) {
  QLabel *home = page("home");
  auto *inner = new QLabel(home);
  fireAndForget(navigator->push(home));
  EXPECT_EQ(ui::Navigator::of(inner), navigator);
  // routeOf maps a widget nested in a page to that page's route.
  EXPECT_EQ(navigator->routeOf(inner), navigator->routes().first());
  QLabel outside;
  // A widget with no navigator above it yields nullptr.
  EXPECT_EQ(ui::Navigator::of(&outside), nullptr);
}

}  // namespace
