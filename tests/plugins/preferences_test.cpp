#include <plugins/preferences/platform/preferences_file.h>
#include <plugins/preferences/platform/preferences_plugin.h>
#include <plugins/preferences/shared_preferences.h>

#include <engine/engine.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using plugins::PreferencesFile;
using plugins::SharedPreferences;
using testutils::modeOf;
using testutils::readFile;
using testutils::wait;
using testutils::writeFile;

namespace {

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
                                           CorruptCase{"unsupportedKind", "{\"k\": 1.5}"},
                                           CorruptCase{"mixedList", "{\"k\": [\"a\", 1]}"},
                                           CorruptCase{"binary", QByteArray("\x00\xff\xfe", 3)}),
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
