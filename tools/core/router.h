#pragma once

// The outbounds of the core (the built-in DIRECT, REJECT and GLOBAL, the
// profile's proxies and groups with their current choice) and the decision
// where a connection goes under the current mode.

#include "config.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>

namespace core {

// Where a new connection is going.
struct Destination {
  QString host;  // a name or an address literal
  quint16 port = 0;
  QHostAddress source;
  quint16 sourcePort = 0;
};

struct Route {
  bool reject = false;
  QStringList chains;  // the leaf outbound first, then the groups that chose it
  QString rule;        // the kind of the matching rule ("DomainSuffix"), empty when none
  QString rulePayload;
};

class Router {
 public:
  explicit Router(const CoreConfig &config);

  Mode mode() const { return _mode; }
  void setMode(Mode mode) { _mode = mode; }

  // {"proxies": {name: {...}}} as the controller reports it.
  QJsonObject proxiesJson() const;
  std::optional<QJsonObject> proxyJson(const QString &name) const;

  enum class SelectResult { Selected, NoSuchGroup, NotSelector, NoSuchMember };
  SelectResult select(const QString &group, const QString &member);

  Route route(const Destination &destination) const;

 private:
  struct Outbound {
    QString name;
    QString type;
    bool udp = false;
    QStringList members;  // groups only
    QString now;          // groups only
  };
  bool isGroup(const Outbound &o) const { return !o.members.isEmpty(); }
  QJsonObject toJson(const Outbound &o) const;
  // Follows the choices of groups down to a proxy, DIRECT or REJECT.
  Route resolve(const QString &name) const;

  Mode _mode;
  QList<QString> _order;
  QHash<QString, Outbound> _outbounds;
  QList<RuleDef> _rules;
};

}  // namespace core
