#pragma once

#include <QHash>
#include <QString>
#include <QVariantList>

#include <functional>

// The message localisation that the catalogue registers its tables with:
// a process-wide registry of tables by locale name and the current default
// locale name. Lookups fall back to the English text passed by the caller.
namespace intl {

using MessageFunction = std::function<QString(const QVariantList &args)>;

// One locale's table.
class MessageLookupByLibrary {
 public:
  virtual ~MessageLookupByLibrary() = default;
  virtual QString localeName() const = 0;
  virtual const QHash<QString, MessageFunction> &messages() const = 0;
};

using Finder = std::function<const MessageLookupByLibrary *(const QString &localeName)>;

// "zh-cn" → "zh_CN", "zh_hans_cn" → "zh_Hans_CN", "EN" → "en".
QString canonicalizedLocale(const QString &name);
// The language part: the first two letters in lower case.
QString shortLocale(const QString &name);

// Registers the table that `finder` yields for `localeName` (in canonical
// form); a name already registered is skipped, as is a name the finder has no
// table for.
void addLocale(const QString &localeName, const Finder &finder);
bool isRegistered(const QString &localeName);

QString defaultLocale();
void setDefaultLocale(const QString &localeName);

// The message `name` of the current locale's table (or its language part's),
// called with `args`; `englishText` when there is no table or the table has
// no such message.
QString message(const QString &englishText, const QString &name, const QVariantList &args = {});

// Forgets every table and the default locale (tests).
void resetForTesting();

}  // namespace intl
