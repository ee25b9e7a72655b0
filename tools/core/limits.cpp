/*
 * Reads each timeout in milliseconds from its environment variable. The built-in default is kept
 * when the variable is unset, is not an integer, or is not above zero, so "0" or "-5" cannot
 * switch a bound off.
 */
#include "limits.h"

#include <QByteArray>

namespace core::limits {

namespace {

int fromEnvironment(const char *name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok && value > 0 ? value : fallback;
}

}  // namespace

int headerTimeoutMs() { return fromEnvironment("TAMSIK_CORE_HEADER_TIMEOUT_MS", 10000); }
int bodyTimeoutMs() { return fromEnvironment("TAMSIK_CORE_BODY_TIMEOUT_MS", 30000); }
int idleTimeoutMs() { return fromEnvironment("TAMSIK_CORE_IDLE_TIMEOUT_MS", 600000); }
int acceptRetryMs() { return fromEnvironment("TAMSIK_CORE_ACCEPT_RETRY_MS", 1000); }

}  // namespace core::limits
