#include "yaml.h"

#include "errors.h"
#include "utf8.h"
#include "yaml_block_writer.h"
#include "yaml_resolver.h"

#include <libfyaml.h>

#include <QSet>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using yamldetail::AliasTargets;
using yamldetail::Pair;
using yamldetail::Resolver;

struct DiagDeleter {
  void operator()(fy_diag *diag) const { fy_diag_destroy(diag); }
};
using DiagPtr = std::unique_ptr<fy_diag, DiagDeleter>;

struct ParserDeleter {
  void operator()(fy_parser *parser) const { fy_parser_destroy(parser); }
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

QString textName(const QString &what) { return what.isEmpty() ? QStringLiteral("the text") : what; }

// A text larger than kMaxYamlTextBytes is refused before it is looked at
// (`size` in bytes, or in the UTF-16 units of a QString, each at least one
// byte of UTF-8).
void checkSize(qsizetype size, const QString &what) {
  if (size > kMaxYamlTextBytes)
    throw YamlError(QStringLiteral("%1 is larger than %2 MiB")
                        .arg(textName(what))
                        .arg(kMaxYamlTextBytes / (1024 * 1024))
                        .toStdString());
}

// libfyaml stops reading at a NUL character, so a text that holds one would
// be cut short without a word; one that is not UTF-8 would have its bytes
// read as something else. Both are refused before reading.
void checkText(const QByteArray &text, const QString &what) {
  checkSize(text.size(), what);
  if (const char *nul = static_cast<const char *>(std::memchr(text.constData(), '\0', size_t(text.size()))))
    throw YamlError(QStringLiteral("%1 holds a NUL character (byte %2)")
                        .arg(textName(what))
                        .arg(nul - text.constData())
                        .toStdString());
  if (const qsizetype at = firstNonUtf8(text); at >= 0)
    throw YamlError(QStringLiteral("%1 is not UTF-8 text (byte %2)").arg(textName(what)).arg(at).toStdString());
}

// libfyaml frees each node of a document by walking the document's whole
// list of anchors, so a text with many anchors and many nodes takes long to
// free (10 000 anchors over 30 000 nodes: more than a second). Such a text is
// refused before a document is made of it: anchors times nodes stays below
// this (a 100 000-rule configuration may have about 900 anchors).
constexpr double kMaxAnchorWalk = 1e8;

// libfyaml's reader holds every token of a flow collection that could still
// turn out to be a key ("- [a, a, ...]", "[[...]]") until the collection
// ends: 2 MB of them took 400 MB before the first event came out. So the
// counting pass takes the text in pieces and stops once the reader has taken
// this much without an event coming out, white space and comment lines left
// out (it reads past them holding nothing). A scalar this long stops it too.
// 128 KiB hold at most about 45 MB (every byte an opening bracket).
constexpr size_t kMaxHeldBytes = 128 * 1024;
constexpr size_t kFeedPiece = 4096;

struct Feed {
  const char *data;
  size_t size;
  size_t handed = 0;
  // What the reader took since the last event, as counted above.
  size_t held = 0;
  bool lineStart = true;
  bool commentLine = false;
  bool stopped = false;

  void count(const char *piece, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char c = piece[i];
      if (c == '\n' || c == '\r') {
        lineStart = true;
        commentLine = false;
      } else if (commentLine || c == ' ' || c == '\t') {
        continue;
      } else if (c == '#' && lineStart) {
        commentLine = true;
      } else {
        lineStart = false;
        ++held;
      }
    }
  }
};

ssize_t feedPiece(void *user, void *buf, size_t count) {
  Feed &feed = *static_cast<Feed *>(user);
  if (feed.stopped || feed.held > kMaxHeldBytes) {
    feed.stopped = true;
    return 0;
  }
  const size_t n = std::min({count, feed.size - feed.handed, kFeedPiece});
  std::memcpy(buf, feed.data + feed.handed, n);
  feed.count(feed.data + feed.handed, n);
  feed.handed += n;
  return ssize_t(n);
}

