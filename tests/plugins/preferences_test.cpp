#include <plugins/preferences/platform/preferences_file.h>
#include <plugins/preferences/platform/preferences_plugin.h>
#include <plugins/preferences/shared_preferences.h>

#include <engine/engine.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <testutils/dev_log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using plugins::PreferencesFile;
using plugins::SharedPreferences;
using testutils::modeOf;
using testutils::readFile;
using testutils::wait;
using testutils::writeFile;

namespace {

using namespace std::chrono_literals;

#ifdef TAMSIK_RELEASE_BUILD
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

const QVariantMap kValues{
    {"text", QStringLiteral("héllo")},
    {"int", QVariant::fromValue<qint64>(9007199254740993LL)},  // not exact as a double
    {"bool", true},
    {"list", QStringList{"a", "", "c"}},
    {"emptyList", QStringList{}},
};

TEST(PreferencesFile, KeepsEveryKindExactlyAndOwnerOnly) {
  QTemporaryDir dir;
  const QString path = dir.filePath("nested/prefs.json");
  PreferencesFile file(path);
  EXPECT_TRUE(file.load().isEmpty());  // missing file: empty store
  ASSERT_TRUE(file.save(kValues));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
  EXPECT_EQ(PreferencesFile(path).load(), kValues);
  // No temporary file is left behind.
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"prefs.json"});
}

TEST(PreferencesFile, ReplacesTheFileInsteadOfWritingIntoIt) {
  // A second name for the old file sees its old content after a save: the
  // new content went to a new file that was renamed over the old one, so a
  // crash mid-write can never leave a half-written store.
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  PreferencesFile file(path);
  ASSERT_TRUE(file.save({{"k", QStringLiteral("old")}}));
  const QByteArray before = readFile(path);
  const QString link = dir.filePath("old-link");
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
  ASSERT_TRUE(file.save({{"k", QStringLiteral("new")}}));
  EXPECT_EQ(readFile(link), before);
  EXPECT_EQ(PreferencesFile(path).load().value("k"), QVariant(QStringLiteral("new")));
}

TEST(PreferencesFile, FailedSaveKeepsThePreviousContent) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  PreferencesFile file(path);
  ASSERT_TRUE(file.save({{"k", QStringLiteral("kept")}}));
  const QByteArray before = readFile(path);
  // A value of a kind the store does not hold is refused before any write.
  EXPECT_FALSE(file.save({{"k", QVariant(3.5)}}));
  EXPECT_EQ(readFile(path), before);
}

struct CorruptCase {
  const char *name;
  QByteArray content;
};

void PrintTo(const CorruptCase &c, std::ostream *os) { *os << c.name; }

class CorruptFile : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptFile, IsMovedAsideAndTheStoreStartsEmpty) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  writeFile(path, GetParam().content);
  PreferencesFile file(path);
  EXPECT_TRUE(file.load().isEmpty());
  ASSERT_FALSE(file.movedAsidePath().isEmpty());
  EXPECT_EQ(readFile(file.movedAsidePath()), GetParam().content);  // nothing lost
  EXPECT_FALSE(QFile::exists(path));
  ASSERT_TRUE(file.save({{"fresh", true}}));
  EXPECT_EQ(readFile(file.movedAsidePath()), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Contents, CorruptFile,
                         ::testing::Values(CorruptCase{"truncated", "{\"key_route\": \"al"},
                                           CorruptCase{"notAnObject", "[1, 2]"},
                                           CorruptCase{"numberOverflow", "{\"k\": 1e400}"},
                                           CorruptCase{"binary", QByteArray("\x00\xff\xfe", 3)}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PreferencesFile, AValueOfAnotherKindSkipsOnlyItsKey) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  const QByteArray content = R"({"a": "x", "fraction": 1.5, "null": null, "object": {}, "mixed": ["a", 1],
      "huge": 18446744073709551615, "i": 3, "l": ["p"]})";
  writeFile(path, content);
  testutils::DevLogCapture log(QStringLiteral("tamsik.plugins.preferences"));
  PreferencesFile file(path);
  EXPECT_EQ(file.load(),
            (QVariantMap{{"a", QStringLiteral("x")}, {"i", QVariant::fromValue<qint64>(3)}, {"l", QStringList{"p"}}}));
  EXPECT_TRUE(file.isAvailable());
  EXPECT_TRUE(file.movedAsidePath().isEmpty());
  EXPECT_EQ(readFile(path), content);
  // The developer log (compiled out of release builds) names each key skipped.
  EXPECT_EQ(log.messages().size(), kDebugBuild ? 5 : 0) << log.messages().join('\n').toStdString();
  if (kDebugBuild) {
    for (const char *key : {"fraction", "null", "object", "mixed", "huge"})
      EXPECT_TRUE(log.contains(QStringLiteral("\"%1\"").arg(QLatin1String(key)))) << key;
  }
}

