/*
 * Parses locale tags into language, script and country codes, reads the system's preferred ones,
 * and joins the codes back into underscore form.
 */
#include "locale.h"

#include <QLocale>
#include <QRegularExpression>

Locale Locale::fromTag(const QString &tag) {
  QString t = tag;
  // Cuts at the first "." and then at the first "@". For example, "en_US.UTF-8" becomes "en_US".
  t = t.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  const QStringList parts = t.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
  Locale locale;
  if (parts.isEmpty()) return locale;
  locale.languageCode = parts[0].toLower();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString &p = parts[i];
    // A script is taken only before any script or country has been seen. The first two- or
    // three-character part becomes the country, and later parts are ignored. For example,
    // "zh-Hans-CN" gives zh, Hans, CN.
    if (p.size() == 4 && locale.scriptCode.isEmpty() && locale.countryCode.isEmpty())
      locale.scriptCode = p.left(1).toUpper() + p.mid(1).toLower();
    else if ((p.size() == 2 || p.size() == 3) && locale.countryCode.isEmpty())
      locale.countryCode = p.toUpper();
  }
  return locale;
}

QList<Locale> Locale::systemLocales() {
  QList<Locale> out;
  for (const QString &tag : QLocale::system().uiLanguages()) out.append(fromTag(tag));
  // If the UI languages list is empty, the single system name is used instead, so the list is
  // never empty.
  if (out.isEmpty()) out.append(fromTag(QLocale::system().name()));
  return out;
}

QString Locale::toString() const {
  QString s = languageCode;
  if (!scriptCode.isEmpty()) s += QLatin1Char('_') + scriptCode;
  if (!countryCode.isEmpty()) s += QLatin1Char('_') + countryCode;
  return s;
}
