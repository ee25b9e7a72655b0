#pragma once

// App side of the SQLite plug-in (channel kSqliteChannel, native side
// SqlitePlugin), on the app side of engine::Engine::instance():
//
//   SqliteDatabase::open(path) -> SqliteDatabase   a file (created when
//       missing; a relative path lies in the application data folder) or
//       ":memory:"
//   db.execute(sql, arguments)                     one statement, no result
//   db.rawQuery(sql, arguments) -> rows            each row a map column -> value
//   db.rawInsert(sql, arguments) -> row id         of the last inserted row (-1: none)
//   db.rawUpdate(sql, arguments) -> count          rows changed
//   db.rawDelete(sql, arguments) -> count          rows deleted
//   db.close()
//
// `arguments` are bound to the statement's "?" placeholders in order and
// stay data whatever they hold. Values: null (an invalid QVariant), bool,
// integers, double, QString, QByteArray. A failure of SQLite fails the task
// with engine::PlatformException of code kSqliteErrorCode.

#include "sqlite_channel.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace plugins {

class SqliteDatabase {
 public:
  static QCoro::Task<SqliteDatabase> open(QString path);

  qint64 id() const { return _id; }
  const QString &path() const { return _path; }

  QCoro::Task<> execute(QString sql, QVariantList arguments = {}) const;
  QCoro::Task<QList<QVariantMap>> rawQuery(QString sql, QVariantList arguments = {}) const;
  QCoro::Task<qint64> rawInsert(QString sql, QVariantList arguments = {}) const;
  QCoro::Task<qint64> rawUpdate(QString sql, QVariantList arguments = {}) const;
  QCoro::Task<qint64> rawDelete(QString sql, QVariantList arguments = {}) const;
  QCoro::Task<> close() const;

 private:
  SqliteDatabase(qint64 id, QString path) : _id(id), _path(std::move(path)) {}
  QCoro::Task<QVariant> statement(const char *method, QString sql, QVariantList arguments) const;

  qint64 _id = 0;
  QString _path;
};

}  // namespace plugins
