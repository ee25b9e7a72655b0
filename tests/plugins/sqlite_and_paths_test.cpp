// The SQLite plug-in on real files in a temporary folder, through its
// app-side client; and the paths plug-in.

#include <plugins/paths/paths.h>
#include <plugins/paths/platform/paths_plugin.h>
#include <plugins/sqlite/platform/sqlite_plugin.h>
#include <plugins/sqlite/sqlite_database.h>

#include <engine/engine.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace plugins;
using testutils::wait;

namespace {

// Exercises the SQLite plug-in through its app-side SqliteDatabase client against real files in a
// temporary folder, and the paths plug-in against environment variables. The Sqlite fixture points
// the data-folder environment variable at a "data" folder under dir. It then builds an engine,
// makes it the current instance and registers the plug-in on it. registerPlugin can run again
// mid-test to start over with a fresh engine while the database files stay on disk. Client calls
// return coroutine tasks that the tests drive with wait, and failures arrive as
// engine::PlatformException, whose code the fixture's code helper turns into a plain string.
class Sqlite : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Held for the whole test, so relative database paths resolve under dir's "data" folder, which
  // the last Sqlite test checks with "a.db".
  std::unique_ptr<testutils::ScopedEnv> dataDir;
  std::unique_ptr<engine::Engine> engine;
  void SetUp() override {
    dataDir = std::make_unique<testutils::ScopedEnv>("TAMSIK_DATA_DIR", dir.filePath(QStringLiteral("data")));
    registerPlugin();
  }
  // A new engine with a new plug-in, as after a restart.
  void registerPlugin() {
    // Replacing the unique_ptr destroys the previous engine, so the instance is reset at once to
    // the new one before any client call.
    engine = std::make_unique<engine::Engine>();
    engine::Engine::setInstance(engine.get());
    SqlitePlugin::registerWith(engine->registrarForPlugin(QString::fromLatin1(kSqlitePluginKey)));
  }
  // Runs while engine is still alive, so the global instance never outlives the object it points
  // to.
  void TearDown() override { engine::Engine::setInstance(nullptr); }
  // Drives a task to its end and returns the PlatformException code it threw, or "none" when it
  // succeeded; other exception types are not caught and fail the test.
  QString code(QCoro::Task<> task) {
    try {
      wait(std::move(task));
    } catch (const engine::PlatformException &e) {
      return e.code();
    }
    return QStringLiteral("none");
  }
};

