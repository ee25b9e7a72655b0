// The YAML wrapper of App over libfyaml: reading texts as mappings with text
// keys, the core schema's kinds, copies across documents, texts refused
// before they are read, and both roads of the block writer checked against
// PyYAML's reading of the source.

#include "utils/core_config.h"
#include "utils/errors.h"
#include "utils/memory_release.h"
#include "utils/yaml.h"
#include "utils/yaml_block_writer.h"

#include "pyyaml_reader.h"

#include <testutils/testutils.h>

#include <QFile>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <variant>

using testutils::readWithPyYaml;
using testutils::show;

namespace {

std::optional<YamlMapping> yamlMapping(const QByteArray &text, const char *what = "the test text") {
  return YamlMapping::fromText(text, QString::fromLatin1(what));
}

// ---- reading the base configuration and the profile ----

TEST(YamlMapping, KeepsTheTopLevelEntriesInTheirOrder) {
  const std::optional<YamlMapping> m =
      yamlMapping("zeta: 1\nalpha: [a]\n\"quoted\": x\n'7': seven\n!!str 8: eight\nyes: 1\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->keys(), (QStringList{"zeta", "alpha", "quoted", "7", "8", "yes"}));
  EXPECT_TRUE(m->contains(QStringLiteral("7")));
  EXPECT_FALSE(m->contains(QStringLiteral("beta")));
  EXPECT_FALSE(m->value(QStringLiteral("beta")).isValid());
  EXPECT_EQ(m->value(QStringLiteral("alpha")).items().at(0).scalar(), QStringLiteral("a"));
}

TEST(YamlMapping, TextsWithoutADocumentAreNone) {
  for (const char *text : {"", "\n\n", "# only a comment\n", "~\n", "null\n", "---\n", "--- ~\n...\n"})
    EXPECT_FALSE(yamlMapping(text).has_value()) << text;
}

TEST(YamlMapping, OtherTopLevelsAndKeysFailWithTheirKind) {
  struct Bad {
    const char *text;
    const char *message;  // empty: a YamlError
  };
  const Bad cases[] = {
      {"- a\n- b\n", "the profile must be a mapping, found a sequence"},
      {"just text\n", "the profile must be a mapping, found the text \"just text\""},
      {"42\n", "the profile must be a mapping, found the integer 42"},
      {"1: one\n", "the profile has a key that is not a text: the integer 1"},
      {"a: 1\n1.5: x\n", "the profile has a key that is not a text: the number 1.5"},
      {"true: x\n", "the profile has a key that is not a text: the boolean true"},
      {"~: x\n", "the profile has a key that is not a text: null"},
      {"? [a, b]\n: x\n", "the profile has a key that is not a text: a sequence"},
      {"? {a: 1}\n: x\n", "the profile has a key that is not a text: a mapping"},
      {"!!int \"3\": x\n", "the profile has a key that is not a text: the integer 3"},
      {"a: [1, 2\n", ""},
      {"a: 1\n---\nb: 2\n", ""},
      {"a: 1\na: 2\n", ""},
      {"port: 1\n\"port\": 2\n", ""},
      {"a: *missing\n", ""},
  };
  for (const Bad &bad : cases) {
    try {
      yamlMapping(bad.text, "the profile");
      ADD_FAILURE() << bad.text << ": read";
    } catch (const TypeError &e) {
      EXPECT_EQ(std::string(e.what()), bad.message) << bad.text;
    } catch (const YamlError &e) {
      EXPECT_STREQ(bad.message, "") << bad.text << ": YamlError " << e.what();
    }
  }
}

TEST(YamlNode, PlainScalarsResolveAsTheCoreSchemaSays) {
  using Kind = YamlNode::Kind;
  const std::pair<const char *, Kind> cases[] = {
      {"123", Kind::Int},         {"-7", Kind::Int},         {"+7", Kind::Int},
      {"0x1F", Kind::Int},        {"0o17", Kind::Int},       {"0x", Kind::Text},
      {"1.5", Kind::Float},       {"-.5", Kind::Float},      {"1.", Kind::Float},
      {"1e3", Kind::Float},       {".inf", Kind::Float},     {"-.Inf", Kind::Float},
      {".NaN", Kind::Float},      {"true", Kind::Bool},      {"FALSE", Kind::Bool},
      {"null", Kind::Null},       {"~", Kind::Null},         {"", Kind::Null},
      {"yes", Kind::Text},        {"1_000", Kind::Text},     {"127.0.0.1:19495", Kind::Text},
      {"1.2.3", Kind::Text},      {"e3", Kind::Text},        {"\"123\"", Kind::Text},
      {"'true'", Kind::Text},     {"!!str 1", Kind::Text},   {"! 1", Kind::Text},
      {"!!int \"1\"", Kind::Int}, {"!!null ''", Kind::Null}, {"!custom x", Kind::Tagged},
      {"[1]", Kind::Sequence},    {"{a: 1}", Kind::Mapping}, {"|\n  123\n", Kind::Text},
  };
  for (const auto &[text, kind] : cases) {
    const YamlDocument doc = YamlDocument::parse(QByteArray("v: ") + text + "\n");
    EXPECT_EQ(doc.root().value(QStringLiteral("v")).kind(), kind) << text;
  }
}

TEST(YamlDocument, CopyKeepsStylesAndTagsAndResolvesAliases) {
  const YamlDocument source = YamlDocument::parse(
      "a: &x {k: 1, j: \"2\"}\nb: *x\nc: !!str 12\nd: 'single'\ne: !!omap [{one: 1}, {two: 2}]\nf: !mine {x: 1}\n");
  YamlDocument target;
  YamlNode root = target.createMapping();
  for (const auto &[key, value] : source.root().pairs()) target.append(root, target.copy(key), target.copy(value));
  target.setRoot(root);
  EXPECT_EQ(
      target.toBlockText().toStdString(),
      "a:\n  k: 1\n  j: \"2\"\nb:\n  k: 1\n  j: \"2\"\nc: !!str 12\nd: 'single'\ne: !!omap\n  - one: 1\n  - two: 2\n"
      "f: !mine\n  x: 1\n");
}

// ---- the quick block writer ----

// Documents within what the quick writer covers: every style of scalar,
// tags on scalars, nesting of every kind, empty collections, keys of every
// style.
const char *const kQuickDocuments[] = {
    R"(
plain-int: 123
plain-negative: -7
plain-float: 1.5
plain-bool: true
plain-yes: yes
plain-null: null
plain-tilde: ~
empty:
url: http://www.gstatic.com/generate_204
colon-inside: a:b
hash-inside: a#b
rule: DOMAIN-SUFFIX,tamsik.example,Proxy
brackets: a[1]{2},3
unicode: 🚀 Proxy/香港
folded-plain: one
  two
q-float: "1.0"
q-bool: 'true'
q-hex: "0x10"
q-null: "null"
q-tilde: "~"
q-int: '123'
q-empty: ''
q-apostrophe: 'it''s'
q-double-in-single: 'say "hi"'
q-escapes: "tab\there\r\nnew \"quoted\" \\ back \0 nul \x01 soh \x7f del"
q-c1: "next\x85line"
q-separators: "a\u2028b\u2029c\uFEFFd"
q-unicode: "caf\u00e9 \U0001F680"
q-spaces: "  padded  "
q-single-multiline: 'one

  two'
literal: |
  first
   indented
  last
literal-keep: |+
  kept

literal-strip: |-
  stripped
folded: >
  one
  two

  para
tagged-str: !!str 12
tagged-int: !!int "3"
)",    "local-tag: !mine value\nlocal-on-key: {!mine k: v}\n",
    R"(
dns:
  enable: true
  nameserver: [9.9.9.9, 1.1.1.1]
  fallback-filter:
    ipcidr:
      - 240.0.0.0/4
    geoip: true
  empty-map: {}
  empty-list: []
proxies:
  - name: "hk 1"
    type: ss
    plugin-opts: {mode: websocket, headers: {Host: example.com}}
  - - nested
    - - deeper
      - {a: 1}
  - []
  - {}
  -
  - ~
  - "quoted item"
"quoted key": 1
'single key': 2
key with spaces: 3
'123': number-like key
🚀: emoji key
)",    "- a\n- b: 1\n  c: [x, y]\n",
    "{}\n", "[]\n",
};

