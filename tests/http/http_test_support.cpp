#include "http_test_support.h"

namespace http_test {

QByteArray opensslCipher(bool encrypt, const QByteArray &input, const QString &ivSeed, const QString &keySeed,
                         int start) {
  const auto block = [start](const QString &seed) {
    return QCryptographicHash::hash(seed.toUtf8(), QCryptographicHash::Md5).toHex().mid(start, 16).toHex();
  };
  QStringList args{QStringLiteral("enc"),     QStringLiteral("-aes-128-cbc"),
                   QStringLiteral("-K"),      QString::fromLatin1(block(keySeed)),
                   QStringLiteral("-iv"),     QString::fromLatin1(block(ivSeed)),
                   QStringLiteral("-base64"), QStringLiteral("-A")};
  if (!encrypt) args << QStringLiteral("-d");
  const testutils::ProcessResult result = testutils::runProcess(QStringLiteral("openssl"), args, input);
  if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.err.toStdString());
  return result.out;
}

}  // namespace http_test
