#pragma once

#include "json_fields.h"

// One candidate of the candidate-list request.
struct ConnectInfoNg {
  QString core;  // required
  std::optional<QString> clashProfile;
  std::optional<QString> iOSSsProfile;  // phone builds only; carried

  static ConnectInfoNg fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const ConnectInfoNg &) const = default;
};
