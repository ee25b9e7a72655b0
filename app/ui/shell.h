#pragma once

#include "generated/l10n.h"
#include "utils/locale.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QTranslator;

namespace ui {

class BottomSheetHost;
class DialogHost;
class LoadingOverlay;
class Navigator;
class Route;
class Shell;
class SnackBarHost;

// What the application shell is made of.
struct ShellConfig {
  // The title, generated from the catalogue at each build.
  std::function<QString(const S &)> title;
  // In order; the system's languages are resolved against them, and a
  // language without a match takes the first.
  QList<Locale> supportedLocales = AppLocalizationDelegate::supportedLocales();
  // The system's preferred locales, most preferred first (tests give theirs).
  std::function<QList<Locale>()> systemLocales = &Locale::systemLocales;
  // The loading overlay above every screen.
  bool loadingOverlay = true;
  // The home builder. It runs once the locale's messages are loaded, and
  // again when the shell's size or the locale changes, as long as the home
  // route is still in the navigator (once a page replaced it, never again).
  // `previous` is the view the last run returned, still on screen (nullptr
  // at the first run): return it to keep that view and its state, as the
  // toolkit keeps a view of the same kind at the same place; return a new
  // view to put it in its place.
  std::function<QWidget *(Shell &shell, QWidget *previous)> home;
};

// The application shell: one widget that fills the window's root view.
// Layers, bottom to top: the navigator (pages, and the modal routes of the
// dialog host and the bottom-sheet host above them, in one order), the
// snack-bar host, the loading overlay. Everything is drawn inside the one
// window, so screenshots show it.
//
// It holds a LocalizationScope attached to itself, so S::of(widget) works for every widget
// inside it; a locale change (the system's, QEvent::LocaleChange) loads the
// new messages, rebuilds every ui::View inside and runs the home builder.
class Shell : public QWidget {
  Q_OBJECT
 public:
  explicit Shell(ShellConfig config, QWidget *parent = nullptr);
  ~Shell() override;

  // The shell at or above `context`; nullptr outside one.
  static Shell *of(const QObject *context);

  QString title() const { return _title; }
  // The resolved locale ("en" until the first load).
  Locale locale() const { return _locale; }
  bool localeReady() const { return _localeReady; }

  Navigator &navigator() { return *_navigator; }
  DialogHost &dialogs() { return *_dialogs; }
  BottomSheetHost &sheets() { return *_sheets; }
  SnackBarHost &snackBars() { return *_snackBars; }
  // Null when the configuration has none.
  LoadingOverlay *loading() { return _loading; }

  // How many times the home builder ran; whether its route is gone.
  int homeBuildCount() const { return _homeBuilds; }
  bool homeGone() const { return _homeGone; }

  // Schedules one run of the home builder (coalesced, on the event loop).
  void scheduleHomeBuild();

 Q_SIGNALS:
  void localeChanged();

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  void loadLocale();
  void localeLoaded(const Locale &locale, const S &s);
  void buildHome();
  void routesChanged();

  ShellConfig _config;
  LocalizationScope *_scope;
  Navigator *_navigator;
  DialogHost *_dialogs;
  BottomSheetHost *_sheets;
  SnackBarHost *_snackBars;
  LoadingOverlay *_loading = nullptr;
  QTranslator *_qtTranslator = nullptr;
  QString _title;
  Locale _locale{QStringLiteral("en"), {}, {}};
  bool _localeReady = false;
  QPointer<Route> _homeRoute;
  QPointer<QWidget> _home;
  bool _homeGone = false;
  bool _homeBuildPending = false;
  int _homeBuilds = 0;
};

}  // namespace ui
