#include "utils/assets.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"

#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/testutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testutils::modeOf;
using testutils::readFile;
using testutils::wait;
using testutils::writeFile;

namespace {

class CoreFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { Platform::setOverride(std::nullopt); }

  testutils::CoreSandbox sandbox;
  QString assets = testutils::CoreSandbox::defaultAssetsDir();
};

TEST_F(CoreFilesTest, HomeIsTamsikInTheTemporaryDirectoryAsItIsNow) {
  EXPECT_EQ(ClashUtils::clashHome(), sandbox.home());
  QTemporaryDir other;
  testutils::ScopedEnv tmp("TMPDIR", other.path());
  EXPECT_EQ(ClashUtils::clashHome(), other.path() + QStringLiteral("/tamsik"));
}

TEST_F(CoreFilesTest, InstallCreatesAnOwnerOnlyHomeAndCopiesTheCoreAndDatabase) {
  Platform::setOverride(TargetPlatform::macOS);
  wait(ClashUtils::initNativeLibs());
  EXPECT_EQ(modeOf(sandbox.home()), 0700u);
  EXPECT_EQ(readFile(sandbox.core()), readFile(assets + QStringLiteral("/libs/quelloryfw")));
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/Country.mmdb")),
            readFile(assets + QStringLiteral("/libs/Country.mmdb")));
  // Not runnable until a start makes it so.
  EXPECT_EQ(modeOf(sandbox.core()) & 0111, 0u);
}

TEST_F(CoreFilesTest, InstallRewritesEveryFileWholeAndNarrowsAnExistingHome) {
  Platform::setOverride(TargetPlatform::macOS);
  ASSERT_TRUE(QDir().mkpath(sandbox.home()));
  ASSERT_EQ(::chmod(QFile::encodeName(sandbox.home()).constData(), 0755), 0);
  writeFile(sandbox.home() + QStringLiteral("/Country.mmdb"), QByteArray(100000, 'x'));
  writeFile(sandbox.config(), "kept: true\n");

  wait(ClashUtils::initNativeLibs());
  EXPECT_EQ(modeOf(sandbox.home()), 0700u);
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/Country.mmdb")),
            readFile(assets + QStringLiteral("/libs/Country.mmdb")));
  EXPECT_EQ(readFile(sandbox.config()), QByteArray("kept: true\n"));
}

TEST_F(CoreFilesTest, MissingAssetFailsTheMacInstallAndLeavesLaterFilesUnwritten) {
  Platform::setOverride(TargetPlatform::macOS);
  QTemporaryDir partial;
  ASSERT_TRUE(QDir().mkpath(partial.path() + QStringLiteral("/libs")));
  writeFile(partial.path() + QStringLiteral("/libs/quelloryfw"), "core");
  testutils::ScopedEnv env(Assets::kDirEnv, partial.path());

  EXPECT_THROW(wait(ClashUtils::initNativeLibs()), AssetError);
  EXPECT_EQ(readFile(sandbox.core()), QByteArray("core"));
  EXPECT_FALSE(QFileInfo::exists(sandbox.home() + QStringLiteral("/Country.mmdb")));
}

TEST_F(CoreFilesTest, WindowsInstallWritesItsFourFilesAndStopsQuietlyAtAMissingOne) {
  Platform::setOverride(TargetPlatform::windows);
  QTemporaryDir win;
  const QString libs = win.path() + QStringLiteral("/libs");
  ASSERT_TRUE(QDir().mkpath(libs + QStringLiteral("/windows")));
  writeFile(libs + QStringLiteral("/windows/quelloryfw.exe"), "core.exe");
  writeFile(libs + QStringLiteral("/windows/sysproxy64.exe"), "sysproxy64");
  writeFile(libs + QStringLiteral("/Country.mmdb"), "mmdb");
  testutils::ScopedEnv env(Assets::kDirEnv, win.path());

  {
    testutils::DevLogCapture log(QStringLiteral("tamsik.core"));
    EXPECT_NO_THROW(wait(ClashUtils::initNativeLibs()));
    EXPECT_EQ(log.messages().size(), testutils::devLogEntries(1));
    EXPECT_TRUE(log.logged(QStringLiteral("cannot install the core's files")));
    EXPECT_TRUE(log.logged(QStringLiteral("sysproxy_lan.exe")));
  }
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/quelloryfw.exe")), QByteArray("core.exe"));
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/sysproxy64.exe")), QByteArray("sysproxy64"));
  EXPECT_FALSE(QFileInfo::exists(sandbox.home() + QStringLiteral("/sysproxy_lan.exe")));
  EXPECT_FALSE(QFileInfo::exists(sandbox.home() + QStringLiteral("/Country.mmdb")));

  writeFile(libs + QStringLiteral("/windows/sysproxy_lan.exe"), "sysproxy_lan");
  wait(ClashUtils::initNativeLibs());
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/sysproxy_lan.exe")), QByteArray("sysproxy_lan"));
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/Country.mmdb")), QByteArray("mmdb"));
  EXPECT_FALSE(QFileInfo::exists(sandbox.core()));
}

