#pragma once

#include "preferences_channel.h"

#include <engine/method_channel.h>

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace plugins {

// A stored value read through the getter of another kind.
class PreferenceTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// App side of the key-value preferences: an in-memory copy of every value, so
// reads return at once and a write is visible to the next read at once, while
// the platform side persists it in the background. Values are texts,
// integers, booleans and text lists.
class SharedPreferences {
 public:
  // The one handle of the process. The first call loads every value over the
  // channel; later calls (and calls made meanwhile) get the same handle. A
  // failed load fails every waiting call and the next call tries again.
  static QCoro::Task<SharedPreferences *> getInstance();

  QSet<QString> getKeys() const;
  bool containsKey(const QString &key) const;

  // None when the key is absent; PreferenceTypeError when it holds another kind.
  std::optional<QString> getString(const QString &key) const;
  std::optional<qint64> getInt(const QString &key) const;
  std::optional<bool> getBool(const QString &key) const;
  std::optional<QStringList> getStringList(const QString &key) const;

  // Each changes the copy at once and yields the platform's success flag.
  QCoro::Task<bool> setString(const QString &key, const QString &value);
  QCoro::Task<bool> setInt(const QString &key, qint64 value);
  QCoro::Task<bool> setBool(const QString &key, bool value);
  QCoro::Task<bool> setStringList(const QString &key, const QStringList &value);
  QCoro::Task<bool> remove(const QString &key);
  QCoro::Task<bool> clear();

  // Forgets the process's handle, so that the next getInstance() loads
  // again. For tests that start several "processes" in one.
  static void resetForTesting();

 private:
  explicit SharedPreferences(QHash<QString, QVariant> values);
  QCoro::Task<bool> write(QString method, QString key, QVariant value);
  const QVariant *find(const QString &key, QMetaType::Type type, const char *kind) const;

  QHash<QString, QVariant> _cache;
  engine::MethodChannel _channel;
};

}  // namespace plugins
