#include "yaml_block_writer.h"

#include "utf8.h"
#include "yaml_resolver.h"

#include <libfyaml.h>

#include <QVarLengthArray>

#include <cctype>
#include <cstring>
#include <string>

namespace yamlwriter {

namespace {

using yamldetail::AliasTargets;
using yamldetail::Pair;
using yamldetail::Resolver;

// Implicit keys may be at most 1024 characters long.
constexpr size_t kMaxKeyBytes = 1000;

using Bytes = const unsigned char *;

// How many bytes at `s` form a character that must be escaped inside double
// quotes (or cannot stand in a plain or single-quoted scalar): C0 and C1
// controls, DEL, the line and paragraph separators, the byte order mark, and
// U+FFFE and U+FFFF, which lie outside YAML's printable set (strict readers
// refuse the whole text for one of them). 0 for a character that may stand
// as it is. The texts written are UTF-8 (they were read as such), so no
// surrogate comes by.
size_t specialAt(Bytes s, size_t left) {
  const unsigned char c = s[0];
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && left >= 2 && s[1] >= 0x80 && s[1] <= 0x9f) return 2;
  if (c == 0xe2 && left >= 3 && s[1] == 0x80 && (s[2] == 0xa8 || s[2] == 0xa9)) return 3;
  if (c == 0xef && left >= 3 && s[1] == 0xbb && s[2] == 0xbf) return 3;
  if (c == 0xef && left >= 3 && s[1] == 0xbf && (s[2] == 0xbe || s[2] == 0xbf)) return 3;
  return 0;
}

bool hasSpecial(Bytes s, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (specialAt(s + i, len - i)) return true;
  return false;
}

// Whether the content of a plain scalar can be written as it is, on one line
// and in block context. It came from a plain scalar, so most of this holds
// already; what is checked is what a multi-line or flow-context plain scalar
// may have made of it, and more (a doubt only costs the quick road).
bool plainFits(Bytes s, size_t len, bool key) {
  if (len == 0) return !key;
  if (key && len > kMaxKeyBytes) return false;
  if (std::strchr("?:,[]{}#&*!|>'\"%@`", s[0]) != nullptr) return false;
  if (s[0] == '-' && (len == 1 || s[1] == ' ')) return false;
  if (len >= 3 && (std::memcmp(s, "---", 3) == 0 || std::memcmp(s, "...", 3) == 0)) return false;
  if (s[0] == ' ' || s[len - 1] == ' ' || s[len - 1] == ':') return false;
  for (size_t i = 0; i < len; ++i) {
    if (specialAt(s + i, len - i)) return false;
    if (s[i] == ':' && i + 1 < len && s[i + 1] == ' ') return false;
    if (s[i] == '#' && i > 0 && s[i - 1] == ' ') return false;
  }
  return true;
}

// Characters a verbatim tag ("!<...>") may hold as they are.
bool uriChar(unsigned char c) { return std::isalnum(c) || std::strchr("-#;/?:@&=+$,_.!~*'()[]%", c) != nullptr; }

bool wordChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }

class Writer {
 public:
  Writer(QByteArray &out, Options options, Resolver &resolver, const AliasTargets *aliases)
      : _out(out), _options(options), _resolver(resolver), _aliases(aliases) {}

  bool document(fy_node *root) {
    bool ok = true;
    root = follow(root, ok);
    if (!ok || !root) return false;
    _resolver.count();
    if (fy_node_get_type(root) == FYNT_SCALAR) {
      if (!_options.general) return false;
      if (emptyPlain(root)) {
        _out += "~\n";
        return true;
      }
      if (!scalar(root, false)) return false;
      _out += '\n';
      return true;
    }
    if (hasTag(root)) {
      if (!_options.general || !appendTag(root)) return false;
      if (isEmpty(root)) {
        _out += fy_node_get_type(root) == FYNT_MAPPING ? " {}\n" : " []\n";
        return true;
      }
      _out += '\n';
    } else if (isEmpty(root)) {
      _out += fy_node_get_type(root) == FYNT_MAPPING ? "{}\n" : "[]\n";
      return true;
    }
    return body(root, 0, false, 1);
  }

  bool entry(const YamlNode &key, const YamlNode &value) {
    _aliases = key.aliases();
    if (!keyPart(key.raw(), 0, 1)) return false;
    _aliases = value.aliases();
    _out += ':';
    return valueAfter(value.raw(), 0, true, 1);
  }

