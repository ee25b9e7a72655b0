// The core configuration merge as pure functions, and the written file read
// back by a second YAML reader (PyYAML, as a child process) and by the
// stand-in core's configuration check.

#include "utils/core_config.h"
#include "utils/errors.h"
#include "utils/yaml.h"

#include "pyyaml_reader.h"

#include <testutils/stand_in_core.h>
#include <testutils/testutils.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

using testutils::readWithPyYaml;
using testutils::show;

namespace {

// The secret passed to every merge; checkAgainstInputs expects it back, unchanged, as a text under
// "secret".
const QString kSecret = QStringLiteral("Zq4xVv8uYs7eWr8e");

// ---- what PyYAML reads: {"str": "x"}, {"int": "1"}, {"map": [[k, v], ...]} ----

QJsonValue typedText(const QString &text) { return QJsonObject{{"str", text}}; }
// Digits are kept as text so the comparison is exact; PyYAML gives the number's value, so the
// plain 0x10 in the scalar case is expected as typedInt("16").
QJsonValue typedInt(const char *digits) { return QJsonObject{{"int", digits}}; }
QJsonValue typedFloat(const char *repr) { return QJsonObject{{"float", repr}}; }
QJsonValue typedBool(bool value) { return QJsonObject{{"bool", value}}; }
QJsonValue typedNull() { return QJsonObject{{"null", QJsonValue::Null}}; }
QJsonValue typedSeq(const QJsonArray &items) { return QJsonObject{{"seq", items}}; }
// For example, {"a", "b"} becomes {"seq": [{"str": "a"}, {"str": "b"}]}, the form a sequence of
// plain texts takes.
QJsonValue typedTexts(const QStringList &texts) {
  QJsonArray items;
  for (const QString &t : texts) items.append(typedText(t));
  return typedSeq(items);
}

// A mapping is an ordered array of [key, value] pairs, so key order survives and so do keys that
// are not texts. Any value without a "map" member gives an empty array.
QJsonArray pairsOf(const QJsonValue &map) { return map.toObject().value("map").toArray(); }

QStringList keysOf(const QJsonValue &map) {
  QStringList keys;
  for (const QJsonValue &pair : pairsOf(map)) {
    const QJsonObject key = pair.toArray().at(0).toObject();
    // A key that is not a text keeps its place in the list as a marker, so an order comparison
    // still shows where it stood.
    keys.append(key.contains("str") ? key.value("str").toString() : QStringLiteral("<not a text>"));
  }
  return keys;
}

// The value under a text key; none when absent.
std::optional<QJsonValue> member(const QJsonValue &map, const QString &key) {
  // The whole typed key is compared, so an integer key 123 never matches the text "123". The first
  // matching pair wins.
  for (const QJsonValue &pair : pairsOf(map))
    if (pair.toArray().at(0) == typedText(key)) return pair.toArray().at(1);
  return std::nullopt;
}

QJsonValue memberOrNull(const QJsonValue &map, const QString &key) {
  const std::optional<QJsonValue> value = member(map, key);
  // Both a missing key and an explicit null give typedNull, so a profile that states "proxies: ~"
  // is expected to merge like one without proxies.
  return value && *value != typedNull() ? *value : typedNull();
}

// Joined with " | " so a failed EXPECT_EQ prints two readable lines of keys in order.
std::string joined(const QStringList &list) { return list.join(QStringLiteral(" | ")).toStdString(); }

// Runs the stand-in core's configuration check on the file.
testutils::ProcessResult checkWithCore(const QTemporaryDir &dir, const QString &file) {
  testutils::writeFile(dir.filePath("Country.mmdb"), "placeholder");
  return testutils::runProcess(testutils::StandInCore::binary(), {"-t", "-d", dir.path(), "-f", file});
}

std::optional<YamlMapping> mapping(const QByteArray &text, const char *what = "the test text") {
  // `what` is passed to fromText as the name of the text being read.
  return YamlMapping::fromText(text, QString::fromLatin1(what));
}

// ---- shared texts of the cases ----

const QByteArray kProfile = R"(
proxies:
  - name: "hk 1"
    type: ss
    server: 192.0.2.1
    port: 443
    cipher: aes-128-gcm
    password: "0123"
  - {name: jp, type: trojan, server: 192.0.2.2, port: 443, password: p}
proxy-groups:
  - name: Proxy
    type: select
    proxies: ["hk 1", jp, DIRECT]
rules:
  - DOMAIN-SUFFIX,tamsik.example,Proxy
  - MATCH,Proxy
mode: global
port: 1234
)";

// The rules of kProfile; the merged rules are expected as the base's rules followed by these.
const QStringList kProfileRules{"DOMAIN-SUFFIX,tamsik.example,Proxy", "MATCH,Proxy"};
const QStringList kBaseRules{"DOMAIN-SUFFIX,local,DIRECT", "IP-CIDR,127.0.0.0/8,DIRECT"};

// The keys the merge writes itself, in the order they are expected to be appended when the base
// lacks all of them. A key the base already has keeps its place in the base instead.
const QStringList kAppended{"proxies", "proxy-groups", "external-controller", "port", "socks-port", "rules", "secret"};

// One merge scenario: the input texts, the expected key order of the written file, and the
// expected proxyName.
struct Case {
  const char *name;
  QByteArray base;
  // None means the merge runs without a profile.
  std::optional<QByteArray> profile;
  QStringList keys;  // the merged file's keys in order
  // Expected to be the name of the profile's first proxy, or none when there is no first proxy.
  std::optional<QString> proxyName;
  // Values PyYAML must read from the merged file, besides what every case
  // checks against the base and the profile.
  QList<std::pair<QString, QJsonValue>> values;
};

