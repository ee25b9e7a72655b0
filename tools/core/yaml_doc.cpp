/*
 * Wraps libfyaml to read YAML. `fromText` parses text into a `Document` that owns the libfyaml
 * tree through a deleter. On failure it throws `ParseError` carrying the first collected error and
 * its position. A `Node` is a non-owning handle into that tree, valid while its document lives.
 * Accessors return an empty `Node`, an empty list or an empty string when the kind is wrong. This
 * lets lookups such as `root()["a"]["b"]` chain without checks between steps.
 */
#include "yaml_doc.h"

#include <libfyaml.h>

#include <cstdlib>
#include <cstring>

namespace yaml {

namespace {

struct DiagDeleter {
  void operator()(fy_diag *diag) const { fy_diag_destroy(diag); }
};
using DiagPtr = std::unique_ptr<fy_diag, DiagDeleter>;

// Collects libfyaml's messages instead of letting it print them.
DiagPtr collectingDiag() {
  fy_diag_cfg cfg;
  fy_diag_cfg_default(&cfg);
  // No file and a no-op output function keep messages off the console. They are only collected,
  // for `firstError`.
  cfg.fp = nullptr;
  cfg.output_fn = [](fy_diag *, void *, const char *, size_t) {};
  DiagPtr diag(fy_diag_create(&cfg));
  // If creating the diag fails, parsing runs without one and `firstError` reports only "invalid
  // YAML".
  if (diag) fy_diag_set_collect_errors(diag.get(), true);
  return diag;
}

QString firstError(fy_diag *diag) {
  void *iter = nullptr;
  if (!diag) return QStringLiteral("invalid YAML");
  while (fy_diag_error *error = fy_diag_errors_iterate(diag, &iter)) {
    // Messages below error level, such as warnings, are skipped.
    if (error->type < FYET_ERROR) continue;
    return QStringLiteral("line %1, column %2: %3")
        .arg(error->line + 1)
        .arg(error->column + 1)
        .arg(QString::fromUtf8(error->msg));
  }
  return QStringLiteral("invalid YAML");
}

}  // namespace

void Document::Deleter::operator()(fy_document *doc) const { fy_document_destroy(doc); }

Document Document::fromText(const QByteArray &text) {
  DiagPtr diag = collectingDiag();
  fy_parse_cfg cfg{};
  // QUIET suppresses libfyaml's own output. RESOLVE_DOCUMENT resolves the document while building
  // it.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_RESOLVE_DOCUMENT);
  cfg.diag = diag.get();
  // The document refers to its source text, so libfyaml gets a copy of its
  // own, which it frees with the document.
  char *copy = static_cast<char *>(std::malloc(size_t(text.size()) + 1));
  if (!copy) throw ParseError("out of memory");
  std::memcpy(copy, text.constData(), size_t(text.size()));
  // The buffer is NUL-terminated, but the length passed excludes the terminator.
  copy[text.size()] = '\0';
  fy_document *doc = fy_document_build_from_malloc_string(&cfg, copy, size_t(text.size()));
  if (!doc) throw ParseError(firstError(diag.get()).toStdString());
  return Document(doc);
}

Node Document::root() const { return Node(fy_document_root(_doc.get())); }

bool Node::isNull() const {
  if (!_node) return true;
  // Only plain scalars can be null, so a quoted "null" stays text. A missing node counts as null.
  if (fy_node_get_type(_node) != FYNT_SCALAR || fy_node_get_style(_node) != FYNS_PLAIN) return false;
  const QString text = scalar();
  return text.isEmpty() || text == QLatin1String("~") || text == QLatin1String("null") ||
         text == QLatin1String("Null") || text == QLatin1String("NULL");
}

bool Node::isScalar() const { return _node && fy_node_get_type(_node) == FYNT_SCALAR; }
bool Node::isSequence() const { return _node && fy_node_get_type(_node) == FYNT_SEQUENCE; }
bool Node::isMapping() const { return _node && fy_node_get_type(_node) == FYNT_MAPPING; }
bool Node::isPlainScalar() const { return isScalar() && fy_node_get_style(_node) == FYNS_PLAIN; }

QString Node::scalar() const {
  if (!isScalar()) return {};
  size_t len = 0;
  const char *text = fy_node_get_scalar(_node, &len);
  // The explicit length keeps the whole scalar, rather than stopping at an embedded NUL.
  return text ? QString::fromUtf8(text, qsizetype(len)) : QString();
}

Node Node::operator[](const char *key) const {
  if (!isMapping()) return Node();
  // FY_NT marks the key as NUL-terminated. A missing key gives an empty node, which `isNull`
  // reports as null.
  return Node(fy_node_mapping_lookup_by_string(_node, key, FY_NT));
}

QList<Node> Node::items() const {
  QList<Node> out;
  if (!isSequence()) return out;
  void *iter = nullptr;
  while (fy_node *item = fy_node_sequence_iterate(_node, &iter)) out.append(Node(item));
  return out;
}

QList<std::pair<QString, Node>> Node::entries() const {
  QList<std::pair<QString, Node>> out;
  if (!isMapping()) return out;
  void *iter = nullptr;
  while (fy_node_pair *pair = fy_node_mapping_iterate(_node, &iter))
    out.append({Node(fy_node_pair_key(pair)).scalar(), Node(fy_node_pair_value(pair))});
  return out;
}

QString Node::kindText() const {
  if (isNull()) return QStringLiteral("null");
  if (isMapping()) return QStringLiteral("a mapping");
  if (isSequence()) return QStringLiteral("a sequence");
  // Anything else is a scalar, quoted in the message with its text.
  return QStringLiteral("the text \"%1\"").arg(scalar());
}

}  // namespace yaml
