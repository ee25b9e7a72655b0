#pragma once

// Strict JSON readers and writers shared by the records.
//
// A record lists its fields once, in table order, as descriptors; reading and
// writing walk that list. Absent or null gives the field's absent value
// (unset, or the default of a Def field); a present value of the wrong kind
// throws TypeError naming the key. Integers take only JSON numbers without
// fraction or exponent that fit 64 bits; booleans only true/false; texts only
// strings.

#include "utils/errors.h"

#include "indexed_ordered_map.h"

#include <nlohmann/json.hpp>

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>
#include <utility>

// Objects keep their key order; keys are found by hash (linear-time parsing).
using Json = OrderedJson;

// A map from text to a list of texts that keeps its order.
using TextListMap = QList<std::pair<QString, QStringList>>;

// A list taken from JSON without checking its elements: an element that is
// not a text is kept as none, and writing the list fails at it.
using UncheckedTextList = QList<std::optional<QString>>;

namespace json {

[[noreturn]] void kindError(const char *key, const char *expected, const Json &value);
void requireObject(const Json &value, const char *what);

// Reading and writing of one value kind.
template <typename T, typename = void>
struct Kind;

template <>
struct Kind<QString> {
  static QString read(const Json &v, const char *key);
  static Json write(const QString &v) { return v.toStdString(); }
};

template <>
struct Kind<qint64> {
  static qint64 read(const Json &v, const char *key);
  static Json write(qint64 v) { return static_cast<std::int64_t>(v); }
};

template <>
struct Kind<bool> {
  static bool read(const Json &v, const char *key);
  static Json write(bool v) { return v; }
};

template <>
struct Kind<QStringList> {
  static QStringList read(const Json &v, const char *key);
  static Json write(const QStringList &v);
};

template <>
struct Kind<TextListMap> {
  static TextListMap read(const Json &v, const char *key);
  static Json write(const TextListMap &v);
};

template <>
struct Kind<UncheckedTextList> {
  static UncheckedTextList read(const Json &v, const char *key);
  static Json write(const UncheckedTextList &v);
};

// Records: anything with fromJson/toJson.
template <typename R>
struct Kind<
    R, std::void_t<decltype(R::fromJson(std::declval<const Json &>())), decltype(std::declval<const R &>().toJson())>> {
  static R read(const Json &v, const char *key) {
    if (!v.is_object()) kindError(key, "an object", v);
    return R::fromJson(v);
  }
  static Json write(const R &v) { return v.toJson(); }
};

// Lists of records.
template <typename R>
struct Kind<QList<R>, std::void_t<decltype(R::fromJson(std::declval<const Json &>()))>> {
  static QList<R> read(const Json &v, const char *key) {
    if (!v.is_array()) kindError(key, "an array", v);
    QList<R> out;
    out.reserve(qsizetype(v.size()));
    for (const Json &item : v) out.append(Kind<R>::read(item, key));
    return out;
  }
  static Json write(const QList<R> &v) {
    Json out = Json::array();
    for (const R &item : v) out.push_back(item.toJson());
    return out;
  }
};

inline bool isAbsent(const Json &obj, const char *key, const Json *&found) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  found = &*it;
  return false;
}

// Field descriptors. Opt: unset when absent. Def: a default when absent.
// Req: absent or null fails the reader.
template <typename R, typename T>
struct Opt {
  const char *key;
  std::optional<T> R::*member;
  void read(R &r, const Json &obj) const {
    const Json *v = nullptr;
    r.*member = isAbsent(obj, key, v) ? std::nullopt : std::optional<T>(Kind<T>::read(*v, key));
  }
  void write(const R &r, Json &obj) const { obj[key] = (r.*member) ? Kind<T>::write(*(r.*member)) : Json(nullptr); }
  QString text(const R &r) const;
};

template <typename R, typename T>
struct Def {
  const char *key;
  T R::*member;
  T fallback;
  void read(R &r, const Json &obj) const {
    const Json *v = nullptr;
    r.*member = isAbsent(obj, key, v) ? fallback : Kind<T>::read(*v, key);
  }
  void write(const R &r, Json &obj) const { obj[key] = Kind<T>::write(r.*member); }
  QString text(const R &r) const;
};

template <typename R, typename T>
struct Req {
  const char *key;
  T R::*member;
  void read(R &r, const Json &obj) const {
    const Json *v = nullptr;
    if (isAbsent(obj, key, v)) throw TypeError(std::string("required field '") + key + "' is missing or null");
    r.*member = Kind<T>::read(*v, key);
  }
  void write(const R &r, Json &obj) const { obj[key] = Kind<T>::write(r.*member); }
  QString text(const R &r) const;
};

template <typename R, typename T>
Opt<R, T> opt(const char *key, std::optional<T> R::*member) {
  return {key, member};
}
template <typename R, typename T, typename D>
Def<R, T> def(const char *key, T R::*member, D fallback) {
  return {key, member, T(fallback)};
}
template <typename R, typename T>
Req<R, T> req(const char *key, T R::*member) {
  return {key, member};
}

template <typename R, typename Fields>
R readRecord(const Json &obj, const Fields &fields, const char *what) {
  requireObject(obj, what);
  R r;
  std::apply([&](const auto &...f) { (f.read(r, obj), ...); }, fields);
  return r;
}

template <typename R, typename Fields>
Json writeRecord(const R &r, const Fields &fields) {
  Json obj = Json::object();
  std::apply([&](const auto &...f) { (f.write(r, obj), ...); }, fields);
  return obj;
}

// Plain text form of a value: unset "null", booleans "true"/"false",
// integers in decimal, lists "[a, b]".
inline QString plainText(const QString &v) { return v; }
inline QString plainText(qint64 v) { return QString::number(v); }
inline QString plainText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
inline QString plainText(const QStringList &v) {
  return QLatin1Char('[') + v.join(QStringLiteral(", ")) + QLatin1Char(']');
}
QString plainText(const TextListMap &v);
QString plainText(const UncheckedTextList &v);
template <typename T>
QString plainText(const std::optional<T> &v) {
  return v ? plainText(*v) : QStringLiteral("null");
}

template <typename R, typename T>
QString Opt<R, T>::text(const R &r) const {
  return plainText(r.*member);
}
template <typename R, typename T>
QString Def<R, T>::text(const R &r) const {
  return plainText(r.*member);
}
template <typename R, typename T>
QString Req<R, T>::text(const R &r) const {
  return plainText(r.*member);
}

// How deep arrays and objects may nest in a value that is read or written:
// the records need four levels, and a deeper text from outside would take
// the writer's recursion (and the caller's stack) with it.
inline constexpr int kMaxDepth = 64;

// JSON text without spaces, non-ASCII written as UTF-8. A value nested deeper
// than kMaxDepth throws FormatError before anything is written.
QString toText(const Json &value);
// Parses JSON text; malformed text throws FormatError, and so does nesting
// deeper than `maxDepth`, as soon as the parser meets it (nothing deeper is
// built).
Json parse(const QString &text, int maxDepth = kMaxDepth);
// The same for UTF-8 bytes (which must be UTF-8), read where they lie.
Json parseUtf8(QByteArrayView utf8, int maxDepth = kMaxDepth);

}  // namespace json