// One pass over the text's events, before any document is built (libfyaml's
// loader builds the whole document before it answers): the nodes written in
// the text count against kMaxYamlNodes, nesting against kMaxYamlDepth, a
// second document and the anchor walk above are refused, and so is a text
// libfyaml cannot read.
void countEvents(const QByteArray &text, const fy_parse_cfg &cfg, const QString &what) {
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) throw std::bad_alloc();
  Feed feed{text.constData(), size_t(text.size())};
  if (fy_parser_set_input_callback(parser.get(), &feed, feedPiece) != 0) throw YamlError("cannot read the text");
  qsizetype nodes = 0;
  double anchors = 0;
  int depth = 0;
  int documents = 0;
  while (fy_event *event = fy_parser_parse(parser.get())) {
    feed.held = 0;
    const fy_event_type type = event->type;
    fy_token *anchor = nullptr;
    switch (type) {
      case FYET_SCALAR:
        anchor = event->scalar.anchor;
        break;
      case FYET_SEQUENCE_START:
        anchor = event->sequence_start.anchor;
        break;
      case FYET_MAPPING_START:
        anchor = event->mapping_start.anchor;
        break;
      default:
        break;
    }
    fy_parser_event_free(parser.get(), event);
    anchors += anchor != nullptr;
    if (type == FYET_SCALAR || type == FYET_ALIAS || type == FYET_SEQUENCE_START || type == FYET_MAPPING_START) ++nodes;
    if (type == FYET_SEQUENCE_START || type == FYET_MAPPING_START) yamldetail::checkDepth(++depth);
    if (type == FYET_SEQUENCE_END || type == FYET_MAPPING_END) --depth;
    if (type == FYET_DOCUMENT_START && ++documents > 1) throw YamlError("more than one document");
    if (nodes > kMaxYamlNodes)
      throw YamlError(
          QStringLiteral("%1 holds more than %2 nodes").arg(textName(what)).arg(kMaxYamlNodes).toStdString());
    if (anchors * double(nodes) > kMaxAnchorWalk)
      throw YamlError(QStringLiteral("%1 has too many anchors for its size (more than %2 anchors over %3 nodes)")
                          .arg(textName(what))
                          .arg(qint64(anchors))
                          .arg(nodes)
                          .toStdString());
  }
  if (feed.stopped)
    throw YamlError(QStringLiteral("%1 holds more than %2 KiB that would have to be read at once (byte %3)")
                        .arg(textName(what))
                        .arg(kMaxHeldBytes / 1024)
                        .arg(qint64(feed.handed))
                        .toStdString());
  if (fy_parser_get_stream_error(parser.get())) throw YamlError(firstError(cfg.diag).toStdString());
}

// A key as messages show it: its text, cut short.
QString keyText(fy_node *key) {
  if (!key || fy_node_get_type(key) != FYNT_SCALAR) return QStringLiteral("(a collection)");
  size_t len = 0;
  const char *text = fy_node_get_scalar(key, &len);
  QString shown = QString::fromUtf8(text, qsizetype(len));
  if (shown.size() > 80) shown = shown.left(77) + QStringLiteral("...");
  return QLatin1Char('"') + shown + QLatin1Char('"');
}

// One walk over a parsed document, in document order: every alias gets the
// node of the latest anchor of its name before it, nodes are counted against
// the bound, and the keys of each mapping are checked with a hash set
// (libfyaml's own check compares every key with every other).
class Indexer {
 public:
  Indexer(fy_document *doc, AliasTargets &aliases, const QString &what) : _aliases(aliases), _what(what) {
    void *iter = nullptr;
    while (fy_anchor *anchor = fy_document_anchor_iterate(doc, &iter)) {
      size_t len = 0;
      const char *text = fy_anchor_get_text(anchor, &len);
      if (fy_node *node = fy_anchor_node(anchor)) _anchorOf.insert(node, QByteArray(text, qsizetype(len)));
    }
  }

  void walk(fy_node *node, int depth) {
    if (!node) return;
    yamldetail::checkDepth(depth);
    _resolver.count();
    if (!_anchorOf.isEmpty())
      if (const auto anchor = _anchorOf.constFind(node); anchor != _anchorOf.constEnd()) _latest.insert(*anchor, node);
    if (fy_node_is_alias(node)) {
      size_t len = 0;
      const char *name = fy_node_get_scalar(node, &len);
      fy_node *to = _latest.value(QByteArray::fromRawData(name, qsizetype(len)));
      if (!to)
        throw YamlError(QStringLiteral("%1 has an alias without its anchor (*%2)")
                            .arg(textName(_what), QString::fromUtf8(name, qsizetype(len)))
                            .toStdString());
      _aliases.insert(node, to);
      return;
    }
    void *iter = nullptr;
    switch (fy_node_get_type(node)) {
      case FYNT_SCALAR:
        return;
      case FYNT_SEQUENCE:
        while (fy_node *item = fy_node_sequence_iterate(node, &iter)) walk(item, depth + 1);
        return;
      case FYNT_MAPPING: {
        QSet<QByteArray> keys;
        while (fy_node_pair *pair = fy_node_mapping_iterate(node, &iter)) {
          fy_node *key = fy_node_pair_key(pair);
          walk(key, depth + 1);
          const QByteArray signature = _resolver.keySignature(key, &_aliases);
          if (keys.contains(signature))
            throw YamlError(QStringLiteral("%1 has the key %2 twice in one mapping")
                                .arg(textName(_what), keyText(Resolver::target(key, &_aliases)))
                                .toStdString());
          keys.insert(signature);
          walk(fy_node_pair_value(pair), depth + 1);
        }
        return;
      }
    }
  }