// Documents the quick writer leaves to libfyaml.
const char *const kLibfyamlDocuments[] = {
    "a: !!omap [{one: 1}]\n", "a: &x 1\nb: *x\n",   "a: !<tag:example.com,2000:thing> x\n",
    "plain: one\n\n  two\n",  "plain: tab\there\n", "just a scalar\n",
    "? [complex]\n: key\n",
};

TEST(YamlBlockWriter, ReadsBackAsTheSourceDoes) {
  for (const char *text : kQuickDocuments) {
    SCOPED_TRACE(text);
    const YamlDocument source = YamlDocument::parse(text);
    QByteArray quick;
    ASSERT_TRUE(yamlwriter::writeBlock(source.root().raw(), quick));
    EXPECT_EQ(source.toBlockText().toStdString(), quick.toStdString());
    SCOPED_TRACE(quick.toStdString());

    // Written again after libfyaml read it, it stays the same.
    EXPECT_EQ(YamlDocument::parse(quick).toBlockText().toStdString(), quick.toStdString());
    if (QByteArray(text).contains("!mine")) continue;  // PyYAML knows no local tags

    QTemporaryDir dir;
    testutils::writeFile(dir.filePath("source.yaml"), text);
    testutils::writeFile(dir.filePath("quick.yaml"), quick);
    const QJsonArray read = readWithPyYaml({dir.filePath("source.yaml"), dir.filePath("quick.yaml")});
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(show(read.at(1)), show(read.at(0)));
  }
}

