// The launcher's single instance in the test's own process: where its lock
// and socket lie, and a start against a first instance that never answers.

#include <launcher/single_instance.h>

#include <testutils/testutils.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using launcher::SingleInstance;
using testutils::modeOf;

TEST(SingleInstancePlaces, FollowTheDataFolderAloneAndFitASocketAddress) {
  QTemporaryDir dir;
  const QString data = dir.filePath(QStringLiteral("data"));
  const SingleInstance::Places places = SingleInstance::placesFor(data);
  EXPECT_EQ(modeOf(data), 0700u) << "the data folder is made owner only";
  const QString canonical = QFileInfo(data).canonicalFilePath();
  EXPECT_EQ(places.lockPath, canonical + QStringLiteral("/tamsikdesktop.lock"));
  EXPECT_EQ(places.socketPath, canonical + QStringLiteral("/tamsikdesktop.socket"));

  // Other spellings of the same folder, and other runtime folders, name the
  // same places.
  ASSERT_TRUE(QFile::link(data, dir.filePath(QStringLiteral("link"))));
  for (const QString &spelling :
       {data + QLatin1Char('/'), dir.filePath(QStringLiteral("link")), dir.filePath(QStringLiteral("data/../data"))}) {
    SCOPED_TRACE(spelling.toStdString());
    const SingleInstance::Places same = SingleInstance::placesFor(spelling);
    EXPECT_EQ(same.lockPath, places.lockPath);
    EXPECT_EQ(same.socketPath, places.socketPath);
  }
  {
    testutils::ScopedEnv other("XDG_RUNTIME_DIR", dir.path());
    EXPECT_EQ(SingleInstance::placesFor(data).socketPath, places.socketPath);
  }

  // A folder whose path is too long for a socket address inside it: the
  // lock stays in it, the socket goes to the user's private folder, one
  // name per data folder.
  const QString longData = dir.filePath(QString(120, QLatin1Char('d')));
  const SingleInstance::Places longPlaces = SingleInstance::placesFor(longData);
  EXPECT_EQ(longPlaces.lockPath, QFileInfo(longData).canonicalFilePath() + QStringLiteral("/tamsikdesktop.lock"));
  EXPECT_LT(QFile::encodeName(longPlaces.socketPath).size(), qsizetype(sizeof(sockaddr_un::sun_path)));
  const QString privateFolder = QStringLiteral("/tmp/tamsikdesktop-%1").arg(::getuid());
  EXPECT_EQ(QFileInfo(longPlaces.socketPath).absolutePath(), privateFolder);
  EXPECT_EQ(modeOf(privateFolder), 0700u);
  EXPECT_EQ(QFileInfo(privateFolder).ownerId(), ::getuid());
  const QString otherLong = dir.filePath(QString(121, QLatin1Char('d')));
  EXPECT_NE(SingleInstance::placesFor(otherLong).socketPath, longPlaces.socketPath);
  EXPECT_EQ(SingleInstance::placesFor(longData).socketPath, longPlaces.socketPath);

  // The first instance listens there, user-only.
  SingleInstance first(longPlaces);
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::ThisIsTheOnlyOne);
  EXPECT_TRUE(first.isListening());
  EXPECT_EQ(modeOf(longPlaces.socketPath) & 077, 0u);
}

// A first instance that holds the lock and never answers: the claim of a
// second start gives up once the hand-over time is over, saying so. Before
// that it keeps asking and never becomes a second instance.
struct HungFirst {
  const char *name;
  // Sets up what is at the socket's path; the returned descriptor (or -1)
  // is closed at the end.
  std::function<int(const QString &socketPath)> setUp;
};

void PrintTo(const HungFirst &hung, std::ostream *out) { *out << hung.name; }

class AgainstAHungFirstInstance : public ::testing::TestWithParam<HungFirst> {};

TEST_P(AgainstAHungFirstInstance, TheClaimSaysTheOtherDidNotAnswerOnceTheHandOverTimeIsOver) {
  QTemporaryDir dir;
  const SingleInstance::Places places = SingleInstance::placesFor(dir.filePath(QStringLiteral("data")));
  QLockFile held(places.lockPath);
  ASSERT_TRUE(held.tryLock(0));
  const int listening = GetParam().setUp(places.socketPath);
  const auto closeListening = qScopeGuard([listening] {
    if (listening >= 0) ::close(listening);
  });

  // The claim blocks its thread: it runs on one of its own, so a claim that
  // never ends can be let go (the lock freed) instead of hanging the test.
  constexpr std::chrono::milliseconds kHandOver = 1500ms;
  std::atomic<bool> ended = false;
  std::optional<SingleInstance::Outcome> outcome;
  qint64 took = -1;
  std::thread claimer([&] {
    SingleInstance second(places, kHandOver);
    QElapsedTimer clock;
    clock.start();
    outcome = second.claim();
    took = clock.elapsed();
    ended = true;
  });
  const bool endedInTime = testutils::waitUntil([&] { return ended.load(); }, kHandOver + 15s);
  if (!endedInTime) held.unlock();
  claimer.join();

  ASSERT_TRUE(endedInTime) << "the claim never ended";
  EXPECT_EQ(outcome, SingleInstance::Outcome::OtherDidNotAnswer);
  EXPECT_GE(took, kHandOver.count()) << "gave up before the hand-over time";
  EXPECT_LE(took, (kHandOver + 1s).count()) << "past the hand-over time";
  EXPECT_TRUE(QFileInfo::exists(places.lockPath)) << "the held lock was taken";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AgainstAHungFirstInstance,
    ::testing::Values(HungFirst{"NothingListening", [](const QString &) { return -1; }},
                      // Its socket takes connections (the system queues
                      // them) but the instance reads none.
                      HungFirst{"ASocketThatNeverAnswers",
                                [](const QString &path) {
                                  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                                  sockaddr_un address = {};
                                  address.sun_family = AF_UNIX;
                                  const QByteArray name = QFile::encodeName(path);
                                  std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
                                  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                                            0);
                                  EXPECT_EQ(::listen(fd, 16), 0);
                                  return fd;
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
