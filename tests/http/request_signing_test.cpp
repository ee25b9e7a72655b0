// The request signature and the account cipher, checked against values
// computed independently of the client's code (Qt's MD5, the openssl tool,
// known digests), so a fault shared by client and backend cannot hide.

#include "http/request_signing.h"
#include "http_test_support.h"

#include "utils/crypto.h"

#include <QRegularExpression>

using http_test::expectedSignature;
using http_test::opensslCipher;

namespace {

// Builds an ordered map from the pairs, so queries come out sorted by key; a repeated key keeps
// its last value because QMap::insert replaces.
QMap<QString, QString> fields(std::initializer_list<std::pair<QString, QString>> list) {
  QMap<QString, QString> map;
  for (const auto &[k, v] : list) map.insert(k, v);
  return map;
}

TEST(SignQuery, BuildsSortedPairsWithTheSchemeEncoding) {
  struct Case {
    QMap<QString, QString> fields;
    QString query;
  };
  // Traced rules: an empty value gives the bare key with no "=" (so {"id","5"},{"color",""} gives
  // "color&id=5", with color before id), a space becomes "+", "~-._" stay as they are, and "*!'()"
  // are percent-escaped, unlike the component encoder tested below.
  const Case cases[] = {
      {fields({{"id", "5"}, {"color", ""}}), "color&id=5"},
      {{}, ""},
      {fields({{"st", "a+b/c="}}), "st=a%2Bb%2Fc%3D"},
      {fields({{"k", "a b"}}), "k=a+b"},
      {fields({{"k", "~-._"}}), "k=~-._"},
      {fields({{"k", "*!'()"}}), "k=%2A%21%27%28%29"},
      {fields({{"k", QStringLiteral("é")}}), "k=%C3%A9"},
      {fields({{"uuid", "u"}, {"ts", "1"}, {"token", "t"}}), "token=t&ts=1&uuid=u"},
      {fields({{"uuid", "u"}, {"ts", "1"}, {"password", "p"}, {"email", "e@x"}}), "email=e%40x&password=p&ts=1&uuid=u"},
      {fields({{"a b", "1"}, {"c", ""}, {"d", ""}}), "a+b=1&c&d"},
  };
  // The expected query is streamed as the failure message, so a failing case names itself.
  for (const Case &c : cases) EXPECT_EQ(signing::signQuery(c.fields), c.query) << c.query.toStdString();
}

// The base and each variant differ in exactly one point: one value, one key letter, or an empty
// value made non-empty. Each must change the query and so the signature.
TEST(SignQuery, ChangesWithAnyValueKeyOrEmptiness) {
  const QString base = signing::signQuery(fields({{"id", "5"}, {"color", ""}}));
  EXPECT_NE(signing::signQuery(fields({{"id", "6"}, {"color", ""}})), base);
  EXPECT_NE(signing::signQuery(fields({{"ic", "5"}, {"color", ""}})), base);
  EXPECT_NE(signing::signQuery(fields({{"id", "5"}, {"color", "x"}})), base);
}

TEST(MakeSign, MatchesTwoRoundsOfMd5ComputedIndependently) {
  // expectedSignature computes two MD5 rounds from the same query and this offset without the
  // client's hashing, so both sides share only the query text.
  const int start = signing::signSliceStart();
  const QMap<QString, QString> cases[] = {
      {},
      fields({{"id", "5"}, {"color", ""}}),
      fields({{"email", QStringLiteral("zoë@tamsik.example")},
              {"password", "p a+ss"},
              {"ts", "1700000000000"},
              {"uuid", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"}}),
  };
  for (const auto &f : cases) {
    const QString sign = HttpHelper::makeSign(f);
    EXPECT_EQ(sign, expectedSignature(signing::signQuery(f), start));
    // A 16-character slice of a 32-digit lowercase hex digest. The pattern also rejects uppercase
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(sign).hasMatch());
  }
  // MD5 of the empty text is well known; the first round keeps its slice.
  const QString emptyFirstRound = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e").mid(start, 16);
  // The second round hashes the first round's 16 hex characters as Latin-1 bytes, then takes the
  // same 16-character slice again.
  EXPECT_EQ(HttpHelper::makeSign({}),
            QString::fromLatin1(
                QCryptographicHash::hash(emptyFirstRound.toLatin1(), QCryptographicHash::Md5).toHex().mid(start, 16)));
}

TEST(MakeSign, UsesTheSliceStartSetting) {
  const QMap<QString, QString> f = fields({{"id", "5"}, {"color", ""}});
  const QString normal = HttpHelper::makeSign(f);
  // The modulo keeps the new offset in 0..16, where a 16-digit slice still fits 32 hex digits. For
  // example, start 16 wraps to 0, and the offset is never equal to the normal one.
  testutils::ScopedEnv env("TAMSIK_SIGN_SLICE_START", QString::number((signing::signSliceStart() + 1) % 17));
  EXPECT_NE(HttpHelper::makeSign(f), normal);
  // signSliceStart() is read again here, so it returns the overridden offset while env is in
  // scope.
  EXPECT_EQ(HttpHelper::makeSign(f), expectedSignature(signing::signQuery(f), signing::signSliceStart()));
}

TEST(AccountCipher, AgreesWithOpensslBothWays) {
  const int start = signing::accountCipherSliceStart();
  const QString iv = QStringLiteral("Ab3dEf6hIj9lMn0p");
  const QString key = QStringLiteral("Qr5tUv8xYz1BcDeF");
  const QString plain = QStringLiteral(R"({"email":"zoë@tamsik.example","password":"p","uuid":"u","ts":"1"})");
  const QString ours = HttpHelper::encrypt(plain, iv, key);
  // trimmed() drops the whitespace that ends the tool's Base64 output before comparing.
  EXPECT_EQ(ours, QString::fromLatin1(opensslCipher(true, plain.toUtf8(), iv, key, start).trimmed()));
  // The reverse direction: the tool decrypts our text, and the result is compared as UTF-8 bytes.
  EXPECT_EQ(opensslCipher(false, ours.toLatin1(), iv, key, start), plain.toUtf8());
  const QByteArray theirs = opensslCipher(true, "hello", iv, key, start).trimmed();
  EXPECT_EQ(HttpHelper::decrypt(QString::fromLatin1(theirs), iv, key), QStringLiteral("hello"));
}

TEST(AccountCipher, CipherLengthFollowsPkcs7) {
  const QString empty = HttpHelper::encrypt(QString(), QStringLiteral("iv"), QStringLiteral("key"));
  // PKCS#7 always pads, so empty text becomes one 16-byte block. Those 16 bytes give 24 Base64
  // characters, of which the last two are "=".
  EXPECT_EQ(empty.size(), 24);
  EXPECT_TRUE(empty.endsWith(QLatin1String("==")));
  // Exactly 16 bytes gain a whole padding block (32), while 15 bytes fill one block (16).
  EXPECT_EQ(crypto::fromBase64(HttpHelper::encrypt(QString(16, QLatin1Char('x')), "iv", "key")).size(), 32);
  EXPECT_EQ(crypto::fromBase64(HttpHelper::encrypt(QString(15, QLatin1Char('x')), "iv", "key")).size(), 16);
}

TEST(AccountCipher, RoundTripsAndTakesSeedsAsText) {
  // Seeds of any length, the empty one included, are digested as they stand.
  const QString seeds[] = {QString(), QStringLiteral("x"), QStringLiteral("a much longer seed than sixteen"),
                           QStringLiteral("中文种子")};
  // Non-ASCII characters plus 40 letters make the text span several blocks, so chaining across
  // blocks is exercised.
  const QString plain = QStringLiteral("multi-block text with ümlauts and 中文 ") + QString(40, QLatin1Char('z'));
  // Every IV and key pair of the four seeds is tried, 16 round trips in all.
  for (const QString &iv : seeds)
    for (const QString &key : seeds)
      EXPECT_EQ(HttpHelper::decrypt(HttpHelper::encrypt(plain, iv, key), iv, key), plain);
}

TEST(AccountCipher, DecryptFailsOnMalformedInput) {
  const QString iv = QStringLiteral("Ab3dEf6hIj9lMn0p");
  const QString key = QStringLiteral("Qr5tUv8xYz1BcDeF");
  const QString good = HttpHelper::encrypt(QStringLiteral("some secret text"), iv, key);
  const QString cases[] = {
      QString(),                              // no block at all
      QStringLiteral("not base64!"),          // not Base64
      QStringLiteral("QUJD"),                 // 3 bytes: not whole blocks
      crypto::toBase64(QByteArray(15, 'a')),  // 15 bytes
      good.left(good.size() - 4),             // cut short
  };
  // Each case must throw CryptoError. 3 or 15 decoded bytes are not whole 16-byte blocks, and
  // dropping 4 Base64 characters removes 3 bytes from the end.
  for (const QString &data : cases) EXPECT_THROW(HttpHelper::decrypt(data, iv, key), CryptoError) << data.toStdString();
  // With the seeds swapped the key and IV change: bad padding, or other text.
  try {
    // Swapped seeds may fail the padding check and throw, or decrypt to other text; the test
    // accepts either.
    EXPECT_NE(HttpHelper::decrypt(good, key, iv), QStringLiteral("some secret text"));
  } catch (const CryptoError &) {
  }
}

TEST(AccountCipher, MalformedUtf8BecomesReplacementCharacters) {
  const QString iv = QStringLiteral("iv");
  const QString key = QStringLiteral("key");
  // The bytes 0xff and 0xfe are invalid UTF-8; decrypt must turn each into U+FFFD rather than
  // throw.
  const QByteArray cipher = opensslCipher(true, QByteArray("ok\xff\xfe"), iv, key, signing::accountCipherSliceStart());
  EXPECT_EQ(HttpHelper::decrypt(QString::fromLatin1(cipher.trimmed()), iv, key),
            QStringLiteral("ok") + QChar(0xFFFD) + QChar(0xFFFD));
}

TEST(UriComponent, EncodesLikeTheBrowsersComponentEncoder) {
  // Space becomes %20 here, and "!~*'()" pass unescaped, which differs from the query encoding
  // used for signing.
  EXPECT_EQ(signing::uriComponentEncode(QStringLiteral("Work Mac (2)")), QStringLiteral("Work%20Mac%20(2)"));
  EXPECT_EQ(signing::uriComponentEncode(QStringLiteral("é")), QStringLiteral("%C3%A9"));
  EXPECT_EQ(signing::uriComponentEncode(QStringLiteral("AZaz09-_.!~*'()")), QStringLiteral("AZaz09-_.!~*'()"));
  EXPECT_EQ(signing::uriComponentEncode(QStringLiteral("a/b+c#d\r\n")), QStringLiteral("a%2Fb%2Bc%23d%0D%0A"));
}

TEST(RandomSeeds, AreSixteenLettersOrDigitsAndDiffer) {
  const QString a = HttpHelper::getRandomString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}$")).match(a).hasMatch());
  // A second draw must differ, so a fixed or reused seed fails.
  EXPECT_NE(a, HttpHelper::getRandomString());
}

}  // namespace
