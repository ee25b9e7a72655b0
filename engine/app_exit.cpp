#include "app_exit.h"

#include <QCoreApplication>

namespace engine {

namespace {
std::optional<int> g_code;
}  // namespace

void exitApplication(int code) {
  // Before the exit: QCoreApplication::exit() tells those who watch the
  // quit (aboutToQuit) from inside.
  g_code = code;
  QCoreApplication::exit(code);
}

std::optional<int> appExitCode() { return g_code; }

}  // namespace engine