QList<Case> mergeCases() {
  QList<Case> cases;
  // The base already has every key the merge writes, so no key is appended and the base's order
  // holds. The rules join base and profile. The profile's "mode: global" and "port: 1234" do not
  // appear: mode stays rule.
  cases.append({"base with the six keys and a secret, in its own order",
                R"(
mixed-port: 7890
port: 7891
proxies:
  - {name: old, type: http, server: 192.0.2.9, port: 80}
allow-lan: false
rules:
  - DOMAIN-SUFFIX,local,DIRECT
  - IP-CIDR,127.0.0.0/8,DIRECT
socks-port: 7892
secret: "the backend's own"
proxy-groups:
  - {name: Old, type: select, proxies: [old]}
external-controller: 127.0.0.1:9090
mode: rule
)",
                kProfile,
                {"mixed-port", "port", "proxies", "allow-lan", "rules", "socks-port", "secret", "proxy-groups",
                 "external-controller", "mode"},
                QStringLiteral("hk 1"),
                {{"rules", typedTexts(kBaseRules + kProfileRules)}, {"mode", typedText("rule")}}});
  // Every key in kAppended follows the base's three keys. The profile's port and mode are not
  // taken.
  cases.append({"base without the six keys",
                "mixed-port: 7890\nmode: rule\nlog-level: info\n",
                kProfile,
                QStringList{"mixed-port", "mode", "log-level"} + kAppended,
                QStringLiteral("hk 1"),
                {{"rules", typedTexts(kProfileRules)}, {"mixed-port", typedInt("7890")}}});
  // Without a profile, the base's own proxies and proxy-groups become null in place, the base
  // rules stand alone, and the four keys the base lacks are appended.
  cases.append({"no profile: proxies and groups null, base rules alone",
                R"(
proxies:
  - {name: old, type: http, server: 192.0.2.9, port: 80}
proxy-groups:
  - {name: Old, type: select, proxies: [old]}
rules:
  - DOMAIN-SUFFIX,local,DIRECT
  - IP-CIDR,127.0.0.0/8,DIRECT
)",
                std::nullopt,
                {"proxies", "proxy-groups", "rules", "external-controller", "port", "socks-port", "secret"},
                std::nullopt,
                {{"proxies", typedNull()}, {"proxy-groups", typedNull()}, {"rules", typedTexts(kBaseRules)}}});
  // The profile has no rules, so the base's rules stand alone. It has no proxy-groups either,
  // which gives null.
  cases.append({"profile without rules",
                "rules:\n  - DOMAIN-SUFFIX,local,DIRECT\n  - IP-CIDR,127.0.0.0/8,DIRECT\n",
                QByteArray("proxies:\n  - {name: solo, type: socks5, server: 192.0.2.4, port: 1080}\n"),
                {"rules", "proxies", "proxy-groups", "external-controller", "port", "socks-port", "secret"},
                QStringLiteral("solo"),
                {{"rules", typedTexts(kBaseRules)}, {"proxy-groups", typedNull()}}});
  // The base rules are a mapping, not a sequence. Only the profile's rules reach the list, but
  // "rules" stays second, after "mode".
  cases.append(
      {"base rules a mapping: they contribute nothing, the key keeps its place",
       "mode: rule\nrules: {DOMAIN: DIRECT}\nlog-level: info\n",
       kProfile,
       {"mode", "rules", "log-level", "proxies", "proxy-groups", "external-controller", "port", "socks-port", "secret"},
       QStringLiteral("hk 1"),
       {{"rules", typedTexts(kProfileRules)}}});
  // The same with the base rules as a plain text: only the profile's rules remain.
  cases.append({"base rules a text",
                "rules: MATCH,DIRECT\n",
                kProfile,
                {"rules", "proxies", "proxy-groups", "external-controller", "port", "socks-port", "secret"},
                QStringLiteral("hk 1"),
                {{"rules", typedTexts(kProfileRules)}}});
  // An empty proxies list gives no proxyName, and an empty list stays an empty sequence rather
  // than null.
  cases.append({"neither has rules: an empty list",
                "mode: rule\n",
                QByteArray("proxies: []\n"),
                QStringList{"mode"} + kAppended,
                std::nullopt,
                {{"rules", typedSeq({})}, {"proxies", typedSeq({})}}});
  // "proxies:" with nothing after it, "~" and a bare "rules:" all read as null, so the base rules
  // stand alone and proxies is null.
  cases.append({"profile entries that are null count as absent",
                "rules:\n  - MATCH,DIRECT\n",
                QByteArray("proxies:\nproxy-groups: ~\nrules:\n"),
                {"rules", "proxies", "proxy-groups", "external-controller", "port", "socks-port", "secret"},
                std::nullopt,
                {{"rules", typedTexts({"MATCH,DIRECT"})}, {"proxies", typedNull()}}});
  // Scalars must come back with PyYAML's types. Quoted or !!str values stay texts even when they
  // look like numbers, booleans or null. Plain ones keep their types: 0x10 reads as the integer
  // 16, and the folded "one\ntwo" as "one two\n". Keys not listed in values, such as flow-map and
  // long-text, are still compared with the base by checkAgainstInputs.
  cases.append(
      {"typed and quoted scalars keep their types",
       R"(
q-float-text: "1.0"
q-bool-text: 'true'
q-hex-text: "0x10"
q-null-text: "null"
q-tilde-text: "~"
q-int-text: "123"
q-int-single: '123'
q-yes-text: "yes"
q-empty: ''
tagged-text: !!str 12
plain-float: 1.0
plain-bool: true
plain-hex: 0x10
plain-null: null
plain-tilde: ~
plain-int: 123
plain-negative: -7
plain-exp: 1e3
empty-value:
literal: |
  first line
  second line
folded: >
  one
  two
escaped: "tab\there\nnew line \"quoted\" \\ back"
unicode: 🚀 Proxy/香港
unicode-quoted: "🚀 Proxy/香港"
long-text: aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj kkkk llll mmmm nnnn oooo pppp qqqq rrrr ssss tttt uuuu vvvv wwww
"quoted key": 1
'123': a text key that looks like a number
flow-list: [1, "2", '3', four, null]
flow-map: {b: 1, a: "1"}
)",
       kProfile,
       QStringList{"q-float-text", "q-bool-text", "q-hex-text",  "q-null-text", "q-tilde-text",   "q-int-text",
                   "q-int-single", "q-yes-text",  "q-empty",     "tagged-text", "plain-float",    "plain-bool",
                   "plain-hex",    "plain-null",  "plain-tilde", "plain-int",   "plain-negative", "plain-exp",
                   "empty-value",  "literal",     "folded",      "escaped",     "unicode",        "unicode-quoted",
                   "long-text",    "quoted key",  "123",         "flow-list",   "flow-map"} +
           kAppended,
       QStringLiteral("hk 1"),
       {{"q-float-text", typedText("1.0")},
        {"q-bool-text", typedText("true")},
        {"q-hex-text", typedText("0x10")},
        {"q-null-text", typedText("null")},
        {"q-tilde-text", typedText("~")},
        {"q-int-text", typedText("123")},
        {"q-int-single", typedText("123")},
        {"q-yes-text", typedText("yes")},
        {"q-empty", typedText("")},
        {"tagged-text", typedText("12")},
        {"plain-float", typedFloat("1.0")},
        {"plain-bool", typedBool(true)},
        {"plain-hex", typedInt("16")},
        {"plain-null", typedNull()},
        {"plain-tilde", typedNull()},
        {"plain-int", typedInt("123")},
        {"plain-negative", typedInt("-7")},
        {"empty-value", typedNull()},
        {"literal", typedText("first line\nsecond line\n")},
        {"folded", typedText("one two\n")},
        {"escaped", typedText("tab\there\nnew line \"quoted\" \\ back")},
        {"unicode", typedText("🚀 Proxy/香港")},
        {"unicode-quoted", typedText("🚀 Proxy/香港")},
        {"123", typedText("a text key that looks like a number")},
        {"flow-list", typedSeq({typedInt("1"), typedText("2"), typedText("3"), typedText("four"), typedNull()})}}});
  // Only the top-level order is listed; the nested maps and lists are checked against PyYAML's
  // reading of the base by checkAgainstInputs.
  cases.append({"nested maps and lists keep their order",
                R"(
dns:
  enable: true
  listen: 127.0.0.1:1053
  nameserver: [9.9.9.9, 1.1.1.1, 8.8.8.8]
  fallback-filter:
    ipcidr: [240.0.0.0/4, 0.0.0.0/32]
    geoip: true
  enhanced-mode: fake-ip
zz-last-first: {z: 1, a: 2, m: [c, b, a]}
tun:
  stack: system
  auto-route: true
)",
                kProfile,
                QStringList{"dns", "zz-last-first", "tun"} + kAppended,
                QStringLiteral("hk 1"),
                {}});
  // mixed-port read through *p must be the integer 7890. saved-rules, an alias of the base rules,
  // keeps only the two base rules, while rules also gains the profile's MATCH,Proxy. The merge
  // must therefore not change the list the alias shares. The profile's x-members and x-server keys
  // are not taken.
  cases.append({"anchors and aliases read the same after the merge",
                R"(
x-common: &common {interval: 300, url: "http://www.gstatic.com/generate_204"}
port: &p 7890
mixed-port: *p
rules: &r
  - DOMAIN-SUFFIX,local,DIRECT
  - IP-CIDR,127.0.0.0/8,DIRECT
saved-rules: *r
health:
  interval: 600
  <<: *common
  lazy: true
)",
                QByteArray(R"(
x-members: &members ["hk 1", DIRECT]
x-server: &server {server: 192.0.2.1, port: 443}
proxies:
  - <<: *server
    name: "hk 1"
    type: ss
    cipher: aes-128-gcm
    password: p
proxy-groups:
  - {name: Proxy, type: select, proxies: *members}
rules:
  - MATCH,Proxy
)"),
                {"x-common", "port", "mixed-port", "rules", "saved-rules", "health", "proxies", "proxy-groups",
                 "external-controller", "socks-port", "secret"},
                QStringLiteral("hk 1"),
                {{"mixed-port", typedInt("7890")},
                 {"saved-rules", typedTexts(kBaseRules)},
                 {"rules", typedTexts(kBaseRules + QStringList{"MATCH,Proxy"})}}});
  return cases;
}

