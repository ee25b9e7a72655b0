/*
 * Wraps OpenSSL's EVP interface for MD5 and AES-128-CBC, and Qt's Base64 codec with a stricter
 * decoder. Each OpenSSL context is held by a unique_ptr with a matching deleter, so it is freed on
 * every throw as well as on return. Every failure, including bad sizes and bad padding, surfaces
 * as CryptoError.
 */
#include "crypto.h"

#include <openssl/evp.h>

#include <memory>

namespace crypto {

namespace {

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};

// Encrypts or decrypts depending on `encrypt`, checking the key and IV lengths before any context
// is created. The output is the update step's bytes followed by the final step's bytes.
QByteArray aes128Cbc(const QByteArray &input, const QByteArray &key, const QByteArray &iv, bool encrypt) {
  if (key.size() != 16 || iv.size() != 16) throw CryptoError("AES-128 needs a 16-byte key and IV");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError("cannot create cipher context");
  const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
  const auto *v = reinterpret_cast<const unsigned char *>(iv.constData());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
    throw CryptoError("cannot initialise AES-128-CBC");
  // PKCS7 padding adds at most one block, so input size plus 16 is enough. For example, a 20-byte
  // plaintext gives 16 bytes from the update step and 16 from the final step, and the result is
  // truncated to 32.
  QByteArray out(input.size() + 16, Qt::Uninitialized);
  int len = 0;
  int total = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                       reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
    throw CryptoError("AES-128-CBC failed");
  total = len;
  // When decrypting, this is where wrong padding is detected, hence the separate message.
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
    throw CryptoError(encrypt ? "AES-128-CBC failed" : "bad cipher text or padding");
  total += len;
  out.truncate(total);
  return out;
}

}  // namespace

QByteArray md5(const QByteArray &data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The steps run in order and short-circuit. Failing to create the context, or any one step
  // failing, throws the same error.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.constData(), size_t(data.size())) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1)
    throw CryptoError("MD5 failed");
  return QByteArray(reinterpret_cast<const char *>(digest), int(len));
}

QString md5Hex(const QByteArray &data) { return QString::fromLatin1(md5(data).toHex()); }

QByteArray aes128CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv) {
  return aes128Cbc(plain, key, iv, true);
}

QByteArray aes128CbcDecrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv) {
  // Rejects empty or partial-block input before OpenSSL sees it. For example, a 20-byte input is
  // refused here.
  if (cipher.isEmpty() || cipher.size() % 16 != 0) throw CryptoError("cipher text is not a whole number of blocks");
  return aes128Cbc(cipher, key, iv, false);
}

QString toBase64(const QByteArray &data) { return QString::fromLatin1(data.toBase64()); }

QByteArray fromBase64(const QString &text) { return fromBase64Bytes(text.toLatin1()); }

QByteArray fromBase64Bytes(const QByteArray &text) {
  const QByteArray::FromBase64Result result =
      QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
  // The length check also refuses unpadded input that Qt would otherwise decode. For example, a
  // 6-character text fails because 6 is not a multiple of 4.
  if (!result || text.size() % 4 != 0) throw CryptoError("not Base64 text");
  return result.decoded;
}

}  // namespace crypto
