#include "json_fields.h"

#include <limits>

namespace json {

namespace {
const char *kindName(const Json &v) {
  if (v.is_number_integer()) return "an integer";
  if (v.is_number_float()) return "a fractional number";
  return v.type_name();
}
}  // namespace

void kindError(const char *key, const char *expected, const Json &value) {
  throw TypeError(std::string("field '") + key + "' must be " + expected + ", not " + kindName(value));
}

void requireObject(const Json &value, const char *what) {
  if (!value.is_object()) throw TypeError(std::string(what) + " must be a JSON object, not " + kindName(value));
}

QString Kind<QString>::read(const Json &v, const char *key) {
  if (!v.is_string()) kindError(key, "a text", v);
  return QString::fromStdString(v.get_ref<const std::string &>());
}

qint64 Kind<qint64>::read(const Json &v, const char *key) {
  // The parser keeps "80" integral and "80.5"/"1e2" floating, so only the
  // first passes; unsigned values above the signed range are refused too.
  if (!v.is_number_integer()) kindError(key, "an integer", v);
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
    throw TypeError(std::string("field '") + key + "' does not fit a 64-bit integer");
  return v.get<std::int64_t>();
}

bool Kind<bool>::read(const Json &v, const char *key) {
  if (!v.is_boolean()) kindError(key, "a boolean", v);
  return v.get<bool>();
}

QStringList Kind<QStringList>::read(const Json &v, const char *key) {
  if (!v.is_array()) kindError(key, "an array of texts", v);
  QStringList out;
  out.reserve(qsizetype(v.size()));
  for (const Json &item : v) out.append(Kind<QString>::read(item, key));
  return out;
}

Json Kind<QStringList>::write(const QStringList &v) {
  Json out = Json::array();
  for (const QString &s : v) out.push_back(s.toStdString());
  return out;
}

TextListMap Kind<TextListMap>::read(const Json &v, const char *key) {
  if (!v.is_object()) kindError(key, "an object", v);
  TextListMap out;
  for (const auto &[name, list] : v.items())
    out.append({QString::fromStdString(name), Kind<QStringList>::read(list, key)});
  return out;
}

Json Kind<TextListMap>::write(const TextListMap &v) {
  Json out = Json::object();
  for (const auto &[name, list] : v) out[name.toStdString()] = Kind<QStringList>::write(list);
  return out;
}

UncheckedTextList Kind<UncheckedTextList>::read(const Json &v, const char *key) {
  if (!v.is_array()) kindError(key, "an array", v);
  UncheckedTextList out;
  for (const Json &item : v)
    out.append(item.is_string() ? std::optional<QString>(QString::fromStdString(item.get<std::string>()))
                                : std::nullopt);
  return out;
}

Json Kind<UncheckedTextList>::write(const UncheckedTextList &v) {
  Json out = Json::array();
  for (const auto &item : v) {
    if (!item) throw TypeError("a list element is not a text");
    out.push_back(item->toStdString());
  }
  return out;
}

QString plainText(const TextListMap &v) {
  QStringList parts;
  for (const auto &[name, list] : v) parts << name + QStringLiteral(": ") + plainText(list);
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString plainText(const UncheckedTextList &v) {
  QStringList parts;
  for (const auto &item : v) parts << plainText(item);
  return plainText(parts);
}

QString toText(const Json &value) { return QString::fromStdString(value.dump()); }

Json parse(const QString &text) { return parseUtf8(text.toUtf8()); }

Json parseUtf8(QByteArrayView utf8) {
  try {
    return Json::parse(utf8.begin(), utf8.end());
  } catch (const Json::parse_error &e) {
    // Only the position: the parser's own text quotes the input, which may be
    // a deciphered account.
    throw FormatError("malformed JSON at byte " + std::to_string(e.byte));
  } catch (const Json::exception &) {
    // A number beyond the range of a double ("1e400"); the library's text
    // quotes the token.
    throw FormatError("malformed JSON: a number out of range");
  }
}

}  // namespace json