// What every case must show, whatever its texts: the file's top level read by
// PyYAML against PyYAML's reading of the base and the profile.
void checkAgainstInputs(const QJsonValue &merged, const QJsonValue &base, const std::optional<QJsonValue> &profile) {
  static const QStringList kSet{"proxies", "proxy-groups", "external-controller", "port", "socks-port",
                                "rules",   "secret"};
  for (const QString &key : keysOf(base)) {
    if (kSet.contains(key)) continue;
    // An absent key gives a bare QJsonValue rather than the {"null": ...} shape, so a dropped key
    // fails here instead of passing as null.
    EXPECT_EQ(show(member(merged, key).value_or(QJsonValue())), show(*member(base, key)))
        << "base key " << key.toStdString();
  }
  for (const char *key : {"proxies", "proxy-groups"}) {
    // proxies and proxy-groups are taken whole from the profile. They are null without a profile,
    // or when the profile lacks them or holds null.
    const QJsonValue expected = profile ? memberOrNull(*profile, key) : typedNull();
    EXPECT_EQ(show(member(merged, key).value_or(QJsonValue())), show(expected)) << key;
  }
  // These values are fixed whatever the inputs say. For example, kProfile's port 1234 and the
  // first base's port 7891 both give 11086.
  EXPECT_EQ(show(member(merged, "external-controller").value_or(QJsonValue())), show(typedText("127.0.0.1:19495")));
  EXPECT_EQ(show(member(merged, "port").value_or(QJsonValue())), show(typedInt("11086")));
  EXPECT_EQ(show(member(merged, "socks-port").value_or(QJsonValue())), show(typedInt("11080")));
  EXPECT_EQ(show(member(merged, "secret").value_or(QJsonValue())), show(typedText(kSecret)));

  // The expected rules are the base's sequence items followed by the profile's. A base rules value
  // that is a mapping or a text has no "seq" member and adds nothing.
  QJsonArray rules;
  const QJsonObject baseRules = member(base, "rules").value_or(QJsonValue()).toObject();
  for (const QJsonValue &rule : baseRules.value("seq").toArray()) rules.append(rule);
  if (profile)
    for (const QJsonValue &rule : memberOrNull(*profile, "rules").toObject().value("seq").toArray()) rules.append(rule);
  EXPECT_EQ(show(member(merged, "rules").value_or(QJsonValue())), show(typedSeq(rules)));
}

