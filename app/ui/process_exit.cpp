#include "ui/process_exit.h"

#include <QCoreApplication>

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
  QCoreApplication::exit(code);
}

void ProcessExit::setFunction(Function function) { installed() = std::move(function); }

}  // namespace ui