TEST(PreferencesFile, AFileOverTheCapIsMovedAside) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  const QByteArray atCap = R"({"k": ")" + QByteArray(100 - 9, 'x') + R"("})";
  ASSERT_EQ(atCap.size(), 100);
  writeFile(path, atCap);
  EXPECT_EQ(PreferencesFile(path, 100).load().size(), 1);
  writeFile(path, atCap + ' ');
  PreferencesFile file(path, 100);
  EXPECT_TRUE(file.load().isEmpty());
  EXPECT_TRUE(file.isAvailable());
  ASSERT_FALSE(file.movedAsidePath().isEmpty());
  EXPECT_EQ(readFile(file.movedAsidePath()), atCap + ' ');
  // Nor is a file written that the next start could not read back.
  EXPECT_FALSE(file.save({{"k", QString(200, QLatin1Char('y'))}}));
  EXPECT_TRUE(file.save({{"k", QStringLiteral("y")}}));
}

TEST(PreferencesFile, TheUnparsableFileWarningNamesTheBytePositionOnly) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  writeFile(path, R"({"key_iv_k": "Ab3dEf6hIj9lMn0p,Qr5tUv8xYz1BcDeF", "key_uuid": nope})");
  testutils::DevLogCapture log{testutils::DevLogCapture::AllMessages()};
  PreferencesFile file(path);
  EXPECT_TRUE(file.load().isEmpty());
  EXPECT_FALSE(file.movedAsidePath().isEmpty());
  // Where the parser gave up, inside the bad value.
  EXPECT_TRUE(log.contains(QStringLiteral("at byte 64"))) << log.messages().join('\n').toStdString();
  for (const QString &message : log.messages()) {
    EXPECT_FALSE(message.contains(QLatin1String("Ab3dEf6h"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("nope"))) << message.toStdString();
  }
}