 private:
  AliasTargets &_aliases;
  const QString &_what;
  Resolver _resolver;
  QHash<const fy_node *, QByteArray> _anchorOf;
  QHash<QByteArray, fy_node *> _latest;
};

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

// A tag as libfyaml takes it back: the core schema's in its short form.
QByteArray writableTag(const QByteArray &tag) {
  if (tag.startsWith(kCoreTagPrefix)) return "!!" + tag.mid(qsizetype(std::strlen(kCoreTagPrefix)));
  if (tag.startsWith('!')) return tag;
  return "!<" + tag + ">";
}

// Copies across documents: every alias is replaced by a copy of what it
// refers to and every merge key by the entries it takes in, so the copy reads
// back with the same values wherever it is placed and also by readers that
// know no merge keys. What a copy makes counts against the bound.
class Copier {
 public:
  Copier(fy_document *to, const AliasTargets *aliases, qsizetype &copiedNodes, QList<QByteArray> &tags)
      : _to(to), _aliases(aliases), _copiedNodes(copiedNodes), _tags(tags), _resolver(kMaxYamlNodes - copiedNodes) {}

  fy_node *copy(fy_node *node, int depth = 0) {
    yamldetail::checkDepth(depth);
    if (fy_node_is_alias(node)) {
      fy_node *to = Resolver::target(node, _aliases);
      if (_path.contains(to)) throw YamlError("an alias that refers to a node it lies in");
      return copy(to, depth);
    }
    _resolver.count();
    ++_copiedNodes;
    switch (fy_node_get_type(node)) {
      case FYNT_SCALAR:
        return made(fy_node_copy(_to, node));
      case FYNT_SEQUENCE: {
        DetachedNode out(made(fy_node_create_sequence(_to)));
        keepTag(node, out.get());
        _path.append(node);
        void *iter = nullptr;
        while (fy_node *item = fy_node_sequence_iterate(node, &iter)) {
          DetachedNode copied(copy(item, depth + 1));
          if (fy_node_sequence_append(out.get(), copied.get()) != 0) throw std::bad_alloc();
          copied.release();
        }
        _path.removeLast();
        return out.release();
      }
      case FYNT_MAPPING: {
        DetachedNode out(made(fy_node_create_mapping(_to)));
        keepTag(node, out.get());
        _path.append(node);
        for (const Pair &p : _resolver.pairs(node, _aliases)) {
          DetachedNode key(copy(p.key, depth + 1));
          DetachedNode value(copy(p.value, depth + 1));
          if (fy_node_mapping_append(out.get(), key.get(), value.get()) != 0) throw YamlError("a key that comes twice");
          key.release();
          value.release();
        }
        _path.removeLast();
        return out.release();
      }
    }
    throw YamlError("a node of unknown type");
  }

 private:
  // The document keeps the tag texts: libfyaml refers to them.
  void keepTag(fy_node *from, fy_node *to) {
    const QByteArray tag = yamldetail::tagOf(from);
    if (tag.isEmpty()) return;
    _tags.append(writableTag(tag));
    const QByteArray &text = _tags.last();
    if (fy_node_set_tag(to, text.constData(), size_t(text.size())) != 0)
      throw YamlError(QStringLiteral("cannot keep the tag %1").arg(QString::fromUtf8(tag)).toStdString());
  }

  static fy_node *made(fy_node *node) {
    if (!node) throw std::bad_alloc();
    return node;
  }

  fy_document *_to;
  const AliasTargets *_aliases;
  qsizetype &_copiedNodes;
  QList<QByteArray> &_tags;
  Resolver _resolver;
  // The collections being copied, outermost first.
  QVarLengthArray<fy_node *, 64> _path;
};

const QString kRootName = QStringLiteral("the document");

}  // namespace

// ---- YamlNode ----

fy_node *YamlNode::resolved() const {
  if (!_node || !fy_node_is_alias(_node)) return _node;
  if (_aliases) return _aliases->value(_node);
  return fy_node_resolve_alias(_node);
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
  return yamldetail::scalarKind(node);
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
  while (fy_node *item = fy_node_sequence_iterate(node, &iter)) out.append(YamlNode(item, _aliases));
  return out;
}

