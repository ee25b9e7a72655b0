#include "tamsik_utils.h"

#include <QRandomGenerator>

static_assert(sizeof(TamsikUtils::kAlphabet) - 1 == 62);

QString TamsikUtils::getRandomString(const std::function<quint32()> &source) {
  constexpr quint32 kSize = sizeof(kAlphabet) - 1;
  // Bytes at or above the largest multiple of 62 are thrown away, so that
  // every character is equally likely (no modulo bias).
  constexpr quint32 kLimit = 256 - 256 % kSize;
  QString out;
  out.reserve(kRandomStringLength);
  while (out.size() < kRandomStringLength) {
    quint32 word = source();
    for (int i = 0; i < 4 && out.size() < kRandomStringLength; ++i, word >>= 8) {
      const quint32 byte = word & 0xFFu;
      if (byte < kLimit) out.append(QLatin1Char(kAlphabet[byte % kSize]));
    }
  }
  return out;
}

QString TamsikUtils::getRandomString() {
  return getRandomString([] { return QRandomGenerator::system()->generate(); });
}
