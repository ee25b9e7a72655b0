#pragma once

// A quick writer of block-style YAML for the documents the core's
// configuration is made of (YamlDocument::toBlockText uses it first).
// libfyaml's emitter spends about 100 ms on a 100 000-rule configuration,
// mostly looking at every scalar again; this writer knows what each style
// allows and writes in one pass. It covers untagged mappings and sequences
// and scalar keys and values; every scalar keeps its content, its tag and its
// kind: a
// plain scalar is written plain (so "123" stays an integer and "null" null),
// a quoted or block scalar stays a text (single-quoted when it was and fits
// on one line, else double-quoted).

#include <QByteArray>

#include <cstddef>

struct fy_node;

namespace yamlwriter {

// Appends the document under `root` to `out`; false (with `out` in some
// state the caller drops) for anything outside what it covers: tagged
// collections, tags other than the core schema's and simple local ones,
// aliases, keys that are not scalars, plain scalars that cannot be written on
// one line as they are, very long keys.
bool writeBlock(fy_node *root, QByteArray &out);

// Appends UTF-8 `text` as a double-quoted scalar: '"', '\\', controls, the
// line and paragraph separators and the byte order mark escaped, so that any
// reader reads back exactly `text`, as a text.
void appendDoubleQuoted(QByteArray &out, const char *text, size_t len);

}  // namespace yamlwriter
