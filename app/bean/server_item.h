#pragma once

#include "json_fields.h"

// The proxy profile inside a server entry; every field is optional.
struct Profile {
  std::optional<qint64> id;
  std::optional<QString> name;
  std::optional<QString> host;
  std::optional<qint64> remotePort;
  std::optional<QString> password;
  std::optional<QString> method;
  std::optional<QString> route;
  std::optional<QString> remoteDns;
  std::optional<bool> proxyApps;
  std::optional<bool> bypass;
  std::optional<bool> udpdns;
  std::optional<bool> ipv6;
  std::optional<bool> metered;
  std::optional<QString> individual;
  std::optional<qint64> tx;
  std::optional<qint64> rx;
  std::optional<qint64> userOrder;
  std::optional<QString> plugin;
  std::optional<bool> dirty;

  static Profile fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const Profile &) const = default;
};

// One server entry of a named group.
struct ServerItem {
  std::optional<QString> country;
  std::optional<QString> serverName;
  std::optional<QString> serverMsg;
  Profile profile;  // required
  std::optional<bool> isVisible;
  std::optional<bool> isComment;
  std::optional<bool> isRetry;
  std::optional<QString> mode;
  std::optional<bool> jump2List;
  std::optional<bool> jump2Detail;
  std::optional<QString> detailId;
  std::optional<QString> iconLight;
  std::optional<QString> iconDark;

  static ServerItem fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const ServerItem &) const = default;
};

// One group of the server map.
struct ServerGroup {
  QString name;
  QList<ServerItem> items;
  bool operator==(const ServerGroup &) const = default;
};

// Group name to its entries, in the order the JSON lists the groups.
using ServerMap = QList<ServerGroup>;

// Reads the server map: an object of arrays of ServerItem objects. Any bad
// group or entry fails the whole map (TypeError).
ServerMap serverMapFromJson(const Json &value);
Json serverMapToJson(const ServerMap &map);
