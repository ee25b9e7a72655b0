#include "yaml.h"

#include "errors.h"
#include "yaml_block_writer.h"

#include <libfyaml.h>

#include <QSet>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct DiagDeleter {
  void operator()(fy_diag *diag) const { fy_diag_destroy(diag); }
};
using DiagPtr = std::unique_ptr<fy_diag, DiagDeleter>;

struct ParserDeleter {
  void operator()(fy_parser *parser) const { fy_parser_destroy(parser); }
};

struct EmitterDeleter {
  void operator()(fy_emitter *emitter) const { fy_emitter_destroy(emitter); }
};

// Collects libfyaml's messages instead of letting it print them.
DiagPtr collectingDiag() {
  fy_diag_cfg cfg;
  fy_diag_cfg_default(&cfg);
  cfg.fp = nullptr;
  cfg.output_fn = [](fy_diag *, void *, const char *, size_t) {};
  DiagPtr diag(fy_diag_create(&cfg));
  if (diag) fy_diag_set_collect_errors(diag.get(), true);
  return diag;
}

QString firstError(fy_diag *diag) {
  if (!diag) return QStringLiteral("invalid YAML");
  void *iter = nullptr;
  while (fy_diag_error *error = fy_diag_errors_iterate(diag, &iter)) {
    if (error->type < FYET_ERROR) continue;
    return QStringLiteral("line %1, column %2: %3")
        .arg(error->line + 1)
        .arg(error->column + 1)
        .arg(QString::fromUtf8(error->msg));
  }
  return QStringLiteral("invalid YAML");
}

const char kCoreTagPrefix[] = "tag:yaml.org,2002:";

QString tagOf(fy_node *node) {
  size_t len = 0;
  const char *tag = fy_node_get_tag(node, &len);
  return tag ? QString::fromUtf8(tag, qsizetype(len)) : QString();
}

bool allDigits(QStringView text, int base) {
  if (text.isEmpty()) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool digit = base == 16 ? ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
                                  : (u >= '0' && u < char16_t('0' + base));
    if (!digit) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(QStringView text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  auto digits = [&] {
    const qsizetype start = i;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') ++i;
    return i - start;
  };
  if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
  if (i < n && text[i] == u'.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < n && text[i] == u'.') {
      ++i;
      digits();
    }
  }
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) ++i;
    if (digits() == 0) return false;
  }
  return i == n;
}

// The core schema's reading of a plain scalar.
YamlNode::Kind plainKind(const QString &text) {
  using Kind = YamlNode::Kind;
  static const QStringList nulls{"", "~", "null", "Null", "NULL"};
  static const QStringList bools{"true", "True", "TRUE", "false", "False", "FALSE"};
  static const QStringList specialFloats{".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
                                         "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN"};
  if (nulls.contains(text)) return Kind::Null;
  if (bools.contains(text)) return Kind::Bool;
  QStringView view(text);
  if (view.startsWith(u"0x")) return allDigits(view.mid(2), 16) ? Kind::Int : Kind::Text;
  if (view.startsWith(u"0o")) return allDigits(view.mid(2), 8) ? Kind::Int : Kind::Text;
  const QStringView unsignedPart = (view.startsWith(u'-') || view.startsWith(u'+')) ? view.mid(1) : view;
  if (allDigits(unsignedPart, 10)) return Kind::Int;
  if (specialFloats.contains(text) || isCoreFloat(view)) return Kind::Float;
  return Kind::Text;
}

YamlNode::Kind taggedScalarKind(const QString &tag) {
  using Kind = YamlNode::Kind;
  // A non-specific "!" makes a scalar a text.
  if (tag == QLatin1String("!")) return Kind::Text;
  if (!tag.startsWith(QLatin1String(kCoreTagPrefix))) return Kind::Tagged;
  const QStringView name = QStringView(tag).mid(qsizetype(std::strlen(kCoreTagPrefix)));
  if (name == u"str") return Kind::Text;
  if (name == u"null") return Kind::Null;
  if (name == u"bool") return Kind::Bool;
  if (name == u"int") return Kind::Int;
  if (name == u"float") return Kind::Float;
  return Kind::Tagged;
}

// A tag as the emitter takes it back: the core schema's in its short form.
QByteArray writableTag(const QString &tag) {
  if (tag.startsWith(QLatin1String(kCoreTagPrefix)))
    return "!!" + tag.mid(qsizetype(std::strlen(kCoreTagPrefix))).toUtf8();
  if (tag.startsWith(QLatin1Char('!'))) return tag.toUtf8();
  return "!<" + tag.toUtf8() + ">";
}

