#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// The few primitives of OpenSSL that the client uses.

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace crypto {

QByteArray md5(const QByteArray &data);
// 32 lower-case hexadecimal characters.
QString md5Hex(const QByteArray &data);

// AES-128-CBC with PKCS7 padding. Key and IV are 16 bytes each; anything else,
// and a decryption whose padding does not check out, throws CryptoError.
QByteArray aes128CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv);
QByteArray aes128CbcDecrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv);

// Standard Base64 with padding; decoding refuses anything that is not
// strictly that (CryptoError).
QString toBase64(const QByteArray &data);
QByteArray fromBase64(const QString &text);
// The same for Base64 held as bytes.
QByteArray fromBase64Bytes(const QByteArray &text);

}  // namespace crypto