TEST_F(CoreFilesTest, OtherSystemsOnlyCreateTheHome) {
  Platform::setOverride(TargetPlatform::other);
  wait(ClashUtils::initNativeLibs());
  EXPECT_TRUE(QFileInfo(sandbox.home()).isDir());
  EXPECT_TRUE(QDir(sandbox.home()).isEmpty());
}

TEST_F(CoreFilesTest, SaveNeedsTheHomeThatOnlyInstallCreates) {
  EXPECT_FALSE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
  EXPECT_FALSE(QFileInfo::exists(sandbox.home()));

  wait(ClashUtils::initNativeLibs());
  EXPECT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\nname: 中文\n"))));
  EXPECT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 1\n"))));
  EXPECT_EQ(readFile(sandbox.config()), QByteArray("port: 1\n"));
  EXPECT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("名: ü\n"))));
  EXPECT_EQ(readFile(sandbox.config()), QStringLiteral("名: ü\n").toUtf8());
}

TEST_F(CoreFilesTest, TheConfigurationIsReadableByItsOwnerOnly) {
  wait(ClashUtils::initNativeLibs());
  // Under the loosest mask, and over a file left open to everyone.
  const mode_t mask = ::umask(0);
  writeFile(sandbox.config(), "secret: old\n");
  ASSERT_EQ(::chmod(QFile::encodeName(sandbox.config()).constData(), 0666), 0);
  const bool saved = wait(ClashUtils::saveClashConfig(QStringLiteral("secret: s3cret\n")));
  ::umask(mask);
  ASSERT_TRUE(saved);
  EXPECT_EQ(modeOf(sandbox.config()), 0600u);
  EXPECT_EQ(readFile(sandbox.config()), QByteArray("secret: s3cret\n"));
}

TEST_F(CoreFilesTest, DeleteRemovesTheConfigurationAndIsTrueWhenThereIsNone) {
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));  // not even a home
  wait(ClashUtils::initNativeLibs());
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));
  ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("a: 1\n"))));
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));
  EXPECT_FALSE(QFileInfo::exists(sandbox.config()));
  EXPECT_TRUE(QFileInfo::exists(sandbox.core()));
}

TEST_F(CoreFilesTest, HomeThatIsALinkOrNotAFolderIsRefusedAndNothingIsWrittenThrough) {
  QTemporaryDir elsewhere;
  const struct {
    const char *name;
    std::function<void()> plant;
  } cases[] = {
      {"link to another folder", [&] { QFile::link(elsewhere.path(), sandbox.home()); }},
      {"dangling link", [&] { QFile::link(elsewhere.path() + QStringLiteral("/gone"), sandbox.home()); }},
      {"plain file", [&] { writeFile(sandbox.home(), "not a folder"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    testutils::DevLogCapture log;
    EXPECT_ANY_THROW(wait(ClashUtils::initNativeLibs()));
    EXPECT_FALSE(wait(ClashUtils::saveClashConfig(QStringLiteral("a: 1\n"))));
    EXPECT_FALSE(wait(ClashUtils::deleteClashConfig()));
    EXPECT_EQ(log.messages().filter(QStringLiteral("refusing the core home")).size(), testutils::devLogEntries(3));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    QFile::remove(sandbox.home());
  }
}

TEST_F(CoreFilesTest, HomeOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_TRUE(QDir().mkpath(sandbox.home()));
  ASSERT_EQ(::chown(QFile::encodeName(sandbox.home()).constData(), 65534, 65534), 0);
  testutils::DevLogCapture log;
  EXPECT_ANY_THROW(wait(ClashUtils::initNativeLibs()));
  EXPECT_FALSE(wait(ClashUtils::saveClashConfig(QStringLiteral("a: 1\n"))));
  EXPECT_TRUE(log.logged(QStringLiteral("belongs to another user")));
  EXPECT_TRUE(QDir(sandbox.home()).isEmpty());
}

TEST(AssetsFolder, FoundBesideOrAboveTheLibraryOrTheProgram) {
  QTemporaryDir root;
  const QString lib = root.path() + QStringLiteral("/build/lib");
  const QString bin = root.path() + QStringLiteral("/build/bin");
  ASSERT_TRUE(QDir().mkpath(lib) && QDir().mkpath(bin));
  const QStringList places = Assets::candidates(lib, bin);
  EXPECT_EQ(Assets::findDirectory(places), lib + QStringLiteral("/assets"));  // none there: the first place
  ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/build/assets")));
  EXPECT_EQ(Assets::findDirectory(places), root.path() + QStringLiteral("/build/assets"));
  ASSERT_TRUE(QDir().mkpath(lib + QStringLiteral("/assets")));
  EXPECT_EQ(Assets::findDirectory(places), lib + QStringLiteral("/assets"));
}

TEST(AssetsFolder, EnvironmentWinsAndKeysMapToFilesInIt) {
  QTemporaryDir dir;
  testutils::ScopedEnv env(Assets::kDirEnv, dir.path());
  EXPECT_EQ(Assets::path(QStringLiteral("assets/libs/Country.mmdb")),
            dir.path() + QStringLiteral("/libs/Country.mmdb"));
  EXPECT_THROW(Assets::load(QStringLiteral("assets/libs/Country.mmdb")), AssetError);
}

}  // namespace
