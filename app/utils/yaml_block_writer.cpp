#include "yaml_block_writer.h"

#include <libfyaml.h>

#include <cctype>
#include <cstring>

namespace yamlwriter {

namespace {

// Implicit keys may be at most 1024 characters long.
constexpr size_t kMaxKeyBytes = 1000;

using Bytes = const unsigned char *;

// How many bytes at `s` form a character that must be escaped inside double
// quotes (or cannot stand in a plain or single-quoted scalar): C0 and C1
// controls, DEL, the line and paragraph separators and the byte order mark.
// 0 for a character that may stand as it is.
size_t specialAt(Bytes s, size_t left) {
  const unsigned char c = s[0];
  if (c < 0x20 || c == 0x7f) return 1;
  if (c == 0xc2 && left >= 2 && s[1] >= 0x80 && s[1] <= 0x9f) return 2;
  if (c == 0xe2 && left >= 3 && s[1] == 0x80 && (s[2] == 0xa8 || s[2] == 0xa9)) return 3;
  if (c == 0xef && left >= 3 && s[1] == 0xbb && s[2] == 0xbf) return 3;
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
// may have made of it, and more (a doubt only costs the quick path).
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

class Writer {
 public:
  explicit Writer(QByteArray &out) : _out(out) {}

  bool document(fy_node *root) {
    if (!root || !plainNode(root)) return false;
    switch (fy_node_get_type(root)) {
      case FYNT_MAPPING:
        if (fy_node_mapping_is_empty(root)) {
          _out += "{}\n";
          return true;
        }
        return mappingBody(root, 0, false);
      case FYNT_SEQUENCE:
        if (fy_node_sequence_is_empty(root)) {
          _out += "[]\n";
          return true;
        }
        return sequenceBody(root, 0, false);
      case FYNT_SCALAR:
        break;
    }
    return false;
  }

 private:
  // Neither an alias nor a tagged collection: those are left to libfyaml.
  static bool plainNode(fy_node *node) {
    size_t len = 0;
    return !fy_node_is_alias(node) && (fy_node_get_type(node) == FYNT_SCALAR || fy_node_get_tag(node, &len) == nullptr);
  }

  // A scalar's tag and a blank: the core schema's in their short form
  // ("!!str"), local ones ("!name") as they are; others are left to libfyaml.
  bool tag(fy_node *node) {
    static const char kCorePrefix[] = "tag:yaml.org,2002:";
    size_t len = 0;
    const char *text = fy_node_get_tag(node, &len);
    if (!text) return true;
    const auto s = reinterpret_cast<Bytes>(text);
    size_t from = 1;
    if (len > sizeof kCorePrefix - 1 && std::memcmp(text, kCorePrefix, sizeof kCorePrefix - 1) == 0) {
      _out += "!!";
      from = sizeof kCorePrefix - 1;
    } else if (len < 2 || text[0] != '!') {
      return false;
    } else {
      _out += '!';
    }
    for (size_t i = from; i < len; ++i)
      if (!std::isalnum(s[i]) && s[i] != '-' && s[i] != '_') return false;
    _out.append(text + from, qsizetype(len - from));
    _out += ' ';
    return true;
  }

  static bool emptyPlain(fy_node *node) {
    size_t len = 0;
    return fy_node_get_type(node) == FYNT_SCALAR && fy_node_get_style(node) == FYNS_PLAIN &&
           fy_node_get_scalar_length(node) == 0 && fy_node_get_tag(node, &len) == nullptr;
  }

  void indent(int width) { _out.append(qsizetype(width), ' '); }

  bool mappingBody(fy_node *mapping, int width, bool firstInline) {
    void *iter = nullptr;
    bool first = true;
    while (fy_node_pair *pair = fy_node_mapping_iterate(mapping, &iter)) {
      if (!(first && firstInline)) indent(width);
      first = false;
      fy_node *key = fy_node_pair_key(pair);
      if (!key || !plainNode(key) || fy_node_get_type(key) != FYNT_SCALAR || !scalar(key, true)) return false;
      _out += ':';
      if (!valueAfter(fy_node_pair_value(pair), width, true)) return false;
    }
    return true;
  }

  bool sequenceBody(fy_node *sequence, int width, bool firstInline) {
    void *iter = nullptr;
    bool first = true;
    while (fy_node *item = fy_node_sequence_iterate(sequence, &iter)) {
      if (!(first && firstInline)) indent(width);
      first = false;
      _out += '-';
      if (!valueAfter(item, width, false)) return false;
    }
    return true;
  }

  // The value after "key:" or "-", up to its line break. Sequences under a
  // key are indented like mappings: libfyaml 0.7 cannot read an empty entry
  // of a sequence that stands at its key's indentation ("k:\n- a\n-\n").
  bool valueAfter(fy_node *value, int width, bool underKey) {
    if (!value || emptyPlain(value)) {
      _out += '\n';
      return true;
    }
    if (!plainNode(value)) return false;
    switch (fy_node_get_type(value)) {
      case FYNT_SCALAR:
        _out += ' ';
        if (!scalar(value, false)) return false;
        _out += '\n';
        return true;
      case FYNT_MAPPING:
        if (fy_node_mapping_is_empty(value)) {
          _out += " {}\n";
          return true;
        }
        if (underKey) {
          _out += '\n';
          return mappingBody(value, width + 2, false);
        }
        _out += ' ';
        return mappingBody(value, width + 2, true);
      case FYNT_SEQUENCE:
        if (fy_node_sequence_is_empty(value)) {
          _out += " []\n";
          return true;
        }
        if (underKey) {
          _out += '\n';
          return sequenceBody(value, width + 2, false);
        }
        _out += ' ';
        return sequenceBody(value, width + 2, true);
    }
    return false;
  }

  bool scalar(fy_node *node, bool key) {
    size_t len = 0;
    const char *text = fy_node_get_scalar(node, &len);
    const auto s = reinterpret_cast<Bytes>(text ? text : "");
    const qsizetype start = _out.size();
    if (!tag(node)) return false;
    switch (fy_node_get_style(node)) {
      case FYNS_PLAIN:
        if (!plainFits(s, len, key)) return false;
        _out.append(text, qsizetype(len));
        return true;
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
      default:
        out += c == 0xef ? "\\uFEFF" : s[i + 2] == 0xa8 ? "\\L" : "\\P";
    }
    i += special ? special : 1;
    run = i;
  }
  flush(len);
  out += '"';
}

bool writeBlock(fy_node *root, QByteArray &out) { return Writer(out).document(root); }

}  // namespace yamlwriter