TEST(CoreConfigFile, SecondReaderAndTheCoreReadWhatTheMergeMeant) {
  for (const Case &c : mergeCases()) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const std::optional<YamlMapping> base = mapping(c.base, "the base configuration");
    ASSERT_TRUE(base);
    const std::optional<YamlMapping> profile = c.profile ? mapping(*c.profile, "the profile") : std::nullopt;
    // The profile must parse exactly when the case has one, so the read.at(2) below exists only
    // then.
    ASSERT_EQ(profile.has_value(), c.profile.has_value());

    // The merge also reports the ports as texts, besides writing them.
    const MergedCoreConfig merged = mergeCoreConfig(*base, profile, kSecret);
    EXPECT_EQ(merged.proxyName, c.proxyName);
    EXPECT_EQ(merged.port, QStringLiteral("11086"));
    EXPECT_EQ(merged.socksPort, QStringLiteral("11080"));

    const QByteArray text = merged.yamlText();
    testutils::writeFile(dir.filePath("clashConfig.yaml"), text);
    testutils::writeFile(dir.filePath("base.yaml"), c.base);
    // The order here fixes the indexes below: 0 is the merged file, 1 the base, 2 the profile.
    QStringList files{dir.filePath("clashConfig.yaml"), dir.filePath("base.yaml")};
    if (c.profile) {
      testutils::writeFile(dir.filePath("profile.yaml"), *c.profile);
      files.append(dir.filePath("profile.yaml"));
    }
    const QJsonArray read = readWithPyYaml(files);
    // Checked first so that the at(1) and at(2) below only run on a full result.
    ASSERT_EQ(read.size(), files.size()) << text.toStdString();
    const QJsonValue file = read.at(0);
    SCOPED_TRACE(text.toStdString());

    // Key order is compared as a whole, so a key that is moved, added or lost fails here.
    EXPECT_EQ(joined(keysOf(file)), joined(c.keys));
    checkAgainstInputs(file, read.at(1), c.profile ? std::optional(read.at(2)) : std::nullopt);
    for (const auto &[key, value] : c.values)
      EXPECT_EQ(show(member(file, key).value_or(QJsonValue())), show(value)) << key.toStdString();

    // The file is written for people too: block style throughout, no
    // anchors or aliases left.
    EXPECT_FALSE(text.contains('{') || text.contains('&') || text.contains('*')) << text.toStdString();

    const testutils::ProcessResult core = checkWithCore(dir, dir.filePath("clashConfig.yaml"));
    EXPECT_EQ(core.exitCode, 0) << core.err.toStdString();
  }
}

// The backend's own base and profile fixtures must merge into a file the core accepts, and the
// core's output must report a successful test.
TEST(CoreConfigFile, BackendFixturesMakeAConfigurationTheCoreAccepts) {
  const QString fixtures = QStringLiteral(TAMSIK_BACKEND_FIXTURES);
  const std::optional<YamlMapping> base =
      mapping(testutils::readFile(fixtures + "/base_config.yaml"), "the base configuration");
  const std::optional<YamlMapping> profile = mapping(testutils::readFile(fixtures + "/profile.yaml"), "the profile");
  ASSERT_TRUE(base && profile);
  const MergedCoreConfig merged = mergeCoreConfig(*base, profile, kSecret);
  // The fixtures' expected first proxy name.
  EXPECT_EQ(merged.proxyName, QStringLiteral("Local relay"));

  QTemporaryDir dir;
  testutils::writeFile(dir.filePath("clashConfig.yaml"), merged.yamlText());
  const testutils::ProcessResult core = checkWithCore(dir, dir.filePath("clashConfig.yaml"));
  EXPECT_EQ(core.exitCode, 0) << core.err.toStdString();
  EXPECT_TRUE(core.out.contains("test is successful")) << core.out.toStdString();

  // The controller the file names and the secret it guards it with.
  const QJsonValue file = readWithPyYaml({dir.filePath("clashConfig.yaml")}).at(0);
  // external-controller is already in the base, so it keeps its place there. The other keys the
  // merge writes follow the base keys.
  EXPECT_EQ(joined(keysOf(file)), joined({"mixed-port", "allow-lan", "mode", "log-level", "ipv6", "external-controller",
                                          "dns", "rules", "proxies", "proxy-groups", "port", "socks-port", "secret"}));
  EXPECT_EQ(show(member(file, "secret").value_or(QJsonValue())), show(typedText(kSecret)));
}

