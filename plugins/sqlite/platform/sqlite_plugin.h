#pragma once

#include <plugins/platform_side.h>

#include <plugins/sqlite/sqlite_channel.h>

#include <engine/engine.h>
#include <engine/method_channel.h>

#include <QThreadPool>

#include <memory>

namespace plugins {

// Native side of the SQLite plug-in, over Qt SQL's SQLite driver. Every
// database operation runs on one thread of the plug-in's own (a connection
// belongs to the thread that opened it), one after another in the order of
// the calls, so the event loop never waits for the disk. Values are only ever
// bound to placeholders.
class SqlitePlugin {
 public:
  static std::shared_ptr<SqlitePlugin> registerWith(engine::PluginRegistrar *registrar);

  SqlitePlugin();
  ~SqlitePlugin();
  SqlitePlugin(const SqlitePlugin &) = delete;
  SqlitePlugin &operator=(const SqlitePlugin &) = delete;

  QCoro::Task<QVariant> handle(engine::MethodCall call);

  // Where a database path leads: ":memory:" stays, a relative path lies in the
  // application data folder.
  static QString resolvePath(const QString &path);

 private:
  struct Connections;
  std::shared_ptr<Connections> _connections;  // touched on the worker thread only
  QThreadPool _worker;
  qint64 _nextId = 1;
};

}  // namespace plugins
