#include "core_config.h"

#include "errors.h"

#include <QList>

#include <utility>

namespace {

// The merged map while it is made: insertion-ordered, and setting a key that
// it already holds keeps that key's place. Base values are copied into the
// new document only when the end shows they were not replaced.
class OrderedEntries {
 public:
  explicit OrderedEntries(YamlDocument &doc) : _doc(doc) {}
  // After a failure: what was made and never added goes.
  ~OrderedEntries() {
    for (const Entry &entry : _entries) _doc.discard(entry.value);
  }
  OrderedEntries(const OrderedEntries &) = delete;
  OrderedEntries &operator=(const OrderedEntries &) = delete;

  void addBase(const QString &name, YamlNode key, YamlNode value) { _entries.append({name, key, value, YamlNode()}); }

  // Each key is set once.
  void set(const QString &name, YamlNode value) {
    for (Entry &entry : _entries) {
      if (entry.name == name) {
        entry.value = value;
        return;
      }
    }
    _entries.append({name, YamlNode(), YamlNode(), value});
  }

  // The top-level mapping; the entries are then part of it.
  YamlNode build() {
    YamlNode root = _doc.createMapping();
    YamlNode key;
    YamlNode value;
    try {
      for (Entry &entry : _entries) {
        key = entry.baseKey.isValid() ? _doc.copy(entry.baseKey) : _doc.createPlainScalar(entry.name);
        value = entry.value.isValid() ? std::exchange(entry.value, YamlNode()) : _doc.copy(entry.baseValue);
        _doc.append(root, key, value);
        key = YamlNode();
        value = YamlNode();
      }
    } catch (...) {
      _doc.discard(key);
      _doc.discard(value);
      _doc.discard(root);
      throw;
    }
    return root;
  }

 private:
  struct Entry {
    QString name;
    YamlNode baseKey;    // of the base document; missing for a new key
    YamlNode baseValue;  // of the base document
    YamlNode value;      // of the new document, once set
  };
  YamlDocument &_doc;
  QList<Entry> _entries;
};

[[noreturn]] void profileFault(const QString &text) {
  throw TypeError(QStringLiteral("the profile's %1").arg(text).toStdString());
}

// The profile's entry, or missing when there is no profile or the entry is
// absent or null.
YamlNode profileEntry(const std::optional<YamlMapping> &profile, const QString &key) {
  if (!profile) return {};
  const YamlNode value = profile->value(key);
  return value.isNull() ? YamlNode() : value;
}

std::optional<QString> firstProxyName(const YamlNode &proxies) {
  if (!proxies.isValid()) return std::nullopt;
  if (!proxies.isSequence())
    profileFault(QStringLiteral("\"proxies\" must be a sequence, found %1").arg(proxies.kindText()));
  const QList<YamlNode> items = proxies.items();
  if (items.isEmpty()) return std::nullopt;
  const YamlNode first = items.first();
  if (!first.isMapping()) profileFault(QStringLiteral("first proxy must be a mapping, found %1").arg(first.kindText()));
  const YamlNode name = first.value(QStringLiteral("name"));
  if (!name.isText())
    profileFault(QStringLiteral("first proxy's \"name\" must be a text, found %1").arg(name.kindText()));
  return name.scalar();
}

}  // namespace

QString MergedCoreConfig::yamlText() const { return QString::fromUtf8(document.toBlockText()); }

MergedCoreConfig mergeCoreConfig(const YamlMapping &base, const std::optional<YamlMapping> &profile,
                                 const QString &secret) {
  const YamlNode proxies = profileEntry(profile, QStringLiteral("proxies"));
  const YamlNode profileRules = profileEntry(profile, QStringLiteral("rules"));
  if (profileRules.isValid() && !profileRules.isSequence())
    profileFault(QStringLiteral("\"rules\" must be a sequence, found %1").arg(profileRules.kindText()));

  MergedCoreConfig merged;
  merged.proxyName = firstProxyName(proxies);
  merged.port = QString::fromLatin1(kCoreHttpPort);
  merged.socksPort = QString::fromLatin1(kCoreSocksPort);
  YamlDocument &doc = merged.document;
  {
    OrderedEntries entries(doc);
    for (const auto &[name, value] : base.entries()) entries.addBase(name, base.keyNode(name), value);

    entries.set(QStringLiteral("proxies"), doc.copy(proxies));
    entries.set(QStringLiteral("proxy-groups"), doc.copy(profileEntry(profile, QStringLiteral("proxy-groups"))));
    entries.set(QStringLiteral("external-controller"), doc.createText(QString::fromLatin1(kCoreControllerAddress)));
    entries.set(QStringLiteral("port"), doc.createPlainScalar(merged.port));
    entries.set(QStringLiteral("socks-port"), doc.createPlainScalar(merged.socksPort));

    // The core applies the first rule that matches: the base's come first.
    const YamlNode rules = doc.createSequence();
    entries.set(QStringLiteral("rules"), rules);
    const YamlNode baseRules = base.value(QStringLiteral("rules"));
    if (baseRules.isSequence())
      for (const YamlNode &rule : baseRules.items()) doc.append(rules, doc.copy(rule));
    for (const YamlNode &rule : profileRules.items()) doc.append(rules, doc.copy(rule));

    // The controller only answers requests that carry this start's secret.
    entries.set(QStringLiteral("secret"), doc.createText(secret));

    doc.setRoot(entries.build());
  }
  return merged;
}