// ---- the merge as pure functions ----

TEST(MergeCoreConfig, WritesPortsPlainAndTheTextsQuoted) {
  // The base's port is a quoted "7890". The merge must replace it with a plain integer, keep it as
  // the first key, and quote the controller and the secret.
  const MergedCoreConfig merged = mergeCoreConfig(*mapping("port: \"7890\"\n"), mapping(kProfile), kSecret);
  const YamlNode port = merged.value(QStringLiteral("port"));
  EXPECT_TRUE(port.isPlainScalar());
  EXPECT_EQ(port.kind(), YamlNode::Kind::Int);
  EXPECT_EQ(port.scalar(), QStringLiteral("11086"));
  EXPECT_EQ(merged.value(QStringLiteral("socks-port")).kind(), YamlNode::Kind::Int);
  EXPECT_TRUE(merged.value(QStringLiteral("external-controller")).isDoubleQuoted());
  EXPECT_TRUE(merged.value(QStringLiteral("secret")).isDoubleQuoted());
  EXPECT_EQ(merged.value(QStringLiteral("secret")).scalar(), kSecret);
  EXPECT_TRUE(merged.yamlText().startsWith("port: 11086\n")) << merged.yamlText().toStdString();
}

TEST(MergeCoreConfig, SecretIsWrittenAsATextWhateverItHolds) {
  // Secrets come from the client, but the writer must not depend on their
  // alphabet: quotes, backslashes, line breaks and digits-only all stay texts.
  for (const QString &secret :
       {QStringLiteral(""), QStringLiteral("12345"), QStringLiteral("true"), QStringLiteral("a\"b\\c\nd\te"),
        QStringLiteral("#not a comment: {x}"), QStringLiteral("caf\u00e9 \U0001F680")}) {
    // Each round trip must give back the same text under a Text kind. A base "secret: old" keeps
    // its first place.
    const MergedCoreConfig merged = mergeCoreConfig(*mapping("secret: old\n"), std::nullopt, secret);
    const std::optional<YamlMapping> back = mapping(merged.yamlText());
    ASSERT_TRUE(back);
    const YamlNode value = back->value(QStringLiteral("secret"));
    EXPECT_EQ(value.kind(), YamlNode::Kind::Text) << secret.toStdString();
    EXPECT_EQ(value.scalar(), secret);
    // The base has only "secret", so the other keys follow in kAppended's order without it.
    EXPECT_EQ(back->keys(),
              (QStringList{"secret", "proxies", "proxy-groups", "external-controller", "port", "socks-port", "rules"}));
  }
}

// One parsed base is merged twice. The second merge must not see the first profile's rule, and the
// base must keep its keys, its port and its single rule.
TEST(MergeCoreConfig, BaseStaysAsItWasForTheNextCandidate) {
  // The candidate-list road merges one base with one profile after another.
  const std::optional<YamlMapping> base = mapping("rules:\n  - MATCH,DIRECT\nport: 1\n");
  const MergedCoreConfig first =
      mergeCoreConfig(*base, mapping("proxies:\n  - {name: a, type: ss}\nrules:\n  - DOMAIN,a.example,a\n"), kSecret);
  const MergedCoreConfig second = mergeCoreConfig(*base, mapping("proxies:\n  - {name: b, type: ss}\n"), kSecret);
  EXPECT_EQ(first.proxyName, QStringLiteral("a"));
  EXPECT_EQ(second.proxyName, QStringLiteral("b"));

  auto rules = [](const MergedCoreConfig &merged) {
    QStringList out;
    for (const YamlNode &rule : merged.rules()) out.append(rule.scalar());
    return out;
  };
  EXPECT_EQ(rules(first), (QStringList{"MATCH,DIRECT", "DOMAIN,a.example,a"}));
  EXPECT_EQ(rules(second), (QStringList{"MATCH,DIRECT"}));
  EXPECT_EQ(base->keys(), (QStringList{"rules", "port"}));
  EXPECT_EQ(base->value(QStringLiteral("port")).scalar(), QStringLiteral("1"));
  EXPECT_EQ(base->value(QStringLiteral("rules")).items().size(), 1);
}

