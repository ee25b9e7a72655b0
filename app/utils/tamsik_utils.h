#pragma once

#include <QString>

#include <functional>

class TamsikUtils {
 public:
  // 62 letters and digits, as pairs of upper- and lower-case letters followed
  // by the digits 1 to 9 and 0. Any order gives the same uniform draw.
  static constexpr char kAlphabet[] = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890";
  static constexpr int kRandomStringLength = 16;

  // 16 characters, each drawn uniformly from the alphabet with the system's
  // cryptographically secure generator.
  static QString getRandomString();

  // The same draw from another source of 32-bit words (for tests of the
  // rejection step).
  static QString getRandomString(const std::function<quint32()> &source);
};
