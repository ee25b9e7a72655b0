#pragma once

// A few RAII types over libfyaml for reading the configuration: a document
// owns the parse, nodes are views into it that live as long as the document.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <stdexcept>
#include <utility>

struct fy_document;
struct fy_node;

namespace yaml {

// Text that is not well-formed YAML.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Node {
 public:
  Node() = default;
  explicit Node(fy_node *node) : _node(node) {}

  // Absent (no such key), or a null scalar ("null", "~" or nothing).
  bool isNull() const;
  bool isScalar() const;
  bool isSequence() const;
  bool isMapping() const;
  // A scalar written without quotes: only those can be numbers or booleans.
  bool isPlainScalar() const;

  QString scalar() const;
  // The member `key` of a mapping; a null node when absent.
  Node operator[](const char *key) const;
  QList<Node> items() const;
  // The entries of a mapping; keys that are not scalars come out empty.
  QList<std::pair<QString, Node>> entries() const;
  // The YAML kind for messages: "a mapping", "a sequence", "a text".
  QString kindText() const;

 private:
  fy_node *_node = nullptr;
};

class Document {
 public:
  static Document fromText(const QByteArray &text);

  // The top node; a null node for an empty document.
  Node root() const;

 private:
  struct Deleter {
    void operator()(fy_document *doc) const;
  };
  explicit Document(fy_document *doc) : _doc(doc) {}
  std::unique_ptr<fy_document, Deleter> _doc;
};

}  // namespace yaml
