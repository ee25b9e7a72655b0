/*
 * Client wrapper that turns each database operation into a call on the SQLite channel, keyed by
 * the id the native side returned from open. It reshapes the answers: query rows become maps, and
 * insert ids and row counts become integers, with defaults for null. Channel failures reach the
 * caller as the awaited call's exception.
 */
#include "sqlite_database.h"

#include <engine/method_channel.h>

namespace plugins {

namespace {

engine::MethodChannel sqliteChannel() { return engine::MethodChannel(QString::fromLatin1(kSqliteChannel)); }

// Used for insert with fallback -1 and for update or delete with fallback 0; a null or non-integer
// answer yields the fallback.
qint64 integer(const QVariant &value, qint64 fallback) {
  if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) return value.toLongLong();
  return fallback;
}

}  // namespace

QCoro::Task<SqliteDatabase> SqliteDatabase::open(QString path) {
  const QVariantMap arguments{{QString::fromLatin1(kSqlitePathArgument), path}};
  const QVariant answer = co_await sqliteChannel().invokeMethod(QString::fromLatin1(kSqliteOpenMethod), arguments);
  const QVariant id = answer.toMap().value(QString::fromLatin1(kSqliteIdArgument));
  // An answer without an integer id fails here, so a SqliteDatabase is only made with an id from
  // the native side.
  if (id.typeId() != QMetaType::Int && id.typeId() != QMetaType::LongLong)
    throw engine::PlatformException(QString::fromLatin1(kSqliteErrorCode), QStringLiteral("no database id"));
  // The path is kept as given, not as the native side resolved it.
  co_return SqliteDatabase(id.toLongLong(), path);
}

QCoro::Task<QVariant> SqliteDatabase::statement(const char *method, QString sql, QVariantList arguments) const {
  // Arguments are always sent, as an empty list when none were given.
  const QVariantMap call{{QString::fromLatin1(kSqliteIdArgument), _id},
                         {QString::fromLatin1(kSqliteSqlArgument), sql},
                         {QString::fromLatin1(kSqliteArgumentsArgument), arguments}};
  co_return co_await sqliteChannel().invokeMethod(QString::fromLatin1(method), call);
}

QCoro::Task<> SqliteDatabase::execute(QString sql, QVariantList arguments) const {
  co_await statement(kSqliteExecuteMethod, std::move(sql), std::move(arguments));
}

QCoro::Task<QList<QVariantMap>> SqliteDatabase::rawQuery(QString sql, QVariantList arguments) const {
  const QVariant answer = co_await statement(kSqliteQueryMethod, std::move(sql), std::move(arguments));
  const QVariantMap result = answer.toMap();
  const QVariantList columns = result.value(QString::fromLatin1(kSqliteColumnsField)).toList();
  QList<QVariantMap> rows;
  for (const QVariant &row : result.value(QString::fromLatin1(kSqliteRowsField)).toList()) {
    const QVariantList values = row.toList();
    QVariantMap map;
    // Pairs names and values by position up to the shorter list. A repeated column name keeps its
    // last column's value, since insert replaces an existing key. Columns ("id", "name") with row
    // (1, "a") give {id: 1, name: "a"}.
    for (int i = 0; i < columns.size() && i < values.size(); ++i) map.insert(columns.at(i).toString(), values.at(i));
    rows.append(map);
  }
  co_return rows;
}

QCoro::Task<qint64> SqliteDatabase::rawInsert(QString sql, QVariantList arguments) const {
  const QVariant answer = co_await statement(kSqliteInsertMethod, std::move(sql), std::move(arguments));
  co_return integer(answer, -1);
}

QCoro::Task<qint64> SqliteDatabase::rawUpdate(QString sql, QVariantList arguments) const {
  const QVariant answer = co_await statement(kSqliteUpdateMethod, std::move(sql), std::move(arguments));
  co_return integer(answer, 0);
}

QCoro::Task<qint64> SqliteDatabase::rawDelete(QString sql, QVariantList arguments) const {
  const QVariant answer = co_await statement(kSqliteDeleteMethod, std::move(sql), std::move(arguments));
  co_return integer(answer, 0);
}

QCoro::Task<> SqliteDatabase::close() const {
  const QVariantMap arguments{{QString::fromLatin1(kSqliteIdArgument), _id}};
  // The answer is ignored; only a failure reaches the caller.
  co_await sqliteChannel().invokeMethod(QString::fromLatin1(kSqliteCloseMethod), arguments);
}

}  // namespace plugins
