#pragma once

#include "bean/login_info.h"
#include "utils/platform.h"

#include <plugins/system_tray/system_tray.h>

#ifndef Q_MOC_RUN
#include <QCoroTask>
#endif
#include <QString>

#include <functional>
#include <optional>

class S;

// The tray icon's context menu and what its entries do. The menu is a plain
// model (plugins::TrayMenu): it can be built, looked at and triggered without
// a tray host.
class SystemTrayMenu {
 public:
  // What the entries run when clicked.
  struct Actions {
    std::function<void()> show;
    std::function<void(bool keep)> setKeepConnection;
    std::function<void()> copyTerminalCommand;
    std::function<void()> exit;
  };

  // Premium rights: a premium text that is present and not empty.
  static bool hasPremiumRights(const std::optional<LoginInfo> &account);

  // Show, separator, [keep-connection submenu (always on, always off),
  // separator,] terminal command, separator, exit: five positions without
  // premium rights, seven with them. Every entry is enabled.
  static plugins::TrayMenu build(const S &s, bool premium, const Actions &actions);

  // The entries' own work, each started without waiting (fire and forget).
  static Actions defaultActions();

  // The command that points a terminal's proxy variables at the local
  // ports, for the platform road; none where nothing is copied.
  static std::optional<QString> terminalProxyCommand(TargetPlatform platform, int httpPort, int socksPort);

  // Show the window: on macOS restore it, then give it focus; on Windows
  // show it; elsewhere nothing.
  static QCoro::Task<> showWindow();
  // Puts the command for the ports of the last start on the clipboard while
  // a core runs; nothing otherwise.
  static QCoro::Task<> copyTerminalCommand();
  // Exit: close the window, clear what the client set on the machine (a
  // running core is stopped, a system proxy still pointing at the client is
  // turned off), ask the platform to leave, end with code 0.
  static QCoro::Task<> exitApplication();
};
