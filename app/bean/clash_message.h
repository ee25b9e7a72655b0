#pragma once

#include "json_fields.h"

// One open connection in a message of the core's connections stream.
struct ClashConnection {
  std::optional<QString> id;
  std::optional<qint64> upload;
  std::optional<qint64> download;
  std::optional<QString> rule;
  std::optional<QString> rulePayload;

  static ClashConnection fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const ClashConnection &) const = default;
};

// One message of the core's connections stream: the totals and the open
// connections. Further keys of the stream are ignored.
struct ClashMessage {
  std::optional<qint64> downloadTotal;
  std::optional<qint64> uploadTotal;
  std::optional<QList<ClashConnection>> connections;

  static ClashMessage fromJson(const Json &object);
  Json toJson() const;
  bool operator==(const ClashMessage &) const = default;
};
