// The analytics stand-in: one start with a checked secret and the services
// in order, recorded with a short hash of the secret only, and the events it
// is given; a second start changes nothing.

#include <plugins/analytics/analytics_service.h>

#include <testutils/testutils.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using analytics::AnalyticsService;
using analytics::Service;

namespace {

// Each test points TAMSIK_DATA_DIR at a "data" folder inside its own temporary directory; that
// folder does not exist yet, so the service has to create it.
class Analytics : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Initialised after dir, since members are built in declaration order and this one reads dir's
  // path.
  testutils::ScopedEnv dataDir{"TAMSIK_DATA_DIR", dir.filePath(QStringLiteral("data"))};
  // Resetting on both sides keeps one test's started service out of the next.
  void SetUp() override { AnalyticsService::resetForTesting(); }
  void TearDown() override { AnalyticsService::resetForTesting(); }
  QList<QJsonObject> lines() const {
    QList<QJsonObject> result;
    // One JSON object per non-empty line; a line that is not JSON still counts, as an empty
    // object.
    for (const QByteArray &line : testutils::readFile(AnalyticsService::logFilePath()).split('\n'))
      if (!line.isEmpty()) result.append(QJsonDocument::fromJson(line).object());
    return result;
  }
};

const QString kSecret = QStringLiteral("0123abcd-4567-89ef-0123-456789abcdef");

TEST_F(Analytics, StartsOnceWithItsServicesInOrderAndKeepsTheSecretOut) {
  EXPECT_EQ(AnalyticsService::logFilePath(), dir.filePath(QStringLiteral("data/analytics.jsonl")));
  ASSERT_TRUE(AnalyticsService::start(kSecret, {Service::Analytics, Service::Crashes}));
  EXPECT_TRUE(AnalyticsService::isStarted());
  // The refused second start leaves the first list of services in place, which the next check
  // shows.
  EXPECT_FALSE(AnalyticsService::start(kSecret, {Service::Crashes})) << "a second start is ignored";
  EXPECT_EQ(AnalyticsService::services(), (QList<Service>{Service::Analytics, Service::Crashes}));

  AnalyticsService::trackEvent(QStringLiteral("onResume"), {{QStringLiteral("screen"), QStringLiteral("main")}});
  const QList<QJsonObject> recorded = lines();
  ASSERT_EQ(recorded.size(), 2);
  EXPECT_EQ(recorded[0].value("kind").toString(), QStringLiteral("start"));
  EXPECT_EQ(recorded[0].value("services").toVariant().toStringList(), (QStringList{"Analytics", "Crashes"}));
  // Only eight characters stand for the secret in the record.
  EXPECT_EQ(recorded[0].value("secret").toString().size(), 8);
  EXPECT_EQ(recorded[1].value("name").toString(), QStringLiteral("onResume"));
  EXPECT_EQ(recorded[1].value("properties").toObject().value("screen").toString(), QStringLiteral("main"));
  const QByteArray file = testutils::readFile(AnalyticsService::logFilePath());
  for (const QString &part : kSecret.split(QLatin1Char('-')))
    EXPECT_FALSE(file.contains(part.toLatin1())) << "no part of the secret in the clear";
}

TEST_F(Analytics, RefusesASecretOfAnotherFormAndEventsBeforeTheStart) {
  AnalyticsService::trackEvent(QStringLiteral("early"));
  // The same secret in upper case is refused, so only the lower-case form is accepted.
  EXPECT_FALSE(AnalyticsService::start(kSecret.toUpper(), {Service::Analytics}));
  EXPECT_FALSE(AnalyticsService::start(QStringLiteral("not-a-uuid"), {Service::Analytics}));
  EXPECT_FALSE(AnalyticsService::start(kSecret, {}));
  EXPECT_FALSE(AnalyticsService::isStarted());
  // Nothing was written: neither the early event nor the refused starts left a line.
  EXPECT_TRUE(lines().isEmpty());

  // Crash reports alone: events are not recorded.
  ASSERT_TRUE(AnalyticsService::start(kSecret, {Service::Crashes}));
  AnalyticsService::trackEvent(QStringLiteral("ignored"));
  // The one line is the start record; the event after it was dropped.
  ASSERT_EQ(lines().size(), 1);
}

TEST_F(Analytics, TheRecordAndTheDataFolderItMakesAreTheUsersAlone) {
  // A zero umask lets the service's own modes show without narrowing; the test's mask is restored
  // straight after the start.
  const mode_t mask = ::umask(0);
  const bool started = AnalyticsService::start(kSecret, {Service::Analytics});
  ::umask(mask);
  ASSERT_TRUE(started);
  EXPECT_EQ(testutils::modeOf(dir.filePath(QStringLiteral("data"))), 0700u);
  EXPECT_EQ(testutils::modeOf(AnalyticsService::logFilePath()), 0600u);
  // A record an older build left open to others is narrowed at the next line.
  ASSERT_EQ(::chmod(QFile::encodeName(AnalyticsService::logFilePath()).constData(), 0644), 0);
  // Writing this event is what narrows the mode back to 0600, and it adds the second line.
  AnalyticsService::trackEvent(QStringLiteral("onResume"));
  EXPECT_EQ(testutils::modeOf(AnalyticsService::logFilePath()), 0600u);
  EXPECT_EQ(lines().size(), 2);
}

}  // namespace
