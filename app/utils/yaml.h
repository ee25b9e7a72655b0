#pragma once

// A few RAII types over libfyaml for the core's configuration: reading the
// backend's base configuration and the proxy profiles, and writing the merged
// configuration. libfyaml keeps every scalar's style, so a quoted "1.0" or
// 'true' of the backend is written back quoted and stays a text for the core.
//
// A YamlDocument owns its nodes; a YamlNode is a view that lives as long as
// its document.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

struct fy_document;
struct fy_node;

// Text that is not one well-formed YAML document.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class YamlNode {
 public:
  // What a YAML reader of the core schema makes of a node. A plain scalar is
  // resolved by its text ("123" an integer, "true" a boolean, "~" null); a
  // quoted or block scalar is a text; a scalar with an explicit tag takes
  // its tag's kind, an unknown tag gives Tagged.
  enum class Kind { Null, Bool, Int, Float, Text, Tagged, Sequence, Mapping };

  YamlNode() = default;
  explicit YamlNode(fy_node *node) : _node(node) {}

  // False for a missing node (no such key).
  bool isValid() const { return _node != nullptr; }
  // Aliases are followed; a missing node is Null.
  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool isText() const { return kind() == Kind::Text; }
  bool isScalar() const;
  bool isSequence() const { return kind() == Kind::Sequence; }
  bool isMapping() const { return kind() == Kind::Mapping; }
  // A scalar written without quotes.
  bool isPlainScalar() const;
  bool isDoubleQuoted() const;

  // The text of a scalar (its value, quotes and escapes undone).
  QString scalar() const;
  // The elements of a sequence.
  QList<YamlNode> items() const;
  // The entries of a mapping, in their order; a merge key ("<<") is replaced,
  // in its place, by the entries it takes in that the mapping does not state
  // itself. Throws YamlError for a merge that takes in its own mapping.
  QList<std::pair<YamlNode, YamlNode>> pairs() const;
  // The value of a mapping under the text key `key`; missing when absent.
  YamlNode value(const QString &key) const;

  // The kind for messages: "a mapping", "an integer", "the text \"x\"".
  QString kindText() const;

  fy_node *raw() const { return _node; }

 private:
  fy_node *resolved() const;

  fy_node *_node = nullptr;
};

class YamlDocument {
 public:
  // A new document without a root, to be built.
  YamlDocument();
  // Exactly one document: no text at all gives a document without a root;
  // a second document, an alias without its anchor, or text that is not YAML
  // throws YamlError.
  static YamlDocument parse(const QByteArray &text);

  // The top node; missing when the document has none.
  YamlNode root() const;
  void setRoot(YamlNode node);

  // New nodes of this document, attached once added to a collection or made
  // the root.
  YamlNode createMapping();
  YamlNode createSequence();
  // A plain scalar: its text must be what a reader reads as intended
  // ("11086" an integer, "null" null).
  YamlNode createPlainScalar(const QString &text);
  // A double-quoted scalar: always a text, whatever it holds.
  YamlNode createText(const QString &text);
  // A deep copy of a node of any document, scalar styles and tags kept,
  // aliases replaced by what they refer to, merge keys ("<<") by the entries
  // they take in and anchors left out, so the copy reads back with the same
  // values wherever it is placed; a missing node becomes null. An alias or a
  // merge that takes in a node it lies in, or aliases and merges that expand
  // to more than a million nodes in this document, throw YamlError.
  YamlNode copy(YamlNode node);
  // Adds to a sequence or a mapping of this document.
  void append(YamlNode sequence, YamlNode item);
  void append(YamlNode mapping, YamlNode key, YamlNode value);
  // Frees a node made for this document that was never added to it (after
  // a failure); nodes of the tree are left alone.
  void discard(YamlNode node);

  // The whole document as block-style YAML, UTF-8, anchors left out (unless
  // an alias refers to one).
  QByteArray toBlockText() const;

 private:
  struct Deleter {
    void operator()(fy_document *doc) const;
  };
  explicit YamlDocument(fy_document *doc) : _doc(doc) {}
  fy_node *checked(fy_node *node, const char *what) const;
  fy_node *build(const QByteArray &yaml, const char *what);

  std::unique_ptr<fy_document, Deleter> _doc;
  // Nodes made so far by expanding aliases and merge keys into this document.
  qsizetype _expandedNodes = 0;
  // Tag texts that libfyaml refers to.
  QList<QByteArray> _tags;
};

// A document whose top level is a mapping with text keys, read once and
// kept with its entries in their order. Copies share the document.
class YamlMapping {
 public:
  // None for a text without a document or whose document is null (empty, only
  // comments, "~"). Throws YamlError for text that is not one YAML document
  // and TypeError (utils/errors.h) when the top level is not a mapping or a
  // key is not a text; `what` names the text in those messages. A key that
  // comes twice (also once quoted, once plain) throws YamlError.
  static std::optional<YamlMapping> fromText(const QByteArray &text, const QString &what);
  static std::optional<YamlMapping> fromText(const QString &text, const QString &what);

  const QList<std::pair<QString, YamlNode>> &entries() const { return _entries; }
  QStringList keys() const;
  bool contains(const QString &key) const;
  // The value under `key`; missing when absent.
  YamlNode value(const QString &key) const;
  // The key node itself (to copy with its style); missing when absent.
  YamlNode keyNode(const QString &key) const;
  YamlNode root() const { return _doc->root(); }

 private:
  std::shared_ptr<const YamlDocument> _doc;
  QList<std::pair<QString, YamlNode>> _entries;
  QList<YamlNode> _keyNodes;
};