// What an alias refers to (through further aliases); the node itself when
// it is none.
fy_node *target(fy_node *node) {
  if (!node || !fy_node_is_alias(node)) return node;
  fy_node *to = fy_node_resolve_alias(node);
  if (!to) throw YamlError("an alias without its anchor");
  return to;
}

// "<<" written plain (or tagged !!merge): the mapping takes over the entries
// of the mappings it names.
bool isMergeKey(fy_node *key) {
  key = target(key);
  if (!key || fy_node_get_type(key) != FYNT_SCALAR) return false;
  const QString tag = tagOf(key);
  if (!tag.isEmpty()) return tag == QLatin1String(kCoreTagPrefix) + QLatin1String("merge");
  size_t len = 0;
  const char *text = fy_node_get_scalar(key, &len);
  return fy_node_get_style(key) == FYNS_PLAIN && len == 2 && std::memcmp(text, "<<", 2) == 0;
}

// A node made for a document but not yet part of its tree: freed unless
// released, so that a copy that fails half-way leaves nothing behind.
class DetachedNode {
 public:
  explicit DetachedNode(fy_node *node) : _node(node) {}
  ~DetachedNode() {
    if (_node) fy_node_free(_node);
  }
  DetachedNode(const DetachedNode &) = delete;
  DetachedNode &operator=(const DetachedNode &) = delete;
  fy_node *get() const { return _node; }
  fy_node *release() { return std::exchange(_node, nullptr); }

 private:
  fy_node *_node;
};

struct Pair {
  fy_node *key;
  fy_node *value;
  bool merged;  // taken over through a merge key
};

bool holdsKey(const QList<Pair> &pairs, fy_node *key) {
  for (const Pair &p : pairs)
    if (fy_node_compare(target(p.key), target(key))) return true;
  return false;
}

// The entries of a mapping as a reader sees them: a merge key is replaced,
// in its place, by the entries of the mappings it names, except for keys the
// mapping has itself or an earlier of those mappings gave.
QList<Pair> effectivePairs(fy_node *mapping, QList<fy_node *> &merging) {
  QList<Pair> own;
  bool merges = false;
  void *iter = nullptr;
  while (fy_node_pair *pair = fy_node_mapping_iterate(mapping, &iter)) {
    fy_node *key = fy_node_pair_key(pair);
    const bool merge = isMergeKey(key);
    merges = merges || merge;
    own.append({key, fy_node_pair_value(pair), merge});
  }
  if (!merges) return own;
  if (merging.contains(mapping)) throw YamlError("a merge key that takes in its own mapping");
  merging.append(mapping);
  QList<Pair> stated;
  for (const Pair &p : own)
    if (!p.merged) stated.append(p);
  QList<Pair> out;
  for (const Pair &p : own) {
    if (!p.merged) {
      out.append(p);
      continue;
    }
    fy_node *value = target(p.value);
    QList<fy_node *> sources;
    if (value && fy_node_get_type(value) == FYNT_SEQUENCE) {
      void *items = nullptr;
      while (fy_node *item = fy_node_sequence_iterate(value, &items)) sources.append(target(item));
    } else {
      sources.append(value);
    }
    for (fy_node *source : sources) {
      if (!source || fy_node_get_type(source) != FYNT_MAPPING)
        throw YamlError("a merge key whose value is not a mapping or a list of mappings");
      for (const Pair &taken : effectivePairs(source, merging))
        if (!holdsKey(stated, taken.key) && !holdsKey(out, taken.key)) out.append({taken.key, taken.value, true});
    }
  }
  merging.removeLast();
  return out;
}

// Copies across documents: every alias is replaced by a copy of what it
// refers to and every merge key by the entries it takes in, so the copy reads
// back with the same values wherever it is placed and also by readers that
// know no merge keys. What aliases and merges add is bounded, so that a few
// nested aliases cannot blow up into millions of nodes.
class Copier {
 public:
  static constexpr qsizetype kMaxExpandedNodes = 1'000'000;

  Copier(fy_document *to, qsizetype &expandedNodes, QList<QByteArray> &tags)
      : _to(to), _expandedNodes(expandedNodes), _tags(tags) {}

