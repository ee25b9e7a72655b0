/*
 * Registers message tables by locale. initializeMessages picks the first of a name, its canonical
 * form and its language part that has a loader, awaits that loader, then hands intl a finder. The
 * finder runs the same candidate search against the two built-in tables whenever intl asks for
 * messages.
 */
#include "messages_all.h"

#include "messages_en.h"
#include "messages_zh.h"

#include "utils/intl.h"

#include <functional>
#include <map>

namespace {

using Loader = std::function<QCoro::Task<>()>;

// Both tables are part of the program: their loaders complete at once.
const std::map<QString, Loader> &_deferredLibraries() {
  static const std::map<QString, Loader> loaders{
      {QStringLiteral("en"), []() -> QCoro::Task<> { co_return; }},
      {QStringLiteral("zh"), []() -> QCoro::Task<> { co_return; }},
  };
  return loaders;
}

// Only exact names match here; falling back to the canonical form or the language part happens in
// firstCandidate.
const intl::MessageLookupByLibrary *_findExact(const QString &localeName) {
  if (localeName == QLatin1String("en")) return &messages_en::messages();
  if (localeName == QLatin1String("zh")) return &messages_zh::messages();
  return nullptr;
}

// Any exception from the lookup counts as no table, so the candidate search moves on to the next
// form instead of failing.
bool _messagesExistFor(const QString &locale) {
  try {
    return _findExact(locale) != nullptr;
  } catch (...) {
    return false;
  }
}

// The first of the name, its canonical form and its language part that
// satisfies `test`; empty when none does.
QString firstCandidate(const QString &name, const std::function<bool(const QString &)> &test) {
  for (const QString &candidate : {name, intl::canonicalizedLocale(name), intl::shortLocale(name)})
    if (test(candidate)) return candidate;
  return {};
}

const intl::MessageLookupByLibrary *_findGeneratedMessagesFor(const QString &locale) {
  const QString actual = firstCandidate(locale, _messagesExistFor);
  return actual.isEmpty() ? nullptr : _findExact(actual);
}

}  // namespace

QCoro::Task<bool> initializeMessages(QString localeName) {
  const QString availableLocale =
      firstCandidate(localeName, [](const QString &n) { return _deferredLibraries().count(n) > 0; });
  // When no candidate has a loader, nothing is registered and the caller gets false.
  if (availableLocale.isEmpty()) co_return false;
  co_await _deferredLibraries().at(availableLocale)();
  intl::addLocale(availableLocale, _findGeneratedMessagesFor);
  co_return true;
}
