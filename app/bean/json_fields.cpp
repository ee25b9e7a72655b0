#include "json_fields.h"

#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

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

namespace {

// Whether arrays and objects nest deeper than `limit` in `value`, found
// without recursion (the point is not to need the stack that a deep value
// would take).
bool nestsDeeperThan(const Json &value, int limit) {
  std::vector<std::pair<const Json *, int>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    const auto [container, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return true;
    for (const Json &child : *container)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// Builds the value from the parser's events as nlohmann's own reader does
// (a repeated key keeps its first place and takes the last value), and stops
// the parse at the first array or object that would nest deeper than the
// bound: a text from outside never gets to build what lies below it.
class BoundedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  BoundedBuilder(Json &root, int maxDepth) : _root(root), _maxDepth(maxDepth) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(number_integer_t v) { return value(v); }
  bool number_unsigned(number_unsigned_t v) { return value(v); }
  bool number_float(number_float_t v, const string_t &) { return value(v); }
  bool string(string_t &v) { return value(std::move(v)); }
  bool binary(binary_t &v) { return value(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(string_t &k) {
    _slot = &(*_open.back())[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string &, const Exception &e) {
    // Only the position: the parser's own text quotes the input, which may
    // be a deciphered account.
    if constexpr (std::is_same_v<Exception, Json::parse_error>)
      throw FormatError("malformed JSON at byte " + std::to_string(e.byte));
    // A number beyond the range of a double ("1e400"); the library's text
    // quotes the token.
    throw FormatError("malformed JSON: a number out of range");
  }

 private:
  bool value(Json v) {
    add(std::move(v));
    return true;
  }

  Json *add(Json value) {
    if (_open.empty()) {
      _root = std::move(value);
      return &_root;
    }
    Json &parent = *_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *_slot = std::move(value);
    return _slot;
  }

  bool open(Json::value_t kind) {
    if (int(_open.size()) >= _maxDepth)
      throw FormatError("malformed JSON: nested deeper than " + std::to_string(_maxDepth) + " levels");
    _open.push_back(add(Json(kind)));
    return true;
  }

  bool close() {
    _open.pop_back();
    return true;
  }

  Json &_root;
  const int _maxDepth;
  // The arrays and objects still open, outermost first; each lives inside
  // the one before it, which takes nothing new while it is open, so the
  // pointers hold.
  std::vector<Json *> _open;
  // The value of the key just read.
  Json *_slot = nullptr;
};

}  // namespace

QString toText(const Json &value) {
  if (nestsDeeperThan(value, kMaxDepth))
    throw FormatError("the value is nested deeper than " + std::to_string(kMaxDepth) + " levels");
  return QString::fromStdString(value.dump());
}

Json parse(const QString &text, int maxDepth) { return parseUtf8(text.toUtf8(), maxDepth); }

Json parseUtf8(QByteArrayView utf8, int maxDepth) {
  Json root;
  BoundedBuilder builder(root, maxDepth);
  Json::sax_parse(utf8.begin(), utf8.end(), &builder);
  return root;
}

}  // namespace json
