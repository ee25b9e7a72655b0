// tamsikdesktop: the launcher. It hosts the UI engine, which loads App and
// runs it in the one window; the two meet only on channels.

#include "app_delegate.h"
#include "main_window.h"
#include "single_instance.h"
#include "termination_signals.h"

#include <engine/app_exit.h>
#include <plugins/paths/platform/app_data_dir.h>

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tamsikdesktop"));

  // A second start is the reopen request to the one that runs; one instance
  // per data folder.
  launcher::SingleInstance instance(launcher::SingleInstance::placesFor(plugins::appDataDirectory()));
  switch (instance.claim()) {
    case launcher::SingleInstance::Outcome::HandedOver:
      return 0;
    case launcher::SingleInstance::Outcome::OtherDidNotAnswer:
      std::fprintf(stderr, "tamsik: another tamsikdesktop runs but did not answer\n");
      return 1;
    case launcher::SingleInstance::Outcome::ThisIsTheOnlyOne:
      break;
  }

  launcher::TerminationSignals signals;
  launcher::AppDelegate delegate;
  launcher::MainWindow window;
  delegate.setMainWindow(&window);
  QObject::connect(&instance, &launcher::SingleInstance::reopenRequested, &delegate, &launcher::AppDelegate::reopen);
  QObject::connect(&signals, &launcher::TerminationSignals::received, &delegate, &launcher::AppDelegate::terminate);

  // For measurements (bench/): the moment the window first shows.
  if (qEnvironmentVariableIsSet("TAMSIK_REPORT_WINDOW_SHOWN")) {
    QObject::connect(&window, &launcher::MainWindow::shown, &window, [] {
      static bool reported = false;
      if (reported) return;
      reported = true;
      std::fprintf(stderr, "tamsik: window shown\n");
      std::fflush(stderr);
    });
  }

  window.load();
  app.exec();
  // The code of an exit the app asked for; 0 for every other road.
  return engine::appExitCode().value_or(0);
}
