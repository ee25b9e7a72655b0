/*
 * Configures the shell's title, locales and loading overlay, and a home builder that scales the
 * screen to the design size, records the shell's locale, runs the caller's init hook, and then
 * wraps a new splash in a border view.
 */
#include "app_shell.h"

#include "main.h"
#include "main_fragment.h"
#include "ui/screen_util.h"
#include "widgets/splash_fragment.h"

#include <QVBoxLayout>

namespace {

// Until the window frame's border view is there: the child, full size.
QWidget *plainBorder(QWidget *child) {
  auto *wrapper = new QWidget;
  auto *layout = new QVBoxLayout(wrapper);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  return wrapper;
}

}  // namespace

ui::ShellConfig AppShell::config(Options options) {
  ui::ShellConfig config;
  config.title = [](const S &s) { return s.mainTitle(); };
  config.supportedLocales = AppLocalizationDelegate::supportedLocales();
  config.systemLocales = options.systemLocales;
  config.loadingOverlay = true;
  config.home = [options](ui::Shell &shell, QWidget *previous) -> QWidget * {
    ui::ScreenUtil::init(QSizeF(shell.size()), ui::ScreenUtil::kDesignSize);
    DrelvinApp::local = shell.locale();
    if (options.init) options.init(&shell);
    // A rebuild gets the same home back, so only the first build creates a splash.
    if (previous) return previous;
    const MainFragment::Liveness liveness =
        options.liveMainScreen ? MainFragment::Liveness::live : MainFragment::Liveness::inert;
    // The main screen is made only when the splash calls this factory.
    auto *splash = new SplashFragment(options.splashWait, [liveness] { return new MainFragment(liveness); });
    return options.borderView ? options.borderView(splash) : plainBorder(splash);
  };
  return config;
}
