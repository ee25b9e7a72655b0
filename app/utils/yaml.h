#pragma once

// A few RAII types over libfyaml for the core's configuration: reading the
// backend's base configuration and the proxy profiles, and writing the merged
// configuration. libfyaml keeps every scalar's style, so a quoted "1.0" or
// 'true' of the backend is written back quoted and stays a text for the core.
//
// A YamlDocument owns its nodes; a YamlNode is a view that lives as long as
// its document.
//
// What a text may make us do is bounded: texts larger than kMaxYamlTextBytes,
// with a NUL character or that are not UTF-8 are refused before they are
// read; the nodes written in a text and their nesting are counted on the
// parser's event stream before any document is built; aliases are followed
// through a table made once per document, merge keys are resolved once per
// mapping, and the nodes a document expands to (aliases and merge keys
// written out) count against kMaxYamlNodes.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

struct fy_document;
struct fy_node;

// Text that is not one well-formed YAML document, or that would take more
// than the bounds below.
class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The nodes one document may expand to, its aliases and merge keys written
// out: a base configuration of 100 000 rules with a 500-proxy profile is
// about 110 000.
inline constexpr qsizetype kMaxYamlNodes = 1'000'000;
// How deep what a document expands to may nest.
inline constexpr int kMaxYamlDepth = 256;
// The largest text read, in bytes (the same bound for a QString's UTF-16
// units): a base configuration of 100 000 rules is about 4 MB.
inline constexpr qsizetype kMaxYamlTextBytes = 32 * 1024 * 1024;

namespace yamldetail {
// Each alias of one document with the node it refers to.
using AliasTargets = QHash<const fy_node *, fy_node *>;
}  // namespace yamldetail

class YamlNode {
 public:
  // What a YAML reader of the core schema makes of a node. A plain scalar is
  // resolved by its text ("123" an integer, "true" a boolean, "~" null); a
  // quoted or block scalar is a text; a scalar with an explicit tag takes
  // its tag's kind, an unknown tag gives Tagged.
  enum class Kind { Null, Bool, Int, Float, Text, Tagged, Sequence, Mapping };

  YamlNode() = default;
  // `aliases` is the table of the node's document (none for documents built
  // here, which hold no aliases).
  explicit YamlNode(fy_node *node, const yamldetail::AliasTargets *aliases = nullptr)
      : _node(node), _aliases(aliases) {}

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
  const yamldetail::AliasTargets *aliases() const { return _aliases; }

 private:
  fy_node *resolved() const;

  fy_node *_node = nullptr;
  const yamldetail::AliasTargets *_aliases = nullptr;
};

class YamlDocument {
 public:
  // A new document without a root, to be built.
  YamlDocument();
  // Exactly one document: no text at all gives a document without a root;
  // a second document, an alias without its anchor, a key that comes twice
  // in a mapping, or text that is not YAML throws YamlError, and so does a
  // text larger than kMaxYamlTextBytes, with a NUL character or one that is
  // not UTF-8 (before it is read), and one with more than kMaxYamlNodes
  // nodes or nesting deeper than kMaxYamlDepth (before a document is built;
  // `what` names the text in those messages). The document keeps `text`: its
  // scalars are read from it.
  static YamlDocument parse(QByteArray text, const QString &what = QString());

  // The top node; missing when the document has none.
  YamlNode root() const;
  // The size of the text the document was read from (0 for built ones).
  qsizetype textSize() const { return _source.size(); }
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
  // merge that takes in a node it lies in, or copies that make more than
  // kMaxYamlNodes nodes in this document, throw YamlError.
  YamlNode copy(YamlNode node);
  // Adds to a sequence or a mapping of this document.
  void append(YamlNode sequence, YamlNode item);
  void append(YamlNode mapping, YamlNode key, YamlNode value);
  // Frees a node made for this document that was never added to it (after
  // a failure); nodes of the tree are left alone.
  void discard(YamlNode node);

  // The whole document as block-style YAML, UTF-8, aliases and merge keys
  // written out. What the quick writer does not cover is written by its
  // general road and read back before it is trusted: a text that does not
  // read back the same, or that holds a character outside YAML's printable
  // set, throws YamlError, as does a document that expands to more than
  // kMaxYamlNodes nodes.
  QByteArray toBlockText() const;

 private:
  struct Deleter {
    void operator()(fy_document *doc) const;
  };
  YamlDocument(QByteArray source, fy_document *doc);
  fy_node *checked(fy_node *node, const char *what) const;
  fy_node *build(const QByteArray &yaml, const char *what);

  // The parsed text, which libfyaml reads the scalars from: it outlives
  // the document.
  QByteArray _source;
  std::unique_ptr<fy_document, Deleter> _doc;
  // On the heap, so that nodes keep pointing at it when the document moves.
  std::unique_ptr<yamldetail::AliasTargets> _aliases = std::make_unique<yamldetail::AliasTargets>();
  // Nodes made so far by copying into this document.
  qsizetype _copiedNodes = 0;
  // Tag texts that libfyaml refers to.
  QList<QByteArray> _tags;
};

// A document whose top level is a mapping with text keys, read once and
// kept with its entries in their order. Copies share the document.
class YamlMapping {
 public:
  // None for a text without a document or whose document is null (empty, only
  // comments, "~"). Throws YamlError for text that is not one YAML document
  // (YamlDocument::parse) and TypeError (utils/errors.h) when the top level
  // is not a mapping or a key is not a text; `what` names the text in those
  // messages. A key that comes twice (also once quoted, once plain) throws
  // YamlError. The text goes to the document as it is (UTF-8); a QString is
  // encoded once and let go before the text is read.
  static std::optional<YamlMapping> fromText(QByteArray text, const QString &what);
  static std::optional<YamlMapping> fromText(QString text, const QString &what);

  const QList<std::pair<QString, YamlNode>> &entries() const { return _entries; }
  QStringList keys() const;
  bool contains(const QString &key) const { return _index.contains(key); }
  // The value under `key`; missing when absent.
  YamlNode value(const QString &key) const;
  // The key node itself (to write with its style); missing when absent.
  YamlNode keyNode(const QString &key) const;
  YamlNode root() const { return _doc->root(); }
  // The document, shared by the copies of this mapping.
  const std::shared_ptr<const YamlDocument> &document() const { return _doc; }

 private:
  std::shared_ptr<const YamlDocument> _doc;
  QList<std::pair<QString, YamlNode>> _entries;
  QList<YamlNode> _keyNodes;
  // Entry index by key.
  QHash<QString, qsizetype> _index;
};