  bool sequenceEntry(const YamlNode &key, const QList<YamlNode> &sequences) {
    _aliases = key.aliases();
    if (!keyPart(key.raw(), 0, 1)) return false;
    _out += ':';
    bool empty = true;
    for (const YamlNode &sequence : sequences) {
      _aliases = sequence.aliases();
      bool ok = true;
      fy_node *node = follow(sequence.raw(), ok);
      // A new list: the sequences' own tags are not taken over.
      if (!ok || !node || fy_node_get_type(node) != FYNT_SEQUENCE) return false;
      _path.append(node);
      void *iter = nullptr;
      while (fy_node *item = fy_node_sequence_iterate(node, &iter)) {
        if (empty) _out += '\n';
        empty = false;
        indent(2);
        _out += '-';
        if (!valueAfter(item, 2, false, 2)) return false;
      }
      _path.removeLast();
    }
    if (empty) _out += " []\n";
    return true;
  }

 private:
  // What an alias refers to when aliases are written out; `ok` goes false
  // when they are not. An alias of a collection it lies in would never end.
  fy_node *follow(fy_node *node, bool &ok) {
    if (!node || !fy_node_is_alias(node)) return node;
    if (!_options.expand) {
      ok = false;
      return nullptr;
    }
    fy_node *to = Resolver::target(node, _aliases);
    if (_path.contains(to)) throw YamlError("an alias that refers to a node it lies in");
    return to;
  }

  static bool hasTag(fy_node *node) {
    size_t len = 0;
    return fy_node_get_tag(node, &len) != nullptr;
  }

  static bool isEmpty(fy_node *collection) {
    return fy_node_get_type(collection) == FYNT_MAPPING ? fy_node_mapping_is_empty(collection)
                                                        : fy_node_sequence_is_empty(collection);
  }

  static bool emptyPlain(fy_node *node) {
    return fy_node_get_type(node) == FYNT_SCALAR && fy_node_get_style(node) == FYNS_PLAIN &&
           fy_node_get_scalar_length(node) == 0 && !hasTag(node);
  }

  // A node's tag: the core schema's in their short form ("!!str"), local
  // ones ("!name") as they are; on the general road any other in the
  // verbatim form ("!<tag:example.com,2000:thing>").
  bool appendTag(fy_node *node) {
    static const char kCorePrefix[] = "tag:yaml.org,2002:";
    size_t len = 0;
    const char *text = fy_node_get_tag(node, &len);
    if (!text) return true;
    const auto s = reinterpret_cast<Bytes>(text);
    auto allOf = [&](size_t from, bool (*ok)(unsigned char)) {
      for (size_t i = from; i < len; ++i)
        if (!ok(s[i])) return false;
      return true;
    };
    const size_t core = sizeof kCorePrefix - 1;
    if (len > core && std::memcmp(text, kCorePrefix, core) == 0 && allOf(core, wordChar)) {
      _out += "!!";
      _out.append(text + core, qsizetype(len - core));
      return true;
    }
    if (len >= 2 && text[0] == '!' && allOf(1, wordChar)) {
      _out.append(text, qsizetype(len));
      return true;
    }
    if (!_options.general) return false;
    if (len == 1 && text[0] == '!') {
      _out += '!';
      return true;
    }
    if (len == 0 || !allOf(0, uriChar)) return false;
    _out += "!<";
    _out.append(text, qsizetype(len));
    _out += '>';
    return true;
  }

  void indent(int width) { _out.append(qsizetype(width), ' '); }

  bool body(fy_node *collection, int width, bool firstInline, int depth) {
    return fy_node_get_type(collection) == FYNT_MAPPING ? mappingBody(collection, width, firstInline, depth)
                                                        : sequenceBody(collection, width, firstInline, depth);
  }

  bool mappingBody(fy_node *mapping, int width, bool firstInline, int depth) {
    yamldetail::checkDepth(depth);
    _path.append(mapping);
    bool first = true;
    auto one = [&](fy_node *key, fy_node *value) {
      if (!(first && firstInline)) indent(width);
      first = false;
      if (!keyPart(key, width, depth + 1)) return false;
      _out += ':';
      return valueAfter(value, width, true, depth + 1);
    };
    bool merges = false;
    if (_options.expand) {
      void *iter = nullptr;
      while (fy_node_pair *pair = fy_node_mapping_iterate(mapping, &iter))
        if (yamldetail::isMergeKey(fy_node_pair_key(pair), _aliases)) {
          merges = true;
          break;
        }
    }
    if (merges) {
      for (const Pair &p : _resolver.pairs(mapping, _aliases))
        if (!one(p.key, p.value)) return false;
    } else {
      void *iter = nullptr;
      while (fy_node_pair *pair = fy_node_mapping_iterate(mapping, &iter))
        if (!one(fy_node_pair_key(pair), fy_node_pair_value(pair))) return false;
    }
    _path.removeLast();
    return true;
  }