QList<std::pair<YamlNode, YamlNode>> YamlNode::pairs() const {
  QList<std::pair<YamlNode, YamlNode>> out;
  if (!isMapping()) return out;
  Resolver resolver;
  for (const Pair &p : resolver.pairs(resolved(), _aliases))
    out.append({YamlNode(p.key, _aliases), YamlNode(p.value, _aliases)});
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
      return QStringLiteral("a value tagged %1").arg(QString::fromUtf8(yamldetail::tagOf(resolved())));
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

YamlDocument::YamlDocument(QByteArray source, fy_document *doc) : _source(std::move(source)), _doc(doc) {}

YamlDocument YamlDocument::parse(QByteArray text, const QString &what) {
  checkText(text, what);
  DiagPtr diag = collectingDiag();
  fy_parse_cfg cfg{};
  // Duplicate keys are found below with a hash set: libfyaml's check
  // compares each key with all before it.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_ALLOW_DUPLICATE_KEYS);
  cfg.diag = diag.get();
  countEvents(text, cfg, what);
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) throw std::bad_alloc();
  // libfyaml reads the text in place; the document keeps it.
  if (fy_parser_set_string(parser.get(), text.constData(), size_t(text.size())) != 0)
    throw YamlError("cannot read the text");
  YamlDocument first(text, fy_parse_load_document(parser.get()));
  if (fy_parser_get_stream_error(parser.get())) throw YamlError(firstError(diag.get()).toStdString());
  if (!first._doc) return YamlDocument();
  Indexer(first._doc.get(), *first._aliases, what).walk(fy_document_root(first._doc.get()), 0);
  const std::unique_ptr<fy_document, Deleter> second(fy_parse_load_document(parser.get()));
  if (second || fy_parser_get_stream_error(parser.get()))
    throw YamlError(second ? "more than one document" : firstError(diag.get()).toStdString());
  return first;
}

YamlNode YamlDocument::root() const { return YamlNode(fy_document_root(_doc.get()), _aliases.get()); }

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
  Copier copier(_doc.get(), node.aliases(), _copiedNodes, _tags);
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
  const YamlNode top = root();
  QByteArray out;
  if (!top.isValid()) return out;
  {
    Resolver resolver;
    if (yamlwriter::writeDocument(out, top, {.expand = true, .general = false}, resolver)) {
      // The quick road escapes by construction; one look at the whole text
      // keeps it honest.
      yamlwriter::checkPrintable(out);
      return out;
    }
  }
  out.clear();
  Resolver resolver;
  if (!yamlwriter::writeDocument(out, top, {.expand = true, .general = true}, resolver))
    throw YamlError("cannot write the document");
  yamlwriter::checkReadsBack(out, top);
  return out;
}

// ---- YamlMapping ----

std::optional<YamlMapping> YamlMapping::fromText(QByteArray text, const QString &what) {
  const QString name = what.isEmpty() ? kRootName : what;
  auto doc = std::make_shared<YamlDocument>(YamlDocument::parse(std::move(text), name));
  const YamlNode root = doc->root();
  if (root.isNull()) return std::nullopt;
  if (!root.isMapping())
    throw TypeError(QStringLiteral("%1 must be a mapping, found %2").arg(name, root.kindText()).toStdString());
  YamlMapping mapping;
  const QList<std::pair<YamlNode, YamlNode>> pairs = root.pairs();
  mapping._entries.reserve(pairs.size());
  mapping._keyNodes.reserve(pairs.size());
  mapping._index.reserve(pairs.size());
  for (const auto &[key, value] : pairs) {
    if (!key.isText())
      throw TypeError(QStringLiteral("%1 has a key that is not a text: %2").arg(name, key.kindText()).toStdString());
    const QString text = key.scalar();
    if (mapping._index.contains(text))
      throw YamlError(QStringLiteral("%1 has the key \"%2\" twice").arg(name, text).toStdString());
    mapping._index.insert(text, mapping._entries.size());
    mapping._entries.append({text, value});
    mapping._keyNodes.append(key);
  }
  mapping._doc = std::move(doc);
  return mapping;
}

std::optional<YamlMapping> YamlMapping::fromText(QString text, const QString &what) {
  // Refused before it is encoded.
  checkSize(text.size(), what.isEmpty() ? kRootName : what);
  // A QString cannot hold bytes that are not UTF-8, but it can hold a lone
  // surrogate, which has no UTF-8 form.
  QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
  QByteArray utf8 = encoder.encode(text);
  text = QString();
  if (encoder.hasError())
    throw YamlError(QStringLiteral("%1 holds a character that has no UTF-8 form")
                        .arg(what.isEmpty() ? kRootName : what)
                        .toStdString());
  return fromText(std::move(utf8), what);
}

QStringList YamlMapping::keys() const {
  QStringList out;
  out.reserve(_entries.size());
  for (const auto &entry : _entries) out.append(entry.first);
  return out;
}

YamlNode YamlMapping::value(const QString &key) const {
  const auto it = _index.constFind(key);
  return it == _index.constEnd() ? YamlNode() : _entries[*it].second;
}

YamlNode YamlMapping::keyNode(const QString &key) const {
  const auto it = _index.constFind(key);
  return it == _index.constEnd() ? YamlNode() : _keyNodes[*it];
}
