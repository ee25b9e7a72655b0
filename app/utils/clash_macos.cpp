// The macOS road: the client runs the core and every command itself, as
// child processes; the core is found and killed by its name.
#include "clash_internal.h"
#include "clash_utils.h"
#include "process_runner.h"
#include "system_proxy.h"

namespace clash_internal::macos {

namespace {

using system_proxy::kNetworkSetup;

const QString kShell = QStringLiteral("/bin/sh");
const QString kSh = QStringLiteral("sh");

QString quotedCoreName() { return ProcessRunner::quote(QLatin1String(ClashUtils::kCoreName)); }

// Lines of other processes (of any user) that name the core count; the grep
// processes themselves do not.
QString runningPipeline() { return QStringLiteral("ps aux | grep %1 | grep -v grep").arg(quotedCoreName()); }

// Also matches its own shell, which may therefore end by the signal: its
// outcome is never looked at.
QString killPipeline() {
  return QStringLiteral("ps -ef | grep %1 | awk '{print $2}' | xargs kill -9").arg(quotedCoreName());
}

QCoro::Task<> killCores() {
  try {
    const QStringList arguments{QStringLiteral("-c"), killPipeline()};
    co_await ProcessRunner::run(kShell, arguments);
  } catch (...) {
  }
}

QCoro::Task<std::optional<QStringList>> listServices() {
  const QStringList arguments{QStringLiteral("-listallnetworkservices")};
  const QString output = co_await ProcessRunner::run(QString::fromLatin1(kNetworkSetup), arguments);
  co_return system_proxy::parseServiceListing(output);
}

// The line kills each command at its deadline; the whole line gets one
// more deadline on top, should the shell itself stall.
QCoro::Task<> launchChain(QList<QStringList> commands,
                          system_proxy::AfterDeadline afterDeadline = system_proxy::AfterDeadline::stop) {
  const QStringList arguments{QStringLiteral("-c"), system_proxy::chainLine(commands, afterDeadline)};
  co_await ProcessRunner::launch(kSh, arguments, ProcessRunner::callDeadline() * (commands.size() + 1));
}

// Each command launched in turn, none awaited to its end.
QCoro::Task<> launchEach(QList<QStringList> commands) {
  for (const QStringList &arguments : commands)
    co_await ProcessRunner::launch(QString::fromLatin1(kNetworkSetup), arguments);
}

// The set sequence as the core's start runs it: every failure propagates.
// Each launch is refused once the process is ending.
QCoro::Task<> setForStart(QString port, QString socksPort) {
  const std::optional<QStringList> services = co_await listServices();
  if (!services) {
    for (const QStringList &arguments :
         system_proxy::setCommands(QString::fromLatin1(system_proxy::kWifi), port, socksPort)) {
      refuseOnceTerminating();
      co_await ProcessRunner::launch(QString::fromLatin1(kNetworkSetup), arguments);
    }
    co_return;
  }
  for (const QString &service : *services) {
    refuseOnceTerminating();
    co_await launchChain(system_proxy::setCommands(service, port, socksPort));
  }
}

// The clear sequence as the core's stop runs it: every failure propagates.
QCoro::Task<> clearForStop() {
  const std::optional<QStringList> services = co_await listServices();
  if (!services) {
    co_await launchEach(system_proxy::wifiStateOffCommands());
    co_return;
  }
  for (const QString &service : *services)
    co_await launchChain(system_proxy::clearCommands(service), system_proxy::AfterDeadline::goOn);
}

}  // namespace

void installFiles() {
  const QString home = ensureHome();
  install(home, QLatin1String(ClashUtils::kCoreName), ClashUtils::kCoreName);
  install(home, QLatin1String(ClashUtils::kDatabaseName), ClashUtils::kDatabaseName);
}

QCoro::Task<bool> isRunning() {
  try {
    const QStringList arguments{QStringLiteral("-c"), runningPipeline()};
    const QString lines = co_await ProcessRunner::run(kShell, arguments);
    co_return !lines.isEmpty();
  } catch (...) {
    // Also the pipeline's status 1 when nothing matches: not worth a log.
  }
  co_return false;
}

QCoro::Task<bool> start(QString port, QString socksPort) {
  QString core;
  const auto findCore = [&] { core = pathIn(checkedHome(), ClashUtils::kCoreName); };
  // Runnable by its owner only: a core that others may rewrite in a temporary
  // folder would let any local user run code as this user. Complete before
  // the launch.
  const auto makeRunnable = [&] {
    const QStringList arguments{QStringLiteral("700"), core};
    return ProcessRunner::run(QStringLiteral("chmod"), arguments);
  };
  const auto setProxy = [&] { return setForStart(port, socksPort); };
  const auto launchCore = [&] {
    refuseOnceTerminating();
    const QString home = checkedHome();
    const QStringList arguments{QStringLiteral("-d"), home, QStringLiteral("-f"),
                                pathIn(home, ClashUtils::kConfigName)};
    return ProcessRunner::launchLongLived(pathIn(home, ClashUtils::kCoreName), arguments);
  };

  bool ok = co_await step(QStringLiteral("find the core"), findCore);
  if (!ok) co_return false;
  co_await killCores();
  ok = co_await step(QStringLiteral("make the core runnable"), makeRunnable);
  if (!ok) co_return false;
  ok = co_await step(QStringLiteral("set the system proxy"), setProxy);
  if (!ok) co_return false;
  ok = co_await step(QStringLiteral("launch the core"), launchCore);
  co_return ok;
}

QCoro::Task<> stop() {
  co_await killCores();
  co_await clearForStop();
}

QCoro::Task<bool> setProxy(int port, int socksPort) {
  const std::optional<QStringList> services = co_await listServices();
  if (!services) co_return false;
  for (const QString &service : *services) {
    const auto setService = [&] {
      refuseOnceTerminating();
      return launchChain(system_proxy::setCommands(service, QString::number(port), QString::number(socksPort)));
    };
    // A chain that cannot be launched is skipped.
    co_await step(QStringLiteral("set the proxy of ") + service, setService, Trace::TextOnly);
  }
  co_return true;
}

QCoro::Task<bool> proxyPointsAt(QString port) {
  std::optional<QStringList> services;
  const auto list = [&]() -> QCoro::Task<> { services = co_await listServices(); };
  const bool listed = co_await step(QStringLiteral("list the network services"), list, Trace::TextOnly);
  if (!listed || !services) co_return false;
  for (const QString &service : *services) {
    QString output;
    const auto query = [&]() -> QCoro::Task<> {
      const QStringList arguments{QStringLiteral("-getsecurewebproxy"), service};
      output = co_await ProcessRunner::run(QString::fromLatin1(kNetworkSetup), arguments);
    };
    // A service whose query fails is skipped.
    const bool queried = co_await step(QStringLiteral("query the proxy of ") + service, query);
    if (!queried || output.isEmpty()) continue;
    if (!system_proxy::secureWebProxyPointsAt(output, port)) co_return false;
  }
  co_return true;
}

}  // namespace clash_internal::macos
