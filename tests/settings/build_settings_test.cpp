// The build settings' run-time overrides: the environment wins only with a
// value of the setting's form; the application identifier (16 ASCII letters,
// and the backend only ever sees a checked one) and the analytics secret (a
// lower-case UUID, never named in a warning) are the settings of a fixed form.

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

namespace {

TEST(BuildSettings, AnalyticsSecretOverrideMustBeALowerCaseUuid) {
  const QString builtIn = QString::fromLatin1(settings::analyticsSecretBuiltIn);
  ASSERT_TRUE(settings::lowerCaseUuid(builtIn));
  const char *invalid[] = {
      "5F0C2B7E-93D4-4A61-8E2F-C4B19A07D356",   // upper case
      "5f0c2b7e93d44a618e2fc4b19a07d356",       // no hyphens
      "5f0c2b7e-93d4-4a61-8e2f-c4b19a07d35",    // 35 characters
      "5f0c2b7e-93d4-4a61-8e2f-c4b19a07d3567",  // 37 characters
      "5f0c2b7e-93d4-4a61-8e2f_c4b19a07d356",   // a hyphen out of place
      "5f0c2b7e-93d4-4a61-8e2f-c4b19a07d35g",   // not hexadecimal
      "{5f0c2b7e-93d4-4a61-8e2f-c4b19a07d35}",  // braces
  };
  for (const char *value : invalid) {
    testutils::DevLogCapture log(QStringLiteral("tamsik.settings"));
    const ScopedEnv env(settings::analyticsSecretEnv, QString::fromUtf8(value));
    EXPECT_EQ(settings::analyticsSecret(), builtIn) << value;
    EXPECT_EQ(settings::analyticsSecret(), builtIn) << value;
    ASSERT_EQ(log.messages().size(), 1) << value;
    // The warning names neither secret.
    EXPECT_FALSE(log.messages().first().contains(QString::fromUtf8(value).left(8))) << value;
    EXPECT_FALSE(log.messages().first().contains(builtIn.left(8)));
  }
  testutils::DevLogCapture log(QStringLiteral("tamsik.settings"));
  const ScopedEnv env(settings::analyticsSecretEnv, QStringLiteral("0123abcd-4567-89ef-0123-456789abcdef"));
  EXPECT_EQ(settings::analyticsSecret(), QStringLiteral("0123abcd-4567-89ef-0123-456789abcdef"));
  EXPECT_TRUE(log.messages().isEmpty());
}

TEST(BuildSettings, AppLibraryDefaultsBesideTheProgram) {
  EXPECT_STREQ(settings::appLibraryBuiltIn, "../lib/libApp.so");
  const ScopedEnv env(settings::appLibraryEnv, QStringLiteral("/opt/other/libApp.so"));
  EXPECT_EQ(settings::appLibrary(), QStringLiteral("/opt/other/libApp.so"));
}

}  // namespace