  fy_node *copy(fy_node *node) {
    if (fy_node_is_alias(node)) {
      fy_node *to = target(node);
      if (_expanding.contains(to)) throw YamlError("an alias that refers to a node it lies in");
      _expanding.append(to);
      fy_node *out = copy(to);
      _expanding.removeLast();
      return out;
    }
    if ((!_expanding.isEmpty() || _inMerged > 0) && ++_expandedNodes > kMaxExpandedNodes)
      throw YamlError("aliases that expand to too many nodes");
    switch (fy_node_get_type(node)) {
      case FYNT_SCALAR:
        return made(fy_node_copy(_to, node));
      case FYNT_SEQUENCE: {
        DetachedNode out(made(fy_node_create_sequence(_to)));
        keepTag(node, out.get());
        void *iter = nullptr;
        while (fy_node *item = fy_node_sequence_iterate(node, &iter)) {
          DetachedNode copied(copy(item));
          if (fy_node_sequence_append(out.get(), copied.get()) != 0) throw std::bad_alloc();
          copied.release();
        }
        return out.release();
      }
      case FYNT_MAPPING: {
        DetachedNode out(made(fy_node_create_mapping(_to)));
        keepTag(node, out.get());
        for (const Pair &p : effectivePairs(node, _merging)) {
          _inMerged += p.merged ? 1 : 0;
          DetachedNode key(copy(p.key));
          DetachedNode value(copy(p.value));
          _inMerged -= p.merged ? 1 : 0;
          if (fy_node_mapping_append(out.get(), key.get(), value.get()) != 0) throw YamlError("a key that comes twice");
          key.release();
          value.release();
        }
        return out.release();
      }
    }
    throw YamlError("a node of unknown type");
  }

 private:
  // The document keeps the tag texts: libfyaml refers to them.
  void keepTag(fy_node *from, fy_node *to) {
    const QString tag = tagOf(from);
    if (tag.isEmpty()) return;
    _tags.append(writableTag(tag));
    const QByteArray &text = _tags.last();
    if (fy_node_set_tag(to, text.constData(), size_t(text.size())) != 0)
      throw YamlError(QStringLiteral("cannot keep the tag %1").arg(tag).toStdString());
  }

  static fy_node *made(fy_node *node) {
    if (!node) throw std::bad_alloc();
    return node;
  }

  fy_document *_to;
  qsizetype &_expandedNodes;
  QList<QByteArray> &_tags;
  QList<fy_node *> _expanding;
  QList<fy_node *> _merging;
  int _inMerged = 0;
};

bool containsAlias(fy_node *node) {
  if (!node) return false;
  if (fy_node_is_alias(node)) return true;
  void *iter = nullptr;
  switch (fy_node_get_type(node)) {
    case FYNT_SCALAR:
      return false;
    case FYNT_SEQUENCE:
      while (fy_node *item = fy_node_sequence_iterate(node, &iter))
        if (containsAlias(item)) return true;
      return false;
    case FYNT_MAPPING:
      while (fy_node_pair *pair = fy_node_mapping_iterate(node, &iter))
        if (containsAlias(fy_node_pair_key(pair)) || containsAlias(fy_node_pair_value(pair))) return true;
      return false;
  }
  return false;
}

// libfyaml reads an alias whose anchor never came without a complaint.
void checkAliases(fy_node *node) {
  if (!node) return;
  if (fy_node_is_alias(node)) {
    target(node);
    return;
  }
  void *iter = nullptr;
  switch (fy_node_get_type(node)) {
    case FYNT_SCALAR:
      return;
    case FYNT_SEQUENCE:
      while (fy_node *item = fy_node_sequence_iterate(node, &iter)) checkAliases(item);
      return;
    case FYNT_MAPPING:
      while (fy_node_pair *pair = fy_node_mapping_iterate(node, &iter)) {
        checkAliases(fy_node_pair_key(pair));
        checkAliases(fy_node_pair_value(pair));
      }
      return;
  }
}

const QString kRootName = QStringLiteral("the document");

}  // namespace

// ---- YamlNode ----

fy_node *YamlNode::resolved() const {
  if (_node && fy_node_is_alias(_node)) return fy_node_resolve_alias(_node);
  return _node;
}

YamlNode::Kind YamlNode::kind() const {
  fy_node *node = resolved();
  if (!node) return Kind::Null;
  switch (fy_node_get_type(node)) {
    case FYNT_SEQUENCE:
      return Kind::Sequence;
    case FYNT_MAPPING:
      return Kind::Mapping;
    case FYNT_SCALAR:
      break;
  }
  if (const QString tag = tagOf(node); !tag.isEmpty()) return taggedScalarKind(tag);
  if (fy_node_get_style(node) != FYNS_PLAIN) return Kind::Text;
  return plainKind(YamlNode(node).scalar());
}

bool YamlNode::isScalar() const {
  fy_node *node = resolved();
  return node && fy_node_get_type(node) == FYNT_SCALAR;
}

