/*
 * Derives request signatures and AES key and IV blocks from MD5 hex digests, with no state between
 * calls. sliceStart picks the offset from a settings text or the build's built-in value, and
 * sliceOfDigest cuts 16 hex characters from there. sign hashes the key-ordered, form-encoded query
 * twice, while encrypt and decryptBytes derive key and IV the same way and convert through Base64.
 */
#include "request_signing.h"

#include "utils/crypto.h"

#include <QUrl>

#include <tamsik/build_settings.h>

namespace signing {

namespace {

int sliceStart(const QString &value, const char *builtIn) {
  bool ok = false;
  const int start = value.trimmed().toInt(&ok);
  // An MD5 hex digest has 32 characters, so any start from 0 to 16 still leaves a full
  // 16-character slice; 16 takes the last half.
  if (ok && start >= 0 && start <= 16) return start;
  return QString::fromLatin1(builtIn).toInt();  // checked by CMake
}

QString sliceOfDigest(const QByteArray &bytes, int start) { return crypto::md5Hex(bytes).mid(start, 16); }

}  // namespace

int signSliceStart() { return sliceStart(tamsik::settings::signSliceStart(), tamsik::settings::signSliceStartBuiltIn); }

int accountCipherSliceStart() {
  return sliceStart(tamsik::settings::accountCipherSliceStart(), tamsik::settings::accountCipherSliceStartBuiltIn);
}

int payloadCipherSliceStart() {
  return sliceStart(tamsik::settings::payloadCipherSliceStart(), tamsik::settings::payloadCipherSliceStartBuiltIn);
}

QByteArray derivedBlock(const QString &seed, int start) { return sliceOfDigest(seed.toUtf8(), start).toLatin1(); }

QString formEncode(const QString &text) {
  // toPercentEncoding leaves exactly the letters, digits and "-._~"; a space
  // comes out as "%20" and is the only thing written differently here.
  return QString::fromLatin1(QUrl::toPercentEncoding(text).replace("%20", "+"));
}

QString signQuery(const QMap<QString, QString> &fields) {
  QString query;
  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    if (it != fields.cbegin()) query += QLatin1Char('&');
    query += formEncode(it.key());
    // QMap yields keys in order, so {b:"", a:"x y"} gives "a=x+y&b".
    if (!it.value().isEmpty()) query += QLatin1Char('=') + formEncode(it.value());
  }
  return query;
}

QString sign(const QMap<QString, QString> &fields, int start) {
  const QString first = sliceOfDigest(signQuery(fields).toUtf8(), start);
  // The second round hashes the 16-character hex text of the first slice, not the raw digest
  // bytes.
  return sliceOfDigest(first.toUtf8(), start);
}

QString encrypt(const QString &plain, const QString &ivSeed, const QString &keySeed, int start) {
  return crypto::toBase64(
      crypto::aes128CbcEncrypt(plain.toUtf8(), derivedBlock(keySeed, start), derivedBlock(ivSeed, start)));
}

QString decrypt(const QString &data, const QString &ivSeed, const QString &keySeed, int start) {
  return QString::fromUtf8(decryptBytes(data, ivSeed, keySeed, start));
}

QByteArray decryptBytes(const QString &data, const QString &ivSeed, const QString &keySeed, int start) {
  // The key block comes before the IV block here, the reverse of this function's seed parameters.
  return crypto::aes128CbcDecrypt(crypto::fromBase64(data), derivedBlock(keySeed, start), derivedBlock(ivSeed, start));
}

QString uriComponentEncode(const QString &text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

}  // namespace signing
