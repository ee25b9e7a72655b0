#pragma once

#include "utils/locale.h"

#include <QString>

#include <optional>

// The root view. The client services read its statics only: the local ports
// of the last start of the core and the current locale (for X-LANGUAGE).
class DrelvinApp {
 public:
  static inline QString httpPort;
  static inline QString socksPort;
  // The locale the application shell resolved; none before the first load.
  static inline std::optional<Locale> local;
  // The last dot-separated part of the platform's name ("macOS").
  static QString platform();
};
