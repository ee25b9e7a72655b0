// The Windows road: the client starts nothing itself; the host program runs
// every command and the core through the native channel.
#include "clash_internal.h"
#include "clash_utils.h"
#include "gbk.h"
#include "plugin/native_plugin.h"
#include "system_proxy.h"
#include "utils/errors.h"

namespace clash_internal::windows {

namespace {

// Run with no arguments; isRunning searches its whole listing for the core's executable name.
const QString kTaskList = QStringLiteral("tasklist.exe");

// /f forces the kill and /im matches by image name, so every process with the core's name goes,
// not only one this client launched.
QString killCommand() { return QStringLiteral("taskkill /im %1 /f").arg(QLatin1String(ClashUtils::kWindowsCoreName)); }

// The home as the command texts name it, with Windows separators.
QString home() { return system_proxy::windowsPath(ClashUtils::clashHome()); }

// Joins with a backslash because the result goes into Windows command texts; `windowsHome` must
// already be in Windows form, as home() gives it.
QString inHome(const QString &windowsHome, const char *name) {
  return windowsHome + QLatin1Char('\\') + QLatin1String(name);
}

// The host's "output" entry (GBK bytes) as text; nullopt for a null reply or
// a missing entry.
std::optional<QString> outputText(const std::optional<QVariantMap> &reply) {
  // A null reply and a missing or null "output" both count as no output; the callers then report
  // false.
  if (!reply) return std::nullopt;
  const QVariant output = reply->value(QStringLiteral("output"));
  if (!output.isValid() || output.isNull()) return std::nullopt;
  if (output.typeId() == QMetaType::QByteArray) return gbk::decode(output.toByteArray());
  // The output may also come as a list of integers, one per byte: [65, 66] becomes the bytes "AB"
  // before the GBK decoding.
  if (output.typeId() == QMetaType::QVariantList) {
    QByteArray bytes;
    for (const QVariant &b : output.toList()) {
      // Any element that is not an integer throws TypeError, which the calling step() logs, so the
      // check yields false.
      if (b.typeId() != QMetaType::Int && b.typeId() != QMetaType::LongLong)
        throw TypeError("output is not a byte list");
      // Each integer is cut to its low byte by the char cast, so 200 becomes 0xC8.
      bytes.append(static_cast<char>(b.toInt()));
    }
    return gbk::decode(bytes);
  }
  throw TypeError(
      QStringLiteral("output is a %1, not a byte list").arg(QString::fromLatin1(output.typeName())).toStdString());
}

// A failed kill is not looked at: there may be no core to kill.
QCoro::Task<> killCores() {
  try {
    // The host's reply is not looked at either.
    co_await NativePlugin::runWin32Command(killCommand());
  } catch (...) {
  }
}

}  // namespace

QCoro::Task<> installFiles() {
  // In this order; the first failure leaves the later files unwritten.
  const auto installAll = [] {
    const QString home = ensureHome();
    install(home, QStringLiteral("windows/") + QLatin1String(ClashUtils::kWindowsCoreName),
            ClashUtils::kWindowsCoreName);
    install(home, QStringLiteral("windows/") + QLatin1String(system_proxy::kSetHelper), system_proxy::kSetHelper);
    install(home, QStringLiteral("windows/") + QLatin1String(system_proxy::kQueryHelper), system_proxy::kQueryHelper);
    install(home, QLatin1String(ClashUtils::kDatabaseName), ClashUtils::kDatabaseName);
  };
  // Wrapped in step(), a refused home or a failed write is logged with its stack and the task
  // still completes.
  co_await step(QStringLiteral("install the core's files"), installAll);
}

QCoro::Task<bool> isRunning() {
  bool running = false;
  const auto listTasks = [&]() -> QCoro::Task<> {
    const std::optional<QVariantMap> reply = co_await NativePlugin::runWin32Command(kTaskList);
    const std::optional<QString> tasks = outputText(reply);
    // A plain, case-sensitive substring search of the whole listing; no output at all leaves
    // `running` false.
    running = tasks && tasks->contains(QLatin1String(ClashUtils::kWindowsCoreName));
  };
  co_await step(QStringLiteral("list the tasks"), listTasks);
  co_return running;
}

QCoro::Task<bool> start(QString port) {
  QString windowsHome;
  const auto findHome = [&] {
    // The result is dropped; the call only throws for a home that must not be used, before its
    // Windows form is taken.
    checkedHome();
    windowsHome = home();
  };
  const auto setProxy = [&] {
    refuseOnceTerminating();
    return NativePlugin::runWin32Command(system_proxy::windowsSetCommand(windowsHome, port));
  };
  // Single blanks, nothing quoted: the host splits the text.
  const auto launchCore = [&] {
    refuseOnceTerminating();
    const QString commandLine = inHome(windowsHome, ClashUtils::kWindowsCoreName) + QStringLiteral(" -d ") +
                                windowsHome + QStringLiteral(" -f ") + inHome(windowsHome, ClashUtils::kConfigName);
    return NativePlugin::startClashProcess(commandLine);
  };

  bool ok = co_await step(QStringLiteral("find the core home"), findHome);
  if (!ok) co_return false;
  // Between the home check and the proxy step, with its failure ignored, so stale cores are gone
  // before a new one launches.
  co_await killCores();
  ok = co_await step(QStringLiteral("set the system proxy"), setProxy);
  if (!ok) co_return false;
  ok = co_await step(QStringLiteral("launch the core"), launchCore);
  co_return ok;
}

QCoro::Task<> stop(bool onlyProxy) {
  if (onlyProxy) {
    // Only the host's proxy-off call: the core keeps running and the clear commands are not sent.
    co_await NativePlugin::nativeSetProxyOff();
    co_return;
  }
  co_await killCores();
  // The clear commands go in their order; a failing one throws out of the task, so the later
  // commands are not sent.
  for (const QString &command : system_proxy::windowsClearCommands(home())) {
    co_await NativePlugin::runWin32Command(command);
  }
}

QCoro::Task<bool> setProxy(int port) {
  const auto set = [&] {
    refuseOnceTerminating();
    return NativePlugin::runWin32Command(system_proxy::windowsSetCommand(home(), QString::number(port)));
  };
  // False when the process is ending or the host's command fails, each logged with its stack.
  co_return co_await step(QStringLiteral("set the system proxy"), set);
}

QCoro::Task<bool> proxyPointsAt(QString port) {
  bool pointsAt = false;
  const auto query = [&]() -> QCoro::Task<> {
    const std::optional<QVariantMap> reply =
        co_await NativePlugin::runWin32Command(system_proxy::windowsQueryCommand(home()));
    const std::optional<QString> text = outputText(reply);
    // Without any output text the proxy counts as not pointing at `port`.
    pointsAt = text.has_value() && system_proxy::windowsProxyPointsAt(*text, port);
  };
  // TextOnly: a failed query is only logged as text and leaves `pointsAt` false.
  co_await step(QStringLiteral("query the system proxy"), query, Trace::TextOnly);
  co_return pointsAt;
}

}  // namespace clash_internal::windows
