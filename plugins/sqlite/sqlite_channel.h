#pragma once

// What both sides of the SQLite plug-in speak: the channel, the registry key,
// the methods and their arguments.
//
// "openDatabase" {"path"} answers {"id"}; the statement methods take {"id",
// "sql", "arguments"} where "arguments" is a list of values bound to the
// statement's placeholders in order (null, boolean, integer, floating point,
// text or bytes; never spliced into the statement). "execute" answers null,
// "query" {"columns": texts, "rows": lists of values}, "insert" the last
// inserted row id (null when none), "update" and "delete" the number of rows
// changed. "close" {"id"}. A failure is a platform error of code
// kSqliteErrorCode.

namespace plugins {

inline constexpr const char *kSqliteChannel = "plugins.tamsik/sqlite";
inline constexpr const char *kSqlitePluginKey = "SqlitePlugin";

inline constexpr const char *kSqliteOpenMethod = "openDatabase";
inline constexpr const char *kSqliteExecuteMethod = "execute";
inline constexpr const char *kSqliteQueryMethod = "query";
inline constexpr const char *kSqliteInsertMethod = "insert";
inline constexpr const char *kSqliteUpdateMethod = "update";
inline constexpr const char *kSqliteDeleteMethod = "delete";
inline constexpr const char *kSqliteCloseMethod = "close";

inline constexpr const char *kSqlitePathArgument = "path";
inline constexpr const char *kSqliteIdArgument = "id";
inline constexpr const char *kSqliteSqlArgument = "sql";
inline constexpr const char *kSqliteArgumentsArgument = "arguments";
inline constexpr const char *kSqliteColumnsField = "columns";
inline constexpr const char *kSqliteRowsField = "rows";

inline constexpr const char *kSqliteErrorCode = "sqlite_error";

}  // namespace plugins
