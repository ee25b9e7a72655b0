/*
 * Reads and writes the signed-in account through one field table shared by both directions; every
 * field is optional, so an absent or null key leaves its field unset, and writing emits null for
 * unset fields.
 */
#include "login_info.h"

namespace {
const auto &loginInfoFields() {
  using R = LoginInfo;
  using json::opt;
  static const auto f = std::make_tuple(
      opt("id", &R::id), opt("loginType", &R::loginType), opt("token", &R::token), opt("gpIdToken", &R::gpIdToken),
      opt("gpId", &R::gpId), opt("gpEmail", &R::gpEmail), opt("gpServerAuthCode", &R::gpServerAuthCode),
      opt("gpIsExpired", &R::gpIsExpired), opt("removeAd", &R::removeAd), opt("email", &R::email),
      opt("password", &R::password), opt("premium", &R::premium));
  return f;
}
}  // namespace

LoginInfo LoginInfo::fromJson(const Json &object) { return json::readRecord<LoginInfo>(object, loginInfoFields(), "LoginInfo"); }

Json LoginInfo::toJson() const { return json::writeRecord(*this, loginInfoFields()); }
