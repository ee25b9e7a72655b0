/*
 * Builds the proxy core's configuration by merging a base YAML mapping, an optional profile and a
 * small document of the client's own entries into one ordered list of entries, then writes that
 * list as a single text. mergeCoreConfig first checks the profile's "proxies" and "rules". It lays
 * out the base's entries in order, replaces or appends the client's keys, and calls write() last.
 * Entries hold nodes of the source documents rather than copies, so the merged object keeps those
 * documents alive in _documents. write() tries the quick writer for each entry and falls back to
 * the general writer, whose output checkEntryReadsBack parses again and compares with the entry.
 * One Resolver bounds the whole file.
 */
#include "core_config.h"

#include "errors.h"
#include "yaml_block_writer.h"
#include "yaml_resolver.h"

#include <libfyaml.h>

#include <QHash>

namespace {

// Prefixes the text with "the profile's " and throws TypeError. For example, "\"rules\" must be a
// sequence, found X" becomes "the profile's \"rules\" must be a sequence, found X". Because it
// never returns, callers can use it inside an if without a following return.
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

// A missing entry or an empty sequence gives no name. A non-sequence, a first item that is not a
// mapping, or a first "name" that is not a text throws. Items after the first are not examined.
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

// The client's own entries, keys and values, as a small document of their
// own: the ports plain (integers), the texts double-quoted.
YamlMapping ownEntries(const QString &secret) {
  // Null "proxies" and "proxy-groups" are what ownOr falls back to, and the empty "rules" is used
  // when neither side has rules. The address and the secret are double-quoted so any character in
  // the secret stays a text; the ports are appended bare so they read as integers. sizeof minus
  // one leaves out the terminating NUL.
  QByteArray text = "proxies: null\nproxy-groups: null\nexternal-controller: ";
  yamlwriter::appendDoubleQuoted(text, kCoreControllerAddress, sizeof kCoreControllerAddress - 1);
  text += QByteArrayLiteral("\nport: ") + kCoreHttpPort + "\nsocks-port: " + kCoreSocksPort + "\nrules: []\nsecret: ";
  const QByteArray secretText = secret.toUtf8();
  yamlwriter::appendDoubleQuoted(text, secretText.constData(), size_t(secretText.size()));
  text += '\n';
  return *YamlMapping::fromText(std::move(text), QStringLiteral("the client's entries"));
}

// Whether the one-entry mapping in `written` reads as `entry` does.
void checkEntryReadsBack(const QByteArray &written, const MergedCoreConfig::Entry &entry) {
  // Passes only when the written text parses to a mapping with exactly one pair, and that pair's
  // key reads the same as entry.key. One Resolver serves every comparison of this check.
  const YamlDocument back = YamlDocument::parse(written, QStringLiteral("the written configuration"));
  fy_node *root = back.root().raw();
  const auto *aliases = back.root().aliases();
  yamldetail::Resolver resolver;
  bool same = root && fy_node_get_type(root) == FYNT_MAPPING && fy_node_mapping_item_count(root) == 1;
  fy_node_pair *pair = same ? fy_node_mapping_get_by_index(root, 0) : nullptr;
  same =
      pair && yamldetail::sameReading(entry.key.raw(), entry.key.aliases(), fy_node_pair_key(pair), aliases, resolver);
  // A plain entry compares its value. The "rules" form instead walks the written sequence in step
  // with the items of every part, in order.
  if (same && entry.value.isValid()) {
    same =
        yamldetail::sameReading(entry.value.raw(), entry.value.aliases(), fy_node_pair_value(pair), aliases, resolver);
  } else if (same) {
    // One sequence made of the elements of the entry's sequences.
    fy_node *list = fy_node_pair_value(pair);
    same = list && fy_node_get_type(list) == FYNT_SEQUENCE;
    void *iter = nullptr;
    for (const YamlNode &part : entry.sequences) {
      for (const YamlNode &item : part.items()) {
        // Once a mismatch is found, the iteration stops and same stays false.
        fy_node *read = same ? fy_node_sequence_iterate(list, &iter) : nullptr;
        same = read && yamldetail::sameReading(item.raw(), item.aliases(), read, aliases, resolver);
      }
    }
    // A leftover written element also fails the check. For example, base rules [a, b] and profile
    // rules [c] must read back as exactly a, b, c.
    same = same && !fy_node_sequence_iterate(list, &iter);
  }
  if (!same)
    throw YamlError(QStringLiteral("the configuration's entry \"%1\" does not read back as it was merged")
                        .arg(entry.name)
                        .toStdString());
}

}  // namespace

QStringList MergedCoreConfig::keys() const {
  QStringList out;
  out.reserve(_entries.size());
  for (const Entry &entry : _entries) out.append(entry.name);
  return out;
}

// This is a linear scan. For "rules" it returns the entry's invalid value, i.e. missing, because
// that entry carries its elements in sequences.
YamlNode MergedCoreConfig::value(const QString &key) const {
  for (const Entry &entry : _entries)
    if (entry.name == key) return entry.value;
  return {};
}

