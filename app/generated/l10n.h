#pragma once

#include "generated/intl/messages_en_texts.h"
#include "utils/locale.h"

#include <QCoroTask>
#include <QObject>

// The message catalogue: one getter per message that the program shows, in
// the current locale, falling back to the English text.
class S {
 public:
  S() = default;

  // The S of the nearest LocalizationScope at or above `context` (an
  // ancestor that is one, or one it is attached to); there must be one
  // (every screen lies below the application shell).
  static S of(const QObject *context);
  static std::optional<S> maybeOf(const QObject *context);

  // Registers the locale's table and makes the locale the current one.
  static QCoro::Task<S> load(Locale locale);

#define TAMSIK_DECLARE_GETTER(key, text) QString key() const;
  TAMSIK_SHOWN_MESSAGES_EN(TAMSIK_DECLARE_GETTER)
#undef TAMSIK_DECLARE_GETTER

  QString httpsHandshakeTs(qint64 milliseconds) const;
  QString reviewMsg(qint64 minutes) const;
};

// The toolkit's localisation delegate for S.
class AppLocalizationDelegate {
 public:
  // en and zh, by language alone.
  static QList<Locale> supportedLocales();
  static bool isSupported(const Locale &locale);
  static QCoro::Task<S> load(Locale locale) { return S::load(std::move(locale)); }
  static bool shouldReload(const AppLocalizationDelegate &) { return false; }

  // The supported locale for the system's preferences: the first preferred
  // locale whose language is supported, else the first supported (en).
  static Locale resolve(const QList<Locale> &preferred);
};

// Holds the S that the views below it read through S::of().
class LocalizationScope : public QObject {
  Q_OBJECT
 public:
  explicit LocalizationScope(S s, QObject *parent = nullptr) : QObject(parent), _s(s) {}
  const S &s() const { return _s; }
  void setS(S s) { _s = s; }

  // Makes this the scope of `holder` and of everything below it, for a
  // holder that cannot be the scope's child (a widget's parent must be a
  // widget). The scope must live as long as the holder uses it.
  void attachTo(QObject *holder);
  static constexpr char kHolderProperty[] = "tamsikLocalizationScope";

 private:
  S _s;
};
