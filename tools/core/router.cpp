/*
 * Builds a table of outbounds keyed by name and decides which one a new connection uses. The
 * constructor fills the table in a fixed order: DIRECT, REJECT, the profile's proxies, its groups,
 * then GLOBAL. `_order` keeps that order, since `QHash` has none, and the JSON reports follow it.
 * `route` picks a start point from the mode: DIRECT, GLOBAL, or the first matching rule in Rule
 * mode. `resolve` then follows each group's current choice down to a leaf. `select` changes that
 * choice for Selector groups, so it affects only routes taken after it.
 */
#include "router.h"

#include <QJsonArray>

namespace core {

namespace {

const QString kDirect = QStringLiteral("DIRECT");
const QString kReject = QStringLiteral("REJECT");
const QString kGlobal = QStringLiteral("GLOBAL");

bool matches(const RuleDef &rule, const Destination &d) {
  // Host and payload are both lower-cased, so host "Example.COM" matches a DOMAIN rule
  // "example.com".
  const QString host = d.host.toLower();
  const QString payload = rule.payload.toLower();
  // The address is null when the host is a name, so the CIDR rules below skip names.
  const QHostAddress address(d.host);
  if (rule.type == QLatin1String("MATCH")) return true;
  if (rule.type == QLatin1String("DOMAIN")) return host == payload;
  // The leading dot means "a.example.com" matches suffix "example.com" but "badexample.com" does
  // not.
  if (rule.type == QLatin1String("DOMAIN-SUFFIX")) return host == payload || host.endsWith(QLatin1Char('.') + payload);
  if (rule.type == QLatin1String("DOMAIN-KEYWORD")) return host.contains(payload);
  // Address rules look at address literals only: the stand-in resolves names
  // when it connects, not while routing.
  if (rule.type == QLatin1String("IP-CIDR") || rule.type == QLatin1String("IP-CIDR6"))
    return !address.isNull() && address.isInSubnet(QHostAddress::parseSubnet(rule.payload));
  if (rule.type == QLatin1String("SRC-IP-CIDR")) return d.source.isInSubnet(QHostAddress::parseSubnet(rule.payload));
  // `toUInt` gives 0 for a payload that is not a number, so such a rule matches only port 0.
  if (rule.type == QLatin1String("SRC-PORT")) return d.sourcePort == rule.payload.toUInt();
  if (rule.type == QLatin1String("DST-PORT")) return d.port == rule.payload.toUInt();
  // GEOIP (the country database is a placeholder), PROCESS-*, RULE-SET,
  // SCRIPT and IPSET never match here.
  return false;
}

QString ruleKindName(const QString &type) {
  static const QHash<QString, QString> names{
      {"DOMAIN", "Domain"},
      {"DOMAIN-SUFFIX", "DomainSuffix"},
      {"DOMAIN-KEYWORD", "DomainKeyword"},
      {"IP-CIDR", "IPCIDR"},
      {"IP-CIDR6", "IPCIDR"},
      {"SRC-IP-CIDR", "SrcIPCIDR"},
      {"SRC-PORT", "SrcPort"},
      {"DST-PORT", "DstPort"},
      {"MATCH", "Match"},
  };
  // Unknown types are reported under their own text.
  return names.value(type, type);
}

}  // namespace

Router::Router(const CoreConfig &config) : _mode(config.mode), _rules(config.rules) {
  auto add = [this](Outbound o) {
    _order.append(o.name);
    _outbounds.insert(o.name, std::move(o));
  };
  add({kDirect, QStringLiteral("Direct"), true, {}, {}});
  add({kReject, QStringLiteral("Reject"), true, {}, {}});
  // GLOBAL offers every outbound, the built-ins first, and starts on the first.
  QStringList all{kDirect, kReject};
  for (const ProxyDef &p : config.proxies) {
    add({p.name, p.type, p.udp, {}, {}});
    all.append(p.name);
  }
  for (const GroupDef &g : config.groups) {
    // A group starts on its first member. Group outbounds report udp as false.
    add({g.name, g.type, false, g.members, g.members.first()});
    all.append(g.name);
  }
  // GLOBAL is itself a Selector over every other outbound, so `select` can switch it. It starts on
  // DIRECT.
  add({kGlobal, QStringLiteral("Selector"), true, all, all.first()});
}

QJsonObject Router::toJson(const Outbound &o) const {
  // `history` is always an empty array. Only groups get `all` and `now`.
  QJsonObject json{{"name", o.name}, {"type", o.type}, {"udp", o.udp}, {"history", QJsonArray()}};
  if (isGroup(o)) {
    json.insert("all", QJsonArray::fromStringList(o.members));
    json.insert("now", o.now);
  }
  return json;
}

QJsonObject Router::proxiesJson() const {
  QJsonObject proxies;
  for (const QString &name : _order) proxies.insert(name, toJson(_outbounds[name]));
  return QJsonObject{{"proxies", proxies}};
}

std::optional<QJsonObject> Router::proxyJson(const QString &name) const {
  const auto it = _outbounds.constFind(name);
  if (it == _outbounds.constEnd()) return std::nullopt;
  return toJson(*it);
}

Router::SelectResult Router::select(const QString &group, const QString &member) {
  const auto it = _outbounds.find(group);
  if (it == _outbounds.end()) return SelectResult::NoSuchGroup;
  // Only groups whose type text is exactly "Selector" can be switched. Other group types keep
  // their first member.
  if (it->type != QLatin1String("Selector")) return SelectResult::NotSelector;
  if (!it->members.contains(member)) return SelectResult::NoSuchMember;
  it->now = member;
  return SelectResult::Selected;
}

Route Router::resolve(const QString &name) const {
  Route route;
  QString current = name;
  // The configuration check rules out loops; the bound is a second guard.
  for (int depth = 0; depth < 64; ++depth) {
    const Outbound &o = _outbounds[current];
    // Prepending puts the leaf first. For example, GLOBAL → group "Auto" (now "hk") → proxy "hk"
    // gives [hk, Auto, GLOBAL].
    route.chains.prepend(o.name);
    // A proxy, DIRECT or REJECT has no members, which ends the walk.
    if (!isGroup(o)) break;
    current = o.now;
  }
  route.reject = route.chains.first() == kReject;
  return route;
}

Route Router::route(const Destination &destination) const {
  // Direct and Global modes ignore the rules entirely.
  switch (_mode) {
    case Mode::Direct:
      return resolve(kDirect);
    case Mode::Global:
      return resolve(kGlobal);
    case Mode::Rule:
      break;
  }
  // Rules are tried in profile order, and the first match wins.
  for (const RuleDef &rule : _rules) {
    if (!matches(rule, destination)) continue;
    Route r = resolve(rule.target);
    r.rule = ruleKindName(rule.type);
    r.rulePayload = rule.payload;
    return r;
  }
  // With no matching rule, the traffic goes direct and `rule` stays empty.
  return resolve(kDirect);
}

}  // namespace core