TEST(YamlBlockWriter, LeavesWhatItDoesNotCoverToLibfyaml) {
  for (const char *text : kLibfyamlDocuments) {
    SCOPED_TRACE(text);
    const YamlDocument source = YamlDocument::parse(text);
    QByteArray quick;
    EXPECT_FALSE(yamlwriter::writeBlock(source.root().raw(), quick));
    // toBlockText still writes them, through libfyaml, and libfyaml reads
    // back what it wrote.
    const QByteArray written = source.toBlockText();
    const YamlDocument back = YamlDocument::parse(written);
    EXPECT_EQ(back.toBlockText().toStdString(), written.toStdString());
  }
  // A key longer than an implicit key may be.
  const YamlDocument longKey = YamlDocument::parse("\"" + QByteArray(1100, 'k') + "\": 1\n");
  QByteArray quick;
  EXPECT_FALSE(yamlwriter::writeBlock(longKey.root().raw(), quick));
  const YamlDocument back = YamlDocument::parse(longKey.toBlockText());
  EXPECT_EQ(back.root().pairs().first().first.scalar().size(), 1100);
}

// ---- the general road ----

// A key of 1100 characters (three-byte ones among them): longer than an
// implicit key may be.
QByteArray longKey() { return QByteArray("键").repeated(100) + QByteArray(1000, 'k'); }

// Documents the quick writer declines, with what the general road must keep:
// folded and literal scalars with characters of three and four bytes after
// a space (libfyaml's emitter wrote "香" as U+0099 and "港", which PyYAML
// refuses), a tab in a plain scalar, custom tags on scalars and collections,
// keys longer than an implicit key may be, a plain scalar over two lines.
// Beside each, what PyYAML reads as the source where it cannot read the
// source itself (it takes no tab in a plain scalar).
QList<std::pair<QByteArray, QByteArray>> generalDocuments() {
  return {
      {"note: >-\n  节点 香港 01\nua: Mozilla/5.0\tx\n", "note: \"节点 香港 01\"\nua: \"Mozilla/5.0\\tx\"\n"},
      {"folded: >\n  香港 🚀 节点\n  第二 行\n\n  段落 二\ntab: a\tb 香港\n",
       "folded: \"香港 🚀 节点 第二 行\\n段落 二\\n\"\ntab: \"a\\tb 香港\"\n"},
      {"literal: |\n  香港 🚀\n   缩进 行\n  最后\nthing: !<tag:example.com,2000:thing> 香港 节点\n", {}},
      {"keep: >+\n  香港 节点\n\n\nafter: !mine {x: 🚀 香港, y: [1, \"2\"]}\n", {}},
      {"strip: |-\n  香港\nkeyed:\n  ? \"" + longKey() + "\"\n  : 香港 🚀\n", {}},
      {"? \"" + longKey() + "\"\n: value\nplain-multi: one\n\n  two 香港\n", {}},
      {"list:\n  - !mine [a, 香港]\n  - !!omap [{one: 1}, {two: 香港}]\n  - \"tab\\tx\"\n  - >\n    香港 节点\n", {}},
  };
}