bool YamlNode::isPlainScalar() const { return isScalar() && fy_node_get_style(resolved()) == FYNS_PLAIN; }

bool YamlNode::isDoubleQuoted() const { return isScalar() && fy_node_get_style(resolved()) == FYNS_DOUBLE_QUOTED; }

QString YamlNode::scalar() const {
  if (!isScalar()) return {};
  size_t len = 0;
  const char *text = fy_node_get_scalar(resolved(), &len);
  return text ? QString::fromUtf8(text, qsizetype(len)) : QString();
}

QList<YamlNode> YamlNode::items() const {
  QList<YamlNode> out;
  if (!isSequence()) return out;
  fy_node *node = resolved();
  out.reserve(fy_node_sequence_item_count(node));
  void *iter = nullptr;
  while (fy_node *item = fy_node_sequence_iterate(node, &iter)) out.append(YamlNode(item));
  return out;
}

QList<std::pair<YamlNode, YamlNode>> YamlNode::pairs() const {
  QList<std::pair<YamlNode, YamlNode>> out;
  if (!isMapping()) return out;
  QList<fy_node *> merging;
  for (const Pair &p : effectivePairs(resolved(), merging)) out.append({YamlNode(p.key), YamlNode(p.value)});
  return out;
}

YamlNode YamlNode::value(const QString &key) const {
  for (const auto &[k, v] : pairs())
    if (k.isText() && k.scalar() == key) return v;
  return {};
}

QString YamlNode::kindText() const {
  switch (kind()) {
    case Kind::Null:
      return QStringLiteral("null");
    case Kind::Bool:
      return QStringLiteral("the boolean %1").arg(scalar());
    case Kind::Int:
      return QStringLiteral("the integer %1").arg(scalar());
    case Kind::Float:
      return QStringLiteral("the number %1").arg(scalar());
    case Kind::Text:
      return QStringLiteral("the text \"%1\"").arg(scalar());
    case Kind::Tagged:
      return QStringLiteral("a value tagged %1").arg(tagOf(resolved()));
    case Kind::Sequence:
      return QStringLiteral("a sequence");
    case Kind::Mapping:
      return QStringLiteral("a mapping");
  }
  return QString();
}

// ---- YamlDocument ----

void YamlDocument::Deleter::operator()(fy_document *doc) const { fy_document_destroy(doc); }

YamlDocument::YamlDocument() {
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  _doc.reset(fy_document_create(&cfg));
  if (!_doc) throw std::bad_alloc();
}

YamlDocument YamlDocument::parse(const QByteArray &text) {
  DiagPtr diag = collectingDiag();
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) throw std::bad_alloc();
  // The documents refer to their source, so libfyaml gets a copy of its own,
  // which it frees with the last of them.
  char *copy = static_cast<char *>(std::malloc(size_t(text.size()) + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.constData(), size_t(text.size()));
  copy[text.size()] = '\0';
  if (fy_parser_set_malloc_string(parser.get(), copy, size_t(text.size())) != 0) {
    std::free(copy);
    throw YamlError("cannot read the text");
  }
  YamlDocument first(fy_parse_load_document(parser.get()));
  if (fy_parser_get_stream_error(parser.get())) throw YamlError(firstError(diag.get()).toStdString());
  if (!first._doc) return YamlDocument();
  checkAliases(fy_document_root(first._doc.get()));
  const std::unique_ptr<fy_document, Deleter> second(fy_parse_load_document(parser.get()));
  if (second || fy_parser_get_stream_error(parser.get()))
    throw YamlError(second ? "more than one document" : firstError(diag.get()).toStdString());
  return first;
}

YamlNode YamlDocument::root() const { return YamlNode(fy_document_root(_doc.get())); }

void YamlDocument::setRoot(YamlNode node) {
  if (fy_document_set_root(_doc.get(), node.raw()) != 0) throw YamlError("cannot set the root");
}

fy_node *YamlDocument::checked(fy_node *node, const char *what) const {
  if (!node) throw YamlError(what);
  return node;
}

YamlNode YamlDocument::createMapping() { return YamlNode(checked(fy_node_create_mapping(_doc.get()), "no memory")); }

YamlNode YamlDocument::createSequence() { return YamlNode(checked(fy_node_create_sequence(_doc.get()), "no memory")); }

