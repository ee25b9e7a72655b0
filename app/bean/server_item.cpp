/*
 * Converts server entries, their nested proxy profiles and the named group map between JSON and
 * records. Each record type reads and writes through its own static key table. In ServerItem only
 * profile uses req; every other key of both tables uses opt. The map functions loop over the
 * groups and hand each group's array to the list reader and writer.
 */
#include "server_item.h"

namespace {

const auto &profileFields() {
  using R = Profile;
  using json::opt;
  static const auto f = std::make_tuple(
      opt("id", &R::id), opt("name", &R::name), opt("host", &R::host), opt("remotePort", &R::remotePort),
      opt("password", &R::password), opt("method", &R::method), opt("route", &R::route),
      opt("remoteDns", &R::remoteDns), opt("proxyApps", &R::proxyApps), opt("bypass", &R::bypass),
      opt("udpdns", &R::udpdns), opt("ipv6", &R::ipv6), opt("metered", &R::metered), opt("individual", &R::individual),
      opt("tx", &R::tx), opt("rx", &R::rx), opt("userOrder", &R::userOrder), opt("plugin", &R::plugin),
      opt("dirty", &R::dirty));
  return f;
}

const auto &itemFields() {
  using R = ServerItem;
  using json::opt;
  static const auto f =
      std::make_tuple(opt("country", &R::country), opt("serverName", &R::serverName), opt("serverMsg", &R::serverMsg),
                      json::req("profile", &R::profile), opt("isVisible", &R::isVisible),
                      opt("isComment", &R::isComment), opt("isRetry", &R::isRetry), opt("mode", &R::mode),
                      opt("jump2List", &R::jump2List), opt("jump2Detail", &R::jump2Detail),
                      opt("detailId", &R::detailId), opt("iconLight", &R::iconLight), opt("iconDark", &R::iconDark));
  return f;
}

}  // namespace

Profile Profile::fromJson(const Json &object) { return json::readRecord<Profile>(object, profileFields(), "Profile"); }
Json Profile::toJson() const { return json::writeRecord(*this, profileFields()); }

ServerItem ServerItem::fromJson(const Json &object) {
  return json::readRecord<ServerItem>(object, itemFields(), "ServerItem");
}
Json ServerItem::toJson() const { return json::writeRecord(*this, itemFields()); }

// Rejects a non-object before building anything. Each group name is also passed to the list
// reader, and groups are appended in the order items() yields them.
ServerMap serverMapFromJson(const Json &value) {
  json::requireObject(value, "the server map");
  ServerMap map;
  for (const auto &[name, items] : value.items())
    map.append({QString::fromStdString(name), json::Kind<QList<ServerItem>>::read(items, name.c_str())});
  return map;
}

// An empty map gives an empty object. Two groups with the same name write to one key, so the later
// group's items replace the earlier ones.
Json serverMapToJson(const ServerMap &map) {
  Json out = Json::object();
  for (const ServerGroup &group : map)
    out[group.name.toStdString()] = json::Kind<QList<ServerItem>>::write(group.items);
  return out;
}
