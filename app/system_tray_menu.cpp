/*
 * Builds the tray icon's context menu from localised labels and a set of callbacks, and implements
 * the work those callbacks start. defaultActions() wires each entry to a coroutine that nobody
 * awaits: showing the window, storing the keep-connection choice, copying a proxy command, and
 * exiting. The keep-connection submenu appears only when hasPremiumRights() holds for the account.
 * exitApplication() runs its cleanup steps in order and always ends the process.
 */
#include "system_tray_menu.h"

#include "generated/l10n.h"
#include "logger/dev_log.h"
#include "main.h"
#include "store/shared_preference_util.h"
#include "ui/clipboard.h"
#include "ui/process_exit.h"
#include "utils/clash_utils.h"
#include "utils/exit_cleanup.h"
#include "utils/guard.h"

#include <engine/system_channels.h>
#include <plugins/window_frame/window_frame.h>
#include <plugins/window_manager/window_manager.h>

#include <exception>

bool SystemTrayMenu::hasPremiumRights(const std::optional<LoginInfo> &account) {
  // Both a missing account and a missing or empty premium text mean no rights.
  return account && account->premium && !account->premium->isEmpty();
}

plugins::TrayMenu SystemTrayMenu::build(const S &s, bool premium, const Actions &actions) {
  plugins::TrayMenu menu;
  menu.addItem(s.show(), actions.show);
  menu.addSeparator();
  if (premium) {
    // The callback is copied into each entry's lambda, so the built menu does not refer back to
    // actions after build() returns; an empty callback makes the entry do nothing.
    const std::function<void(bool)> keep = actions.setKeepConnection;
    plugins::TrayMenu submenu;
    submenu.addItem(s.keepAlwaysOn(), [keep] {
      if (keep) keep(true);
    });
    submenu.addItem(s.keepAlwaysOff(), [keep] {
      if (keep) keep(false);
    });
    menu.addSubmenu(s.keepConnection(), std::move(submenu));
    menu.addSeparator();
  }
  menu.addItem(s.copyTerminalCommand(), actions.copyTerminalCommand);
  menu.addSeparator();
  menu.addItem(s.exit(), actions.exit);
  return menu;
}

SystemTrayMenu::Actions SystemTrayMenu::defaultActions() {
  Actions actions;
  actions.show = [] { fireAndForget(showWindow()); };
  actions.setKeepConnection = [](bool keep) {
    // getInstance() is read at click time; without a handle setKeepConnection yields false, and
    // nothing stores the choice.
    fireAndForget(SharedPreferenceUtil::getInstance()->setKeepConnection(keep));
  };
  actions.copyTerminalCommand = [] { fireAndForget(copyTerminalCommand()); };
  actions.exit = [] { fireAndForget(exitApplication()); };
  return actions;
}

std::optional<QString> SystemTrayMenu::terminalProxyCommand(TargetPlatform platform, int httpPort, int socksPort) {
  const QString h = QString::number(httpPort);
  const QString s = QString::number(socksPort);
  switch (platform) {
    case TargetPlatform::macOS:
      return QStringLiteral("export https_proxy=http://127.0.0.1:") + h +
             QStringLiteral(" http_proxy=http://127.0.0.1:") + h + QStringLiteral(" all_proxy=socks5://127.0.0.1:") + s;
    case TargetPlatform::windows:
      // cmd's form and PowerShell's, on one line; the HTTP port only.
      return QStringLiteral("set http_proxy=http://127.0.0.1:") + h +
             QStringLiteral(" && set https_proxy=http://127.0.0.1:") + h +
             QStringLiteral(" && $env:http_proxy=\"http://127.0.0.1:") + h +
             QStringLiteral("\" && $env:https_proxy=\"http://127.0.0.1:") + h + QStringLiteral("\" ");
    case TargetPlatform::other:
      // Other platforms get no command, so copyTerminalCommand() copies nothing there.
      break;
  }
  return std::nullopt;
}

QCoro::Task<> SystemTrayMenu::showWindow() {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      // The window is restored before it is focused, so focus goes to a window that is back on
      // screen.
      co_await plugins::WindowManager::restore();
      co_await plugins::WindowManager::focus();
      break;
    case TargetPlatform::windows:
      co_await plugins::WindowManager::show();
      break;
    case TargetPlatform::other:
      break;
  }
}

QCoro::Task<> SystemTrayMenu::copyTerminalCommand() {
  const bool running = co_await ClashUtils::isClashRunning();
  if (!running) co_return;
  // Read after the check: a start that finished meanwhile set them.
  const std::optional<QString> command =
      terminalProxyCommand(Platform::current(), DrelvinApp::httpPort, DrelvinApp::socksPort);
  // A platform without a command leaves the clipboard as it was.
  if (!command) co_return;
  co_await ui::Clipboard::instance().setText(*command);
}

QCoro::Task<> SystemTrayMenu::exitApplication() {
  try {
    // Each step has its own try block, so a failure in one step still lets the later steps run.
    co_await plugins::WindowFrame::appWindow().close();
  } catch (...) {
    devLog(lcUi(), QStringLiteral("cannot close the window: ") + errorText(std::current_exception()));
  }
  try {
    co_await clearSystemProxyBeforeExit(QString::number(DrelvinApp::httpPort));
  } catch (...) {
    // The exit goes on: staying alive would not bring the core back.
    devLog(lcCore(),
           QStringLiteral("cannot clear the system proxy before the exit: ") + errorText(std::current_exception()));
  }
  try {
    co_await engine::requestLeaveApplication();
  } catch (...) {
    // A host that does not know the request: the process ends all the same.
    devLog(lcUi(), QStringLiteral("leave request: ") + errorText(std::current_exception()));
  }
  // Reached whatever the earlier steps did, so the process always ends with code 0.
  ui::ProcessExit::exit(0);
}
