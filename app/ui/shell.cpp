/*
 * Builds the application shell and drives its home page from the locale. The constructor creates
 * the localization scope, the navigator and the overlay hosts, loads fonts, then starts an
 * asynchronous message load. When that load finishes, localeLoaded installs the catalogue and a
 * matching Qt translator, then schedules the home build. Home builds are queued on the event loop
 * and coalesced by _homeBuildPending, and resizes and locale changes schedule more. The home page
 * is pushed once and replaced after that; once the navigator drops its route, _homeGone stops all
 * later builds.
 */
#include "shell.h"

#include "ui/bottom_sheet.h"
#include "ui/dialog_host.h"
#include "ui/fonts.h"
#include "ui/loading_overlay.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/view.h"
#include "utils/guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

namespace {

// Matches on language code only, taking preferred locales in order and returning the supported
// entry. For example, preferred [de-AT, fr] against supported [en, fr] gives fr, and no match
// gives en. An empty supported list yields a bare "en".
Locale resolve(const QList<Locale> &preferred, const QList<Locale> &supported) {
  for (const Locale &p : preferred)
    for (const Locale &s : supported)
      if (s.languageCode == p.languageCode) return s;
  return supported.isEmpty() ? Locale{QStringLiteral("en"), {}, {}} : supported.first();
}

// The QPointer turns null if the shell is destroyed during the await, so `done`, which captures
// the raw shell pointer, is then skipped.
QCoro::Task<> loadMessages(QPointer<Shell> shell, Locale locale, std::function<void(const Locale &, const S &)> done) {
  const S s = co_await AppLocalizationDelegate::load(locale);
  if (shell) done(locale, s);
}

}  // namespace

Shell::Shell(ShellConfig config, QWidget *parent)
    : QWidget(parent),
      _config(std::move(config)),
      _scope(new LocalizationScope(S(), this)),
      _navigator(new Navigator(this)),
      _dialogs(new DialogHost(_navigator, this)),
      _sheets(new BottomSheetHost(_navigator, this)),
      _snackBars(new SnackBarHost(this)) {
  _scope->attachTo(this);
  setAutoFillBackground(true);
  // Text must measure the same on every machine, so the fonts are there
  // before the first screen.
  Fonts::load();
  if (_config.loadingOverlay) _loading = new LoadingOverlay(this);
  connect(_navigator, &Navigator::routesChanged, this, &Shell::routesChanged);
  _navigator->setGeometry(rect());
  loadLocale();
}

Shell::~Shell() = default;

// Checks `context` itself first, then each parent in turn.
Shell *Shell::of(const QObject *context) {
  for (const QObject *o = context; o; o = o->parent())
    if (auto *shell = qobject_cast<Shell *>(const_cast<QObject *>(o))) return shell;
  return nullptr;
}

void Shell::loadLocale() {
  const QList<Locale> preferred = _config.systemLocales ? _config.systemLocales() : QList<Locale>();
  const Locale locale = resolve(preferred, _config.supportedLocales);
  auto done = [this](const Locale &l, const S &s) { localeLoaded(l, s); };
  fireAndForget(loadMessages(this, locale, done));
}

void Shell::localeLoaded(const Locale &locale, const S &s) {
  // False on the first load, so the initial catalogue neither rebuilds views nor emits
  // localeChanged; only a later, different locale does.
  const bool changed = _localeReady && !(locale == _locale);
  _locale = locale;
  _localeReady = true;
  _scope->setS(s);
  // The toolkit's own texts (standard controls) follow the locale where Qt
  // ships a translation for it.
  if (_qtTranslator) {
    // The previous Qt translator is uninstalled and deleted before a new one is tried, so at most
    // one is ever installed.
    QCoreApplication::removeTranslator(_qtTranslator);
    delete _qtTranslator;
    _qtTranslator = nullptr;
  }
  auto *translator = new QTranslator(this);
  if (translator->load(QStringLiteral("qtbase_") + locale.languageCode,
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
    _qtTranslator = translator;
  } else {
    delete translator;
  }
  if (changed) {
    for (View *view : findChildren<View *>()) view->rebuild();
    Q_EMIT localeChanged();
  }
  scheduleHomeBuild();
}

void Shell::scheduleHomeBuild() {
  // Coalesces requests into one pending call. It builds nothing before messages exist, and nothing
  // again once the home route has left the navigator.
  if (_homeBuildPending || _homeGone || !_localeReady) return;
  _homeBuildPending = true;
  QMetaObject::invokeMethod(this, &Shell::buildHome, Qt::QueuedConnection);
}

void Shell::buildHome() {
  _homeBuildPending = false;
  if (_homeGone) return;
  const S s = _scope->s();
  if (_config.title) {
    _title = _config.title(s);
    setWindowTitle(_title);
  }
  if (!_config.home) return;
  ++_homeBuilds;
  QWidget *previous = _home.data();
  QWidget *built = _config.home(*this, previous);
  // A null result or the same widget keeps the current page, and _home and the route stay
  // untouched.
  if (!built || built == previous) return;
  _home = built;
  // The first build pushes the page and remembers its route; every later build swaps the page
  // within that same route.
  if (_homeRoute) {
    _navigator->replacePage(_homeRoute, built);
  } else {
    fireAndForget(_navigator->push(built));
    _homeRoute = _navigator->routeOf(built);
  }
}

void Shell::routesChanged() {
  // Any route change that removes the home route marks the home as gone for good;
  // scheduleHomeBuild and buildHome both check this flag.
  if (_homeRoute && !_navigator->routes().contains(_homeRoute.data())) {
    _homeGone = true;
    _homeRoute = nullptr;
    _home = nullptr;
  }
}

void Shell::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The navigator always fills the shell; the snack bar and overlay re-place themselves against
  // the new size.
  _navigator->setGeometry(rect());
  _snackBars->place();
  if (_loading) _loading->place();
  scheduleHomeBuild();
}

void Shell::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LocaleChange) loadLocale();
}

}  // namespace ui
