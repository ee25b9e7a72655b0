/*
 * Keeps a process-wide registry, held as a function-local static, of message tables by canonical
 * locale name, plus the default locale. addLocale stores the table pointer the finder yields, and
 * setDefaultLocale canonicalises the name it is given. message() looks in the default locale's
 * table, then the table of its language part, and otherwise returns the caller's English text.
 */
#include "intl.h"

#include <QRegularExpression>

namespace intl {

namespace {
struct Registry {
  QHash<QString, const MessageLookupByLibrary *> tables;
  QString defaultLocale;
};
Registry &registry() {
  static Registry r;
  return r;
}
}  // namespace

QString canonicalizedLocale(const QString &name) {
  // The POSIX "C" locale maps to "en_ISO".
  if (name == QLatin1String("C")) return QStringLiteral("en_ISO");
  const QStringList parts = name.split(QRegularExpression(QStringLiteral("[-_]")));
  // A name without a separator is only lower-cased. For example, "EN" becomes "en".
  if (parts.size() < 2) return name.toLower();
  QStringList out{parts[0].toLower()};
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString &p = parts[i];
    // A four-letter part is title-cased as a script, and any other part is upper-cased. For
    // example, "zh-hans-cn" becomes zh, Hans, CN and is joined as "zh_Hans_CN".
    if (p.size() == 4)
      out << p.left(1).toUpper() + p.mid(1).toLower();
    else
      out << p.toUpper();
  }
  return out.join(QLatin1Char('_'));
}

QString shortLocale(const QString &name) { return name.left(2).toLower(); }

void addLocale(const QString &localeName, const Finder &finder) {
  const QString canonical = canonicalizedLocale(localeName);
  // The first registered table for a name wins, and the finder is not even called for a name
  // already present.
  if (registry().tables.contains(canonical)) return;
  if (const MessageLookupByLibrary *table = finder(canonical)) registry().tables.insert(canonical, table);
}

bool isRegistered(const QString &localeName) { return registry().tables.contains(canonicalizedLocale(localeName)); }

QString defaultLocale() { return registry().defaultLocale; }

void setDefaultLocale(const QString &localeName) { registry().defaultLocale = canonicalizedLocale(localeName); }

QString message(const QString &englishText, const QString &name, const QVariantList &args) {
  const Registry &r = registry();
  const QString locale = r.defaultLocale;
  const MessageLookupByLibrary *table = r.tables.value(locale);
  // The fallback is the default's first two letters, so with "zh_CN" unregistered, "zh" is tried.
  if (!table) table = r.tables.value(shortLocale(locale));
  if (!table) return englishText;
  const auto it = table->messages().constFind(name);
  if (it == table->messages().constEnd()) return englishText;
  return (*it)(args);
}

void resetForTesting() { registry() = Registry{}; }

}  // namespace intl
