/*
 * Supplies the localized string accessor S. Code finds S by walking a QObject's parents to the
 * nearest LocalizationScope, and loads it by registering a locale's table and setting the default
 * locale. Callers then use generated getters that look up each key and fall back to the English
 * text. The delegate matches locales by language only.
 */
#include "l10n.h"

#include "generated/intl/messages_all.h"
#include "utils/intl.h"

#include <stdexcept>

std::optional<S> S::maybeOf(const QObject *context) {
  // At each ancestor, a scope object wins first, then a scope attached by attachTo through the
  // holder property; the nearest match ends the walk.
  for (const QObject *o = context; o; o = o->parent()) {
    if (const auto *scope = qobject_cast<const LocalizationScope *>(o)) return scope->s();
    const QVariant attached = o->property(LocalizationScope::kHolderProperty);
    if (const auto *scope = qobject_cast<const LocalizationScope *>(attached.value<QObject *>())) return scope->s();
  }
  return std::nullopt;
}

void LocalizationScope::attachTo(QObject *holder) {
  holder->setProperty(kHolderProperty, QVariant::fromValue(static_cast<QObject *>(this)));
}

S S::of(const QObject *context) {
  if (const std::optional<S> s = maybeOf(context)) return *s;
  throw std::logic_error("S::of() called outside a LocalizationScope");
}

QCoro::Task<S> S::load(Locale locale) {
  // Uses the language code alone when no country is set, otherwise the full Locale string, before
  // canonicalizing it.
  const QString name = locale.countryCode.isEmpty() ? locale.languageCode : locale.toString();
  const QString localeName = intl::canonicalizedLocale(name);
  co_await initializeMessages(localeName);
  intl::setDefaultLocale(localeName);
  co_return S();
}

#define TAMSIK_DEFINE_GETTER(key, text) \
  QString S::key() const { return intl::message(QStringLiteral(text), QStringLiteral(#key)); }
TAMSIK_SHOWN_MESSAGES_EN(TAMSIK_DEFINE_GETTER)
#undef TAMSIK_DEFINE_GETTER

QString S::httpsHandshakeTs(qint64 milliseconds) const {
  const QVariant arg = QVariant::fromValue(milliseconds);
  return intl::message(TAMSIK_HTTPS_HANDSHAKE_EN(arg.toString()), QStringLiteral("httpsHandshakeTs"), {arg});
}

QString S::reviewMsg(qint64 minutes) const {
  const QVariant arg = QVariant::fromValue(minutes);
  return intl::message(TAMSIK_REVIEW_MSG_EN(arg.toString()), QStringLiteral("reviewMsg"), {arg});
}

QList<Locale> AppLocalizationDelegate::supportedLocales() {
  return {Locale{QStringLiteral("en"), {}, {}}, Locale{QStringLiteral("zh"), {}, {}}};
}

bool AppLocalizationDelegate::isSupported(const Locale &locale) {
  for (const Locale &supported : supportedLocales())
    if (supported.languageCode == locale.languageCode) return true;
  return false;
}

Locale AppLocalizationDelegate::resolve(const QList<Locale> &preferred) {
  const QList<Locale> supported = supportedLocales();
  // Preference order beats supported order: for preferred [fr, zh, en] the result is zh, and with
  // no match or an empty list it is en.
  for (const Locale &p : preferred)
    for (const Locale &s : supported)
      if (s.languageCode == p.languageCode) return s;
  return supported.first();
}
