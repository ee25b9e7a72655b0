#pragma once

// A writer of block-style YAML for the documents the core's configuration is
// made of (YamlDocument::toBlockText and the merged configuration use it).
// libfyaml's emitter spends about 100 ms on a 100 000-rule configuration,
// mostly looking at every scalar again, and it damages folded scalars with
// multi-byte characters and writes keys over 1024 characters as implicit
// keys; this writer knows what each style allows and writes in one pass.
// Every scalar keeps its content, its tag and its kind: a plain scalar is
// written plain (so "123" stays an integer and "null" null), a quoted or
// block scalar stays a text (single-quoted when it was and fits on one line,
// else double-quoted).
//
// Two roads. The quick road covers untagged mappings and sequences and
// scalar keys and values. The general road also writes what that declines:
// tagged collections and any tag, keys that are collections or longer than an
// implicit key may be (as "? key"), plain scalars that cannot stand on one
// line as they are (double-quoted: they are texts), a scalar at the top. Its
// text is read back before it is trusted (checkReadsBack).

#include "yaml.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>

struct fy_node;

namespace yamldetail {
class Resolver;
}

namespace yamlwriter {

struct Options {
  // Aliases and merge keys written out as what they stand for (declined
  // otherwise). What is written counts against the resolver's bound.
  bool expand = false;
  // The general road (above).
  bool general = false;
};

// Appends the document under `root` to `out`; false (with `out` in some
// state the caller drops) for anything outside the road. Throws YamlError for
// an alias or merge key that takes in a node it lies in, for a document over
// the resolver's bound or nesting deeper than kMaxYamlDepth.
bool writeDocument(QByteArray &out, const YamlNode &root, Options options, yamldetail::Resolver &resolver);

// Appends one entry of a top-level mapping, likewise.
bool writeEntry(QByteArray &out, const YamlNode &key, const YamlNode &value, Options options,
                yamldetail::Resolver &resolver);

// Appends one entry of a top-level mapping whose value is one sequence of
// the elements of `sequences` in turn (each a sequence).
bool writeSequenceEntry(QByteArray &out, const YamlNode &key, const QList<YamlNode> &sequences, Options options,
                        yamldetail::Resolver &resolver);

// The quick road without expansion, as the tests look at it: false also for
// aliases, tagged collections, tags other than the core schema's and simple
// local ones, keys that are not scalars, plain scalars that cannot be written
// on one line as they are, very long keys.
bool writeBlock(fy_node *root, QByteArray &out);

// The first byte of `text` that is not UTF-8 or starts a character outside
// YAML's printable set (C0 controls but tab and the line breaks, DEL, C1
// controls but NEL, U+FFFE, U+FFFF), which strict readers refuse the whole
// text for; -1 when there is none.
qsizetype firstUnprintable(QByteArrayView text);
// Throws YamlError when `written` holds such a byte.
void checkPrintable(QByteArrayView written);

// Parses `written` (the general road's text of `source`) and compares what a
// reader makes of it with `source`, value by value and kind by kind; throws
// YamlError when it does not read back the same, or when it holds what a
// strict reader refuses (checkPrintable).
void checkReadsBack(const QByteArray &written, const YamlNode &source);

// Appends UTF-8 `text` as a double-quoted scalar: '"', '\\', controls, the
// line and paragraph separators, the byte order mark, U+FFFE and U+FFFF
// escaped, so that any reader reads back exactly `text`, as a text.
void appendDoubleQuoted(QByteArray &out, const char *text, size_t len);

}  // namespace yamlwriter
