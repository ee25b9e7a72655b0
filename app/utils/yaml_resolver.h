#pragma once

// Aliases and merge keys as a reader sees them, for the YAML sources of App
// (yaml.cpp, yaml_block_writer.cpp, core_config.cpp): each alias is followed
// through its document's table of anchors, each mapping's merge keys are
// resolved once, and what resolving and writing make is counted against one
// bound, so that a few hundred bytes of nested aliases cannot keep a thread
// busy for minutes or fill the memory.

#include "yaml.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <string>

struct fy_node;

namespace yamldetail {

struct Pair {
  fy_node *key;
  fy_node *value;
  bool merged;  // taken over through a merge key
};

// The tag of a node ("tag:yaml.org,2002:str", "!mine"); empty without one.
QByteArray tagOf(fy_node *node);

// What a reader of the core schema makes of a scalar (not an alias).
YamlNode::Kind scalarKind(fy_node *scalar);

// The core schema's reading of a plain scalar's text.
YamlNode::Kind plainKind(const char *text, size_t len);

// "<<" written plain (or tagged !!merge).
bool isMergeKey(fy_node *key, const AliasTargets *aliases);

class Resolver {
 public:
  explicit Resolver(qsizetype maxNodes = kMaxYamlNodes) : _left(maxNodes) {}

  // What an alias refers to; the node itself when it is none. Throws
  // YamlError for an alias the table does not know.
  static fy_node *target(fy_node *node, const AliasTargets *aliases);

  // The entries of a mapping as a reader sees them: a merge key is replaced,
  // in its place, by the entries of the mappings it names, except for keys
  // the mapping states itself or an earlier of those mappings gave. Throws
  // YamlError for a merge that takes in its own mapping or names something
  // other than mappings.
  QList<Pair> pairs(fy_node *mapping, const AliasTargets *aliases);

  // Counts what resolving or writing makes; YamlError past the bound.
  void count(qsizetype n = 1) {
    _left -= n;
    if (_left < 0) overBound();
  }

  // What is left of the bound, to go back to after a road that declined.
  qsizetype left() const { return _left; }
  void setLeft(qsizetype left) { _left = left; }

  // Identifies a key as a reader compares keys: by its kind and its text
  // (a custom tag too), collections by their content.
  QByteArray keySignature(fy_node *key, const AliasTargets *aliases, int depth = 0);
  // The same as a number, the same for keys a reader takes as equal; each
  // key node's is made once.
  int keyId(fy_node *key, const AliasTargets *aliases);

 private:
  [[noreturn]] static void overBound();

  QHash<fy_node *, QList<Pair>> _merged;
  QHash<const fy_node *, int> _keyIds;
  QHash<QByteArray, int> _signatureIds;
  QSet<fy_node *> _resolving;
  qsizetype _left;
};

// Nesting as deep as kMaxYamlDepth at most.
inline void checkDepth(int depth) {
  if (depth > kMaxYamlDepth)
    throw YamlError("the document nests deeper than " + std::to_string(kMaxYamlDepth) + " levels");
}

// Whether `written` reads as `source` does, value by value and kind by kind
// (aliases followed and merge keys resolved on both sides).
bool sameReading(fy_node *source, const AliasTargets *sourceAliases, fy_node *written,
                 const AliasTargets *writtenAliases, Resolver &resolver, int depth = 0);

}  // namespace yamldetail
