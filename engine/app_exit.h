#pragma once

// The app's own end of the application: the exits that the app decides on
// (its tray's Exit, a refused consent, an update, a reset), after it has done
// its own clean-up. The host learns of it here, so that it can tell such an
// exit from the platform's quit request and the termination signals, whose
// road tells the app first and waits for it.

#include <optional>

namespace engine {

// Ends the main loop at once with `code` (QCoreApplication::exit); the host
// sees the application quit with appExitCode() set.
void exitApplication(int code);

// The code of the app's own exit once it asked for one; none otherwise.
std::optional<int> appExitCode();

}  // namespace engine
