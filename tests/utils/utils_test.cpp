#include "logger/logger.h"
#include "utils/crypto.h"
#include "utils/platform.h"
#include "utils/tamsik_utils.h"

#include <testutils/testutils.h>

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(RandomString, SixteenCharactersOfTheAlphabet) {
  const QRegularExpression shape("^[A-Za-z0-9]{16}$");
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString s = TamsikUtils::getRandomString();
    EXPECT_TRUE(shape.match(s).hasMatch()) << s.toStdString();
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200);
}

TEST(RandomString, BytesAboveTheLastWholeAlphabetAreThrownAway) {
  // 248..255 would make the first eight characters more likely; they must be
  // skipped rather than folded onto the alphabet.
  std::array<quint32, 6> words{0xFFFEFDFCu, 0xFBFAF9F8u, 0x03020100u, 0x07060504u, 0x3F3E3D3Cu, 0x0B0A0908u};
  std::size_t next = 0;
  const QString s = TamsikUtils::getRandomString([&] { return words.at(next++); });
  // 0xFF..0xF8 skipped; then bytes 0..7; 60, 61, then 62 and 63 wrap to 0
  // and 1 (both below the limit, so kept); then 8..11.
  EXPECT_EQ(s, QStringLiteral("AaBbCcDd90AaEeFf"));
}

TEST(RandomString, EveryCharacterIsEquallyLikely) {
  // Over many draws each of the 62 characters shows up close to 1/62 of the
  // time (a modulo draw on bytes would give the first eight 5/4 of that).
  QHash<QChar, int> counts;
  constexpr int kStrings = 20000;
  for (int i = 0; i < kStrings; ++i)
    for (QChar c : TamsikUtils::getRandomString()) ++counts[c];
  ASSERT_EQ(counts.size(), 62);
  const double expected = kStrings * 16.0 / 62;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    EXPECT_NEAR(it.value(), expected, expected * 0.08) << QString(it.key()).toStdString();
}

TEST(Crypto, MatchesKnownVectors) {
  EXPECT_EQ(crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(crypto::md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  // NIST SP 800-38A F.2.1, first block, plus the PKCS7 padding block.
  const QByteArray key = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
  const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172a");
  const QByteArray cipher = crypto::aes128CbcEncrypt(plain, key, iv);
  ASSERT_EQ(cipher.size(), 32);
  EXPECT_EQ(cipher.left(16).toHex(), "7649abac8119b246cee98e9b12e9197d");
  EXPECT_EQ(crypto::aes128CbcDecrypt(cipher, key, iv), plain);
}

TEST(Crypto, RefusesBadInput) {
  const QByteArray key(16, 'k'), iv(16, 'i');
  EXPECT_THROW(crypto::aes128CbcEncrypt("x", QByteArray(15, 'k'), iv), CryptoError);
  EXPECT_THROW(crypto::aes128CbcDecrypt(QByteArray(15, 'x'), key, iv), CryptoError);
  EXPECT_THROW(crypto::aes128CbcDecrypt(QByteArray(), key, iv), CryptoError);
  // Wrong key: the padding does not check out (or, rarely, garbage comes back).
  const QByteArray cipher = crypto::aes128CbcEncrypt("hello world", key, iv);
  try {
    EXPECT_NE(crypto::aes128CbcDecrypt(cipher, QByteArray(16, 'K'), iv), QByteArray("hello world"));
  } catch (const CryptoError &) {
  }
  EXPECT_THROW(crypto::fromBase64("not base64!"), CryptoError);
  EXPECT_THROW(crypto::fromBase64("abc"), CryptoError);
  EXPECT_EQ(crypto::fromBase64(crypto::toBase64("\x01\x02\xff")), QByteArray("\x01\x02\xff"));
}

TEST(Logger, PrintsInfoEntriesOnlyWhenItsFilterLetsThemThrough) {
  QStringList printed;
  const Logger debug(true, [&](const QString &e) { printed << e; });
  debug.info("isWifi", "PlatformException(error, denied)");
  ASSERT_EQ(printed.size(), 1);
  EXPECT_TRUE(printed[0].startsWith("[I] "));
  EXPECT_TRUE(printed[0].contains("isWifi"));
  EXPECT_TRUE(printed[0].contains("PlatformException(error, denied)"));

  printed.clear();
  const Logger release(false, [&](const QString &e) { printed << e; });
  release.info("isWifi", std::runtime_error("x"));
  EXPECT_TRUE(printed.isEmpty());
  EXPECT_EQ(logger().enabled(), isDebugBuild());
}

TEST(PlatformRoad, SettingAndOverride) {
  {
    testutils::ScopedEnv env("TAMSIK_PLATFORM", "windows");
    EXPECT_EQ(Platform::current(), TargetPlatform::windows);
    EXPECT_EQ(Platform::name(), "windows");
  }
  {
    testutils::ScopedEnv env("TAMSIK_PLATFORM", "other");
    EXPECT_EQ(Platform::current(), TargetPlatform::other);
    Platform::setOverride(TargetPlatform::macOS);
    EXPECT_EQ(Platform::current(), TargetPlatform::macOS);
    EXPECT_EQ(Platform::name(), "macOS");
    Platform::setOverride(std::nullopt);
  }
  testutils::ScopedEnv env("TAMSIK_PLATFORM", "");
  EXPECT_EQ(Platform::current(), TargetPlatform::macOS);  // a Linux build takes the macOS road
  EXPECT_EQ(Platform::phone(), std::nullopt);
}

// The phone targets: their own roads, and "other" to every desktop step.
TEST(PlatformRoad, PhoneTargets) {
  struct Case {
    const char *setting;
    PhonePlatform phone;
    const char *name;
  };
  for (const Case &c : {Case{"android", PhonePlatform::android, "android"}, Case{" iOS ", PhonePlatform::iOS, "iOS"}}) {
    SCOPED_TRACE(c.setting);
    testutils::ScopedEnv env("TAMSIK_PLATFORM", QString::fromLatin1(c.setting));
    EXPECT_EQ(Platform::phone(), c.phone);
    EXPECT_EQ(Platform::current(), TargetPlatform::other);
    EXPECT_EQ(Platform::name(), c.name);
    // A desktop override (as the desktop suites set it) wins over the
    // setting's phone; a phone override wins over both.
    Platform::setOverride(TargetPlatform::windows);
    EXPECT_EQ(Platform::phone(), std::nullopt);
    EXPECT_EQ(Platform::current(), TargetPlatform::windows);
    Platform::setPhoneOverride(PhonePlatform::android);
    EXPECT_EQ(Platform::phone(), PhonePlatform::android);
    EXPECT_EQ(Platform::current(), TargetPlatform::other);
    Platform::setPhoneOverride(std::nullopt);
    Platform::setOverride(std::nullopt);
  }
}

}  // namespace