// Each profile entry of the wrong kind must throw a TypeError whose message names the entry and
// what was found.
TEST(MergeCoreConfig, ProfileEntriesOfTheWrongKindFail) {
  struct Bad {
    const char *profile;
    const char *message;
  };
  const Bad cases[] = {
      {"proxies: none\n", "the profile's \"proxies\" must be a sequence, found the text \"none\""},
      {"proxies: {name: a}\n", "the profile's \"proxies\" must be a sequence, found a mapping"},
      {"proxies: [just-a-name]\n", "the profile's first proxy must be a mapping, found the text \"just-a-name\""},
      {"proxies:\n  - {type: ss}\n", "the profile's first proxy's \"name\" must be a text, found null"},
      {"proxies:\n  - {name: 123}\n", "the profile's first proxy's \"name\" must be a text, found the integer 123"},
      {"proxies:\n  - {name: [a]}\n", "the profile's first proxy's \"name\" must be a text, found a sequence"},
      {"rules: {MATCH: DIRECT}\n", "the profile's \"rules\" must be a sequence, found a mapping"},
      {"rules: MATCH,DIRECT\n", "the profile's \"rules\" must be a sequence, found the text \"MATCH,DIRECT\""},
  };
  const std::optional<YamlMapping> base = mapping("mode: rule\n");
  for (const Bad &bad : cases) {
    try {
      mergeCoreConfig(*base, mapping(bad.profile), kSecret);
      ADD_FAILURE() << bad.profile << ": merged";
    } catch (const TypeError &e) {
      EXPECT_EQ(std::string(e.what()), bad.message) << bad.profile;
    }
  }
  // Only the first proxy is looked at; a quoted name that looks like a
  // number is a text.
  EXPECT_EQ(mergeCoreConfig(*base, mapping("proxies:\n  - {name: \"123\"}\n  - 7\n"), kSecret).proxyName,
            QStringLiteral("123"));
}

// The self-containing alias parses, but the merge must throw a YamlError rather than recurse
// without end.
TEST(MergeCoreConfig, AliasesThatNeverEndOrExplodeFail) {
  const std::optional<YamlMapping> looping = mapping("a: &a [1, *a]\n");
  ASSERT_TRUE(looping);
  EXPECT_THROW(mergeCoreConfig(*looping, std::nullopt, kSecret), YamlError);

  // Ten levels of ten aliases each would be ten billion nodes.
  QByteArray laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 10; ++i) {
    laughs += QStringLiteral("l%1: &l%1 [").arg(i).toUtf8();
    // For i = 1 this appends "l1: &l1 [*l0, *l0, ...]" with ten aliases, where only the first has
    // no leading comma. Each level names the level below it.
    for (int j = 0; j < 10; ++j) laughs += QStringLiteral("%1*l%2").arg(j ? ", " : "").arg(i - 1).toUtf8();
    laughs += "]\n";
  }
  const std::optional<YamlMapping> exploding = mapping(laughs);
  ASSERT_TRUE(exploding);
  EXPECT_THROW(mergeCoreConfig(*exploding, std::nullopt, kSecret), YamlError);
}

// The inputs are destroyed at the end of the block before yamlText runs. The merged document must
// therefore hold its own nodes, and the alias `use: *a` must still read k: v.
TEST(MergeCoreConfig, MergedDocumentOutlivesItsInputs) {
  std::optional<MergedCoreConfig> merged;
  {
    const std::optional<YamlMapping> base = mapping("x-a: &a {k: \"v\"}\nuse: *a\nrules: [MATCH,DIRECT]\n");
    merged = mergeCoreConfig(*base, mapping(kProfile), kSecret);
  }
  const std::optional<YamlMapping> back = mapping(merged->yamlText());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value(QStringLiteral("use")).value(QStringLiteral("k")).scalar(), QStringLiteral("v"));
  EXPECT_EQ(back->value(QStringLiteral("proxies")).items().at(0).value(QStringLiteral("name")).scalar(),
            QStringLiteral("hk 1"));
}

TEST(MergeCoreConfig, MergeKeysAreWrittenOutAsTheEntriesTheyTakeIn) {
  // A core that knows no merge keys, and one that refuses a merge key whose
  // value is a mapping rather than an alias, both read the same file.
  const std::optional<YamlMapping> base = mapping(R"(
x-one: &one {a: 1, b: 1, c: 1}
x-two: &two {c: 2, d: 2}
both:
  b: own
  <<: [*one, *two]
  e: own
quoted-is-no-merge: {"<<": *one}
)");
  ASSERT_TRUE(base);
  const MergedCoreConfig merged = mergeCoreConfig(*base, std::nullopt, kSecret);
  const QByteArray text = merged.yamlText();
  EXPECT_FALSE(text.contains("<<:")) << text.toStdString();
  const std::optional<YamlMapping> back = mapping(text);
  ASSERT_TRUE(back);
  QStringList both;
  for (const auto &[key, value] : back->value(QStringLiteral("both")).pairs())
    both.append(key.scalar() + QLatin1Char('=') + value.scalar());
  // Stated keys win wherever they stand; of the named mappings the earlier
  // wins; the taken-in entries stand where the merge key stood.
  EXPECT_EQ(both, (QStringList{"b=own", "a=1", "c=1", "d=2", "e=own"}));
  // A quoted "<<" is an ordinary key: the entry stays a single pair whose value, the aliased
  // mapping, is written out.
  EXPECT_EQ(back->value(QStringLiteral("quoted-is-no-merge")).pairs().size(), 1);
  EXPECT_TRUE(back->value(QStringLiteral("quoted-is-no-merge")).value(QStringLiteral("<<")).isMapping());

  // The proxy name may come in through a merge key too.
  EXPECT_EQ(
      mergeCoreConfig(*base, mapping("x: &p {name: merged}\nproxies:\n  - {<<: *p, type: ss}\n"), kSecret).proxyName,
      QStringLiteral("merged"));

  // The merge must throw a YamlError for a mapping that merges itself, a merge list of
  // non-mappings, and a merge value that is a text.
  for (const char *bad : {"a: &a {<<: *a}\n", "a: {<<: [1, 2]}\n", "a: {<<: text}\n"})
    EXPECT_THROW(mergeCoreConfig(*mapping(bad), std::nullopt, kSecret), YamlError) << bad;
}

