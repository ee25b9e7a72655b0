#pragma once

#include "utils/locale.h"
#include "utils/platform.h"

#include <plugins/system_tray/system_tray.h>
#include <plugins/window_manager/window_manager.h>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace ui {
class Shell;
}

// The root view. It builds the application shell (AppShell), runs the
// start-up work at each home build, and listens to the window's events (it
// reacts to none of them). The client services read its statics only: the
// local ports of the last start of the core and the current locale (for
// X-LANGUAGE).
class DrelvinApp : public QObject, public plugins::WindowListener {
  Q_OBJECT
 public:
  // The window's one size: neither shrinkable nor enlargeable.
  static constexpr QSize kWindowSize{420, 840};
  // The brand word, fixed: the window may show before any catalogue loads.
  static constexpr char kWindowTitle[] = "Tamsik";

  explicit DrelvinApp(std::shared_ptr<plugins::SystemTray> tray, QObject *parent = nullptr);
  ~DrelvinApp() override;

  // The application shell; this object then lives as long as it does.
  ui::Shell *build();

  // The start-up work, run by the home builder at every build: the store's
  // first-run material, this object as window listener, the tray. A rebuild
  // adds no second listener; it sets the one tray icon and its menu up anew.
  void init(QWidget *context);
  // The tray icon: title, icon and tooltip; the menu that fits the account
  // stored now (SystemTrayMenu); a left click shows the window.
  QCoro::Task<> initSystemTray(QWidget *context);

  plugins::SystemTray &tray() const { return *_tray; }
  int initRuns() const { return _initRuns; }

  // The tray icon's file for a platform road, from the assets folder: the
  // bundle's app icon on macOS, "app_icon.ico" (backslashes) on Windows,
  // "app_icon.png" elsewhere.
  static QString trayIconPath(TargetPlatform platform);

  // The window-ready hook: fixed 420 x 840, centred, titled, shown.
  static QCoro::Task<> onWindowReady();

  // The local HTTP and SOCKS ports of the last start of the core; the
  // built-in ports until a connect road sets them.
  static inline int httpPort = 11086;
  static inline int socksPort = 11080;
  // The locale the application shell resolved; none before the first load.
  static inline std::optional<Locale> local;
  // The last dot-separated part of the platform's name ("macOS").
  static QString platform();

 private:
  std::shared_ptr<plugins::SystemTray> _tray;
  int _initRuns = 0;
};
