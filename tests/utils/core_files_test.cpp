/*
 * Tests installing the core's files into a home folder under the temporary directory, saving and
 * deleting the core's configuration in that home, and finding the assets folder. Each
 * CoreFilesTest holds a CoreSandbox, whose home(), core() and config() paths the checks read back,
 * and forces a target platform with Platform::setOverride, which TearDown clears. Asynchronous
 * calls are finished through testutils::wait. initNativeLibs is the only call that creates the
 * home, so a save needs it first. A home that is a link, a plain file, another user's folder, or
 * that sits under a missing or relative TMPDIR is refused by install, save and delete alike.
 */
#include "utils/assets.h"
#include "utils/clash_utils.h"
#include "utils/platform.h"

#include <testutils/core_sandbox.h>
#include <testutils/dev_log_capture.h>
#include <testutils/testutils.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using testutils::modeOf;
using testutils::readFile;
using testutils::wait;
using testutils::writeFile;

namespace {

class CoreFilesTest : public ::testing::Test {
 protected:
  // The override is set through a static call, so it is cleared after every test; otherwise the
  // next test would run on this test's platform.
  void TearDown() override { Platform::setOverride(std::nullopt); }

  testutils::CoreSandbox sandbox;
  // Source of the asset files that the installed copies are compared against byte for byte.
  QString assets = testutils::CoreSandbox::defaultAssetsDir();
};

// The home is worked out from TMPDIR on each call, so setting TMPDIR to other.path() moves it at
// once to other.path() + "/tamsik".
TEST_F(CoreFilesTest, HomeIsTamsikInTheTemporaryDirectoryAsItIsNow) {
  EXPECT_EQ(ClashUtils::clashHome(), sandbox.home());
  QTemporaryDir other;
  testutils::ScopedEnv tmp("TMPDIR", other.path());
  EXPECT_EQ(ClashUtils::clashHome(), other.path() + QStringLiteral("/tamsik"));
}

TEST_F(CoreFilesTest, InstallCreatesAnOwnerOnlyHomeAndCopiesTheCoreAndDatabase) {
  Platform::setOverride(TargetPlatform::macOS);
  wait(ClashUtils::initNativeLibs());
  // 0700 gives read, write and search to the owner and nothing to group or others.
  EXPECT_EQ(modeOf(sandbox.home()), 0700u);
  EXPECT_EQ(readFile(sandbox.core()), readFile(assets + QStringLiteral("/libs/quelloryfw")));
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/Country.mmdb")),
            readFile(assets + QStringLiteral("/libs/Country.mmdb")));
  // Not runnable until a start makes it so.
  EXPECT_EQ(modeOf(sandbox.core()) & 0111, 0u);
}

// An existing 0755 home and a 100000-byte database that is larger than the asset: the install must
// narrow the folder and replace the file whole, since a write over only its first bytes would
// leave the tail behind. The configuration, which the install does not write, stays as it was.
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

// Only the core is in the assets folder, so the copy of the core succeeds and the database, copied
// after it, throws AssetError; the database never reaches the home.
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

// Of the four Windows files only sysproxy_lan.exe is missing. The install does not throw: it logs
// a single failure naming that file and stops there, so the core and sysproxy64 are copied while
// the database, which comes later, is not.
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

  // Once the missing file exists, a second install copies the remaining two; the macOS core path
  // stays absent on this platform.
  writeFile(libs + QStringLiteral("/windows/sysproxy_lan.exe"), "sysproxy_lan");
  wait(ClashUtils::initNativeLibs());
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/sysproxy_lan.exe")), QByteArray("sysproxy_lan"));
  EXPECT_EQ(readFile(sandbox.home() + QStringLiteral("/Country.mmdb")), QByteArray("mmdb"));
  EXPECT_FALSE(QFileInfo::exists(sandbox.core()));
}

// On any other platform the install only makes the empty home.
TEST_F(CoreFilesTest, OtherSystemsOnlyCreateTheHome) {
  Platform::setOverride(TargetPlatform::other);
  wait(ClashUtils::initNativeLibs());
  EXPECT_TRUE(QFileInfo(sandbox.home()).isDir());
  EXPECT_TRUE(QDir(sandbox.home()).isEmpty());
}