TEST(YamlBlockWriter, GeneralRoadReadsBackAsTheSourceDoes) {
  for (const auto &[text, readable] : generalDocuments()) {
    SCOPED_TRACE(text.left(200).toStdString());
    const YamlDocument source = YamlDocument::parse(text);
    QByteArray quick;
    ASSERT_FALSE(yamlwriter::writeBlock(source.root().raw(), quick));

    const QByteArray written = source.toBlockText();
    SCOPED_TRACE(written.left(400).toStdString());
    // No C1 control character (U+0080 to U+009F) came in on the way.
    for (qsizetype i = 0; i + 1 < written.size(); ++i)
      ASSERT_FALSE(uchar(written[i]) == 0xc2 && uchar(written[i + 1]) >= 0x80 && uchar(written[i + 1]) <= 0x9f) << i;
    EXPECT_EQ(YamlDocument::parse(written).toBlockText().toStdString(), written.toStdString());

    QTemporaryDir dir;
    testutils::writeFile(dir.filePath("source.yaml"), readable.isEmpty() ? text : readable);
    testutils::writeFile(dir.filePath("written.yaml"), written);
    const QJsonArray read = readWithPyYaml({dir.filePath("source.yaml"), dir.filePath("written.yaml")});
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(show(read.at(1)), show(read.at(0)));
  }
}

// The check the general road's text goes through before it is trusted: a
// text that reads differently from its source, in any value or kind, or that
// a strict reader refuses, fails.
TEST(YamlBlockWriter, TextsThatReadDifferentlyFromTheirSourceFail) {
  struct Case {
    const char *source;
    QByteArray written;
    bool same;
  };
  const QList<Case> cases{
      // What libfyaml's emitter made of a folded scalar.
      {"note: >-\n  节点 香港 01\n", "note: >-\n  节点 \xc2\x99港 01\n", false},
      {"note: >-\n  节点 香港 01\n", "note: \"节点 香港 01\"\n", true},
      {"a: '1'\n", "a: 1\n", false},
      {"a: 1\n", "a: \"1\"\n", false},
      {"a: 1\nb: 2\n", "b: 2\na: 1\n", false},
      {"a: 1\nb: 2\n", "a: 1\n", false},
      {"a: [1, 2]\n", "a: [1, 2, 3]\n", false},
      {"a: !mine x\n", "a: !yours x\n", false},
      {"a: !mine {x: 1}\n", "a: {x: 1}\n", false},
      {"a: ~\n", "a: null\n", true},
      {"a: &x {k: v}\nb: *x\nc: {<<: *x, j: w}\n", "a: {k: v}\nb: {k: v}\nc: {k: v, j: w}\n", true},
      {"a: &x {k: v}\nc: {<<: *x, j: w}\n", "a: {k: v}\nc: {j: w, k: v}\n", false},
      // libfyaml reads a raw U+FFFE as the escape means it, strict readers
      // refuse the whole text.
      {"name: \"a\\uFFFEb\"\n",
       "name: \"a\xef\xbf\xbe"
       "b\"\n",
       false},
      {"name: \"a\\uFFFEb\"\n", "name: \"a\\uFFFEb\"\n", true},
      {"name: \"a\\x7fb\"\n",
       "name: 'a\x7f"
       "b'\n",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    const YamlDocument source = YamlDocument::parse(c.source);
    if (c.same)
      EXPECT_NO_THROW(yamlwriter::checkReadsBack(c.written, source.root())) << c.written.toStdString();
    else
      EXPECT_THROW(yamlwriter::checkReadsBack(c.written, source.root()), YamlError) << c.written.toStdString();
  }
}

// ---- characters outside YAML's printable set ----

// The first character of `text` outside YAML's printable set (tab, the line
// breaks, U+0020 to U+007E, NEL, U+00A0 to U+D7FF, U+E000 to U+FFFD, U+10000
// and above), as a strict reader checks it before it reads anything; -1 when
// there is none (0 when the text is not UTF-8 at all).
qsizetype strictlyUnprintable(const QByteArray &text) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QList<uint> codes = QString(decoder.decode(text)).toUcs4();
  if (decoder.hasError()) return 0;
  for (qsizetype i = 0; i < codes.size(); ++i) {
    const uint c = codes[i];
    const bool printable = c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0x7e) || c == 0x85 ||
                           (c >= 0xa0 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || c >= 0x10000;
    if (!printable) return i;
  }
  return -1;
}

