#pragma once

#include <functional>

namespace ui {

// Ends the application with an exit code. The default is the engine's exit
// routine (engine::exitApplication): the main loop ends at once with that
// code, and the host knows the app asked for it, so it neither tells the app
// "appTerminate" nor waits for it (the app's own exits have done their
// clean-up already). Tests install a function of their own to observe the
// exit instead of ending.
class ProcessExit {
 public:
  using Function = std::function<void(int code)>;

  static void exit(int code);
  // An empty function goes back to the default.
  static void setFunction(Function function);
};

}  // namespace ui
