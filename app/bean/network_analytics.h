#pragma once

#include "json_fields.h"

// One speed measurement made by the client; sent with the profile requests.
struct NetworkAnalytics {
  std::optional<QString> uuid;
  std::optional<qint64> analyticTs;  // ms since the epoch
  std::optional<qint64> uploadTotal;
  std::optional<qint64> downloadTotal;
  std::optional<QString> cidr;
  std::optional<qint64> maxNetworkUploadSpeed;
  std::optional<qint64> maxNetworkDownloadSpeed;
  std::optional<qint64> connectTs;  // ms since the epoch
  std::optional<QString> localIp;

  // A new measurement: cidr empty, localIp "0.0.0.0", connectTs now, the
  // rest unset. A record read from JSON takes every field from the JSON alone.
  NetworkAnalytics();

  static NetworkAnalytics fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const NetworkAnalytics &) const = default;
};
