#include "preferences_plugin.h"

#include <plugins/paths/platform/app_data_dir.h>

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QPromise>
#include <QScopeGuard>

namespace plugins {

namespace {

QString requireKey(const QVariantMap &args) {
  const QVariant key = args.value(QString::fromLatin1(kKeyArgument));
  if (key.typeId() != QMetaType::QString)
    throw engine::PlatformException(QStringLiteral("bad_args"), QStringLiteral("missing key"));
  return key.toString();
}

QVariant typedValue(const QString &method, const QVariant &value) {
  const auto bad = [&] {
    return engine::PlatformException(QStringLiteral("bad_args"),
                                     QStringLiteral("%1 takes a value of another kind").arg(method));
  };
  if (method == QLatin1String(kSetStringMethod)) {
    if (value.typeId() != QMetaType::QString) throw bad();
    return value;
  }
  if (method == QLatin1String(kSetIntMethod)) {
    if (value.typeId() != QMetaType::Int && value.typeId() != QMetaType::LongLong) throw bad();
    return QVariant::fromValue<qint64>(value.toLongLong());
  }
  if (method == QLatin1String(kSetBoolMethod)) {
    if (value.typeId() != QMetaType::Bool) throw bad();
    return value;
  }
  // setStringList
  if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) throw bad();
  QStringList list;
  for (const QVariant &item : value.toList()) {
    if (item.typeId() != QMetaType::QString) throw bad();
    list.append(item.toString());
  }
  return list;
}

}  // namespace

std::shared_ptr<PreferencesPlugin> PreferencesPlugin::registerWith(engine::PluginRegistrar *registrar,
                                                                   const QString &filePath) {
  auto plugin = std::make_shared<PreferencesPlugin>(filePath.isEmpty() ? defaultFilePath() : filePath);
  engine::MethodChannel channel(QString::fromLatin1(kPreferencesChannel), registrar->messenger());
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

QString PreferencesPlugin::defaultFilePath() {
  return QDir(appDataDirectory()).filePath(QStringLiteral("shared_preferences.json"));
}

PreferencesPlugin::PreferencesPlugin(const QString &filePath) : _file(filePath) { _writer.setMaxThreadCount(1); }

QCoro::Task<bool> PreferencesPlugin::persist() {
  // Each write takes a copy of all values, so a later write never loses an
  // earlier change.
  const PreferencesFile file = _file;
  const QVariantMap snapshot = _values;
  // Named first: g++ 12 mangles a capturing lambda written inside co_await.
  const auto write = [file, snapshot] { return file.save(snapshot); };
  const bool ok = co_await QtConcurrent::run(&_writer, write);
  co_return ok;
}

QCoro::Task<QVariant> PreferencesPlugin::handle(engine::MethodCall call) {
  if (_loaded && _waiting == 0) co_return co_await answer(std::move(call));
  // Each call waits for the one before it: the file is read once, off the
  // event loop, and the changes keep the order they came in.
  auto turn = std::make_shared<QPromise<void>>();
  turn->start();
  const QFuture<void> previous = std::exchange(_lastInLine, turn->future());
  ++_waiting;
  const auto done = qScopeGuard([this, turn] {
    --_waiting;
    turn->finish();
  });
  if (previous.isValid() && !previous.isFinished()) co_await previous;
  // The file is read on first use, so registering costs nothing.
  if (!_loaded) {
    struct Read {
      PreferencesFile file;
      QVariantMap values;
    };
    PreferencesFile file = _file;
    // Named first: g++ 12 mangles a capturing lambda written inside co_await.
    const auto read = [file]() mutable {
      QVariantMap values = file.load();
      return Read{file, std::move(values)};
    };
    Read loaded = co_await QtConcurrent::run(&_writer, read);
    _file = loaded.file;
    // A file that is there but cannot be read (no descriptor left, no
    // permission) fails every call, reads included, rather than starting an
    // empty store; the next call tries again.
    if (!_file.isAvailable())
      throw engine::PlatformException(QStringLiteral("unavailable"),
                                      QStringLiteral("the preference file cannot be read"));
    _values = std::move(loaded.values);
    _loaded = true;
  }
  co_return co_await answer(std::move(call));
}

QCoro::Task<QVariant> PreferencesPlugin::answer(engine::MethodCall call) {
  const QString &method = call.method;
  if (method == QLatin1String(kGetAllMethod)) {
    QVariantMap all;
    for (auto it = _values.cbegin(); it != _values.cend(); ++it) all.insert(it.key(), it.value());
    co_return all;
  }
  if (method == QLatin1String(kClearMethod)) {
    _values.clear();
    co_return co_await persist();
  }
  const QVariantMap args = call.arguments.toMap();
  if (method == QLatin1String(kRemoveMethod)) {
    _values.remove(requireKey(args));
    co_return co_await persist();
  }
  if (method == QLatin1String(kSetStringMethod) || method == QLatin1String(kSetIntMethod) ||
      method == QLatin1String(kSetBoolMethod) || method == QLatin1String(kSetStringListMethod)) {
    const QString key = requireKey(args);
    _values.insert(key, typedValue(method, args.value(QString::fromLatin1(kValueArgument))));
    co_return co_await persist();
  }
  throw engine::MissingPluginException(method, QString::fromLatin1(kPreferencesChannel));
}

}  // namespace plugins
