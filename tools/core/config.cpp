/*
 * Turns configuration YAML into a CoreConfig and rejects anything unusable by throwing
 * ConfigError, with a location such as proxies[2].port. parseConfig reads the top-level scalars,
 * then the proxies, groups and rules sequences, through small typed readers. These readers treat
 * null as absent and fail on any other wrong kind. Only after every entry is read does it check
 * names across lists: checkUniqueNames first, then checkReferences for unknown members, group
 * loops and rule targets. Modes and log levels are also converted to and from their text here.
 */
#include "config.h"

#include "yaml_doc.h"

#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QSet>

#include <functional>

namespace core {

namespace {

// Every check throws through here, so parsing stops at the first problem and no partial CoreConfig
// is returned.
[[noreturn]] void fail(const QString &text) { throw ConfigError(text.toStdString()); }

// Config type -> the kind the controller reports, as a Clash-kind core does.
const QHash<QString, QString> &proxyKinds() {
  // Keys match exactly, so "SS" is an unsupported type while "ss" maps to Shadowsocks.
  static const QHash<QString, QString> kinds{
      {"ss", "Shadowsocks"},    {"ssr", "ShadowsocksR"},    {"vmess", "Vmess"},   {"vless", "Vless"},
      {"trojan", "Trojan"},     {"snell", "Snell"},         {"socks5", "Socks5"}, {"http", "Http"},
      {"hysteria", "Hysteria"}, {"hysteria2", "Hysteria2"}, {"tuic", "Tuic"},     {"wireguard", "WireGuard"},
  };
  return kinds;
}

const QHash<QString, QString> &groupKinds() {
  static const QHash<QString, QString> kinds{
      {"select", "Selector"},          {"url-test", "URLTest"}, {"fallback", "Fallback"},
      {"load-balance", "LoadBalance"}, {"relay", "Relay"},
  };
  return kinds;
}

// Rule kinds a Clash-kind core knows; see the router for which of them match.
const QSet<QString> &ruleKinds() {
  // Rule types are upper-cased before this lookup, so "domain-suffix" is accepted.
  static const QSet<QString> kinds{"DOMAIN",       "DOMAIN-SUFFIX", "DOMAIN-KEYWORD", "GEOIP",    "IP-CIDR",
                                   "IP-CIDR6",     "SRC-IP-CIDR",   "SRC-PORT",       "DST-PORT", "PROCESS-NAME",
                                   "PROCESS-PATH", "RULE-SET",      "SCRIPT",         "IPSET",    "MATCH"};
  return kinds;
}

// Null is not a scalar here, so a key given no value fails with its kind named.
QString text(const yaml::Node &node, const QString &where) {
  if (!node.isScalar()) fail(QStringLiteral("%1: expected a text, found %2").arg(where, node.kindText()));
  return node.scalar();
}

std::optional<QString> optionalText(const yaml::Node &node, const QString &where) {
  if (node.isNull()) return std::nullopt;
  return text(node, where);
}

// Integers must be plain scalars: a quoted "7890" is a text, as in any YAML
// reader that honours the tag of a scalar.
std::optional<int> optionalInt(const yaml::Node &node, const QString &where, int min, int max) {
  if (node.isNull()) return std::nullopt;
  if (!node.isPlainScalar())
    fail(QStringLiteral("%1: expected an integer, found %2")
             .arg(where,
                  node.isScalar() ? QStringLiteral("the quoted text \"%1\"").arg(node.scalar()) : node.kindText()));
  bool ok = false;
  const QString t = node.scalar();
  // A leading 0x selects hexadecimal: "0x1F" gives 31. Other text is decimal, so "010" gives 10
  // and "1e3" fails.
  const qlonglong value = t.startsWith(QLatin1String("0x")) ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
  if (!ok) fail(QStringLiteral("%1: expected an integer, found \"%2\"").arg(where, t));
  // Example: port 70000 against 0..65535 fails, naming both bounds. Values too large for qlonglong
  // have already failed in the conversion.
  if (value < min || value > max) fail(QStringLiteral("%1: %2 is out of range %3..%4").arg(where, t).arg(min).arg(max));
  // The range check above guarantees the narrowing cast keeps the value.
  return int(value);
}

std::optional<bool> optionalBool(const yaml::Node &node, const QString &where) {
  if (node.isNull()) return std::nullopt;
  // A quoted "true" becomes empty text here and fails, as quoted integers do. Plain words ignore
  // case, so Yes and ON are accepted.
  const QString t = node.isPlainScalar() ? node.scalar().toLower() : QString();
  if (t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("on")) return true;
  if (t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("off")) return false;
  fail(QStringLiteral("%1: expected true or false, found %2").arg(where, node.kindText()));
}

QList<yaml::Node> optionalSequence(const yaml::Node &node, const QString &where) {
  if (node.isNull()) return {};
  if (!node.isSequence()) fail(QStringLiteral("%1: expected a sequence, found %2").arg(where, node.kindText()));
  return node.items();
}

// Checks name, type, server, port and udp. Server and port are validated but not stored, and any
// other key is ignored.
ProxyDef readProxy(const yaml::Node &node, const QString &where) {
  if (!node.isMapping()) fail(QStringLiteral("%1: expected a mapping, found %2").arg(where, node.kindText()));
  ProxyDef proxy;
  proxy.name = optionalText(node["name"], where + QStringLiteral(".name")).value_or(QString());
  if (proxy.name.isEmpty()) fail(QStringLiteral("%1: missing name").arg(where));
  const QString type = optionalText(node["type"], where + QStringLiteral(".type")).value_or(QString());
  if (type.isEmpty()) fail(QStringLiteral("%1 '%2': missing type").arg(where, proxy.name));
  const auto kind = proxyKinds().constFind(type);
  if (kind == proxyKinds().constEnd())
    fail(QStringLiteral("%1 '%2': unsupported proxy type: %3").arg(where, proxy.name, type));
  proxy.type = *kind;
  if (optionalText(node["server"], where + QStringLiteral(".server")).value_or(QString()).isEmpty())
    fail(QStringLiteral("%1 '%2': missing server").arg(where, proxy.name));
  // A bad or out-of-range port throws inside optionalInt, so 0 fails as out of range. Only an
  // absent or null port reaches the "missing port" message.
  if (!optionalInt(node["port"], where + QStringLiteral(".port"), 1, 65535))
    fail(QStringLiteral("%1 '%2': missing port").arg(where, proxy.name));
  proxy.udp = optionalBool(node["udp"], where + QStringLiteral(".udp")).value_or(false);
  return proxy;
}

GroupDef readGroup(const yaml::Node &node, const QString &where) {
  if (!node.isMapping()) fail(QStringLiteral("%1: expected a mapping, found %2").arg(where, node.kindText()));
  GroupDef group;
  group.name = optionalText(node["name"], where + QStringLiteral(".name")).value_or(QString());
  if (group.name.isEmpty()) fail(QStringLiteral("%1: missing name").arg(where));
  const QString type = optionalText(node["type"], where + QStringLiteral(".type")).value_or(QString());
  // An empty type finds nothing in the table and is reported as "(none)".
  const auto kind = groupKinds().constFind(type);
  if (kind == groupKinds().constEnd())
    fail(QStringLiteral("%1 '%2': unsupported group type: %3")
             .arg(where, group.name, type.isEmpty() ? QStringLiteral("(none)") : type));
  group.type = *kind;
  // Any non-null value of "use" is refused, so members can come only from the listed proxies.
  if (!node["use"].isNull())
    fail(QStringLiteral("%1 '%2': proxy providers (\"use\") are not supported").arg(where, group.name));
  const auto members = optionalSequence(node["proxies"], where + QStringLiteral(".proxies"));
  for (qsizetype i = 0; i < members.size(); ++i)
    group.members.append(text(members[i], QStringLiteral("%1.proxies[%2]").arg(where).arg(i)));
  if (group.members.isEmpty()) fail(QStringLiteral("%1 '%2': no proxies").arg(where, group.name));
  return group;
}

RuleDef readRule(const yaml::Node &node, const QString &where) {
  const QString line = text(node, where);
  // Example: "DOMAIN-SUFFIX, local, Proxy, no-resolve" splits and trims to type DOMAIN-SUFFIX,
  // payload local, target Proxy and options [no-resolve].
  QStringList parts = line.split(QLatin1Char(','));
  for (QString &p : parts) p = p.trimmed();
  RuleDef rule;
  rule.type = parts.value(0).toUpper();
  if (!ruleKinds().contains(rule.type))
    fail(QStringLiteral("%1 [%2]: unsupported rule type %3").arg(where, line, parts.value(0)));
  // MATCH takes no payload: "MATCH,Proxy" gives target Proxy, and any further parts are ignored.
  if (rule.type == QLatin1String("MATCH")) {
    if (parts.size() < 2 || parts[1].isEmpty()) fail(QStringLiteral("%1 [%2]: missing target").arg(where, line));
    rule.target = parts[1];
    return rule;
  }
  if (parts.size() < 3 || parts[2].isEmpty())
    fail(QStringLiteral("%1 [%2]: expected type,payload,target").arg(where, line));
  rule.payload = parts[1];
  rule.target = parts[2];
  rule.options = parts.mid(3);
  if (rule.type.startsWith(QLatin1String("IP-CIDR")) || rule.type == QLatin1String("SRC-IP-CIDR")) {
    // parseSubnet reports a prefix length of -1 when the text is not an address range, which
    // includes a prefix too long for the address family.
    if (QHostAddress::parseSubnet(rule.payload).second < 0)
      fail(QStringLiteral("%1 [%2]: invalid address range").arg(where, line));
  } else if (rule.type.endsWith(QLatin1String("-PORT"))) {
    bool ok = false;
    const int port = rule.payload.toInt(&ok);
    if (!ok || port < 0 || port > 65535) fail(QStringLiteral("%1 [%2]: invalid port").arg(where, line));
  }
  return rule;
}

// Group members must exist and groups must not contain themselves.
void checkReferences(const CoreConfig &config) {
  QHash<QString, const GroupDef *> groups;
  for (const GroupDef &g : config.groups) groups.insert(g.name, &g);
  // DIRECT and REJECT are valid targets without being defined; any other member or rule target
  // must name a proxy or group.
  QSet<QString> names{QStringLiteral("DIRECT"), QStringLiteral("REJECT")};
  for (const ProxyDef &p : config.proxies) names.insert(p.name);
  for (const GroupDef &g : config.groups) names.insert(g.name);
  for (qsizetype i = 0; i < config.groups.size(); ++i)
    for (const QString &m : config.groups[i].members)
      if (!names.contains(m))
        fail(QStringLiteral("proxy-groups[%1] '%2': '%3' not found").arg(i).arg(config.groups[i].name, m));

  QSet<QString> done;
  // Depth-first walk, where path holds the groups on the current chain and done holds those fully
  // explored. Example: if A lists B and B lists A, visiting A pushes A, visiting B pushes B, then
  // A is found in path and the error reads A -> B -> A.
  std::function<void(const GroupDef &, QStringList &)> visit = [&](const GroupDef &g, QStringList &path) {
    if (path.contains(g.name))
      fail(QStringLiteral("loop detected in proxy groups: %1").arg((path << g.name).join(" -> ")));
    // Each group is explored only once, however many groups list it.
    if (done.contains(g.name)) return;
    path << g.name;
    for (const QString &m : g.members)
      if (const GroupDef *inner = groups.value(m)) visit(*inner, path);
    path.removeLast();
    done.insert(g.name);
  };
  for (const GroupDef &g : config.groups) {
    QStringList path;
    visit(g, path);
  }
  for (qsizetype i = 0; i < config.rules.size(); ++i)
    if (!names.contains(config.rules[i].target))
      fail(QStringLiteral("rules[%1]: proxy '%2' not found").arg(i).arg(config.rules[i].target));
}

void checkUniqueNames(const CoreConfig &config) {
  // Proxies and groups share one set of names that also holds DIRECT, REJECT and GLOBAL, so a
  // group may not reuse a proxy's name.
  QSet<QString> seen{QStringLiteral("DIRECT"), QStringLiteral("REJECT"), QStringLiteral("GLOBAL")};
  auto take = [&](const QString &name, const QString &where) {
    if (seen.contains(name)) fail(QStringLiteral("%1: duplicate name '%2'").arg(where, name));
    seen.insert(name);
  };
  for (qsizetype i = 0; i < config.proxies.size(); ++i)
    take(config.proxies[i].name, QStringLiteral("proxies[%1]").arg(i));
  for (qsizetype i = 0; i < config.groups.size(); ++i)
    take(config.groups[i].name, QStringLiteral("proxy-groups[%1]").arg(i));
}

void readController(const yaml::Node &node, CoreConfig &config) {
  // Splits at the last colon so an IPv6 host keeps its own colons: "[::1]:9090" gives host ::1 and
  // port 9090. A value without a colon, or with a port of 0 or above 65535, fails.
  const QString address = optionalText(node, QStringLiteral("external-controller")).value_or(QString()).trimmed();
  if (address.isEmpty()) return;
  const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
  bool ok = false;
  const int port = colon < 0 ? 0 : address.mid(colon + 1).toInt(&ok);
  if (!ok || port <= 0 || port > 65535)
    fail(QStringLiteral("external-controller: expected host:port, found \"%1\"").arg(address));
  QString host = address.left(colon);
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
  config.controllerHost = host;
  config.controllerPort = port;
}

}  // namespace

std::optional<Mode> modeFromText(const QString &text) {
  // Matching ignores case, so "Global" and "GLOBAL" both give Mode::Global.
  const QString t = text.toLower();
  if (t == QLatin1String("rule")) return Mode::Rule;
  if (t == QLatin1String("global")) return Mode::Global;
  if (t == QLatin1String("direct")) return Mode::Direct;
  return std::nullopt;
}

QString modeText(Mode mode) {
  switch (mode) {
    case Mode::Global:
      return QStringLiteral("global");
    case Mode::Direct:
      return QStringLiteral("direct");
    // Mode::Rule falls through to the return after the switch, which also covers a value outside
    // the enum.
    case Mode::Rule:
      break;
  }
  return QStringLiteral("rule");
}

namespace {
const QList<std::pair<LogLevel, QString>> &logLevels() {
  // One table serves both directions of the conversion.
  static const QList<std::pair<LogLevel, QString>> levels{{LogLevel::Silent, "silent"},
                                                          {LogLevel::Error, "error"},
                                                          {LogLevel::Warning, "warning"},
                                                          {LogLevel::Info, "info"},
                                                          {LogLevel::Debug, "debug"}};
  return levels;
}
}  // namespace

std::optional<LogLevel> logLevelFromText(const QString &text) {
  for (const auto &[level, name] : logLevels())
    if (name == text.toLower()) return level;
  return std::nullopt;
}

QString logLevelText(LogLevel level) {
  for (const auto &[l, name] : logLevels())
    if (l == level) return name;
  // Falls back to "info" for a level not in the table.
  return QStringLiteral("info");
}

CoreConfig parseConfig(const QByteArray &source) {
  // Whitespace-only text counts as empty; a document of comments alone passes here but gives a
  // null root below.
  if (source.trimmed().isEmpty()) fail(QStringLiteral("the configuration is empty"));
  yaml::Document doc = [&] {
    try {
      // ParseError becomes ConfigError, so callers need to catch only one type.
      return yaml::Document::fromText(source);
    } catch (const yaml::ParseError &e) {
      fail(QStringLiteral("not valid YAML: %1").arg(QString::fromUtf8(e.what())));
    }
  }();
  const yaml::Node root = doc.root();
  if (root.isNull()) fail(QStringLiteral("the configuration is empty"));
  if (!root.isMapping()) fail(QStringLiteral("the top level must be a mapping, found %1").arg(root.kindText()));

  CoreConfig config;
  // An absent port becomes 0, which CoreConfig treats as off.
  config.port = optionalInt(root["port"], QStringLiteral("port"), 0, 65535).value_or(0);
  config.socksPort = optionalInt(root["socks-port"], QStringLiteral("socks-port"), 0, 65535).value_or(0);
  readController(root["external-controller"], config);
  config.secret = optionalText(root["secret"], QStringLiteral("secret")).value_or(QString());
  // An absent mode keeps the default Mode::Rule; a present one must be rule, global or direct in
  // any case.
  if (const auto mode = optionalText(root["mode"], QStringLiteral("mode"))) {
    const auto parsed = modeFromText(*mode);
    if (!parsed) fail(QStringLiteral("mode: expected rule, global or direct, found \"%1\"").arg(*mode));
    config.mode = *parsed;
  }
  if (const auto level = optionalText(root["log-level"], QStringLiteral("log-level"))) {
    static const QHash<QString, LogLevel> levels{{"silent", LogLevel::Silent},
                                                 {"error", LogLevel::Error},
                                                 {"warning", LogLevel::Warning},
                                                 {"info", LogLevel::Info},
                                                 {"debug", LogLevel::Debug}};
    // The level is lower-cased before lookup, so "DEBUG" is accepted.
    const auto it = levels.constFind(level->toLower());
    if (it == levels.constEnd()) fail(QStringLiteral("log-level: unknown level \"%1\"").arg(*level));
    config.logLevel = *it;
  }
  config.allowLan = optionalBool(root["allow-lan"], QStringLiteral("allow-lan")).value_or(false);
  config.ipv6 = optionalBool(root["ipv6"], QStringLiteral("ipv6")).value_or(false);

  const auto proxies = optionalSequence(root["proxies"], QStringLiteral("proxies"));
  for (qsizetype i = 0; i < proxies.size(); ++i)
    config.proxies.append(readProxy(proxies[i], QStringLiteral("proxies[%1]").arg(i)));
  const auto groups = optionalSequence(root["proxy-groups"], QStringLiteral("proxy-groups"));
  for (qsizetype i = 0; i < groups.size(); ++i)
    config.groups.append(readGroup(groups[i], QStringLiteral("proxy-groups[%1]").arg(i)));
  const auto rules = optionalSequence(root["rules"], QStringLiteral("rules"));
  for (qsizetype i = 0; i < rules.size(); ++i)
    config.rules.append(readRule(rules[i], QStringLiteral("rules[%1]").arg(i)));

  // Duplicates are refused before references are checked, so in checkReferences each name stands
  // for exactly one proxy or group.
  checkUniqueNames(config);
  checkReferences(config);
  return config;
}

CoreConfig loadConfig(const QString &path) {
  QFile file(path);
  // An unreadable file is reported with its path and the system's reason, in the same ConfigError
  // form as parse errors.
  if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
  return parseConfig(file.readAll());
}

}  // namespace core
