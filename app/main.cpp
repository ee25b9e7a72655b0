#include "main.h"

#include "app_shell.h"
#include "generated/l10n.h"
#include "logger/logger.h"
#include "plugin/native_plugin.h"
#include "store/shared_preference_util.h"
#include "system_tray_menu.h"
#include "ui/shell.h"
#include "utils/assets.h"
#include "utils/guard.h"
#include "utils/memory_release.h"
#include "utils/tamsik_utils.h"

#include <engine/app_entry.h>
#include <engine/view_controller.h>
#include <plugins/window_frame/window_border.h>
#include <plugins/window_frame/window_frame.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTimer>
#include <QUuid>

#include <cstdio>

DrelvinApp::DrelvinApp(std::shared_ptr<plugins::SystemTray> tray, QObject *parent)
    : QObject(parent), _tray(std::move(tray)) {}

DrelvinApp::~DrelvinApp() = default;

QString DrelvinApp::platform() { return Platform::name(); }

ui::Shell *DrelvinApp::build() {
  AppShell::Options options;
  options.init = [this](QWidget *context) { init(context); };
  options.borderView = [](QWidget *child) -> QWidget * { return new plugins::WindowBorder(child); };
  options.liveMainScreen = true;
  auto *shell = new ui::Shell(AppShell::config(std::move(options)));
  setParent(shell);
  return shell;
}

void DrelvinApp::init(QWidget *context) {
  ++_initRuns;
  // Only the first run's material is kept: the store exists from then on.
  SharedPreferenceUtil::initialize(TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
                                   QUuid::createUuid().toString(QUuid::WithoutBraces));
  // The home builds again with each change of the window's size or the
  // locale: one listener is enough for the whole run. The tray is set up
  // anew each time (the plug-in keeps its one icon, the new menu replaces
  // the old one).
  if (!plugins::WindowManager::hasListener(this)) plugins::WindowManager::addListener(this);
  fireAndForget(initSystemTray(context));
}

QCoro::Task<> DrelvinApp::initSystemTray(QWidget *context) {
  // The texts are taken now: the context may be gone once the icon is set
  // up.
  const S s = S::of(context);
  const QString title = s.mainTitle();
  const QString icon = trayIconPath(Platform::current());
  std::shared_ptr<plugins::SystemTray> tray = _tray;
  co_await tray->initSystemTray(title, icon, title);
  const std::optional<LoginInfo> account = SharedPreferenceUtil::getInstance()->getLoginInfo();
  plugins::TrayMenu menu =
      SystemTrayMenu::build(s, SystemTrayMenu::hasPremiumRights(account), SystemTrayMenu::defaultActions());
  co_await tray->setContextMenu(std::move(menu));
  tray->registerSystemTrayEventHandler([](const QString &eventName) {
    if (eventName == QLatin1String("leftMouseUp")) fireAndForget(SystemTrayMenu::showWindow());
  });
}

QString DrelvinApp::trayIconPath(TargetPlatform platform) {
  const QString dir = Assets::directory();
  switch (platform) {
    case TargetPlatform::macOS:
      // The stand-in of the bundle's "AppIcon" image.
      return QDir(dir).filePath(QStringLiteral("images/AppIcon.png"));
    case TargetPlatform::windows:
      return QString(dir + QStringLiteral("/app_icon.ico")).replace(QLatin1Char('/'), QLatin1Char('\\'));
    case TargetPlatform::other:
      break;
  }
  return QDir(dir).filePath(QStringLiteral("app_icon.png"));
}

QCoro::Task<> DrelvinApp::onWindowReady() {
  const plugins::AppWindow &window = plugins::WindowFrame::appWindow();
  const QSize size = kWindowSize;
  co_await window.setMinSize(size);
  co_await window.setMaxSize(size);
  co_await window.setSize(size);
  co_await window.setAlignment(plugins::WindowAlignment::center);
  co_await window.setTitle(QString::fromLatin1(kWindowTitle));
  co_await window.show();
  co_await plugins::WindowManager::show();
}

namespace {

// For measurements (bench/launcher_bench, under TAMSIK_REPORT_FIRST_FRAME):
// writes "tamsik: first frame painted" on standard error once the first
// frame of the window that holds `root` is done. The first paint event of a
// widget in that window starts the frame; the event loop comes back only
// after all of it was painted and flushed.
class FirstFrameReport : public QObject {
 public:
  explicit FirstFrameReport(QWidget *root) : QObject(root), _root(root) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
        static_cast<QWidget *>(watched)->window() != _root->window())
      return false;
    QCoreApplication::instance()->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] {
      std::fprintf(stderr, "tamsik: first frame painted\n");
      std::fflush(stderr);
      deleteLater();
    });
    return false;
  }

 private:
  QWidget *_root;
};

// The body under the outermost guard: the tray object, the root view, and
// the root view mounted into the engine's view, which starts its loop.
void runApp() {
  engine::ViewController *view = engine::ViewController::current();
  if (!view) return;
  auto tray = std::make_shared<plugins::SystemTray>();
  auto *root = new DrelvinApp(std::move(tray));
  ui::Shell *shell = root->build();
  view->setRootView(shell);
  if (qEnvironmentVariableIsSet("TAMSIK_REPORT_FIRST_FRAME")) new FirstFrameReport(shell);
}

}  // namespace

TAMSIK_APP_ENTRY() {
  memory::setUpAllocator();
  // The binding is the engine the host set up before calling us; the
  // orientation request has no meaning for a desktop window.
  plugins::WindowFrame::doWhenWindowReady([] { fireAndForget(DrelvinApp::onWindowReady()); });
  // "appTerminate" is answered from the start, not only once the main screen
  // exists: a quit during the splash must not leave a system proxy that an
  // earlier run's dead core left pointing at us. The main screen installs the
  // same handler again.
  NativePlugin nativePlugin;
  // Qt's own warnings and errors keep going to standard error (the default
  // message handler). The guard: the application logger prints nothing, and
  // whatever escapes is dropped (fire-and-forget tasks swallow their own).
  logger().setOutput([](const QString &) {});
  try {
    runApp();
  } catch (...) {
  }
}