// Characters a strict reader refuses, or that a style cannot hold as they
// are, given in each style of the source (raw, or as an escape where the
// source is double-quoted): both writers (the document's and the core
// configuration's) write text that passes a strict reader's check of the
// characters, and PyYAML reads back what libfyaml read from the source.
TEST(YamlBlockWriter, CharactersOutsideThePrintableSetAreWrittenEscapedFromEveryStyle) {
  struct Row {
    const char *name;
    QByteArray raw;      // as it stands in the source; a line break is followed by the next line's indentation
    QByteArray escaped;  // inside double quotes
  };
  const QByteArray longText = QByteArray("word 香港 🚀 ").repeated(100000 / 18);
  const QList<Row> rows{
      {"U+FFFE", "\xef\xbf\xbe", "\\uFFFE"},
      {"U+FFFF", "\xef\xbf\xbf", "\\uFFFF"},
      {"U+2028", "\xe2\x80\xa8", "\\L"},
      {"NEL", "\xc2\x85", "\\N"},
      {"BOM", "\xef\xbb\xbf", "\\uFEFF"},
      {"a C1 control", "\xc2\x90", "\\x90"},
      {"DEL", "\x7f", "\\x7f"},
      {"tab", "\t", "\\t"},
      {"CR", "\r  ", "\\r"},
      {"a 100 kB text", longText, longText},
  };
  const std::pair<const char *, QByteArray> columns[] = {
      {"plain", "v: a%b\n"},        {"single-quoted", "v: 'a%b'\n"}, {"double-quoted", "v: \"a%b\"\n"},
      {"literal", "v: |\n  a%b\n"}, {"folded", "v: >\n  a%b\n"},
  };
  QTemporaryDir dir;
  QStringList files;
  QList<QJsonValue> expected;
  QStringList names;
  for (const Row &row : rows) {
    for (const auto &[style, form] : columns) {
      const QString name = QStringLiteral("%1, %2").arg(QString::fromUtf8(row.name), QString::fromLatin1(style));
      SCOPED_TRACE(name.toStdString());
      QByteArray source = form;
      source.replace("%", QByteArray(style) == "double-quoted" ? row.escaped : row.raw);
      const std::optional<YamlMapping> read = yamlMapping(source, "the base configuration");
      ASSERT_TRUE(read.has_value());
      const YamlNode value = read->value(QStringLiteral("v"));
      ASSERT_EQ(value.kind(), YamlNode::Kind::Text);
      const QJsonValue text = QJsonObject{{"str", value.scalar()}};
      const QByteArray written[] = {
          read->document()->toBlockText(),
          mergeCoreConfig(*read, std::nullopt, QStringLiteral("S3cretS3cret")).yamlText(),
      };
      for (const QByteArray &text : written) {
        const qsizetype at = strictlyUnprintable(text);
        EXPECT_EQ(at, -1) << text.mid(std::max<qsizetype>(0, at - 20), 40).toStdString();
      }
      for (int i = 0; i < 2; ++i) {
        files.append(dir.filePath(QStringLiteral("%1.yaml").arg(files.size())));
        testutils::writeFile(files.last(), written[i]);
        names.append(name + (i ? QStringLiteral(", core configuration") : QStringLiteral(", document")));
        expected.append(text);
      }
    }
  }
  const QJsonArray back = readWithPyYaml(files);
  ASSERT_EQ(back.size(), files.size());
  for (qsizetype i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(names[i].toStdString());
    // The value under "v", the first key of both texts.
    const QJsonArray first = back.at(i).toObject().value("map").toArray().at(0).toArray();
    EXPECT_EQ(show(first.at(0)), show(QJsonObject{{"str", "v"}}));
    EXPECT_EQ(show(first.at(1)), show(expected[i]));
  }
}

// ---- what is refused before it is read ----

