/*
 * Sends exit codes to the installed function when one is set, otherwise to the engine's exit
 * routine; an empty function restores that default.
 */
#include "ui/process_exit.h"

#include <engine/app_exit.h>

namespace ui {

namespace {
ProcessExit::Function &installed() {
  static ProcessExit::Function function;
  return function;
}
}  // namespace

void ProcessExit::exit(int code) {
  if (installed()) {
    installed()(code);
    return;
  }
  engine::exitApplication(code);
}

void ProcessExit::setFunction(Function function) { installed() = std::move(function); }

}  // namespace ui
