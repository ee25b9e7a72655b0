/*
 * Names a ProxyMode as text; a value outside the three enumerators falls through the switch to an
 * empty string.
 */
#include "proxy_mode.h"

QString toString(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::GLOBAL:
      return QStringLiteral("ProxyMode.GLOBAL");
    case ProxyMode::DIRECT:
      return QStringLiteral("ProxyMode.DIRECT");
    case ProxyMode::RULE:
      return QStringLiteral("ProxyMode.RULE");
  }
  return {};
}