TEST_F(CoreFilesTest, SaveNeedsTheHomeThatOnlyInstallCreates) {
  // Before any install the save fails and must not create the home itself.
  EXPECT_FALSE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\n"))));
  EXPECT_FALSE(QFileInfo::exists(sandbox.home()));

  wait(ClashUtils::initNativeLibs());
  EXPECT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("port: 11086\nname: 中文\n"))));
  // Each save replaces the whole file: the shorter "port: 1\n" leaves none of the longer earlier
  // text behind, and non-ASCII text is stored as UTF-8.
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
  // Delete counts a missing file as success, with or without a home, and removes only the
  // configuration, leaving the core.
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));  // not even a home
  wait(ClashUtils::initNativeLibs());
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));
  ASSERT_TRUE(wait(ClashUtils::saveClashConfig(QStringLiteral("a: 1\n"))));
  EXPECT_TRUE(wait(ClashUtils::deleteClashConfig()));
  EXPECT_FALSE(QFileInfo::exists(sandbox.config()));
  EXPECT_TRUE(QFileInfo::exists(sandbox.core()));
}

// Three ways the home path can be wrong. In each, install throws and save and delete return false,
// each of the three logging a refusal, and nothing reaches the link's target.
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
    // Removes the link itself or the plain file, so the next case can plant its own.
    QFile::remove(sandbox.home());
  }
}

TEST_F(CoreFilesTest, HomeOfAnotherUserIsRefused) {
  // Giving the folder to another owner needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  ASSERT_TRUE(QDir().mkpath(sandbox.home()));
  ASSERT_EQ(::chown(QFile::encodeName(sandbox.home()).constData(), 65534, 65534), 0);
  testutils::DevLogCapture log;
  EXPECT_ANY_THROW(wait(ClashUtils::initNativeLibs()));
  EXPECT_FALSE(wait(ClashUtils::saveClashConfig(QStringLiteral("a: 1\n"))));
  EXPECT_TRUE(log.logged(QStringLiteral("belongs to another user")));
  EXPECT_TRUE(QDir(sandbox.home()).isEmpty());
}

// A missing or relative TMPDIR must make clashHome throw rather than fall back to another place.
// The working directory is moved to a private folder, so a relative TMPDIR would resolve inside it
// and any stray write would show there.
TEST_F(CoreFilesTest, AMissingOrRelativeTemporaryDirectoryIsRefusedAndNothingIsWritten) {
  // From a folder of our own, where a relative one would land.
  QTemporaryDir here;
  ASSERT_TRUE(QDir(here.path()).mkdir(QStringLiteral("rel")));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(here.path()));
  // A null shared_ptr with a deleter restores the working directory on every exit from the test,
  // including a failed ASSERT.
  const std::shared_ptr<void> back(nullptr, [&](void *) { QDir::setCurrent(before); });
  // The filesystem root is where a missing one used to put the home.
  const QFileInfo rootHome(QStringLiteral("/tamsik"));
  // Whether /tamsik existed and when it last changed are recorded, to prove the test left it
  // untouched.
  const bool rootHomeWasThere = rootHome.exists();
  const QDateTime rootHomeChanged = rootHome.lastModified();
  const struct {
    const char *name;
    QString tmpdir;
  } cases[] = {
      {"missing", sandbox.tmpDir() + QStringLiteral("/gone")},
      {"relative", QStringLiteral("rel")},
      {"relative and missing", QStringLiteral("gone/tmp")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    testutils::ScopedEnv tmp("TMPDIR", c.tmpdir);
    EXPECT_ANY_THROW(ClashUtils::clashHome());
    // macOS throws from the install, while Windows logs the failure and returns; on both, save and
    // delete then return false.
    for (const TargetPlatform road : {TargetPlatform::macOS, TargetPlatform::windows}) {
      Platform::setOverride(road);
      testutils::DevLogCapture log(QStringLiteral("tamsik.core"));
      if (road == TargetPlatform::macOS) {
        EXPECT_ANY_THROW(wait(ClashUtils::initNativeLibs()));
      } else {
        // The Windows install logs its failures and completes.
        wait(ClashUtils::initNativeLibs());
        EXPECT_TRUE(log.logged(QStringLiteral("the temporary directory")));
      }
      EXPECT_FALSE(wait(ClashUtils::saveClashConfig(QStringLiteral("secret: s3cret\n"))));
      EXPECT_FALSE(wait(ClashUtils::deleteClashConfig()));
    }
    // No networksetup invocation was made, and the private folder still holds only the empty
    // "rel".
    EXPECT_TRUE(sandbox.invocations().isEmpty());
    EXPECT_TRUE(QDir(here.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) ==
                QStringList{QStringLiteral("rel")});
    EXPECT_TRUE(QDir(here.path() + QStringLiteral("/rel")).isEmpty());
    const QFileInfo rootHomeNow(QStringLiteral("/tamsik"));
    EXPECT_EQ(rootHomeNow.exists(), rootHomeWasThere);
    EXPECT_EQ(rootHomeNow.lastModified(), rootHomeChanged);
  }
}

