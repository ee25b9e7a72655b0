#pragma once

#include "ui/shell.h"

#include <chrono>
#include <functional>

class QWidget;

// The application shell that DrelvinApp.build returns: the title from
// S.mainTitle, the locales en and zh (the system's language resolved against
// them), the catalogue's and the toolkit's localisations, the loading
// overlay above every screen, and the home builder. The home builder, at each
// build while the splash is on screen:
//   1. initialises ScreenUtil with the shell's size and the 1080 x 1920 design;
//   2. sets DrelvinApp::local to the shell's locale;
//   3. calls `init` with the shell as context (DrelvinApp.init);
//   4. yields the splash inside the border view (the same one as before on a
//      rebuild, so its wait runs once).
class AppShell {
 public:
  struct Options {
    // Step 3, DrelvinApp.init(context). It runs at every build of the home.
    std::function<void(QWidget *context)> init;
    // The window-frame plug-in's border view around the splash; none: a
    // plain wrapper.
    std::function<QWidget *(QWidget *child)> borderView;
    // The splash's base wait (tests shorten it).
    std::chrono::milliseconds splashWait{2000};
    // The system's preferred locales (tests give theirs).
    std::function<QList<Locale>()> systemLocales = &Locale::systemLocales;
    // Whether the main screen after the splash is live (runs the start-up
    // and the connect road, which stop cores by name): the client's own
    // shell says so; a shell that tests show is inert.
    bool liveMainScreen = false;
  };

  static ui::ShellConfig config(Options options);
};