// Entries the quick writer declines go by its general road, each read back
// before it is trusted; the rest of the file stays on the quick road. PyYAML
// reads every base value and the rules as the base and the profile meant
// them.
TEST(CoreConfigFile, EntriesOfTheGeneralRoadReadBackAsTheBaseMeant) {
  // A key of 100 three-byte UTF-8 characters and 1000 ASCII letters, 1300 bytes in all, written
  // with the explicit "?" key form.
  const QByteArray longKey = QByteArray("键").repeated(100) + QByteArray(1000, 'k');
  const QByteArray baseText =
      "note: >-\n  节点 香港 01\nua: Mozilla/5.0\tx\n"
      "literal: |\n  香港 🚀\n   缩进\nkeep: >+\n  香港 节点\n\n\n"
      "thing: !<tag:example.com,2000:thing> 香港\ntagged: !mine {x: 🚀 香港}\n"
      "keyed:\n  ? \"" +
      longKey +
      "\"\n  : 香港\n"
      "rules:\n  - DOMAIN-SUFFIX,香港.example,DIRECT\n  - MATCH,\tDIRECT\n"
      "mode: rule\n";
  // PyYAML takes no tab in a plain scalar: what it compares with is the same
  // text with those two quoted.
  QByteArray readable = baseText;
  // replace returns the array itself, so both tabs are quoted in one chain.
  readable.replace("Mozilla/5.0\tx", "\"Mozilla/5.0\\tx\"").replace("MATCH,\tDIRECT", "\"MATCH,\\tDIRECT\"");
  const std::optional<YamlMapping> base = mapping(baseText, "the base configuration");
  ASSERT_TRUE(base);
  const MergedCoreConfig merged = mergeCoreConfig(*base, mapping(kProfile, "the profile"), kSecret);
  const QByteArray text = merged.yamlText();
  SCOPED_TRACE(text.toStdString());
  // The quick road's entries as it writes them.
  EXPECT_TRUE(text.contains("\nmode: rule\nproxies:\n  - name: \"hk 1\"\n"));

  QTemporaryDir dir;
  testutils::writeFile(dir.filePath("clashConfig.yaml"), text);
  testutils::writeFile(dir.filePath("base.yaml"), readable);
  testutils::writeFile(dir.filePath("profile.yaml"), kProfile);
  const QJsonArray read =
      readWithPyYaml({dir.filePath("clashConfig.yaml"), dir.filePath("base.yaml"), dir.filePath("profile.yaml")});
  ASSERT_EQ(read.size(), 3);
  // The base keys stay in order, and every key the merge writes is appended after them because the
  // base has none of them.
  EXPECT_EQ(joined(keysOf(read.at(0))),
            joined(QStringList{"note", "ua", "literal", "keep", "thing", "tagged", "keyed", "rules", "mode"} +
                   QStringList{"proxies", "proxy-groups", "external-controller", "port", "socks-port", "secret"}));
  checkAgainstInputs(read.at(0), read.at(1), read.at(2));
  // The ">-" block strips the final line break, so the folded note reads without one.
  EXPECT_EQ(show(member(read.at(0), "note").value_or(QJsonValue())), show(typedText("节点 香港 01")));
}

// "rules" is a new list: base rules behind an alias or under a tag give
// their elements, and the file reads them back as one untagged sequence.
TEST(MergeCoreConfig, BaseRulesBehindAnAliasOrATagGiveTheirElements) {
  // One base reaches its rules through an alias, the other through an explicit !!seq tag. Both
  // must give their two elements ahead of the profile's rule.
  for (const char *base : {"x: &r [\"DOMAIN,a.example,DIRECT\", \"MATCH,DIRECT\"]\nrules: *r\n",
                           "rules: !!seq [\"DOMAIN,a.example,DIRECT\", \"MATCH,DIRECT\"]\n"}) {
    SCOPED_TRACE(base);
    const MergedCoreConfig merged =
        mergeCoreConfig(*mapping(base), mapping("rules:\n  - DOMAIN,b.example,Proxy\n"), kSecret);
    const std::optional<YamlMapping> back = mapping(merged.yamlText());
    ASSERT_TRUE(back);
    QStringList rules;
    for (const YamlNode &rule : back->value(QStringLiteral("rules")).items()) rules.append(rule.scalar());
    EXPECT_EQ(joined(rules), joined({"DOMAIN,a.example,DIRECT", "MATCH,DIRECT", "DOMAIN,b.example,Proxy"}));
  }
}

