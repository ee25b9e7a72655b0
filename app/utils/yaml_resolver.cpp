/*
 * Classifies scalars into kinds the way the core schema reads them, follows aliases, and expands
 * merge keys into the pairs a mapping reads as. Resolver keeps the state these share across calls:
 * a cache of merged pair lists, the set of mappings whose merges are being expanded (to catch a
 * merge that takes in itself), and two maps that give every key an id by what it reads as.
 * keySignature turns a key into bytes so equal keys get equal ids, and sameReading walks two trees
 * side by side with the same kind rules, each step counted against the resolver's bound.
 */
#include "yaml_resolver.h"

#include <libfyaml.h>

#include <QByteArrayView>

#include <cstring>

namespace yamldetail {

namespace {

// taggedScalarKind strips this prefix to reach the short names ("str", "int" and so on).
const char kCoreTagPrefix[] = "tag:yaml.org,2002:";

// Empty text is never digits, so "0x" alone is no integer. Base 16 takes either case; another base
// takes '0' up to the base less one, so for base 8 "17" passes and "18" does not.
bool allDigits(QByteArrayView text, int base) {
  if (text.isEmpty()) return false;
  for (char c : text) {
    const bool digit = base == 16 ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
                                  : (c >= '0' && c < char('0' + base));
    if (!digit) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(QByteArrayView text) {
  // Every part after the sign is optional except one run of digits. For "1." the fraction run may
  // be empty and i reaches n, so it is a float; "1e" fails because an exponent needs digits; "+"
  // alone fails at the first run.
  qsizetype i = 0;
  const qsizetype n = text.size();
  // Moves the shared index past a run of decimal digits and returns how many it passed.
  auto digits = [&] {
    const qsizetype start = i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  if (i < n && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < n && text[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

// Exact, case-sensitive comparison, so "nUll" matches none of the null words.
bool oneOf(QByteArrayView text, std::initializer_list<const char *> words) {
  for (const char *word : words)
    if (text == QByteArrayView(word)) return true;
  return false;
}

// Only the core schema's str, null, bool, int and float (and the non-specific "!") give a known
// kind; any other tag, core or not, gives Tagged.
YamlNode::Kind taggedScalarKind(QByteArrayView tag) {
  using Kind = YamlNode::Kind;
  // A non-specific "!" makes a scalar a text.
  if (tag == QByteArrayView("!")) return Kind::Text;
  if (!tag.startsWith(kCoreTagPrefix)) return Kind::Tagged;
  const QByteArrayView name = tag.sliced(qsizetype(std::strlen(kCoreTagPrefix)));
  if (name == QByteArrayView("str")) return Kind::Text;
  if (name == QByteArrayView("null")) return Kind::Null;
  if (name == QByteArrayView("bool")) return Kind::Bool;
  if (name == QByteArrayView("int")) return Kind::Int;
  if (name == QByteArrayView("float")) return Kind::Float;
  return Kind::Tagged;
}

// A scalar with no text gives a default view, which callers treat as empty.
QByteArrayView scalarText(fy_node *node) {
  size_t len = 0;
  const char *text = fy_node_get_scalar(node, &len);
  return text ? QByteArrayView(text, qsizetype(len)) : QByteArrayView();
}

// The length in front keeps joined parts apart: "ab" then "c" gives "2:ab1:c", while "a" then "bc"
// gives "1:a2:bc".
void appendSized(QByteArray &out, QByteArrayView part) {
  out += QByteArray::number(part.size());
  out += ':';
  out += part;
}

}  // namespace

// Empty for a null node and for an untagged one alike.
QByteArray tagOf(fy_node *node) {
  size_t len = 0;
  const char *tag = node ? fy_node_get_tag(node, &len) : nullptr;
  return tag ? QByteArray(tag, qsizetype(len)) : QByteArray();
}

// The order of tests matters: "123" is caught as Int before isCoreFloat, which would accept it
// too. Traces: "0x1F" is Int, "0xG" is Text, "-12" is Int, "1e3" is Float, "+" is Text, and empty
// text is Null.
YamlNode::Kind plainKind(const char *data, size_t len) {
  using Kind = YamlNode::Kind;
  const QByteArrayView text(data, qsizetype(len));
  if (len == 0) return Kind::Null;
  // Most texts start with a character that none of the other kinds starts with.
  if (!std::strchr("~nNtTfF0123456789+-.", text[0])) return Kind::Text;
  if (oneOf(text, {"~", "null", "Null", "NULL"})) return Kind::Null;
  if (oneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) return Kind::Bool;
  if (text.startsWith("0x")) return allDigits(text.sliced(2), 16) ? Kind::Int : Kind::Text;
  if (text.startsWith("0o")) return allDigits(text.sliced(2), 8) ? Kind::Int : Kind::Text;
  const QByteArrayView unsignedPart = (text.startsWith('-') || text.startsWith('+')) ? text.sliced(1) : text;
  if (allDigits(unsignedPart, 10)) return Kind::Int;
  if (oneOf(text,
            {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan", ".NaN", ".NAN"}) ||
      isCoreFloat(text))
    return Kind::Float;
  return Kind::Text;
}

// A tag decides before anything else; an untagged quoted or block scalar is always a text,
// whatever it holds.
YamlNode::Kind scalarKind(fy_node *scalar) {
  size_t len = 0;
  if (const char *tag = fy_node_get_tag(scalar, &len)) return taggedScalarKind(QByteArrayView(tag, qsizetype(len)));
  if (fy_node_get_style(scalar) != FYNS_PLAIN) return YamlNode::Kind::Text;
  const QByteArrayView text = scalarText(scalar);
  return plainKind(text.data(), size_t(text.size()));
}

// Only an untagged plain "<<" or an explicit merge tag counts, so a quoted "<<" is an ordinary
// key.
bool isMergeKey(fy_node *key, const AliasTargets *aliases) {
  key = Resolver::target(key, aliases);
  if (!key || fy_node_get_type(key) != FYNT_SCALAR) return false;
  size_t len = 0;
  if (const char *tag = fy_node_get_tag(key, &len))
    return QByteArrayView(tag, qsizetype(len)) == QByteArrayView("tag:yaml.org,2002:merge");
  return fy_node_get_style(key) == FYNS_PLAIN && scalarText(key) == QByteArrayView("<<");
}

fy_node *Resolver::target(fy_node *node, const AliasTargets *aliases) {
  if (!node || !fy_node_is_alias(node)) return node;
  // With a map of targets given, only that map is used; otherwise libfyaml resolves the alias from
  // its anchor.
  fy_node *to = aliases ? aliases->value(node) : fy_node_resolve_alias(node);
  if (!to) throw YamlError("an alias without its anchor");
  return to;
}

void Resolver::overBound() {
  throw YamlError("the document expands to more than " + std::to_string(kMaxYamlNodes) +
                  " nodes (aliases and merge keys written out)");
}

// Only mappings that have merges are cached; one without them is rebuilt on each call. Merged
// pairs take the place where their merge key stood. For {a: 1, <<: [{a: 2, b: 3}, {b: 4}]} the
// result is a: 1, b: 3.
QList<Pair> Resolver::pairs(fy_node *mapping, const AliasTargets *aliases) {
  if (const auto known = _merged.constFind(mapping); known != _merged.constEnd()) return *known;
  QList<Pair> own;
  bool merges = false;
  void *iter = nullptr;
  while (fy_node_pair *pair = fy_node_mapping_iterate(mapping, &iter)) {
    fy_node *key = fy_node_pair_key(pair);
    const bool merge = isMergeKey(key, aliases);
    merges = merges || merge;
    own.append({key, fy_node_pair_value(pair), merge});
  }
  if (!merges) return own;
  if (_resolving.contains(mapping)) throw YamlError("a merge key that takes in its own mapping");
  // Merges inside merged mappings nest, so their depth counts against the same limit as the
  // document's.
  checkDepth(int(_resolving.size()) + 1);
  _resolving.insert(mapping);
  // Keys the mapping states itself win wherever they stand; of the mappings
  // a merge key names, the earlier wins.
  QSet<int> taken;
  // Filled before any merging so that a key the mapping states after its merge key still beats a
  // merged one.
  for (const Pair &p : own)
    if (!p.merged) taken.insert(keyId(p.key, aliases));
  QList<Pair> out;
  for (const Pair &p : own) {
    if (!p.merged) {
      out.append(p);
      continue;
    }
    fy_node *value = target(p.value, aliases);
    QList<fy_node *> sources;
    // A merge value that is a sequence names several mappings, taken in order; anything else is
    // taken as one source and checked below.
    if (value && fy_node_get_type(value) == FYNT_SEQUENCE) {
      void *items = nullptr;
      while (fy_node *item = fy_node_sequence_iterate(value, &items)) sources.append(target(item, aliases));
    } else {
      sources.append(value);
    }
    for (fy_node *source : sources) {
      if (!source || fy_node_get_type(source) != FYNT_MAPPING)
        throw YamlError("a merge key whose value is not a mapping or a list of mappings");
      // The recursive call expands the source's own merges first and caches them.
      for (const Pair &entry : pairs(source, aliases)) {
        // A slot in the list kept for the mapping, and one in `taken`.
        count(2);
        const int id = keyId(entry.key, aliases);
        if (taken.contains(id)) continue;
        taken.insert(id);
        out.append({entry.key, entry.value, true});
      }
    }
  }
  // Cleared before caching, so the same mapping merged from two places is no cycle; the second
  // place finds it cached.
  _resolving.remove(mapping);
  _merged.insert(mapping, out);
  return out;
}

// Nodes are cached by identity and signatures by content, so two different nodes that read the
// same share one id. Ids run 0, 1, 2 in the order signatures are first seen.
int Resolver::keyId(fy_node *key, const AliasTargets *aliases) {
  key = target(key, aliases);
  if (const auto known = _keyIds.constFind(key); known != _keyIds.constEnd()) return *known;
  const QByteArray signature = keySignature(key, aliases);
  const auto it = _signatureIds.constFind(signature);
  const int id = it != _signatureIds.constEnd() ? *it : int(_signatureIds.size());
  if (it == _signatureIds.constEnd()) _signatureIds.insert(signature, id);
  _keyIds.insert(key, id);
  return id;
}

// A kind digit leads, so the text "1" and the integer 1 differ. A null ends at its digit, so "~",
// "null" and a missing key all give one signature. Collections hold their tag and the sized
// signature of each part; mappings use their merged pairs.
QByteArray Resolver::keySignature(fy_node *key, const AliasTargets *aliases, int depth) {
  checkDepth(depth);
  key = target(key, aliases);
  QByteArray out;
  if (!key) {
    out += char('0' + int(YamlNode::Kind::Null));
    return out;
  }
  switch (fy_node_get_type(key)) {
    case FYNT_SCALAR: {
      const YamlNode::Kind kind = scalarKind(key);
      out += char('0' + int(kind));
      if (kind == YamlNode::Kind::Null) return out;
      if (kind == YamlNode::Kind::Tagged) appendSized(out, tagOf(key));
      out += scalarText(key);
      return out;
    }
    case FYNT_SEQUENCE: {
      out += 'S';
      appendSized(out, tagOf(key));
      void *iter = nullptr;
      while (fy_node *item = fy_node_sequence_iterate(key, &iter)) {
        count();
        appendSized(out, keySignature(item, aliases, depth + 1));
      }
      return out;
    }
    case FYNT_MAPPING:
      out += 'M';
      appendSized(out, tagOf(key));
      for (const Pair &p : pairs(key, aliases)) {
        count();
        appendSized(out, keySignature(p.key, aliases, depth + 1));
        appendSized(out, keySignature(p.value, aliases, depth + 1));
      }
      return out;
  }
  return out;
}

// Both sides are followed through their own aliases, so an alias in one tree can match written-out
// content in the other.
bool sameReading(fy_node *source, const AliasTargets *sourceAliases, fy_node *written,
                 const AliasTargets *writtenAliases, Resolver &resolver, int depth) {
  checkDepth(depth);
  source = Resolver::target(source, sourceAliases);
  written = Resolver::target(written, writtenAliases);
  resolver.count();
  // A missing node (an empty key or value) reads as null.
  const auto isNull = [](fy_node *node) {
    return !node || (fy_node_get_type(node) == FYNT_SCALAR && scalarKind(node) == YamlNode::Kind::Null);
  };
  // A missing node equals only another missing node or a null scalar.
  if (!source || !written) return isNull(source) && isNull(written);
  const fy_node_type type = fy_node_get_type(source);
  if (type != fy_node_get_type(written)) return false;
  switch (type) {
    case FYNT_SCALAR: {
      const YamlNode::Kind kind = scalarKind(source);
      if (kind != scalarKind(written)) return false;
      if (kind == YamlNode::Kind::Null) return true;
      if (kind == YamlNode::Kind::Tagged && tagOf(source) != tagOf(written)) return false;
      // Text is compared as written, so an integer written "0x10" does not match "16".
      return scalarText(source) == scalarText(written);
    }
    case FYNT_SEQUENCE: {
      if (tagOf(source) != tagOf(written)) return false;
      void *a = nullptr;
      void *b = nullptr;
      for (;;) {
        fy_node *x = fy_node_sequence_iterate(source, &a);
        fy_node *y = fy_node_sequence_iterate(written, &b);
        // The sequences match only when both run out together.
        if (!x || !y) return !x && !y;
        if (!sameReading(x, sourceAliases, y, writtenAliases, resolver, depth + 1)) return false;
      }
    }
    case FYNT_MAPPING: {
      if (tagOf(source) != tagOf(written)) return false;
      // Pairs are compared in order after merging, so the same keys in another order do not read
      // the same here.
      const QList<Pair> x = resolver.pairs(source, sourceAliases);
      const QList<Pair> y = resolver.pairs(written, writtenAliases);
      if (x.size() != y.size()) return false;
      for (qsizetype i = 0; i < x.size(); ++i)
        if (!sameReading(x[i].key, sourceAliases, y[i].key, writtenAliases, resolver, depth + 1) ||
            !sameReading(x[i].value, sourceAliases, y[i].value, writtenAliases, resolver, depth + 1))
          return false;
      return true;
    }
  }
  // A node type outside these three never matches.
  return false;
}

}  // namespace yamldetail
