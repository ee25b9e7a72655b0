#pragma once

#include "json_fields.h"

// The signed-in account, as sign-in, sign-up and token sign-in return it.
struct LoginInfo {
  std::optional<qint64> id;
  std::optional<QString> loginType;
  std::optional<QString> token;
  std::optional<QString> gpIdToken;
  std::optional<QString> gpId;
  std::optional<QString> gpEmail;
  std::optional<QString> gpServerAuthCode;
  std::optional<bool> gpIsExpired;
  std::optional<bool> removeAd;
  std::optional<QString> email;
  std::optional<QString> password;
  // Any value means premium rights; its content is not interpreted.
  std::optional<QString> premium;

  static LoginInfo fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const LoginInfo &) const = default;
};