  bool sequenceBody(fy_node *sequence, int width, bool firstInline, int depth) {
    yamldetail::checkDepth(depth);
    _path.append(sequence);
    void *iter = nullptr;
    bool first = true;
    while (fy_node *item = fy_node_sequence_iterate(sequence, &iter)) {
      if (!(first && firstInline)) indent(width);
      first = false;
      _out += '-';
      if (!valueAfter(item, width, false, depth + 1)) return false;
    }
    _path.removeLast();
    return true;
  }

  // A key up to its ':': implicit when it is a scalar that may stand as one,
  // else, on the general road, explicit ("? key" and the ':' on a line of
  // its own at the same indentation).
  bool keyPart(fy_node *key, int width, int depth) {
    const qsizetype start = _out.size();
    bool ok = true;
    fy_node *node = follow(key, ok);
    if (!ok) return false;
    if (node && fy_node_get_type(node) == FYNT_SCALAR) {
      _resolver.count();
      if (scalar(node, true)) return true;
    }
    if (!_options.general) return false;
    _out.truncate(start);
    _out += '?';
    if (!valueAfter(node, width, false, depth)) return false;
    indent(width);
    return true;
  }

  // The value after "key:", "-" or "?", up to its line break. Sequences
  // under a key are indented like mappings: libfyaml 0.7 cannot read an
  // empty entry of a sequence that stands at its key's indentation
  // ("k:\n- a\n-\n").
  bool valueAfter(fy_node *value, int width, bool underKey, int depth) {
    yamldetail::checkDepth(depth);
    bool ok = true;
    value = follow(value, ok);
    if (!ok) return false;
    if (!value || emptyPlain(value)) {
      _out += '\n';
      return true;
    }
    _resolver.count();
    const fy_node_type type = fy_node_get_type(value);
    if (type == FYNT_SCALAR) {
      _out += ' ';
      if (!scalar(value, false)) return false;
      _out += '\n';
      return true;
    }
    const bool tagged = hasTag(value);
    if (tagged) {
      if (!_options.general) return false;
      _out += ' ';
      if (!appendTag(value)) return false;
    }
    if (isEmpty(value)) {
      _out += type == FYNT_MAPPING ? " {}\n" : " []\n";
      return true;
    }
    // After a tag the content starts on the next line: "- !tag a: 1" would
    // tag the key.
    if (underKey || tagged) {
      _out += '\n';
      return body(value, width + 2, false, depth);
    }
    _out += ' ';
    return body(value, width + 2, true, depth);
  }

  bool scalar(fy_node *node, bool key) {
    size_t len = 0;
    const char *text = fy_node_get_scalar(node, &len);
    const auto s = reinterpret_cast<Bytes>(text ? text : "");
    const qsizetype start = _out.size();
    if (hasTag(node)) {
      if (!appendTag(node)) return false;
      _out += ' ';
    }
    switch (fy_node_get_style(node)) {
      case FYNS_PLAIN:
        if (plainFits(s, len, key)) {
          _out.append(text, qsizetype(len));
          break;
        }
        // Written quoted, a plain scalar keeps its reading only when it is
        // a text (or its tag decides).
        if (!_options.general || (!hasTag(node) && yamldetail::plainKind(text, len) != YamlNode::Kind::Text))
          return false;
        appendDoubleQuoted(_out, text, len);
        break;
      case FYNS_SINGLE_QUOTED:
        if (std::memchr(s, '\n', len) == nullptr && !hasSpecial(s, len)) {
          singleQuoted(s, len);
          break;
        }
        appendDoubleQuoted(_out, text, len);
        break;
      case FYNS_DOUBLE_QUOTED:
      case FYNS_LITERAL:
      case FYNS_FOLDED:
        appendDoubleQuoted(_out, text, len);
        break;
      default:
        return false;
    }
    return !key || size_t(_out.size() - start) <= kMaxKeyBytes;
  }

