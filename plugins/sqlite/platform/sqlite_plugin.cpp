/*
 * Runs SQLite work for method calls on a single worker thread of the plug-in's own, through Qt
 * SQL's SQLite driver. handle checks each call's arguments on the calling thread and throws a
 * platform error before anything is queued. It then builds a task that captures only copies of its
 * inputs and the shared connection table. The worker runs tasks one at a time in submission order,
 * and a task's Outcome error becomes a PlatformException of code kSqliteErrorCode. Database ids
 * come from a counter on the calling side, while the id-to-name table is used only inside tasks.
 */
#include "sqlite_plugin.h"

#include <plugins/paths/platform/app_data_dir.h>
#include <plugins/paths/private_folder.h>

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugins {

namespace {

// What a task on the worker thread hands back: a value or a failure.
struct Outcome {
  // Null by default, which is the answer for close and execute.
  QVariant value;
  std::optional<QString> error;
};

Outcome failure(const QString &text) { return {QVariant(), text}; }

// The databases lie in the per-user data folder: the folder and the file are
// its owner's alone. A new file is made 0600 before SQLite opens it (SQLite
// gives its journal the database's mode); an existing one of ours is set so.
bool prepareFile(const QString &path) {
  if (!makePrivateFolder(QFileInfo(path).absolutePath())) return false;
  const QByteArray name = QFile::encodeName(path);
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
  // from blocking on a FIFO, which the regular-file check then rejects. Mode 0600 applies only
  // when the file is created here.
  const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat info {};
  // Fails unless the path is a regular file. A file owned by the effective user with any group or
  // other bit set is changed to 0600; a file owned by someone else is accepted with its mode as
  // is.
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  (info.st_uid != ::geteuid() || (info.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

// The kinds the argument list may hold; an invalid or nullptr QVariant is a null. Anything else is
// refused in handle before work is queued.
bool bindable(const QVariant &value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
      return true;
    default:
      return false;
  }
}

// Both null forms bind as an invalid QVariant, that is SQL NULL, and a boolean binds as the
// integer 1 or 0.
QVariant bound(const QVariant &value) {
  if (value.typeId() == QMetaType::UnknownType || value.typeId() == QMetaType::Nullptr) return QVariant();
  if (value.typeId() == QMetaType::Bool) return qint64(value.toBool() ? 1 : 0);
  return value;
}

QVariant column(const QSqlQuery &query, int i) {
  // A NULL column is the codec's null, never an empty text.
  if (query.isNull(i)) return QVariant();
  const QVariant v = query.value(i);
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
      return v;
    // Unsigned values become qint64 so answers carry only the channel's integer kinds; any other
    // type, such as a date, is sent as its text.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toLongLong();
    default:
      return v.toString();
  }
}

}  // namespace

// Shared with every queued task, so a task that runs while the plug-in is being destroyed keeps
// the table alive.
struct SqlitePlugin::Connections {
  QHash<qint64, QString> names;  // id -> Qt SQL connection name
  // Makes connection names unique per plug-in instance, since Qt SQL connection names are
  // process-wide.
  QString prefix;
};

// Only the exact text ":memory:" stays as is. An absolute path is cleaned, and a relative one is
// joined to the application data folder; e.g. "db/../x.db" becomes "<data folder>/x.db".
QString SqlitePlugin::resolvePath(const QString &path) {
  if (path == QLatin1String(":memory:")) return path;
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  return QDir::cleanPath(QDir(appDataDirectory()).filePath(path));
}

std::shared_ptr<SqlitePlugin> SqlitePlugin::registerWith(engine::PluginRegistrar *registrar) {
  auto plugin = std::make_shared<SqlitePlugin>();
  engine::MethodChannel channel(QString::fromLatin1(kSqliteChannel), registrar->messenger());
  // The handler holds the shared pointer, so the plug-in lives at least as long as the handler.
  channel.setMethodCallHandler([plugin](engine::MethodCall call) { return plugin->handle(std::move(call)); });
  return plugin;
}

SqlitePlugin::SqlitePlugin() : _connections(std::make_shared<Connections>()) {
  // One thread that never expires: the connections stay with it.
  _worker.setMaxThreadCount(1);
  _worker.setExpiryTimeout(-1);
  // The prefix holds the table's address in hex, so with an address of 1a2b and id 3 the
  // connection is named "tamsik-sqlite-1a2b-3".
  _connections->prefix = QStringLiteral("tamsik-sqlite-%1-").arg(quintptr(_connections.get()), 0, 16);
}

SqlitePlugin::~SqlitePlugin() {
  const std::shared_ptr<Connections> connections = _connections;
  // Closed and removed on the worker, because each connection belongs to the thread that opened
  // it.
  _worker.start([connections] {
    for (const QString &name : std::as_const(connections->names)) {
      QSqlDatabase::database(name, false).close();
      QSqlDatabase::removeDatabase(name);
    }
    connections->names.clear();
  });
  // Not QFuture::waitForFinished(), which may run the task on this thread.
  _worker.waitForDone();
}

QCoro::Task<QVariant> SqlitePlugin::handle(engine::MethodCall call) {
  const QString method = call.method;
  const QVariantMap args = call.arguments.toMap();
  const std::shared_ptr<Connections> connections = _connections;
  std::function<Outcome()> work;

  if (method == QLatin1String(kSqliteOpenMethod)) {
    const QVariant rawPath = args.value(QString::fromLatin1(kSqlitePathArgument));
    if (rawPath.typeId() != QMetaType::QString || rawPath.toString().isEmpty())
      throw engine::PlatformException(QString::fromLatin1(kSqliteErrorCode), QStringLiteral("open takes a path"));
    const QString path = resolvePath(rawPath.toString());
    // Taken on the calling thread and used up even when the open later fails, so an id is never
    // handed out twice.
    const qint64 id = _nextId++;
    work = [connections, path, id]() -> Outcome {
      if (path != QLatin1String(":memory:") && !prepareFile(path))
        return failure(QStringLiteral("cannot open %1: not a file this user can keep private").arg(path));
      const QString name = connections->prefix + QString::number(id);
      {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
          const QString text = db.lastError().text();
          db = QSqlDatabase();
          QSqlDatabase::removeDatabase(name);
          return failure(QStringLiteral("cannot open %1: %2").arg(path, text));
        }
      }
      // Recorded only after a successful open, so later calls that use a failed open's id find
      // nothing.
      connections->names.insert(id, name);
      return {QVariantMap{{QString::fromLatin1(kSqliteIdArgument), id}}, std::nullopt};
    };
  } else if (method == QLatin1String(kSqliteCloseMethod)) {
    // A missing id reads as 0, which never matches because ids start at 1.
    const qint64 id = args.value(QString::fromLatin1(kSqliteIdArgument)).toLongLong();
    work = [connections, id]() -> Outcome {
      // take removes the entry, so a second close of the same id fails with "no open database".
      const QString name = connections->names.take(id);
      if (name.isEmpty()) return failure(QStringLiteral("no open database %1").arg(id));
      QSqlDatabase::database(name, false).close();
      QSqlDatabase::removeDatabase(name);
      return {};
    };
  } else if (method == QLatin1String(kSqliteExecuteMethod) || method == QLatin1String(kSqliteQueryMethod) ||
             method == QLatin1String(kSqliteInsertMethod) || method == QLatin1String(kSqliteUpdateMethod) ||
             method == QLatin1String(kSqliteDeleteMethod)) {
    const qint64 id = args.value(QString::fromLatin1(kSqliteIdArgument)).toLongLong();
    const QVariant sql = args.value(QString::fromLatin1(kSqliteSqlArgument));
    if (sql.typeId() != QMetaType::QString)
      throw engine::PlatformException(QString::fromLatin1(kSqliteErrorCode), QStringLiteral("no statement"));
    const QVariant rawArguments = args.value(QString::fromLatin1(kSqliteArgumentsArgument));
    // An absent argument list means no bound values; a present one must be a list.
    if (rawArguments.isValid() && rawArguments.typeId() != QMetaType::QVariantList)
      throw engine::PlatformException(QString::fromLatin1(kSqliteErrorCode), QStringLiteral("arguments are a list"));
    const QVariantList values = rawArguments.toList();
    for (const QVariant &value : values)
      if (!bindable(value))
        throw engine::PlatformException(QString::fromLatin1(kSqliteErrorCode),
                                        QStringLiteral("an argument of a kind SQLite cannot take"));
    // Runs prepare, bind and exec, then picks the answer by method. Query gives column names plus
    // rows of values in column order, insert gives the last row id or null, update and delete give
    // the affected row count, and execute gives null.
    work = [connections, id, method, statement = sql.toString(), values]() -> Outcome {
      const QString name = connections->names.value(id);
      if (name.isEmpty()) return failure(QStringLiteral("no open database %1").arg(id));
      QSqlQuery query(QSqlDatabase::database(name, false));
      if (!query.prepare(statement)) return failure(query.lastError().text());
      for (const QVariant &value : values) query.addBindValue(bound(value));
      if (!query.exec()) return failure(query.lastError().text());
      if (method == QLatin1String(kSqliteQueryMethod)) {
        QVariantList columns;
        const QSqlRecord record = query.record();
        for (int i = 0; i < record.count(); ++i) columns.append(record.fieldName(i));
        QVariantList rows;
        while (query.next()) {
          QVariantList row;
          for (int i = 0; i < record.count(); ++i) row.append(column(query, i));
          rows.append(QVariant(row));
        }
        return {QVariantMap{{QString::fromLatin1(kSqliteColumnsField), columns},
                            {QString::fromLatin1(kSqliteRowsField), rows}},
                std::nullopt};
      }
      if (method == QLatin1String(kSqliteInsertMethod)) {
        const QVariant last = query.lastInsertId();
        return {last.isValid() ? QVariant(last.toLongLong()) : QVariant(), std::nullopt};
      }
      if (method == QLatin1String(kSqliteUpdateMethod) || method == QLatin1String(kSqliteDeleteMethod))
        return {qint64(query.numRowsAffected()), std::nullopt};
      return {};
    };
  } else {
    throw engine::MissingPluginException(method, QString::fromLatin1(kSqliteChannel));
  }

  // The task is awaited without blocking the event loop, and its error text becomes a platform
  // error only here, once the worker is done.
  const Outcome outcome = co_await QtConcurrent::run(&_worker, work);
  if (outcome.error) throw engine::PlatformException(QString::fromLatin1(kSqliteErrorCode), *outcome.error);
  co_return outcome.value;
}

}  // namespace plugins