TEST(PreferencesFile, AFailedWriteIsLoggedWithItsError) {
  QTemporaryDir dir;
  // A folder where the file should be: the final rename fails.
  const QString path = dir.filePath("prefs.json");
  ASSERT_TRUE(QDir().mkpath(path + "/inside"));
  testutils::DevLogCapture log{testutils::DevLogCapture::AllMessages()};
  EXPECT_FALSE(PreferencesFile(path).save({{"k", true}}));
  EXPECT_TRUE(log.contains(QString::fromLocal8Bit(std::strerror(EISDIR)))) << log.messages().join('\n').toStdString();
  // Nothing is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// Ways a regular file can be there and yet not be read: it is kept as it is,
// the store takes no writes, and once the cause is gone a new load reads it.
struct UnreadableCase {
  const char *name;
  // Runs `load` while the file at `path` cannot be read.
  std::function<void(const QString &path, const std::function<void()> &load)> during;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

class UnreadableFile : public ::testing::TestWithParam<UnreadableCase> {};

// Runs `run` while the file at `path` cannot be read for want of permission.
void withoutReadPermission(const QString &path, const std::function<void()> &run) {
  if (::geteuid() == 0) {
    // Root reads anything: act as nobody for this call.
    ASSERT_EQ(::seteuid(65534), 0);
    run();
    ASSERT_EQ(::seteuid(0), 0);
  } else {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    run();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
  }
}

const QByteArray kGoodFile = R"({"key_route": "all", "key_iv_k": "Ab3dEf6hIj9lMn0p,Qr5tUv8xYz1BcDeF"})";

TEST_P(UnreadableFile, IsKeptAndTakesNoWrites) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.json");
  writeFile(path, kGoodFile);
  PreferencesFile file(path);
  QVariantMap loaded{{"marker", true}};
  GetParam().during(path, [&] { loaded = file.load(); });
  EXPECT_TRUE(loaded.isEmpty());
  EXPECT_FALSE(file.isAvailable());
  EXPECT_TRUE(file.movedAsidePath().isEmpty());
  EXPECT_FALSE(file.save({{"key_route", QStringLiteral("bypass_china")}}));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden).size(),
            1);
  // The good file is read once it can be.
  QFile::remove(path);
  writeFile(path, kGoodFile);
  EXPECT_EQ(file.load().value("key_route"), QVariant(QStringLiteral("all")));
  EXPECT_TRUE(file.isAvailable());
  EXPECT_TRUE(file.save({{"key_route", QStringLiteral("bypass_china")}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, UnreadableFile,
                         ::testing::Values(UnreadableCase{"noDescriptorLeft",
                                                          [](const QString &, const std::function<void()> &load) {
                                                            // Every descriptor in use (for this call only).
                                                            std::vector<int> held;
                                                            for (int fd;
                                                                 (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                                                              held.push_back(fd);
                                                            ASSERT_EQ(errno, EMFILE);
                                                            load();
                                                            for (const int fd : held) ::close(fd);
                                                          }},
                                           UnreadableCase{"noPermission", withoutReadPermission}),
                         [](const auto &info) { return std::string(info.param.name); });

class SharedPreferencesTest : public ::testing::Test {
 protected:
  testutils::TestPlatform platform;
};

TEST_F(SharedPreferencesTest, WritesAreVisibleAtOnceAndPersisted) {
  SharedPreferences *prefs = wait(SharedPreferences::getInstance());
  EXPECT_TRUE(prefs->getKeys().isEmpty());

  auto write = prefs->setString("key_route", "all");
  // Before the platform side has even seen the write.
  EXPECT_EQ(prefs->getString("key_route"), QStringLiteral("all"));
  EXPECT_TRUE(wait(std::move(write)));
  EXPECT_TRUE(wait(prefs->setInt("key_start_time", 1765000000000LL)));
  EXPECT_TRUE(wait(prefs->setBool("key_reviewed", true)));
  EXPECT_TRUE(wait(prefs->setStringList("key_rest_urls", {"https://a.example", "https://b.example"})));
  EXPECT_EQ(prefs->getKeys(), (QSet<QString>{"key_route", "key_start_time", "key_reviewed", "key_rest_urls"}));

  // A new process (new handle, new platform side) reads the same values.
  SharedPreferences::resetForTesting();
  platform.registerPreferences();
  SharedPreferences *again = wait(SharedPreferences::getInstance());
  EXPECT_EQ(again->getString("key_route"), QStringLiteral("all"));
  EXPECT_EQ(again->getInt("key_start_time"), 1765000000000LL);
  EXPECT_EQ(again->getBool("key_reviewed"), true);
  EXPECT_EQ(again->getStringList("key_rest_urls"), (QStringList{"https://a.example", "https://b.example"}));
  EXPECT_EQ(modeOf(platform.preferencesFile()), 0600u);
}

TEST_F(SharedPreferencesTest, ManyWritesInFlightLeaveTheLastValueOnDisk) {
  SharedPreferences *prefs = wait(SharedPreferences::getInstance());
  // The first write is far larger than the others and takes the longest to
  // reach the disk: a later write that overtook it would leave the first
  // value behind.
  constexpr int kWrites = 120;
  const auto value = [](int i) {
    return QString::number(i) + QLatin1Char(':') + QString(i == 0 ? 8 * 1024 * 1024 : 100 + i, 'x');
  };
  std::vector<QCoro::Task<bool>> writes;
  for (int i = 0; i < kWrites; ++i) writes.push_back(prefs->setString("key_server_config", value(i)));
  for (auto &write : writes) EXPECT_TRUE(wait(std::move(write)));
  const QString last = value(kWrites - 1);
  EXPECT_EQ(prefs->getString("key_server_config"), last);
  EXPECT_EQ(PreferencesFile(platform.preferencesFile()).load().value("key_server_config").toString(), last);
}

TEST_F(SharedPreferencesTest, RemoveClearAndMissingKeys) {
  SharedPreferences *prefs = wait(SharedPreferences::getInstance());
  wait(prefs->setString("a", "1"));
  wait(prefs->setString("b", "2"));
  EXPECT_TRUE(wait(prefs->remove("a")));
  EXPECT_FALSE(prefs->containsKey("a"));
  EXPECT_EQ(prefs->getString("a"), std::nullopt);
  EXPECT_TRUE(wait(prefs->clear()));
  EXPECT_TRUE(prefs->getKeys().isEmpty());
  SharedPreferences::resetForTesting();
  platform.registerPreferences();
  EXPECT_TRUE(wait(SharedPreferences::getInstance())->getKeys().isEmpty());
}

TEST_F(SharedPreferencesTest, GetterOfAnotherKindFails) {
  SharedPreferences *prefs = wait(SharedPreferences::getInstance());
  wait(prefs->setInt("n", 1));
  EXPECT_THROW(prefs->getString("n"), plugins::PreferenceTypeError);
  EXPECT_THROW(prefs->getBool("n"), plugins::PreferenceTypeError);
  EXPECT_EQ(prefs->getInt("n"), 1);
}

TEST_F(SharedPreferencesTest, OneHandlePerProcessEvenForConcurrentCallers) {
  auto first = SharedPreferences::getInstance();
  auto second = SharedPreferences::getInstance();
  SharedPreferences *a = wait(std::move(first));
  SharedPreferences *b = wait(std::move(second));
  EXPECT_EQ(a, b);
  EXPECT_EQ(wait(SharedPreferences::getInstance()), a);
}

TEST(SharedPreferencesWithoutPlugin, HandleRequestFailsAndIsRetried) {
  QTemporaryDir dir;
  testutils::ScopedEnv env("TAMSIK_DATA_DIR", dir.path());
  SharedPreferences::resetForTesting();
  engine::Engine engine;
  engine::Engine::setInstance(&engine);
  EXPECT_THROW(wait(SharedPreferences::getInstance()), engine::MissingPluginException);
  auto plugin = plugins::PreferencesPlugin::registerWith(engine.registrarForPlugin(plugins::kPreferencesPluginKey));
  EXPECT_NE(wait(SharedPreferences::getInstance()), nullptr);
  SharedPreferences::resetForTesting();
  engine::Engine::setInstance(nullptr);
}

TEST_F(SharedPreferencesTest, AFileThatCannotBeReadFailsTheHandleUntilItCan) {
  // Nothing was read yet: the plug-in reads on first use.
  const QString path = platform.preferencesFile();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  writeFile(path, kGoodFile);
  withoutReadPermission(path, [] { EXPECT_THROW(wait(SharedPreferences::getInstance()), engine::PlatformException); });
  SharedPreferences *prefs = wait(SharedPreferences::getInstance());
  EXPECT_EQ(prefs->getString("key_route"), QStringLiteral("all"));
  EXPECT_TRUE(wait(prefs->setBool("key_reviewed", true)));
  EXPECT_EQ(PreferencesFile(path).load().value("key_iv_k"),
            QVariant(QStringLiteral("Ab3dEf6hIj9lMn0p,Qr5tUv8xYz1BcDeF")));
}

// What a link names, as it says it.
QString linkTarget(const QString &path) {
  char target[4096];
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
  return n < 0 ? QString() : QFile::decodeName(QByteArray(target, int(n)));
}

mode_t kindOf(const QString &path) {
  struct stat entry {};
  if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) return 0;
  return entry.st_mode & S_IFMT;
}

// Entries in the file's place that are no file the store wrote: the store
// comes up empty, the entry itself (never what it points at) is kept aside
// untouched, and the next write makes a regular file, owner only.
struct NotAFileCase {
  const char *name;
  // Puts the entry at `path`; `outside` is a folder of the test's for what
  // it points at.
  std::function<void(const QString &path, const QString &outside)> make;
  // Whether the entry `aside` and what it points at are as they were made.
  std::function<void(const QString &aside, const QString &outside)> expectUntouched;
};

void PrintTo(const NotAFileCase &c, std::ostream *os) { *os << c.name; }

class NotARegularFile : public ::testing::TestWithParam<NotAFileCase> {
 protected:
  testutils::TestPlatform platform;
};

TEST_P(NotARegularFile, IsKeptAsideUntouchedTheStoreStartsEmptyAndTheNextWriteMakesAFile) {
  QTemporaryDir outside;
  const QString path = platform.preferencesFile();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  GetParam().make(path, outside.path());

  SharedPreferences *prefs = wait(SharedPreferences::getInstance());
  EXPECT_TRUE(prefs->getKeys().isEmpty());
  const QDir folder(QFileInfo(path).absolutePath());
  const QStringList aside = folder.entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")},
                                             QDir::AllEntries | QDir::System | QDir::Hidden);
  ASSERT_EQ(aside.size(), 1) << folder.entryList(QDir::AllEntries | QDir::System).join(' ').toStdString();
  const QString asidePath = folder.filePath(aside.first());
  GetParam().expectUntouched(asidePath, outside.path());

  EXPECT_TRUE(wait(prefs->setBool("key_reviewed", true)));
  EXPECT_EQ(kindOf(path), mode_t(S_IFREG));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(PreferencesFile(path).load(), (QVariantMap{{"key_reviewed", true}}));
  GetParam().expectUntouched(asidePath, outside.path());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, NotARegularFile,
    ::testing::Values(
        NotAFileCase{"linkToAGoodFile",
                     [](const QString &path, const QString &outside) {
                       writeFile(outside + "/good.json", kGoodFile);
                       ASSERT_TRUE(QFile::link(outside + "/good.json", path));
                     },
                     [](const QString &aside, const QString &outside) {
                       EXPECT_EQ(linkTarget(aside), outside + "/good.json");
                       EXPECT_EQ(readFile(outside + "/good.json"), kGoodFile);
                     }},
        // Reading through it would never end.
        NotAFileCase{"linkToADevice",
                     [](const QString &path, const QString &) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
                     [](const QString &aside, const QString &) { EXPECT_EQ(linkTarget(aside), "/dev/zero"); }},
        // A write through it would make the file it names.
        NotAFileCase{"danglingLink",
                     [](const QString &path, const QString &outside) {
                       ASSERT_TRUE(QFile::link(outside + "/missing.json", path));
                     },
                     [](const QString &aside, const QString &outside) {
                       EXPECT_EQ(linkTarget(aside), outside + "/missing.json");
                       EXPECT_EQ(kindOf(outside + "/missing.json"), mode_t(0));
                     }},
        // Opening it for reading would wait for a writer.
        NotAFileCase{"fifo",
                     [](const QString &path, const QString &) {
                       ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                     },
                     [](const QString &aside, const QString &) { EXPECT_EQ(kindOf(aside), mode_t(S_IFIFO)); }},
        NotAFileCase{"folder",
                     [](const QString &path, const QString &) {
                       ASSERT_TRUE(QDir().mkdir(path));
                       writeFile(path + "/inside", "kept");
                     },
                     [](const QString &aside, const QString &) {
                       EXPECT_EQ(kindOf(aside), mode_t(S_IFDIR));
                       EXPECT_EQ(readFile(aside + "/inside"), "kept");
                     }},
        NotAFileCase{"socket",
                     [](const QString &path, const QString &) {
                       const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                       sockaddr_un address = {};
                       address.sun_family = AF_UNIX;
                       const QByteArray name = QFile::encodeName(path);
                       ASSERT_LT(std::size_t(name.size()), sizeof address.sun_path);
                       std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
                       EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
                       ::close(fd);
                     },
                     [](const QString &aside, const QString &) { EXPECT_EQ(kindOf(aside), mode_t(S_IFSOCK)); }}),
    [](const auto &info) { return std::string(info.param.name); });

// What writes that never ended left beside the file (their temporary files)
// is removed when the store comes up, and nothing else: not other names,
// not another store's, not a link or a folder of that name (nor what the
// link points at), not what lies in another folder.
TEST(PreferencesFile, LoadRemovesTheLeftoversOfUnfinishedWritesAndNothingElse) {
  QTemporaryDir dir;
  QTemporaryDir outside;
  const QString path = dir.filePath("prefs.json");
  writeFile(path, kGoodFile);
  const QStringList leftovers{"prefs.json.tmp-AbC123", "prefs.json.tmp-zzzzzz", "prefs.json.tmp-000000"};
  for (const QString &name : leftovers) writeFile(dir.filePath(name), R"({"key_iv_k": "Ab3dEf6hIj9l)");
  const QStringList others{"prefs.json.tmp-abc12",   "prefs.json.tmp-abc1234",
                           "prefs.json.tmp-ab_d12",  "prefs.json.tmp-ab.d12",
                           "prefs.json.tmp-",        "other.json.tmp-ABCDEF",
                           "xprefs.json.tmp-ABCDEF", "prefs.json.corrupt-20250101T000000000"};
  for (const QString &name : others) writeFile(dir.filePath(name), "other");
  writeFile(outside.filePath("target"), "theirs");
  ASSERT_TRUE(QFile::link(outside.filePath("target"), dir.filePath("prefs.json.tmp-LINK01")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("prefs.json.tmp-DIR001")));
  writeFile(dir.filePath("prefs.json.tmp-DIR001/inside"), "other");
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  writeFile(dir.filePath("sub/prefs.json.tmp-SUB001"), "other");

  PreferencesFile file(path);
  EXPECT_EQ(file.load().value("key_route"), QVariant(QStringLiteral("all")));
  for (const QString &name : leftovers) EXPECT_EQ(kindOf(dir.filePath(name)), mode_t(0)) << name.toStdString();
  for (const QString &name : others) EXPECT_EQ(readFile(dir.filePath(name)), "other") << name.toStdString();
  EXPECT_EQ(linkTarget(dir.filePath("prefs.json.tmp-LINK01")), outside.filePath("target"));
  EXPECT_EQ(readFile(outside.filePath("target")), "theirs");
  EXPECT_EQ(readFile(dir.filePath("prefs.json.tmp-DIR001/inside")), "other");
  EXPECT_EQ(readFile(dir.filePath("sub/prefs.json.tmp-SUB001")), "other");
  EXPECT_EQ(readFile(path), kGoodFile);
}

// A large file is read off the event loop: the first call is still waiting
// when it returns, and the calls that come meanwhile are answered after the
// read, in their order, the last change winning in memory and on disk.
TEST(PreferencesPluginChannel, TheFileIsReadOffTheLoopAndCallsMeanwhileKeepTheirOrder) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.json");
  QByteArray text = "{";
  for (int i = 0; i < 40000; ++i) text += QByteArray(i ? "," : "") + "\"key" + QByteArray::number(i) + "\":\"v\"";
  text += "}";
  writeFile(path, text);
  plugins::PreferencesPlugin plugin(path);
  const auto call = [](const char *method, QVariantMap arguments = {}) {
    return engine::MethodCall{QString::fromLatin1(method), arguments};
  };
  QCoro::Task<QVariant> first = plugin.handle(call("getAll"));
  EXPECT_FALSE(first.isReady()) << "the file was read on the caller's thread";
  std::vector<QCoro::Task<QVariant>> writes;
  for (int i = 1; i <= 50; ++i)
    writes.push_back(plugin.handle(call("setString", {{"key", "k"}, {"value", QString::number(i)}})));
  QCoro::Task<QVariant> last = plugin.handle(call("getAll"));
  EXPECT_EQ(wait(std::move(first)).toMap().size(), 40000);
  for (auto &write : writes) EXPECT_TRUE(wait(std::move(write)).toBool());
  const QVariantMap after = wait(std::move(last)).toMap();
  EXPECT_EQ(after.size(), 40001);
  EXPECT_EQ(after.value("k").toString(), "50");
  EXPECT_EQ(PreferencesFile(path).load().value("k").toString(), "50");
}

// The call sent the moment the first read has answered, while the calls
// that came during the read still wait for their turn: it queues behind
// them, so its change is the last, in memory and on disk.
TEST(PreferencesPluginChannel, ACallRightAfterTheFirstReadQueuesBehindTheCallsThatWaitedForIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("p.json");
  writeFile(path, kGoodFile);
  plugins::PreferencesPlugin plugin(path);
  const auto call = [](const char *method, QVariantMap arguments = {}) {
    return engine::MethodCall{QString::fromLatin1(method), arguments};
  };
  QCoro::Task<QVariant> first = plugin.handle(call("getAll"));
  ASSERT_FALSE(first.isReady()) << "the file was read on the caller's thread";
  std::vector<QCoro::Task<QVariant>> writes;
  for (int i = 1; i <= 50; ++i)
    writes.push_back(plugin.handle(call("setString", {{"key", "k"}, {"value", QString::number(i)}})));
  // Sent from the read's own answer, before the waiting calls had a turn.
  std::optional<QCoro::Task<QVariant>> late;
  int waitingWhenSent = -1;
  QObject context;
  QCoro::connect(std::move(first), &context, [&](const QVariant &) {
    waitingWhenSent = int(std::count_if(writes.cbegin(), writes.cend(), [](const auto &w) { return !w.isReady(); }));
    late = plugin.handle(call("setString", {{"key", "k"}, {"value", "late"}}));
  });
  ASSERT_TRUE(testutils::waitUntil([&] { return late.has_value(); }, 30s));
  EXPECT_EQ(waitingWhenSent, 50);
  for (auto &write : writes) EXPECT_TRUE(wait(std::move(write)).toBool());
  EXPECT_TRUE(wait(std::move(*late)).toBool());
  EXPECT_EQ(wait(plugin.handle(call("getAll"))).toMap().value("k").toString().toStdString(), "late");
  EXPECT_EQ(PreferencesFile(path).load().value("k").toString().toStdString(), "late");
}

TEST(PreferencesPluginChannel, RejectsBadArguments) {
  QTemporaryDir dir;
  engine::Engine engine;
  auto plugin = plugins::PreferencesPlugin::registerWith(engine.registrarForPlugin(plugins::kPreferencesPluginKey),
                                                         dir.filePath("p.json"));
  engine::MethodChannel channel(plugins::kPreferencesChannel, engine.appMessenger());
  EXPECT_THROW(wait(channel.invokeMethod("setInt", QVariantMap{{"key", "k"}, {"value", "text"}})),
               engine::PlatformException);
  EXPECT_THROW(wait(channel.invokeMethod("setString", QVariantMap{{"value", "v"}})), engine::PlatformException);
  EXPECT_THROW(wait(channel.invokeMethod("setStringList", QVariantMap{{"key", "k"}, {"value", QVariantList{1}}})),
               engine::PlatformException);
  EXPECT_THROW(wait(channel.invokeMethod("frobnicate")), engine::MissingPluginException);
  EXPECT_TRUE(wait(channel.invokeMethod("getAll")).toMap().isEmpty());
}

}  // namespace
