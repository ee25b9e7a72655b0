/*
 * Reads and writes a connect candidate through one shared field table; core is required, so a
 * missing or null core throws TypeError, while the profiles stay unset.
 */
#include "connect_info_ng.h"

namespace {
const auto &connectInfoNgFields() {
  using R = ConnectInfoNg;
  static const auto f = std::make_tuple(json::req("core", &R::core), json::opt("clashProfile", &R::clashProfile),
                                        json::opt("iOSSsProfile", &R::iOSSsProfile));
  return f;
}
}  // namespace

ConnectInfoNg ConnectInfoNg::fromJson(const Json &object) {
  return json::readRecord<ConnectInfoNg>(object, connectInfoNgFields(), "ConnectInfoNg");
}
Json ConnectInfoNg::toJson() const { return json::writeRecord(*this, connectInfoNgFields()); }
