#pragma once

#include <functional>

namespace ui {

// Ends the application with an exit code. The default leaves the main event
// loop with that code (QCoreApplication::exit); tests install a function of
// their own to observe the exit instead of ending.
class ProcessExit {
 public:
  using Function = std::function<void(int code)>;

  static void exit(int code);
  // An empty function goes back to the default.
  static void setFunction(Function function);
};

}  // namespace ui
