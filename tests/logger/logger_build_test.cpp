// Compiled twice (see CMakeLists.txt): with the release settings nothing of
// the application logger or the developer log may reach the console; with the
// debug settings both print.

#include "logger/dev_log.h"
#include "logger/logger.h"

#include <testutils/dev_log_capture.h>

#include <QLoggingCategory>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

#ifdef TAMSIK_RELEASE_BUILD
constexpr bool kPrints = false;
#else
constexpr bool kPrints = true;
#endif

// Qt's message handler writes to the standard error stream even when it is
// not a terminal (it decides at its first message, so before main).
const bool kStderrLogging = qputenv("QT_FORCE_STDERR_LOGGING", "1");

// Every category of ours on, whatever the environment's rules say.
class LoggerInThisBuild : public ::testing::Test {
 protected:
  LoggerInThisBuild() { QLoggingCategory::setFilterRules(QStringLiteral("tamsik.*=true")); }
  ~LoggerInThisBuild() override { QLoggingCategory::setFilterRules(QString()); }
};

// Everything written to file descriptor 2 while the object lives, by this
// code or by Qt's message handler.
class StderrCapture {
 public:
  StderrCapture() {
    EXPECT_TRUE(_file.open());
    std::fflush(stderr);
    _saved = ::dup(STDERR_FILENO);
    ::dup2(_file.handle(), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }

  QByteArray text() {
    restore();
    _file.seek(0);
    return _file.readAll();
  }

 private:
  void restore() {
    if (_saved < 0) return;
    std::fflush(stderr);
    ::dup2(_saved, STDERR_FILENO);
    ::close(_saved);
    _saved = -1;
  }

  QTemporaryFile _file;
  int _saved = -1;
};

TEST_F(LoggerInThisBuild, KnowsWhichBuildItIs) {
  ASSERT_TRUE(kStderrLogging);
  EXPECT_EQ(isDebugBuild(), kPrints);
  EXPECT_EQ(logger().enabled(), kPrints);
}

TEST_F(LoggerInThisBuild, ApplicationLoggerPrintsOnlyInDebugBuilds) {
  StderrCapture capture;
  logger().info(QStringLiteral("isWifi"), QStringLiteral("PlatformException(error, denied)"));
  logger().info(QStringLiteral("getLocalIp"), std::runtime_error("no address"));
  logger().log(Logger::Level::Error, QStringLiteral("runCommand"), QStringLiteral("exit 1"));
  const QByteArray printed = capture.text();
  if (kPrints) {
    EXPECT_TRUE(printed.contains("isWifi")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("PlatformException(error, denied)")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("no address")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("runCommand")) << printed.toStdString();
  } else {
    EXPECT_EQ(printed, QByteArray()) << printed.toStdString();
  }
}

TEST_F(LoggerInThisBuild, DeveloperLogPrintsOnlyInDebugBuilds) {
  StderrCapture capture;
  devLog(QStringLiteral("dev entry"));
  devLog(lcStore(), QStringLiteral("store entry"));
  devLogWithStack(QStringLiteral("dev entry with stack"));
  devLogWithStack(lcHttp(), QStringLiteral("http entry with stack"));
  const QByteArray printed = capture.text();
  if (kPrints) {
    for (const char *entry : {"dev entry", "store entry", "dev entry with stack", "http entry with stack"})
      EXPECT_TRUE(printed.contains(entry)) << entry << " in " << printed.toStdString();
  } else {
    EXPECT_EQ(printed, QByteArray()) << printed.toStdString();
  }
}

TEST_F(LoggerInThisBuild, DeveloperLogReachesNoMessageHandlerInReleaseBuilds) {
  // Not even a handler installed to collect it: the release build does not
  // hand the entries to Qt at all.
  testutils::DevLogCapture capture;
  devLog(QStringLiteral("dev entry"));
  devLog(lcCore(), QStringLiteral("core entry"));
  devLogWithStack(lcPlugin(), QStringLiteral("plugin entry"));
  if (kPrints) {
    ASSERT_EQ(capture.messages().size(), 3) << capture.messages().join('|').toStdString();
    EXPECT_EQ(capture.messages()[1], QStringLiteral("core entry"));
    EXPECT_TRUE(capture.messages()[2].startsWith(QStringLiteral("plugin entry")))
        << capture.messages()[2].toStdString();
  } else {
    EXPECT_TRUE(capture.messages().isEmpty()) << capture.messages().join('|').toStdString();
  }
}

}  // namespace