TEST(YamlMapping, TextsWithANulOrNotUtf8AreRefusedBeforeTheyAreRead) {
  struct Case {
    QByteArray text;
    const char *message;  // empty: read
  };
  const QList<Case> cases{
      {QByteArray("mode: rule\n\0rules: [x]\n", 23), "the base configuration holds a NUL character (byte 11)"},
      {QByteArray("\0", 1), "the base configuration holds a NUL character (byte 0)"},
      {QByteArray("mode: rule\n\0", 12), "the base configuration holds a NUL character (byte 11)"},
      {"a: \xff\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: \x80\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: caf\xc3\n", "the base configuration is not UTF-8 text (byte 6)"},
      {"a: \xc0\xaf\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: \xe0\x80\xaf\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: \xed\xa0\x80\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: \xf4\x90\x80\x80\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: \xe9\xa6\n", "the base configuration is not UTF-8 text (byte 3)"},
      {"a: 香港 \xe9\xa6\x99 🚀 caf\xc3\xa9 \xf4\x8f\xbf\xbf\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.toHex().toStdString());
    try {
      const std::optional<YamlMapping> read = yamlMapping(c.text, "the base configuration");
      EXPECT_STREQ(c.message, "");
      EXPECT_TRUE(read.has_value());
    } catch (const YamlError &e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The same through a QString: a NUL, and a lone surrogate (no UTF-8 form).
  const QString withNul = QStringLiteral("mode: rule\n") + QChar(0) + QStringLiteral("rules: [x]\n");
  EXPECT_THROW(YamlMapping::fromText(withNul, QStringLiteral("the profile")), YamlError);
  const QString withSurrogate = QStringLiteral("a: ") + QChar(0xd800) + QStringLiteral("\n");
  EXPECT_THROW(YamlMapping::fromText(withSurrogate, QStringLiteral("the profile")), YamlError);
  EXPECT_EQ(YamlMapping::fromText(QStringLiteral("a: 香港\n"), QStringLiteral("the profile"))
                ->value(QStringLiteral("a"))
                .scalar(),
            QStringLiteral("香港"));
}

// ---- large texts ----

// The peak resident memory of `step` above what the process held just
// before it, in bytes (the allocator's free pages given back first, so that
// what earlier steps freed does not hide this one's).
qint64 peakAbove(const std::function<void()> &step) {
  memory::releaseUnused();
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  // "5" sets the high-water mark back to the present resident set.
  EXPECT_TRUE(refs.open(QIODevice::WriteOnly) && refs.write("5") == 1);
  refs.close();
  const qint64 before = testutils::statusKiB("VmRSS");
  step();
  return (testutils::statusKiB("VmHWM") - before) * 1024;
}

QByteArray flowList(const char *head, qsizetype bytes, const char *tail) {
  const QByteArray start(head);
  return start + QByteArray("a,").repeated((bytes - start.size()) / 2) + "a" + tail;
}

// A profile of `proxies` proxies in two groups.
QByteArray largeProfile(int proxies) {
  QByteArray text = "proxies:\n";
  QByteArray members;
  for (int i = 0; i < proxies; ++i) {
    text += "  - name: \"node " + QByteArray::number(i) +
            "\"\n    type: http\n    server: 127.0.0.1\n    port: " + QByteArray::number(20000 + i % 40000) + "\n";
    members += "      - \"node " + QByteArray::number(i) + "\"\n";
  }
  return text + "proxy-groups:\n  - name: auto\n    type: url-test\n    proxies:\n" + members +
         "  - name: Proxy\n    type: select\n    proxies:\n" + members;
}

// Texts past the bounds are refused before a document is built: larger
// than the bound on size, more nodes than the bound on nodes, and what
// libfyaml's reader would hold whole before its first event (a flow
// collection that could still be a key). Each is handed over as the road
// hands it (the base configuration as bytes, the profile as a text), and the
// refusal costs less than eight times the text's size.
TEST(YamlMapping, LargeTextsAreRefusedBeforeADocumentIsBuilt) {
  memory::setUpAllocator();
  struct Case {
    const char *name;
    std::function<std::variant<QByteArray, QString>()> text;
    const char *message;  // a part of the refusal's text
  };
  const qsizetype mb = 1024 * 1024;
  const QList<Case> cases{
      {"flow list of 48 MB", [=] { return flowList("x: [", 48 * mb, "]\n"); }, "is larger than 32 MiB"},
      {"flow list of 8 MB", [=] { return flowList("x: [", 8 * mb, "]\n"); }, "holds more than 1000000 nodes"},
      {"profile of 200 000 proxies", [] { return QString::fromUtf8(largeProfile(200000)); },
       "holds more than 1000000 nodes"},
      {"flow list as a sequence entry", [=] { return flowList("- [", 8 * mb, "]\n"); }, "read at once"},
      {"flow list in a flow list", [=] { return flowList("x: [[", 8 * mb, "]]\n"); }, "read at once"},
      {"flow lists nested 4 million deep", [=] { return "x: " + QByteArray(4 * mb, '[') + QByteArray(4 * mb, ']'); },
       "nests deeper than 256 levels"},
      {"block sequences nested 300 deep",
       [] {
         QByteArray text;
         for (int i = 0; i < 300; ++i) text += QByteArray(2 * i, ' ') + "-\n";
         return text + QByteArray(600, ' ') + "- a\n";
       },
       "nests deeper than 256 levels"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::variant<QByteArray, QString> text = c.text();
    const qsizetype size = std::holds_alternative<QByteArray>(text) ? std::get<QByteArray>(text).size()
                                                                    : std::get<QString>(text).toUtf8().size();
    std::string refusal;
    const qint64 peak = peakAbove([&] {
      try {
        if (std::holds_alternative<QByteArray>(text))
          yamlMapping(std::get<QByteArray>(std::exchange(text, QByteArray())), "the base configuration");
        else
          YamlMapping::fromText(std::get<QString>(std::exchange(text, QString())), QStringLiteral("the profile"));
      } catch (const YamlError &e) {
        refusal = e.what();
      }
    });
    EXPECT_NE(refusal.find(c.message), std::string::npos) << refusal;
    EXPECT_LT(peak, 8 * size) << peak / mb << " MB for a text of " << size / mb << " MB";
  }
}

// What stays within the bounds is read whole: a base of 100 000 rules, a
// profile whose proxies are flow mappings, a megabyte of comment lines, a
// scalar of 100 000 characters, a flow list just under the bound on nodes.
TEST(YamlMapping, LargeTextsWithinTheBoundsAreRead) {
  QByteArray rules = "mode: rule\nrules:\n";
  for (int i = 0; i < 100000; ++i) rules += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example,DIRECT\n";
  QByteArray flowProxies = "proxies:\n";
  for (int i = 0; i < 500; ++i)
    flowProxies += "  - {name: \"node " + QByteArray::number(i) + "\", type: ss, server: 192.0.2.1, port: 443}\n";
  QByteArray comments;
  for (int i = 0; i < 20000; ++i) comments += "# - DOMAIN-SUFFIX,commented-out" + QByteArray::number(i) + ".example\n";
  comments += "mode: rule\n";
  const struct {
    const char *name;
    QByteArray text;
    const char *key;
    qsizetype items;  // of the key's sequence; -1: a scalar of that many characters
    qsizetype length;
  } cases[] = {
      {"100 000 rules", rules, "rules", 100000, 0},
      {"500 proxies as flow mappings", flowProxies, "proxies", 500, 0},
      {"a megabyte of comment lines", comments, "mode", -1, 4},
      {"a scalar of 100 000 characters", "note: " + QByteArray(100000, 'n') + "\n", "note", -1, 100000},
      {"a flow list of 999 991 nodes", "x: [" + QByteArray("a,").repeated(999987) + "a]\n", "x", 999988, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<YamlMapping> read = yamlMapping(c.text, "the base configuration");
    ASSERT_TRUE(read.has_value());
    const YamlNode value = read->value(QString::fromLatin1(c.key));
    if (c.items >= 0)
      EXPECT_EQ(value.items().size(), c.items);
    else
      EXPECT_EQ(value.scalar().size(), c.length);
  }
}

// libfyaml's own check of duplicate keys compares every key with every
// other; ours uses a hash set, and still finds a key that comes twice
// anywhere, also written once plain and once quoted.
TEST(YamlDocument, KeysThatComeTwiceInAnyMappingAreRefused) {
  QByteArray many;
  for (int i = 0; i < 40000; ++i) many += "key" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\n";
  const QList<std::pair<QByteArray, bool>> cases{
      {"a: {x: 1, x: 2}\n", false},
      {"a:\n  - {x: 1, \"x\": 2}\n", false},
      {"a: {'1': 1, \"1\": 2}\n", false},
      {"a: {? [1, 2] : x, ? [1, 2] : y}\n", false},
      {"a: &k key\nb: {*k : 1, key: 2}\n", false},
      {many + "nested: {in: 1}\nkey39999: again\n", false},
      {"a: {1: int, \"1\": text}\n", true},
      {"a: {? [1, 2] : x, ? [2, 1] : y}\n", true},
      {"a: {x: 1}\nb: {x: 1}\n", true},
      {many, true},
  };
  for (const auto &[text, accepted] : cases) {
    SCOPED_TRACE(text.right(120).toStdString());
    if (accepted)
      EXPECT_NO_THROW(YamlDocument::parse(text));
    else
      EXPECT_THROW(YamlDocument::parse(text), YamlError);
  }
}

}  // namespace
