#pragma once

#include "utils/locale.h"

#include <QString>

#include <optional>

// The root view. The client services read its statics only: the local ports
// of the last start of the core and the current locale (for X-LANGUAGE).
// The shell it builds is AppShell's (app_shell.h).
class DrelvinApp {
 public:
  // The local HTTP and SOCKS ports of the last start of the core; the
  // built-in ports until a connect road sets them.
  static inline int httpPort = 11086;
  static inline int socksPort = 11080;
  // The locale the application shell resolved; none before the first load.
  static inline std::optional<Locale> local;
  // The last dot-separated part of the platform's name ("macOS").
  static QString platform();
};
