/*
 * Scans the bytes once, stepping over ASCII one byte at a time and over each valid multi-byte
 * sequence whole, and returns the offset of the lead byte of the first sequence that breaks the
 * rules.
 */
#include "utf8.h"

qsizetype firstNonUtf8(QByteArrayView text) {
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int length = 0;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      // An E0 lead with a second byte below A0 would be overlong, and an ED lead with one above 9F
      // would encode a surrogate.
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      return i;
    }
    // A sequence cut off by the text's end is reported at its lead byte, e.g. E2 82 as the last
    // two bytes.
    if (i + length > n) return i;
    if (s[i + 1] < low || s[i + 1] > high) return i;
    for (int k = 2; k < length; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xbf) return i;
    i += length;
  }
  return -1;
}
