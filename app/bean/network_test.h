/*
 * A plain value record for one test target: optional endpoints and identifiers, download limits in
 * bytes and milliseconds, and member-wise equality for comparing parsed copies.
 */
#pragma once

#include "json_fields.h"

// One speed-test target named by the backend.
struct NetworkTest {
  std::optional<QString> serverName;
  std::optional<QString> testUrl;
  std::optional<QString> pingUrl;
  std::optional<QString> tcpingUrl;
  std::optional<qint64> id;
  std::optional<QString> mapping;
  qint64 maxDownloadSize = 1048576;  // bytes
  qint64 maxDownloadTime = 5000;     // ms
  bool testing = false;

  static NetworkTest fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const NetworkTest &) const = default;
};