TEST_F(Sqlite, StoresAndReadsRowsWithBoundArguments) {
  const QString path = dir.filePath(QStringLiteral("sub/records.db"));
  // The "sub" folder does not exist yet, so open has to create it as well as the file.
  const SqliteDatabase db = wait(SqliteDatabase::open(path));
  EXPECT_TRUE(QFileInfo::exists(path)) << "the file and its folder are created";
  wait(db.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, data BLOB, n INT)")));
  // The first row binds text with a non-ASCII letter, a double, a three-byte blob holding a zero
  // byte, and a null QVariant for n.
  const QVariantList first{QStringLiteral("Zoë"), 1.5, QByteArray("\x00\x01\xff", 3), QVariant()};
  // rawInsert returns the new row id; with INTEGER PRIMARY KEY the first row gets 1 and the second
  // gets 2.
  EXPECT_EQ(wait(db.rawInsert(QStringLiteral("INSERT INTO t (name, score, data, n) VALUES (?, ?, ?, ?)"), first)), 1);
  // An int goes into the REAL column and a bool into the INT column, to check how each is stored.
  EXPECT_EQ(wait(db.rawInsert(QStringLiteral("INSERT INTO t (name, score, data, n) VALUES (?, ?, ?, ?)"),
                              {QStringLiteral("b"), 2, QVariant(), true})),
            2);

  const QList<QVariantMap> rows =
      wait(db.rawQuery(QStringLiteral("SELECT id, name, score, data, n FROM t WHERE id >= ? ORDER BY id"), {1}));
  ASSERT_EQ(rows.size(), 2);
  // Types are checked as well as values: the integer key comes back as LongLong and the REAL
  // column as Double, not as text.
  EXPECT_EQ(rows[0].value("id").typeId(), QMetaType::LongLong);
  EXPECT_EQ(rows[0].value("id").toLongLong(), 1);
  EXPECT_EQ(rows[0].value("name").toString(), QStringLiteral("Zoë"));
  EXPECT_EQ(rows[0].value("score").typeId(), QMetaType::Double);
  EXPECT_DOUBLE_EQ(rows[0].value("score").toDouble(), 1.5);
  EXPECT_EQ(rows[0].value("data").toByteArray(), QByteArray("\x00\x01\xff", 3));
  EXPECT_FALSE(rows[0].value("n").isValid()) << "NULL is null, not an empty text";
  // Together with the line above, NULL appears as a present key holding an invalid QVariant, not
  // as a missing key.
  EXPECT_TRUE(rows[0].contains("n"));
  EXPECT_FALSE(rows[1].value("data").isValid());
  EXPECT_EQ(rows[1].value("n").toLongLong(), 1) << "a boolean is stored as 1";

  // Both scores, 1.5 and 2, are below 100, so the update reports 2 changed rows.
  EXPECT_EQ(wait(db.rawUpdate(QStringLiteral("UPDATE t SET score = ? WHERE score < ?"), {9.0, 100})), 2);
  EXPECT_EQ(wait(db.rawDelete(QStringLiteral("DELETE FROM t WHERE name = ?"), {QStringLiteral("b")})), 1);
  // Repeating the delete matches nothing and returns 0 rather than failing.
  EXPECT_EQ(wait(db.rawDelete(QStringLiteral("DELETE FROM t WHERE name = ?"), {QStringLiteral("b")})), 0);
  // Closed before registerPlugin replaces the engine that owns the connection.
  wait(db.close());

  // The file keeps it for the next process.
  registerPlugin();
  // Only the first row is left, carrying the score of 9.0 set by the update.
  const SqliteDatabase again = wait(SqliteDatabase::open(path));
  const QList<QVariantMap> kept = wait(again.rawQuery(QStringLiteral("SELECT name, score FROM t")));
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept[0].value("name").toString(), QStringLiteral("Zoë"));
  EXPECT_DOUBLE_EQ(kept[0].value("score").toDouble(), 9.0);
}

TEST_F(Sqlite, AnArgumentHoldingSqlStaysData) {
  const SqliteDatabase db = wait(SqliteDatabase::open(dir.filePath(QStringLiteral("x.db"))));
  wait(db.execute(QStringLiteral("CREATE TABLE users (name TEXT)")));
  // Both strings would change the statement if pasted into the SQL text; here they are only ever
  // bound as arguments.
  const QString hostile = QStringLiteral("x'); DROP TABLE users; --");
  const QString alwaysTrue = QStringLiteral("' OR '1'='1");
  wait(db.rawInsert(QStringLiteral("INSERT INTO users (name) VALUES (?)"), {hostile}));
  wait(db.rawInsert(QStringLiteral("INSERT INTO users (name) VALUES (?)"), {QStringLiteral("alice")}));
  const QList<QVariantMap> all = wait(db.rawQuery(QStringLiteral("SELECT name FROM users ORDER BY rowid")));
  ASSERT_EQ(all.size(), 2) << "the table is still there";
  EXPECT_EQ(all[0].value("name").toString(), hostile);
  // Bound as a value, the quote-laden text matches no stored name, so the query returns no rows
  // and the delete below removes none.
  EXPECT_TRUE(wait(db.rawQuery(QStringLiteral("SELECT name FROM users WHERE name = ?"), {alwaysTrue})).isEmpty());
  EXPECT_EQ(wait(db.rawDelete(QStringLiteral("DELETE FROM users WHERE name = ?"), {alwaysTrue})), 0);
}

