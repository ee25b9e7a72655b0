#pragma once

// The proxy core's configuration as the connect roads write it
// ("clashConfig.yaml"): the backend's base configuration with the chosen
// profile's proxies, groups and rules merged in, and the local ports and the
// controller fixed by the client.

#include "yaml.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The controller address written into the configuration.
inline constexpr char kCoreControllerAddress[] = "127.0.0.1:19495";
// The local HTTP and SOCKS proxy ports, as the start takes them.
inline constexpr char kCoreHttpPort[] = "11086";
inline constexpr char kCoreSocksPort[] = "11080";

// The merged map. It is no copy: its entries are nodes of the base's and the
// profile's documents (which it keeps) and of a small document of the
// client's own values, and "rules" is the base's rules followed by the
// profile's, written as one sequence.
class MergedCoreConfig {
 public:
  struct Entry {
    QString name;
    YamlNode key;
    // Missing for "rules".
    YamlNode value;
    // "rules": the sequences whose elements make it, in order.
    QList<YamlNode> sequences;
  };

  // The "name" of the profile's first proxy; none without proxies.
  std::optional<QString> proxyName;
  // "port" and "socks-port" as ClashUtils::startClash takes them.
  QString port;
  QString socksPort;

  // Every base key in its order, then the keys the base lacks.
  const QList<Entry> &entries() const { return _entries; }
  QStringList keys() const;
  // The value of an entry other than "rules"; missing when absent.
  YamlNode value(const QString &key) const;
  // The elements of "rules", in order.
  QList<YamlNode> rules() const;

  // The configuration file's text (block style, UTF-8), aliases and merge
  // keys written out; written by the merge.
  const QByteArray &yamlText() const { return _text; }

 private:
  friend MergedCoreConfig mergeCoreConfig(const YamlMapping &, const std::optional<YamlMapping> &, const QString &);
  QByteArray write() const;

  QList<Entry> _entries;
  QByteArray _text;
  // The documents the entries' nodes belong to.
  QList<std::shared_ptr<const YamlDocument>> _documents;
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
// are appended in that order, "secret" last. The base is left as it is (the
// candidate-list road merges it with one profile after another).
// The text is written at once: an entry the quick writer declines is written
// by its general road and read back before it is trusted.
// Throws TypeError when the profile's "proxies" or "rules" is not a
// sequence, or its first proxy is not a mapping with a text "name", and
// YamlError for an alias or a merge key that takes in a node it lies in, a
// configuration that expands to more than kMaxYamlNodes nodes, an entry
// whose text does not read back the same, or a text that holds a character
// outside YAML's printable set (every such character is written escaped).
MergedCoreConfig mergeCoreConfig(const YamlMapping &base, const std::optional<YamlMapping> &profile,
                                 const QString &secret);
