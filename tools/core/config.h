#pragma once

// The configuration the core reads once at start: the listeners, the
// controller, the routing mode, the proxies and groups, and the rules.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace core {

// A configuration that cannot be used; the text says where and why.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Mode { Rule, Global, Direct };
std::optional<Mode> modeFromText(const QString &text);
QString modeText(Mode mode);

enum class LogLevel { Silent, Error, Warning, Info, Debug };
std::optional<LogLevel> logLevelFromText(const QString &text);
QString logLevelText(LogLevel level);

struct ProxyDef {
  QString name;
  QString type;  // as the controller reports it: "Shadowsocks", "Vmess", ...
  bool udp = false;
};

struct GroupDef {
  QString name;
  QString type;  // "Selector", "URLTest", "Fallback", "LoadBalance", "Relay"
  QStringList members;
};

struct RuleDef {
  QString type;     // as written: "DOMAIN-SUFFIX", "MATCH", ...
  QString payload;  // empty for MATCH
  QString target;   // a proxy, a group, "DIRECT" or "REJECT"
  QStringList options;
};

struct CoreConfig {
  int port = 0;       // HTTP proxy; 0 = off
  int socksPort = 0;  // SOCKS5 proxy; 0 = off
  QString controllerHost;
  int controllerPort = 0;  // 0 = no controller
  QString secret;
  Mode mode = Mode::Rule;
  LogLevel logLevel = LogLevel::Info;
  bool allowLan = false;
  bool ipv6 = false;
  QList<ProxyDef> proxies;
  QList<GroupDef> groups;
  QList<RuleDef> rules;
};

// Reads and checks the file; throws ConfigError.
CoreConfig loadConfig(const QString &path);
CoreConfig parseConfig(const QByteArray &text);

}  // namespace core
