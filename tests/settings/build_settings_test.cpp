// The build settings' run-time overrides: the environment wins only with a
// value of the setting's form; the application identifier is the one setting
// of a fixed form (16 ASCII letters), and the backend only ever sees a
// checked one.

#include "http/http_helper.h"

#include <testutils/dev_log_capture.h>
#include <testutils/testutils.h>

#include <tamsik/build_settings.h>

#include <gtest/gtest.h>

namespace settings = tamsik::settings;
using testutils::ScopedEnv;

namespace {

QByteArray sentAppName() {
  for (const auto &[name, value] : HttpHelper().getApiClient().headers())
    if (name == "X-APP-NAME") return value;
  return "none sent";
}

TEST(BuildSettings, AppNameOverrideOfAnotherFormIsIgnoredWithAWarning) {
  ASSERT_STREQ(settings::appNameBuiltIn, "TamsikDesktopApp");
  const char *invalid[] = {
      "Short",              // too short
      "TamsikDesktopAppX",  // 17 letters
      "Tamsik-DesktopAp",   // 16, one of them not a letter
      "TamsikDesktopAp1",   // a digit
      "TamsikDesktopAp ",   // a blank
      "TämsikDesktopApp",   // 16 letters, one not ASCII
      "TamsikDesktop\nAp",  // a line break that would split a header
  };
  for (const char *value : invalid) {
    testutils::DevLogCapture log(QStringLiteral("tamsik.settings"));
    const ScopedEnv env(settings::appNameEnv, QString::fromUtf8(value));
    EXPECT_EQ(settings::appName(), QStringLiteral("TamsikDesktopApp")) << value;
    EXPECT_EQ(sentAppName(), "TamsikDesktopApp") << value;
    ASSERT_EQ(log.messages().size(), 1) << value << ": one warning for the value, however often it is read";
    EXPECT_TRUE(log.messages().first().contains(QLatin1String("ignoring TAMSIK_APP_NAME")))
        << log.messages().first().toStdString();
    EXPECT_TRUE(log.messages().first().contains(QLatin1String("TamsikDesktopApp")));
  }
}

TEST(BuildSettings, AppNameOverrideOfSixteenLettersWins) {
  testutils::DevLogCapture log(QStringLiteral("tamsik.settings"));
  {
    const ScopedEnv env(settings::appNameEnv, QStringLiteral("OtherDesktopAppX"));
    EXPECT_EQ(settings::appName(), QStringLiteral("OtherDesktopAppX"));
    EXPECT_EQ(sentAppName(), "OtherDesktopAppX");
  }
  {
    // Set but empty: the build's value, as for every setting.
    const ScopedEnv env(settings::appNameEnv, QString());
    EXPECT_EQ(settings::appName(), QStringLiteral("TamsikDesktopApp"));
  }
  EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
}

TEST(BuildSettings, FormChecks) {
  EXPECT_TRUE(settings::sixteenLetters(QStringLiteral("abcdefghijklmnop")));
  EXPECT_TRUE(settings::sixteenLetters(QStringLiteral("ABCDEFGHIJKLMNOP")));
  EXPECT_FALSE(settings::sixteenLetters(QString()));
  EXPECT_FALSE(settings::sixteenLetters(QStringLiteral("abcdefghijklmno@")));
  EXPECT_FALSE(settings::sixteenLetters(QStringLiteral("abcdefghijklmno[")));
  EXPECT_FALSE(settings::sixteenLetters(QStringLiteral("abcdefghijklmno`")));
  EXPECT_FALSE(settings::sixteenLetters(QStringLiteral("abcdefghijklmno{")));
  // Other settings take any text; a host name is not checked here.
  const ScopedEnv env(settings::proxyBypassHostEnv, QStringLiteral("time stamp?"));
  EXPECT_EQ(settings::proxyBypassHost(), QStringLiteral("time stamp?"));
}

}  // namespace