// This thread's CPU time: the work a step took, whatever else the machine
// runs.
double threadCpuSeconds() {
  // CLOCK_THREAD_CPUTIME_ID counts only this thread's time, so a loaded machine does not push a
  // case past its limit.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // For example, tv_sec 2 and tv_nsec 500000000 give 2.5 seconds.
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Small texts whose aliases and merge keys stand for a great deal: each is
// read and merged as the connect road does, and either finishes or fails
// with a clear error within a second of work.
TEST(MergeCoreConfig, HostileAliasesAndMergeKeysFailOrFinishWithinASecond) {
  // `merges` says whether the case is expected to merge; otherwise it must fail with one of the
  // three limit messages below.
  struct Case {
    const char *name;
    QByteArray base;
    bool merges;
  };
  // A merge-key bomb: each level merges the level below ten times.
  QByteArray bomb = "m0: &m0 {a: 1, b: 2}\n";
  for (int i = 1; i <= 8; ++i) {
    bomb += "m" + QByteArray::number(i) + ": &m" + QByteArray::number(i) + " {<<: [";
    // For i = 1 this writes "m1: &m1 {<<: [*m0, *m0, ...]}". Merging the same keys ten times still
    // leaves only a and b at each level.
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *m" : "*m") + QByteArray::number(i - 1);
    bomb += "]}\n";
  }
  bomb += "rules: [MATCH,DIRECT]\n";
  // 10 000 anchors, each a list holding the one before.
  QByteArray chain = "a0: &a0 [x]\n";
  // Each anchor i holds an alias of i - 1, so the last list nests 10 000 levels deep.
  for (int i = 1; i < 10000; ++i)
    chain += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " [*a" + QByteArray::number(i - 1) + "]\n";
  // 10 000 anchors, each a mapping that merges the one before and adds a key.
  QByteArray mergeChain = "a0: &a0 {k0: 0}\n";
  for (int i = 1; i < 10000; ++i)
    mergeChain += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " {<<: *a" +
                  QByteArray::number(i - 1) + ", k" + QByteArray::number(i) + ": 0}\n";
  // The same with 3 000: few enough anchors to be read.
  QByteArray shortMergeChain = "a0: &a0 {k0: 0}\n";
  // Expected to fail, like the 10 000 chain, though the text parses.
  for (int i = 1; i < 3000; ++i)
    shortMergeChain += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " {<<: *a" +
                       QByteArray::number(i - 1) + ", k" + QByteArray::number(i) + ": 0}\n";
  QByteArray shortChain = "a0: &a0 [x]\n";
  for (int i = 1; i < 3000; ++i)
    shortChain +=
        "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " [*a" + QByteArray::number(i - 1) + "]\n";
  // 30 000 aliases of a small mapping, and of a list of a hundred.
  QByteArray aliases = "x: &x {name: a, type: ss}\nlist:\n";
  QByteArray bigAliases = "x: &x [";
  for (int i = 0; i < 100; ++i) bigAliases += (i ? ", " : "") + QByteArray::number(i);
  bigAliases += "]\nlist:\n";
  // Each list gets 30 000 aliases. The mapping case writes 60 000 entries and is expected to
  // merge. The hundred-item list would write 3 000 000 numbers and is expected to fail.
  for (int i = 0; i < 30000; ++i) {
    aliases += "  - *x\n";
    bigAliases += "  - *x\n";
  }
  // 99 000 aliases spread over 990 anchors: as many as a text of its size
  // may have.
  QByteArray manyAnchors = "anchors:\n";
  for (int i = 0; i < 990; ++i) manyAnchors += "  - &n" + QByteArray::number(i) + " v" + QByteArray::number(i) + "\n";
  manyAnchors += "uses:\n";
  // i % 990 cycles through the anchors, so each of the 990 anchors is used 99 000 / 990 = 100
  // times.
  for (int i = 0; i < 99000; ++i) manyAnchors += "  - *n" + QByteArray::number(i % 990) + "\n";
  // Ten levels of ten aliases each.
  QByteArray laughs = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 10; ++i) {
    laughs += "l" + QByteArray::number(i) + ": &l" + QByteArray::number(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *l" : "*l") + QByteArray::number(i - 1);
    laughs += "]\n";
  }
  // 420 anchors, each a mapping that merges all the ones before it and adds
  // a key (about 0.6 MB): few nodes in the text, but the merges would look
  // at 12 million entries.
  QByteArray fanIn = "a0: &a0 {k0: 0}\n";
  for (int i = 1; i < 420; ++i) {
    fanIn += "a" + QByteArray::number(i) + ": &a" + QByteArray::number(i) + " {<<: [";
    // Anchor i names every anchor before it, so the text holds 0 + 1 + ... + 419 = 87 990 aliases.
    for (int j = 0; j < i; ++j) fanIn += (j ? ", *a" : "*a") + QByteArray::number(j);
    fanIn += "], k" + QByteArray::number(i) + ": 0}\n";
  }
  const QList<Case> cases{
      {"merge-key bomb", bomb, true},
      {"chain of 10 000 anchors", chain, false},
      {"chain of 10 000 merges", mergeChain, false},
      {"30 000 aliases of a mapping", aliases, true},
      {"30 000 aliases of a list", bigAliases, false},
      {"ten levels of ten aliases", laughs, false},
      {"chain of 3 000 merges", shortMergeChain, false},
      {"chain of 3 000 anchors", shortChain, false},
      {"99 000 aliases of 990 anchors", manyAnchors, true},
      {"merge fan-in of 420 anchors", fanIn, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const double start = threadCpuSeconds();
    bool merged = false;
    QByteArray text;
    try {
      const std::optional<YamlMapping> base = mapping(c.base, "the base configuration");
      text = mergeCoreConfig(*base, mapping(kProfile), kSecret).yamlText();
      merged = true;
    } catch (const YamlError &e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.find("expands to more than") != std::string::npos ||
                  message.find("nests deeper than") != std::string::npos ||
                  message.find("too many anchors") != std::string::npos)
          << message;
    }
    // The time limit holds whether the case merged or failed.
    EXPECT_LT(threadCpuSeconds() - start, 1.0);
    EXPECT_EQ(merged, c.merges);
    if (merged) {
      // A file that was merged must also read back as a mapping.
      EXPECT_TRUE(mapping(text).has_value());
    }
  }
  // The bomb's innermost level: every level takes in the same two entries.
  const std::optional<YamlMapping> back = mapping(mergeCoreConfig(*mapping(bomb), std::nullopt, kSecret).yamlText());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value(QStringLiteral("m8")).pairs().size(), 2);
}

}  // namespace