// The install in a process of its own (tests/utils/core_child_main.cpp) whose
// writes fail part-way through the core: what it finds in the home after.
struct InstallOutcome {
  // The first line the child prints; empty when it printed nothing.
  QString outcome;
  QStringList home;  // "<name> <size>"
};

// Runs the program with TMPDIR replaced. The optional modifier runs in the child before it starts
// the program. The test waits up to 60 seconds, splits stdout into non-empty lines, and takes the
// first line as the outcome and the rest as the home listing.
InstallOutcome installIn(const QString &program, const QStringList &arguments, const QString &tmpdir,
                         std::function<void()> inTheChild = {}) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("TMPDIR"), tmpdir);
  child.setProcessEnvironment(environment);
  if (inTheChild) child.setChildProcessModifier(inTheChild);
  child.start(program, arguments);
  child.waitForFinished(60000);
  QStringList lines = QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  InstallOutcome outcome;
  if (!lines.isEmpty()) outcome.outcome = lines.takeFirst();
  outcome.home = lines;
  return outcome;
}

TEST_F(CoreFilesTest, ACopyThatFailsPartWayLeavesNoPartOfAFileInTheHome) {
  const qint64 coreSize = QFileInfo(assets + QStringLiteral("/libs/quelloryfw")).size();
  // The core must be larger than the 64 KiB limit below, so its copy fails partway through the
  // file rather than between files.
  ASSERT_GT(coreSize, 64 * 1024) << "the core must not fit";
  const QString child = QStringLiteral(CORE_CHILD);

  // Nothing stands in the way: both files, whole.
  InstallOutcome outcome = installIn(child, {QStringLiteral("install")}, sandbox.tmpDir());
  EXPECT_EQ(outcome.outcome, QStringLiteral("installed"));
  EXPECT_EQ(outcome.home,
            (QStringList{QStringLiteral("Country.mmdb 22"), QStringLiteral("quelloryfw %1").arg(coreSize)}));
  ASSERT_TRUE(QDir(sandbox.home()).removeRecursively());

  // Writes past 64 KiB fail (EFBIG) in a child with that file size limit.
  outcome = installIn(child, {QStringLiteral("install")}, sandbox.tmpDir(), [] {
    // Soft and hard limits are both 64 KiB. SIGXFSZ is ignored so the write that would exceed the
    // limit fails with EFBIG instead of killing the child.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_TRUE(outcome.outcome.startsWith(QStringLiteral("failed: cannot write"))) << outcome.outcome.toStdString();
  EXPECT_EQ(outcome.home, QStringList());
  EXPECT_TRUE(QDir(sandbox.home()).isEmpty());

  // A temporary directory that is full (ENOSPC): a 64 KiB tmpfs, mounted in a
  // mount namespace of the child's own where this machine allows one.
  if (testutils::runProcess(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}).exitCode != 0) {
    std::printf("no mount namespace here: the full-tmpfs case is left out\n");
    return;
  }
  const QString mount = sandbox.workDir() + QStringLiteral("/small");
  ASSERT_TRUE(QDir().mkpath(mount));
  outcome = installIn(QStringLiteral("unshare"),
                      {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\" && exec \"$@\""), mount, child,
                       QStringLiteral("install")},
                      mount);
  EXPECT_TRUE(outcome.outcome.startsWith(QStringLiteral("failed: cannot write"))) << outcome.outcome.toStdString();
  EXPECT_EQ(outcome.home, QStringList());
}

// candidates(lib, bin) lists places in order, and findDirectory returns the first that exists, or
// the first place when none does. So lib/assets comes before build/assets: build/assets wins only
// until lib/assets is made.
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

// The environment folder overrides the search. A key's leading "assets/" maps into that folder,
// and load throws AssetError when the mapped file is absent.
TEST(AssetsFolder, EnvironmentWinsAndKeysMapToFilesInIt) {
  QTemporaryDir dir;
  testutils::ScopedEnv env(Assets::kDirEnv, dir.path());
  EXPECT_EQ(Assets::path(QStringLiteral("assets/libs/Country.mmdb")),
            dir.path() + QStringLiteral("/libs/Country.mmdb"));
  EXPECT_THROW(Assets::load(QStringLiteral("assets/libs/Country.mmdb")), AssetError);
}

}  // namespace