fy_node *YamlDocument::build(const QByteArray &yaml, const char *what) {
  // The node refers to its source text, so the document gets a copy of its
  // own, which it frees with itself.
  char *copy = static_cast<char *>(std::malloc(size_t(yaml.size()) + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, yaml.constData(), size_t(yaml.size()));
  copy[yaml.size()] = '\0';
  return checked(fy_node_build_from_malloc_string(_doc.get(), copy, size_t(yaml.size())), what);
}

YamlNode YamlDocument::createPlainScalar(const QString &text) {
  return YamlNode(build(text.toUtf8(), "not a plain scalar"));
}

YamlNode YamlDocument::createText(const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  QByteArray quoted;
  yamlwriter::appendDoubleQuoted(quoted, utf8.constData(), size_t(utf8.size()));
  return YamlNode(build(quoted, "cannot write the text"));
}

YamlNode YamlDocument::copy(YamlNode node) {
  if (!node.isValid()) return createPlainScalar(QStringLiteral("null"));
  Copier copier(_doc.get(), _expandedNodes, _tags);
  return YamlNode(copier.copy(node.raw()));
}

void YamlDocument::append(YamlNode sequence, YamlNode item) {
  if (fy_node_sequence_append(sequence.raw(), item.raw()) != 0) throw YamlError("cannot append to a sequence");
}

void YamlDocument::append(YamlNode mapping, YamlNode key, YamlNode value) {
  if (fy_node_mapping_append(mapping.raw(), key.raw(), value.raw()) != 0)
    throw YamlError(QStringLiteral("cannot add the key \"%1\"").arg(key.scalar()).toStdString());
}

void YamlDocument::discard(YamlNode node) {
  if (node.isValid() && !fy_node_is_attached(node.raw())) fy_node_free(node.raw());
}

QByteArray YamlDocument::toBlockText() const {
  QByteArray out;
  if (yamlwriter::writeBlock(fy_document_root(_doc.get()), out)) return out;
  out.clear();
  // libfyaml's emitter for the rest, written straight into the result.
  // Anchors go (copies may carry their source's) unless an alias needs one.
  fy_emitter_cfg cfg{};
  const bool aliases = containsAlias(fy_document_root(_doc.get()));
  cfg.flags = static_cast<fy_emitter_cfg_flags>(FYECF_MODE_BLOCK | FYECF_WIDTH_INF | FYECF_INDENT_2 |
                                                (aliases ? 0u : unsigned(FYECF_STRIP_LABELS)));
  cfg.userdata = &out;
  cfg.output = [](fy_emitter *, fy_emitter_write_type, const char *text, int len, void *userdata) {
    static_cast<QByteArray *>(userdata)->append(text, len);
    return len;
  };
  const std::unique_ptr<fy_emitter, EmitterDeleter> emitter(fy_emitter_create(&cfg));
  if (!emitter || fy_emit_document(emitter.get(), _doc.get()) != 0) throw YamlError("cannot write the document");
  return out;
}

// ---- YamlMapping ----

std::optional<YamlMapping> YamlMapping::fromText(const QByteArray &text, const QString &what) {
  auto doc = std::make_shared<YamlDocument>(YamlDocument::parse(text));
  const YamlNode root = doc->root();
  if (root.isNull()) return std::nullopt;
  const QString name = what.isEmpty() ? kRootName : what;
  if (!root.isMapping())
    throw TypeError(QStringLiteral("%1 must be a mapping, found %2").arg(name, root.kindText()).toStdString());
  YamlMapping mapping;
  QSet<QString> seen;
  for (const auto &[key, value] : root.pairs()) {
    if (!key.isText())
      throw TypeError(QStringLiteral("%1 has a key that is not a text: %2").arg(name, key.kindText()).toStdString());
    if (seen.contains(key.scalar()))
      throw YamlError(QStringLiteral("%1 has the key \"%2\" twice").arg(name, key.scalar()).toStdString());
    seen.insert(key.scalar());
    mapping._entries.append({key.scalar(), value});
    mapping._keyNodes.append(key);
  }
  mapping._doc = std::move(doc);
  return mapping;
}

std::optional<YamlMapping> YamlMapping::fromText(const QString &text, const QString &what) {
  return fromText(text.toUtf8(), what);
}

QStringList YamlMapping::keys() const {
  QStringList out;
  out.reserve(_entries.size());
  for (const auto &entry : _entries) out.append(entry.first);
  return out;
}

bool YamlMapping::contains(const QString &key) const {
  for (const auto &entry : _entries)
    if (entry.first == key) return true;
  return false;
}

YamlNode YamlMapping::value(const QString &key) const {
  for (const auto &entry : _entries)
    if (entry.first == key) return entry.second;
  return {};
}

YamlNode YamlMapping::keyNode(const QString &key) const {
  for (qsizetype i = 0; i < _entries.size(); ++i)
    if (_entries[i].first == key) return _keyNodes[i];
  return {};
}
