/*
 * Builds the request signature and the payload cipher shared with the client. query joins the
 * byte-sorted fields into a form-encoded string, and signature hashes that string twice through
 * slice. encipher and decipher run AES-128-CBC, cutting the key and IV as 16 hex characters from
 * the MD5 digests of two seeds at a start read from the build settings.
 */
#include "backend_scheme.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <memory>

#include <tamsik/build_settings.h>

namespace scheme {

namespace {

// A 32-character MD5 hex digest has only 16 characters left after offset 16, so any value that is
// not an integer from 0 to 16 falls back to the built-in text. For example, " 5 " gives 5 and "20"
// gives the built-in value.
int start(const QString &value, const char *builtIn) {
  bool ok = false;
  const int n = value.trimmed().toInt(&ok);
  return ok && n >= 0 && n <= 16 ? n : QByteArray(builtIn).toInt();
}

// Returns 16 lower-case hex characters of the MD5 digest, starting at `at`, to use as an AES-128
// key or IV.
QByteArray slice(const QByteArray &text, int at) {
  return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex().mid(at, 16);
}

// Unreserved bytes pass unchanged, a space becomes '+', and every other byte becomes %XX in
// upper-case hex, so "a b/" gives "a+b%2F".
QByteArray encode(const QByteArray &bytes) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
        u == '_' || u == '~') {
      out += char(u);
    } else if (u == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0xF];
    }
  }
  return out;
}

QByteArray aes(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // The extra room covers the padding block that EVP_CipherFinal_ex adds when encrypting.
  QByteArray out(input.size() + 32, '\0');
  int n = 0;
  int total = 0;
  auto *o = reinterpret_cast<unsigned char *>(out.data());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                        reinterpret_cast<const unsigned char *>(iv.constData()), encrypt) != 1 ||
      EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char *>(input.constData()),
                       int(input.size())) != 1)
    throw SchemeError("AES failed");
  total = n;
  // When decrypting, a wrong key or IV usually fails here, as bad padding.
  if (EVP_CipherFinal_ex(ctx.get(), o + total, &n) != 1) throw SchemeError("bad cipher text or padding");
  out.truncate(total + n);
  return out;
}

}  // namespace

int signSliceStart() { return start(tamsik::settings::signSliceStart(), tamsik::settings::signSliceStartBuiltIn); }
int accountCipherSliceStart() {
  return start(tamsik::settings::accountCipherSliceStart(), tamsik::settings::accountCipherSliceStartBuiltIn);
}
int payloadCipherSliceStart() {
  return start(tamsik::settings::payloadCipherSliceStart(), tamsik::settings::payloadCipherSliceStartBuiltIn);
}

QByteArray query(const Fields &fields) {
  QByteArray out;
  bool first = true;
  for (const auto &[key, value] : fields) {
    if (!first) out += '&';
    first = false;
    out += encode(key);
    // A field with an empty value is written as its bare key, with no '='.
    if (!value.isEmpty()) out += '=' + encode(value);
  }
  return out;
}

QByteArray signature(const Fields &fields) {
  const int at = signSliceStart();
  // The second MD5 is taken over the 16 hex characters cut from the first digest, at the same
  // start.
  return slice(slice(query(fields), at), at);
}

QByteArray encipher(const QByteArray &plain, const QByteArray &ivSeed, const QByteArray &keySeed, int start) {
  return aes(plain, slice(keySeed, start), slice(ivSeed, start), true).toBase64();
}

QByteArray decipher(const QByteArray &base64, const QByteArray &ivSeed, const QByteArray &keySeed, int start) {
  const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
  // Padded Base64 is required, so a length that is not a multiple of 4 is refused even when it
  // would decode.
  if (!decoded || base64.size() % 4 != 0) throw SchemeError("the body is not Base64");
  if (decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0)
    throw SchemeError("the body is not whole AES blocks");
  return aes(decoded.decoded, slice(keySeed, start), slice(ivSeed, start), false);
}

}  // namespace scheme
