#pragma once

#include <QList>
#include <QString>

// A locale as the toolkit passes it: a language code and optional script
// and country codes ("zh", "zh_CN", "zh_Hans_CN").
struct Locale {
  QString languageCode;
  QString scriptCode;
  QString countryCode;

  // "zh", "zh_CN", "zh-Hans-CN", "en_US.UTF-8": separators "_" or "-";
  // a four-letter part is the script, a two-letter or three-digit part the
  // country; an encoding or modifier suffix is dropped.
  static Locale fromTag(const QString &tag);
  // The system's preferred locales, most preferred first.
  static QList<Locale> systemLocales();

  // language[_Script][_COUNTRY]
  QString toString() const;
  bool operator==(const Locale &) const = default;
};
