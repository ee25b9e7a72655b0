/*
 * Keeps an in-memory copy of the platform's key-value preferences behind a single process-wide
 * handle. getInstance loads every value once over the preferences channel and normalizes each one
 * into the form the typed getters check for. After that, reads come only from the copy. Each
 * setter or removal first changes the copy, then sends the change over the channel and yields the
 * platform's answer as a flag; the copy is not changed back when that flag is false.
 */
#include "shared_preferences.h"

#include <engine/completion.h>

namespace plugins {

namespace {

SharedPreferences *g_instance = nullptr;
// Present only while a load is in flight, so callers that arrive meanwhile wait on it instead of
// starting a second load.
std::optional<engine::Completion<SharedPreferences *>> g_loading;

engine::MethodChannel preferencesChannel() { return engine::MethodChannel(QString::fromLatin1(kPreferencesChannel)); }

// Integers arrive as Int or LongLong and lists as QVariantList or QStringList; they are stored as
// qint64 and QStringList because getInt and getStringList match the stored type exactly. For
// example, a wire Int 3 is cached as qint64 3, so getInt returns 3 rather than throwing.
QVariant cachedForm(const QVariant &wire) {
  switch (wire.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
      return QVariant::fromValue<qint64>(wire.toLongLong());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      return wire.toStringList();
    default:
      return wire;
  }
}

}  // namespace

SharedPreferences::SharedPreferences(QHash<QString, QVariant> values)
    : _cache(std::move(values)), _channel(preferencesChannel()) {}

QCoro::Task<SharedPreferences *> SharedPreferences::getInstance() {
  if (g_instance) co_return g_instance;
  // A caller arriving during a load awaits the same completion, so it gets the same handle or the
  // same failure.
  if (g_loading) co_return co_await *g_loading;

  engine::Completion<SharedPreferences *> loading;
  g_loading = loading;
  try {
    const QVariant all = co_await preferencesChannel().invokeMethod(QString::fromLatin1(kGetAllMethod));
    QHash<QString, QVariant> values;
    const QVariantMap map = all.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) values.insert(it.key(), cachedForm(it.value()));
    if (!g_instance) g_instance = new SharedPreferences(std::move(values));
    // Cleared before completing, so any call made after the outcome looks at g_instance or, after
    // a failure, starts a fresh load.
    g_loading.reset();
    loading.complete(g_instance);
  } catch (...) {
    g_loading.reset();
    loading.fail(std::current_exception());
  }
  co_return co_await loading;
}

void SharedPreferences::resetForTesting() {
  delete g_instance;
  g_instance = nullptr;
  g_loading.reset();
}

QSet<QString> SharedPreferences::getKeys() const {
  QSet<QString> keys;
  for (auto it = _cache.cbegin(); it != _cache.cend(); ++it) keys.insert(it.key());
  return keys;
}

bool SharedPreferences::containsKey(const QString &key) const { return _cache.contains(key); }

// Returns a pointer into the cache, valid until the cache next changes. An absent key gives null;
// a key holding another type throws, e.g. a qint64 read through getString gives "preference k does
// not hold a text".
const QVariant *SharedPreferences::find(const QString &key, QMetaType::Type type, const char *kind) const {
  const auto it = _cache.constFind(key);
  if (it == _cache.constEnd()) return nullptr;
  if (it->typeId() != type)
    throw PreferenceTypeError(
        QStringLiteral("preference %1 does not hold a %2").arg(key, QLatin1String(kind)).toStdString());
  return &*it;
}

std::optional<QString> SharedPreferences::getString(const QString &key) const {
  if (const QVariant *v = find(key, QMetaType::QString, "text")) return v->toString();
  return std::nullopt;
}

std::optional<qint64> SharedPreferences::getInt(const QString &key) const {
  if (const QVariant *v = find(key, QMetaType::LongLong, "integer")) return v->toLongLong();
  return std::nullopt;
}

std::optional<bool> SharedPreferences::getBool(const QString &key) const {
  if (const QVariant *v = find(key, QMetaType::Bool, "boolean")) return v->toBool();
  return std::nullopt;
}

std::optional<QStringList> SharedPreferences::getStringList(const QString &key) const {
  if (const QVariant *v = find(key, QMetaType::QStringList, "text list")) return v->toStringList();
  return std::nullopt;
}

// An invalid value, as remove passes, leaves the value argument out, so only the key is sent. The
// reply is read with toBool, so any reply that does not convert to true counts as failure.
QCoro::Task<bool> SharedPreferences::write(QString method, QString key, QVariant value) {
  QVariantMap args{{QString::fromLatin1(kKeyArgument), key}};
  if (value.isValid()) args.insert(QString::fromLatin1(kValueArgument), value);
  const QVariant ok = co_await _channel.invokeMethod(method, args);
  co_return ok.toBool();
}

QCoro::Task<bool> SharedPreferences::setString(const QString &key, const QString &value) {
  _cache.insert(key, value);
  return write(QString::fromLatin1(kSetStringMethod), key, value);
}

QCoro::Task<bool> SharedPreferences::setInt(const QString &key, qint64 value) {
  // Stored as qint64 so that getInt's LongLong check matches, the same form cachedForm gives
  // loaded integers.
  _cache.insert(key, QVariant::fromValue<qint64>(value));
  return write(QString::fromLatin1(kSetIntMethod), key, QVariant::fromValue<qint64>(value));
}

QCoro::Task<bool> SharedPreferences::setBool(const QString &key, bool value) {
  _cache.insert(key, value);
  return write(QString::fromLatin1(kSetBoolMethod), key, value);
}

QCoro::Task<bool> SharedPreferences::setStringList(const QString &key, const QStringList &value) {
  _cache.insert(key, value);
  return write(QString::fromLatin1(kSetStringListMethod), key, value);
}

QCoro::Task<bool> SharedPreferences::remove(const QString &key) {
  _cache.remove(key);
  return write(QString::fromLatin1(kRemoveMethod), key, {});
}

QCoro::Task<bool> SharedPreferences::clear() {
  _cache.clear();
  const QVariant ok = co_await _channel.invokeMethod(QString::fromLatin1(kClearMethod));
  co_return ok.toBool();
}

}  // namespace plugins