// Names are unique in _entries because the merge indexes them, so at most one entry matches. Its
// parts' items are concatenated in order.
QList<YamlNode> MergedCoreConfig::rules() const {
  QList<YamlNode> out;
  for (const Entry &entry : _entries)
    if (entry.name == QLatin1String("rules"))
      for (const YamlNode &part : entry.sequences) out += part.items();
  return out;
}

// Reserves the combined size of the source texts plus slack, since the output is built from those
// documents' nodes.
QByteArray MergedCoreConfig::write() const {
  qsizetype expected = 0;
  for (const auto &doc : _documents) expected += doc->textSize();
  QByteArray out;
  out.reserve(expected + 4096);
  // One bound for the whole file.
  yamldetail::Resolver resolver;
  // An entry with a value, or with no sequences, is written as one node. Only an entry with an
  // invalid value and parts, which is how the merge builds "rules", takes the sequence writer.
  auto write = [&](const Entry &entry, yamlwriter::Options options) {
    return entry.value.isValid() || entry.sequences.isEmpty()
               ? yamlwriter::writeEntry(out, entry.key, entry.value, options, resolver)
               : yamlwriter::writeSequenceEntry(out, entry.key, entry.sequences, options, resolver);
  };
  for (const Entry &entry : _entries) {
    // The output size and the resolver's remaining budget are saved so that a declined quick
    // attempt can be rolled back completely.
    const qsizetype start = out.size();
    const qsizetype left = resolver.left();
    if (write(entry, {.expand = true, .general = false})) continue;
    // Drops the partial text and restores the budget, so the general attempt starts from the same
    // state the quick one did.
    out.truncate(start);
    resolver.setLeft(left);
    if (!write(entry, {.expand = true, .general = true}))
      throw YamlError(QStringLiteral("cannot write the configuration's entry \"%1\"").arg(entry.name).toStdString());
    // The general road's text is trusted once it reads back the same.
    checkEntryReadsBack(QByteArray::fromRawData(out.constData() + start, out.size() - start), entry);
  }
  // What no strict reader accepts is escaped by both roads; one look at the
  // whole file keeps them honest.
  yamlwriter::checkPrintable(out);
  return out;
}

// The profile's "rules" is checked here, and "proxies" inside firstProxyName, both before any
// entry is built. A bad profile therefore throws before anything is merged.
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

  const YamlMapping own = ownEntries(secret);
  // The source documents are kept because every Entry refers to their nodes. The base's is always
  // kept, the profile's only when a profile exists, and the client's own document always.
  merged._documents.append(base.document());
  if (profile) merged._documents.append(profile->document());
  merged._documents.append(own.document());

  // Insertion-ordered; setting a key that the map already holds keeps that
  // key's place, a new key goes to the end.
  QList<MergedCoreConfig::Entry> &entries = merged._entries;
  QHash<QString, qsizetype> index;
  index.reserve(base.entries().size() + 7);
  entries.reserve(base.entries().size() + 7);
  for (const auto &[name, value] : base.entries()) {
    index.insert(name, entries.size());
    // A base entry keeps its own key node and value and has no parts.
    entries.append({name, base.keyNode(name), value, {}});
  }
  // For a name already present, only the value and parts are replaced, so the entry keeps its base
  // key node and its position. A new name takes its key node from the client's document and goes
  // to the end.
  auto set = [&](const QString &name, const YamlNode &value, const QList<YamlNode> &sequences = {}) {
    if (const auto it = index.constFind(name); it != index.constEnd()) {
      entries[*it].value = value;
      entries[*it].sequences = sequences;
      return;
    }
    index.insert(name, entries.size());
    entries.append({name, own.keyNode(name), value, sequences});
  };
  // Without a profile entry, the client's null value is used, so any base "proxies" or
  // "proxy-groups" is replaced by null.
  auto ownOr = [&](const YamlNode &value, const QString &name) { return value.isValid() ? value : own.value(name); };

  for (const QString &name : {QStringLiteral("proxies"), QStringLiteral("proxy-groups")})
    set(name, ownOr(profileEntry(profile, name), name));
  for (const QString &name :
       {QStringLiteral("external-controller"), QStringLiteral("port"), QStringLiteral("socks-port")})
    set(name, own.value(name));

  // The core applies the first rule that matches: the base's come first.
  QList<YamlNode> rules;
  // Base rules that are not a sequence are ignored, and the merged "rules" replaces them in place.
  if (const YamlNode baseRules = base.value(QStringLiteral("rules")); baseRules.isSequence()) rules.append(baseRules);
  if (profileRules.isValid()) rules.append(profileRules);
  // With no rules on either side, the client's empty sequence is the only part, so the file gets
  // "rules: []".
  if (rules.isEmpty()) rules.append(own.value(QStringLiteral("rules")));
  set(QStringLiteral("rules"), YamlNode(), rules);

  // The controller only answers requests that carry this start's secret.
  set(QStringLiteral("secret"), own.value(QStringLiteral("secret")));
  // The text is produced once here, after every entry is set, so any write failure throws from the
  // merge itself.
  merged._text = merged.write();
  return merged;
}
