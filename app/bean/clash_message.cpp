/*
 * Reads and writes the core's connection-stream records through one field table per type, shared
 * by the reader and the writer. An absent or null key leaves its field unset.
 */
#include "clash_message.h"

namespace {
const auto &connectionFields() {
  using R = ClashConnection;
  using json::opt;
  // Built once on first use; its order is the key order of the written JSON.
  static const auto f = std::make_tuple(opt("id", &R::id), opt("upload", &R::upload), opt("download", &R::download),
                                        opt("rule", &R::rule), opt("rulePayload", &R::rulePayload));
  return f;
}
const auto &messageFields() {
  using R = ClashMessage;
  using json::opt;
  static const auto f = std::make_tuple(opt("downloadTotal", &R::downloadTotal), opt("uploadTotal", &R::uploadTotal),
                                        opt("connections", &R::connections));
  return f;
}
}  // namespace

ClashConnection ClashConnection::fromJson(const Json &object) {
  return json::readRecord<ClashConnection>(object, connectionFields(), "ClashConnection");
}
Json ClashConnection::toJson() const { return json::writeRecord(*this, connectionFields()); }

ClashMessage ClashMessage::fromJson(const Json &object) {
  // A non-object throws TypeError naming ClashMessage, and each element of connections is read as
  // a ClashConnection.
  return json::readRecord<ClashMessage>(object, messageFields(), "ClashMessage");
}
Json ClashMessage::toJson() const { return json::writeRecord(*this, messageFields()); }
