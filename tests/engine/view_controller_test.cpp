// The view controller: it loads the app library from the setting, runs its
// entry after the host's set-up, hands out registrars that know the view,
// mounts the root view, and answers the platform's leave request.

#include <engine/engine.h>
#include <engine/errors.h>
#include <engine/system_channels.h>
#include <engine/view_controller.h>

#include <testutils/testutils.h>

#include <tamsik/build_settings.h>

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMainWindow>

#include <gtest/gtest.h>

using engine::ViewController;
using testutils::ScopedEnv;

namespace {

// The library setting points at a probe library; construction alone must load it, make this
// controller current and share the engine singleton, while the entry runs later.
TEST(ViewController, RunsTheEntryOfTheLibraryAfterTheHostsSetUp) {
  const ScopedEnv env(tamsik::settings::appLibraryEnv, QStringLiteral(TAMSIK_ENTRY_PROBE_LIBRARY));
  QMainWindow window;
  auto *view = new ViewController;
  window.setCentralWidget(view);
  EXPECT_EQ(ViewController::current(), view);
  EXPECT_EQ(&engine::Engine::instance(), &view->engine());
  ASSERT_TRUE(view->appLoaded()) << view->appLoadError().toStdString();
  // Registered right after construction, as the launcher does.
  engine::PluginRegistrar *registrar = view->registrarForPlugin(QStringLiteral("ProbeHostPlugin"));
  EXPECT_EQ(registrar->view(), view);
  EXPECT_EQ(registrar->view()->window(), &window);
  // Asking again with the same plugin name gives back the same registrar object.
  EXPECT_EQ(view->registrarForPlugin(QStringLiteral("ProbeHostPlugin")), registrar);

  EXPECT_EQ(view->rootView(), nullptr) << "the entry runs from the event loop, not in the constructor";
  int started = 0;
  // Counting the signal, not just flagging it, lets the test catch a second start; waitUntil spins
  // the event loop in which the entry runs.
  QObject::connect(view, &ViewController::appStarted, view, [&started] { ++started; });
  ASSERT_TRUE(testutils::waitUntil([&] { return started > 0; }));
  EXPECT_EQ(started, 1);
  auto *root = qobject_cast<QLabel *>(view->rootView());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(), QStringLiteral("entry probe"));
  EXPECT_EQ(root->parentWidget(), view);
  // The probe's entry sets this property, and true shows the registration made right after
  // construction was already in place when the entry ran.
  EXPECT_TRUE(root->property("hostRegisteredFirst").toBool());
}

// Each path fails in its own way, yet each must leave appLoaded false and an error naming the
// path.
TEST(ViewController, AMissingLibraryOrEntryLeavesTheViewEmpty) {
  const QString cases[] = {
      QStringLiteral("/nonexistent/libApp.so"),
      // A real library without the entry routine.
      QStringLiteral(TAMSIK_ENGINE_LIBRARY),
      // Not a library at all.
      QStringLiteral(TAMSIK_NOT_A_LIBRARY),
  };
  for (const QString &path : cases) {
    const ScopedEnv env(tamsik::settings::appLibraryEnv, path);
    ViewController view;
    EXPECT_FALSE(view.appLoaded()) << path.toStdString();
    EXPECT_TRUE(view.appLoadError().contains(path)) << view.appLoadError().toStdString();
    // A brief spin of the event loop, so that any entry scheduled there would have had time to
    // mount a root view.
    testutils::processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(view.rootView(), nullptr);
  }
}

// A relative setting is resolved against the executable's folder and cleaned: with the program in
// /opt/x/bin this gives /opt/x/lib/libSomething.so.
TEST(ViewController, RelativeLibraryPathsStartAtTheProgramsFolder) {
  const ScopedEnv env(tamsik::settings::appLibraryEnv, QStringLiteral("../lib/libSomething.so"));
  EXPECT_EQ(ViewController::appLibraryPath(),
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libSomething.so")));
}

TEST(ViewController, MountsAndReplacesTheRootView) {
  // DoNotLoad skips the library setting, so the test does not depend on the environment.
  ViewController view(nullptr, ViewController::AppLoading::DoNotLoad);
  view.resize(420, 840);
  view.show();
  // QPointer turns null once the label is deleted, which is how the test sees setRootView delete
  // the view it replaces.
  QPointer<QLabel> first = new QLabel(QStringLiteral("first"));
  view.setRootView(first);
  EXPECT_EQ(first->parentWidget(), &view);
  // The layout reaches the label through events, so the size is checked only after processing
  // them.
  testutils::processEventsFor(std::chrono::milliseconds(10));
  EXPECT_EQ(first->size(), view.size()) << "the root view fills the view";
  QPointer<QLabel> second = new QLabel(QStringLiteral("second"));
  view.setRootView(second);
  EXPECT_TRUE(first.isNull()) << "the previous root view is deleted";
  EXPECT_EQ(view.rootView(), second.data());
  // Passing nullptr clears the root and deletes the current one.
  view.setRootView(nullptr);
  EXPECT_TRUE(second.isNull());
}

TEST(ViewController, TheLeaveRequestIsAnsweredWithNothing) {
  ViewController view(nullptr, ViewController::AppLoading::DoNotLoad);
  // With the controller's engine installed, the host answers the leave request with an empty
  // result.
  EXPECT_NO_THROW(testutils::wait(engine::requestLeaveApplication()));
  // A bare engine has no host handler: not implemented.
  engine::Engine bare;
  engine::Engine::setInstance(&bare);
  EXPECT_THROW(testutils::wait(engine::requestLeaveApplication()), engine::MissingPluginException);
  // Puts the controller's engine back as the instance before bare goes out of scope, so the
  // singleton does not keep pointing at a destroyed engine.
  engine::Engine::setInstance(&view.engine());
}

}  // namespace
