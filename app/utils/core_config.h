#pragma once

// The proxy core's configuration as the connect roads write it
// ("clashConfig.yaml"): the backend's base configuration with the chosen
// profile's proxies, groups and rules merged in, and the local ports and the
// controller fixed by the client.

#include "yaml.h"

#include <QString>

#include <optional>

// The controller address written into the configuration.
inline constexpr char kCoreControllerAddress[] = "127.0.0.1:19495";
// The local HTTP and SOCKS proxy ports, as the start takes them.
inline constexpr char kCoreHttpPort[] = "11086";
inline constexpr char kCoreSocksPort[] = "11080";

struct MergedCoreConfig {
  // A mapping at the top: every base key in its order, then the keys the
  // base lacks.
  YamlDocument document;
  // The "name" of the profile's first proxy; none without proxies.
  std::optional<QString> proxyName;
  // "port" and "socks-port" as ClashUtils::startClash takes them.
  QString port;
  QString socksPort;

  // The configuration file's text (block style).
  QString yamlText() const;
};

// Merges the profile (none: no profile) into the base configuration:
//  - every base key keeps its place and its value, written back with its YAML
//    type (a quoted "123" stays a text); aliases and merge keys are written
//    out;
//  - "proxies" and "proxy-groups" are the profile's, or null without a
//    profile or entry (a base one is dropped);
//  - "external-controller" is kCoreControllerAddress, "port" and
//    "socks-port" the plain integers kCoreHttpPort and kCoreSocksPort;
//  - "rules" is the base's rules when they are a sequence, then the
//    profile's;
//  - "secret" is `secret`, the controller secret the client sends.
// The six keys above and "secret" replace a base entry in place; missing ones
// are appended in that order, "secret" last.
// Throws TypeError when the profile's "proxies" or "rules" is not a
// sequence, or its first proxy is not a mapping with a text "name", and
// YamlError for an alias that refers to a node it lies in.
MergedCoreConfig mergeCoreConfig(const YamlMapping &base, const std::optional<YamlMapping> &profile,
                                 const QString &secret);
