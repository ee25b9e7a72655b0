#include "main_window.h"

#include "register_platform_plugins.h"

#include <plugins/analytics/analytics_service.h>

#include <engine/view_controller.h>
#include <tamsik/build_settings.h>

namespace launcher {

MainWindow::MainWindow(QWidget *parent) : FrameWindow(parent) {
  // The window as the interface file describes it; the app sizes, centres
  // and titles it when it is ready.
  setWindowTitle(QStringLiteral("Tamsik"));
  resize(420, 840);
}

MainWindow::~MainWindow() = default;

void MainWindow::awakeFromNib() {
  // 1. The engine's view controller, which loads the app.
  _viewController = new engine::ViewController;
  // 2. The frame as it is now.
  const QRect frame = geometry();
  // 3. The view controller becomes the window's content.
  setCentralWidget(_viewController);
  // 4. Back to that frame, shown at once.
  setGeometry(frame);
  update();
  // 5. The platform plug-ins, with the view controller as registry.
  _registeredPlugins = registerPlatformPlugins(_viewController);
  // 6. and 7. The launcher's own channel.
  LauncherPlugin::registerWith(_viewController->registrarForPlugin(QString::fromLatin1(LauncherPlugin::kRegistrarKey)));
  _nativePlugin = LauncherPlugin::registeredInstance();
  // 8. The usage-analytics and crash-report service, once.
  analytics::AnalyticsService::start(tamsik::settings::analyticsSecret(),
                                     {analytics::Service::Analytics, analytics::Service::Crashes});
  // 9. The window frame's own set-up.
  FrameWindow::awakeFromNib();
  // 10. Not resizable by the user.
  setResizable(false);
}

}  // namespace launcher
