#pragma once

#include "config.h"

#include <QString>

namespace core {

// Log lines on standard output in the usual key=value form of a Clash-kind
// core; the configuration's "log-level" filters them.
void setLogLevel(LogLevel level);
void log(LogLevel level, const QString &message);
inline void logInfo(const QString &m) { log(LogLevel::Info, m); }
inline void logWarning(const QString &m) { log(LogLevel::Warning, m); }
inline void logDebug(const QString &m) { log(LogLevel::Debug, m); }

}  // namespace core