TEST_F(Sqlite, FailuresAreSqliteErrors) {
  // ":memory:" opens a database with no file behind it.
  const SqliteDatabase db = wait(SqliteDatabase::open(QStringLiteral(":memory:")));
  EXPECT_EQ(code(db.execute(QStringLiteral("SELEKT 1"))), QStringLiteral("sqlite_error"));
  EXPECT_EQ(code(db.execute(QStringLiteral("SELECT * FROM missing"))), QStringLiteral("sqlite_error"));
  // An argument of a kind SQLite cannot hold is refused before anything runs.
  EXPECT_EQ(code(db.execute(QStringLiteral("SELECT ?"), {QVariantList{1, 2}})), QStringLiteral("sqlite_error"));
  EXPECT_EQ(code(db.execute(QStringLiteral("SELECT ?"), {QVariantMap{{"a", 1}}})), QStringLiteral("sqlite_error"));
  wait(db.close());
  // After close the same handle refuses both new statements and a second close, each with
  // sqlite_error.
  EXPECT_EQ(code(db.execute(QStringLiteral("SELECT 1"))), QStringLiteral("sqlite_error")) << "closed";
  EXPECT_EQ(code(db.close()), QStringLiteral("sqlite_error"));
  // A file that cannot be a database.
  QDir().mkpath(dir.filePath(QStringLiteral("folder.db/x")));
  // The path names a folder, which SQLite cannot open as a database, so open throws.
  EXPECT_THROW(wait(SqliteDatabase::open(dir.filePath(QStringLiteral("folder.db")))), engine::PlatformException);
  // An empty path is refused as well.
  EXPECT_THROW(wait(SqliteDatabase::open(QString())), engine::PlatformException);
}

TEST_F(Sqlite, DatabasesAreSeparateAndRelativePathsLieInTheDataFolder) {
  // The relative name resolves under the fixture's data folder; ":memory:" stays in memory.
  const SqliteDatabase a = wait(SqliteDatabase::open(QStringLiteral("a.db")));
  const SqliteDatabase b = wait(SqliteDatabase::open(QStringLiteral(":memory:")));
  // Each open gets its own id, even when the two databases are of different kinds.
  EXPECT_NE(a.id(), b.id());
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("data/a.db"))));
  wait(a.execute(QStringLiteral("CREATE TABLE only_in_a (x)")));
  EXPECT_FALSE(wait(a.rawQuery(QStringLiteral("SELECT name FROM sqlite_master"))).isEmpty());
  // sqlite_master lists the schema objects, so the table made in a must not show up in b.
  EXPECT_TRUE(wait(b.rawQuery(QStringLiteral("SELECT name FROM sqlite_master"))).isEmpty());
  // An absolute path is only normalised and not moved under the data folder: "/abs/../x.db"
  // becomes "/x.db".
  EXPECT_EQ(SqlitePlugin::resolvePath(QStringLiteral("/abs/../x.db")), QStringLiteral("/x.db"));
}

// The temporary folder is compared in canonical form, with symbolic links resolved, while the data
// folder must come back exactly as set.
TEST(PathsPlugin, AnswersTheTemporaryAndDataFolders) {
  QTemporaryDir dir;
  const testutils::ScopedEnv data("TAMSIK_DATA_DIR", dir.filePath(QStringLiteral("data")));
  const testutils::ScopedEnv tmp("TMPDIR", dir.path());
  engine::Engine engine;
  engine::Engine::setInstance(&engine);
  PathsPlugin::registerWith(engine.registrarForPlugin(QString::fromLatin1(kPathsPluginKey)));
  EXPECT_EQ(wait(Paths::getTemporaryDirectory()), QDir(dir.path()).canonicalPath());
  EXPECT_EQ(wait(Paths::getApplicationSupportDirectory()), dir.filePath(QStringLiteral("data")));
  // Cleared before the stack engine is destroyed at the end of the scope.
  engine::Engine::setInstance(nullptr);
}

}  // namespace