  void singleQuoted(Bytes s, size_t len) {
    _out += '\'';
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
      if (s[i] != '\'') continue;
      _out.append(reinterpret_cast<const char *>(s + run), qsizetype(i + 1 - run));
      _out += '\'';
      run = i + 1;
    }
    _out.append(reinterpret_cast<const char *>(s + run), qsizetype(len - run));
    _out += '\'';
  }

  QByteArray &_out;
  const Options _options;
  Resolver &_resolver;
  const AliasTargets *_aliases;
  // The collections being written, outermost first.
  QVarLengthArray<fy_node *, 64> _path;
};

}  // namespace

void appendDoubleQuoted(QByteArray &out, const char *text, size_t len) {
  static const char kHex[] = "0123456789abcdef";
  const auto s = reinterpret_cast<Bytes>(text ? text : "");
  out += '"';
  size_t run = 0;
  auto flush = [&](size_t i) { out.append(reinterpret_cast<const char *>(s + run), qsizetype(i - run)); };
  for (size_t i = 0; i < len;) {
    const unsigned char c = s[i];
    const size_t special = specialAt(s + i, len - i);
    if (!special && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    flush(i);
    switch (special) {
      case 0:
        out += '\\';
        out += char(c);
        break;
      case 1:
        switch (c) {
          case '\n':
            out += "\\n";
            break;
          case '\t':
            out += "\\t";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\0':
            out += "\\0";
            break;
          default:
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
        break;
      case 2:
        out += "\\x";
        out += kHex[s[i + 1] >> 4];
        out += kHex[s[i + 1] & 0xf];
        break;
      default: {
        // The three-byte ones: U+2028, U+2029, U+FEFF, U+FFFE, U+FFFF.
        const unsigned code = (unsigned(c & 0x0f) << 12) | (unsigned(s[i + 1] & 0x3f) << 6) | unsigned(s[i + 2] & 0x3f);
        if (code == 0x2028) {
          out += "\\L";
        } else if (code == 0x2029) {
          out += "\\P";
        } else {
          static const char kUpperHex[] = "0123456789ABCDEF";
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kUpperHex[(code >> shift) & 0xf];
        }
      }
    }
    i += special ? special : 1;
    run = i;
  }
  flush(len);
  out += '"';
}

bool writeDocument(QByteArray &out, const YamlNode &root, Options options, Resolver &resolver) {
  return Writer(out, options, resolver, root.aliases()).document(root.raw());
}

bool writeEntry(QByteArray &out, const YamlNode &key, const YamlNode &value, Options options, Resolver &resolver) {
  return Writer(out, options, resolver, key.aliases()).entry(key, value);
}

bool writeSequenceEntry(QByteArray &out, const YamlNode &key, const QList<YamlNode> &sequences, Options options,
                        Resolver &resolver) {
  return Writer(out, options, resolver, key.aliases()).sequenceEntry(key, sequences);
}

bool writeBlock(fy_node *root, QByteArray &out) {
  Resolver resolver;
  return writeDocument(out, YamlNode(root), {.expand = false, .general = false}, resolver);
}

qsizetype firstUnprintable(QByteArrayView text) {
  const auto *s = reinterpret_cast<Bytes>(text.data());
  const qsizetype n = text.size();
  if (const qsizetype broken = firstNonUtf8(text); broken >= 0) return broken;
  for (qsizetype i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return i;
      ++i;
      continue;
    }
    // Valid UTF-8 from here on: C1 controls but NEL, and U+FFFE and U+FFFF
    // (surrogates are no UTF-8).
    if (c == 0xc2 && s[i + 1] >= 0x80 && s[i + 1] <= 0x9f && s[i + 1] != 0x85) return i;
    if (c == 0xef && s[i + 1] == 0xbf && (s[i + 2] == 0xbe || s[i + 2] == 0xbf)) return i;
    i += c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
  }
  return -1;
}

void checkPrintable(QByteArrayView written) {
  if (const qsizetype at = firstUnprintable(written); at >= 0)
    throw YamlError("the written text holds a character outside YAML's printable set (byte " + std::to_string(at) +
                    ")");
}

void checkReadsBack(const QByteArray &written, const YamlNode &source) {
  checkPrintable(written);
  const YamlDocument back = YamlDocument::parse(written, QStringLiteral("the written text"));
  Resolver resolver;
  if (!yamldetail::sameReading(source.raw(), source.aliases(), back.root().raw(), back.root().aliases(), resolver))
    throw YamlError("the written text does not read back as the document it was written from");
}

}  // namespace yamlwriter
