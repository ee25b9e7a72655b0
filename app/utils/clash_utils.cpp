#include "clash_utils.h"

#include "assets.h"
#include "gbk.h"
#include "logger/dev_log.h"
#include "plugin/native_plugin.h"
#include "platform.h"
#include "process_runner.h"
#include "system_proxy.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using system_proxy::kNetworkSetup;

// Lines of other processes (of any user) that name the core count; the grep
// processes themselves do not.
const QString kRunningPipeline = QStringLiteral("ps aux | grep 'quelloryfw' | grep -v grep");
// Also matches its own shell, which may therefore end by the signal: its
// outcome is never looked at.
const QString kKillPipeline = QStringLiteral("ps -ef | grep 'quelloryfw' | awk '{print $2}' | xargs kill -9");
const QString kWindowsKill = QStringLiteral("taskkill /im quelloryfw.exe /f");
const QString kShell = QStringLiteral("/bin/sh");
const QString kSh = QStringLiteral("sh");

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void logWithStack() { devLogWithStack(lcCore(), errorText(std::current_exception())); }

[[noreturn]] void refuseHome(const QString &home, const QString &reason) {
  const QString text = QStringLiteral("refusing the core home %1: %2").arg(home, reason);
  devLog(lcCore(), text);
  throw FileError(text.toStdString());
}

// Whether the home exists; throws (with a developer-log entry) when it is
// there but not a folder of this user's own. Only the last component is
// looked at: the temporary directory itself may well sit behind a link.
bool checkHome(const QString &home) {
#ifdef Q_OS_UNIX
  struct stat st {};
  if (::lstat(QFile::encodeName(home).constData(), &st) != 0) {
    if (errno == ENOENT) return false;
    refuseHome(home, QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (S_ISLNK(st.st_mode)) refuseHome(home, QStringLiteral("it is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) refuseHome(home, QStringLiteral("it is not a folder"));
  if (st.st_uid != ::geteuid()) refuseHome(home, QStringLiteral("it belongs to another user"));
  return true;
#else
  const QFileInfo info(home);
  if (info.isSymLink()) refuseHome(home, QStringLiteral("it is a symbolic link"));
  if (!info.exists()) return false;
  if (!info.isDir()) refuseHome(home, QStringLiteral("it is not a folder"));
  return true;
#endif
}

QString checkedHome() {
  const QString home = ClashUtils::clashHome();
  checkHome(home);
  return home;
}

void makeOwnerOnly(const QString &home) {
  if (!QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    throw FileError(QStringLiteral("cannot restrict %1 to its owner").arg(home).toStdString());
  }
}

// The home, created owner-only when missing; an existing one of this user's
// is narrowed to its owner too (it holds the configuration with the
// profile's credentials).
QString ensureHome() {
  const QString home = ClashUtils::clashHome();
  if (!checkHome(home)) {
#ifdef Q_OS_UNIX
    if (::mkdir(QFile::encodeName(home).constData(), 0700) != 0 && errno != EEXIST) {
      throw FileError(
          QStringLiteral("cannot create %1: %2").arg(home, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
    }
    // Someone may have been quicker: look again before using it.
    if (!checkHome(home)) throw FileError(QStringLiteral("cannot create %1").arg(home).toStdString());
#else
    if (!QDir().mkpath(home)) throw FileError(QStringLiteral("cannot create %1").arg(home).toStdString());
#endif
  }
  makeOwnerOnly(home);
  return home;
}

// Rewrites a file whole: an existing one is deleted first, then a new file is
// created (the folder is not).
void writeFile(const QString &path, const QByteArray &bytes) {
  const QFileInfo info(path);
  if ((info.exists() || info.isSymLink()) && !QFile::remove(path)) {
    throw FileError(QStringLiteral("cannot delete %1").arg(path).toStdString());
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    throw FileError(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()).toStdString());
  }
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    throw FileError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
  }
}

void install(const QString &home, const QString &assetKey, const char *fileName) {
  writeFile(home + QLatin1Char('/') + QLatin1String(fileName), Assets::load(assetKey));
}

QString configPath(const QString &home) { return home + QLatin1Char('/') + QLatin1String(ClashUtils::kConfigName); }

QString windowsHome() { return system_proxy::windowsPath(ClashUtils::clashHome()); }

// The host's "output" entry (GBK bytes) as text; nullopt for a null reply or
// a missing entry.
std::optional<QString> outputText(const std::optional<QVariantMap> &reply) {
  if (!reply) return std::nullopt;
  const QVariant output = reply->value(QStringLiteral("output"));
  if (!output.isValid() || output.isNull()) return std::nullopt;
  if (output.typeId() == QMetaType::QByteArray) return gbk::decode(output.toByteArray());
  if (output.typeId() == QMetaType::QVariantList) {
    QByteArray bytes;
    for (const QVariant &b : output.toList()) {
      if (b.typeId() != QMetaType::Int && b.typeId() != QMetaType::LongLong)
        throw TypeError("output is not a byte list");
      bytes.append(static_cast<char>(b.toInt()));
    }
    return gbk::decode(bytes);
  }
  throw TypeError(
      QStringLiteral("output is a %1, not a byte list").arg(QString::fromLatin1(output.typeName())).toStdString());
}

QCoro::Task<> killCores() {
  try {
    const QStringList arguments{QStringLiteral("-c"), kKillPipeline};
    co_await ProcessRunner::run(kShell, arguments);
  } catch (...) {
  }
}

QCoro::Task<std::optional<QStringList>> listServices() {
  const QStringList arguments{QStringLiteral("-listallnetworkservices")};
  const QString output = co_await ProcessRunner::run(QString::fromLatin1(kNetworkSetup), arguments);
  co_return system_proxy::parseServiceListing(output);
}

QCoro::Task<> launchChain(QList<QStringList> commands) {
  QStringList arguments{QStringLiteral("-c"), system_proxy::chainLine(commands)};
  co_await ProcessRunner::launch(kSh, arguments);
}

// Each command launched in turn, none awaited to its end.
QCoro::Task<> launchEach(QList<QStringList> commands) {
  for (const QStringList &arguments : commands)
    co_await ProcessRunner::launch(QString::fromLatin1(kNetworkSetup), arguments);
}

// The set sequence as the core's start runs it: every failure propagates.
QCoro::Task<> macSetForStart(QString port, QString socksPort) {
  const std::optional<QStringList> services = co_await listServices();
  if (!services) {
    co_await launchEach(system_proxy::setCommands(QString::fromLatin1(system_proxy::kWifi), port, socksPort));
    co_return;
  }
  for (const QString &service : *services) co_await launchChain(system_proxy::setCommands(service, port, socksPort));
}

// The clear sequence as the core's stop runs it: every failure propagates.
QCoro::Task<> macClearForStop() {
  const std::optional<QStringList> services = co_await listServices();
  if (!services) {
    co_await launchEach(system_proxy::wifiStateOffCommands());
    co_return;
  }
  for (const QString &service : *services) co_await launchChain(system_proxy::clearCommands(service));
}

QCoro::Task<bool> startMac(QString port, QString socksPort) {
  QString core;
  try {
    core = checkedHome() + QLatin1Char('/') + QLatin1String(ClashUtils::kCoreName);
  } catch (...) {
    logWithStack();
    co_return false;
  }
  co_await killCores();
  try {
    // Runnable by its owner only: a core that others may rewrite in a
    // temporary folder would let any local user run code as this user.
    const QStringList arguments{QStringLiteral("700"), core};
    co_await ProcessRunner::run(QStringLiteral("chmod"), arguments);
  } catch (...) {
    logWithStack();
    co_return false;
  }
  try {
    co_await macSetForStart(port, socksPort);
  } catch (...) {
    logWithStack();
    co_return false;
  }
  try {
    const QString home = checkedHome();
    const QStringList arguments{QStringLiteral("-d"), home, QStringLiteral("-f"), configPath(home)};
    co_await ProcessRunner::launch(home + QLatin1Char('/') + QLatin1String(ClashUtils::kCoreName), arguments);
  } catch (...) {
    logWithStack();
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> startWindows(QString port) {
  QString home;
  try {
    checkedHome();
    home = windowsHome();
  } catch (...) {
    logWithStack();
    co_return false;
  }
  try {
    co_await NativePlugin::runWin32Command(kWindowsKill);
  } catch (...) {
  }
  try {
    co_await NativePlugin::runWin32Command(system_proxy::windowsSetCommand(home, port));
  } catch (...) {
    logWithStack();
    co_return false;
  }
  try {
    const QString commandLine = home + QLatin1Char('\\') + QLatin1String(ClashUtils::kWindowsCoreName) +
                                QStringLiteral(" -d ") + home + QStringLiteral(" -f ") + home + QLatin1Char('\\') +
                                QLatin1String(ClashUtils::kConfigName);
    co_await NativePlugin::startClashProcess(commandLine);
  } catch (...) {
    logWithStack();
    co_return false;
  }
  co_return true;
}

}  // namespace

QString ClashUtils::clashHome() {
  return QDir::cleanPath(QFileInfo(QDir::tempPath() + QLatin1Char('/') + QLatin1String(kHomeName)).absoluteFilePath());
}

QCoro::Task<> ClashUtils::initNativeLibs() {
  switch (Platform::current()) {
    case TargetPlatform::macOS: {
      const QString home = ensureHome();
      install(home, QStringLiteral("assets/libs/quelloryfw"), kCoreName);
      install(home, QStringLiteral("assets/libs/Country.mmdb"), kDatabaseName);
      break;
    }
    case TargetPlatform::windows:
      try {
        const QString home = ensureHome();
        install(home, QStringLiteral("assets/libs/windows/quelloryfw.exe"), kWindowsCoreName);
        install(home, QStringLiteral("assets/libs/windows/sysproxy64.exe"), "sysproxy64.exe");
        install(home, QStringLiteral("assets/libs/windows/sysproxy_lan.exe"), "sysproxy_lan.exe");
        install(home, QStringLiteral("assets/libs/Country.mmdb"), kDatabaseName);
      } catch (...) {
        logWithStack();
      }
      break;
    case TargetPlatform::other:
      ensureHome();
      break;
  }
  co_return;
}

QCoro::Task<bool> ClashUtils::saveClashConfig(QString yaml) {
  try {
    writeFile(configPath(checkedHome()), yaml.toUtf8());
  } catch (...) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> ClashUtils::deleteClashConfig() {
  try {
    const QString path = configPath(checkedHome());
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !QFile::remove(path)) co_return false;
  } catch (...) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> ClashUtils::isClashRunning() {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      try {
        const QStringList arguments{QStringLiteral("-c"), kRunningPipeline};
        const QString lines = co_await ProcessRunner::run(kShell, arguments);
        co_return !lines.isEmpty();
      } catch (...) {
        // Also the pipeline's status 1 when nothing matches: not worth a log.
      }
      co_return false;
    case TargetPlatform::windows:
      try {
        const std::optional<QVariantMap> reply = co_await NativePlugin::runWin32Command(QStringLiteral("tasklist.exe"));
        const std::optional<QString> tasks = outputText(reply);
        co_return tasks && tasks->contains(QLatin1String(kWindowsCoreName));
      } catch (...) {
        logWithStack();
      }
      co_return false;
    case TargetPlatform::other:
      break;
  }
  co_return false;
}

QCoro::Task<bool> ClashUtils::startClash(QString port, QString socksPort) {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      co_return co_await startMac(port, socksPort);
    case TargetPlatform::windows:
      co_return co_await startWindows(port);
    case TargetPlatform::other:
      break;
  }
  co_return false;
}

QCoro::Task<> ClashUtils::stopClash(bool onlyProxy) {
  switch (Platform::current()) {
    case TargetPlatform::macOS:
      co_await killCores();
      co_await macClearForStop();
      break;
    case TargetPlatform::windows:
      if (onlyProxy) {
        co_await NativePlugin::nativeSetProxyOff();
        break;
      }
      try {
        co_await NativePlugin::runWin32Command(kWindowsKill);
      } catch (...) {
      }
      for (const QString &command : system_proxy::windowsClearCommands(windowsHome())) {
        co_await NativePlugin::runWin32Command(command);
      }
      break;
    case TargetPlatform::other:
      break;
  }
}

QCoro::Task<bool> ClashUtils::setNetworkProxy(int port, int socksPort) {
  if (Platform::current() != TargetPlatform::macOS) {
    try {
      co_await NativePlugin::runWin32Command(system_proxy::windowsSetCommand(windowsHome(), QString::number(port)));
    } catch (...) {
      logWithStack();
      co_return false;
    }
    co_return true;
  }
  const std::optional<QStringList> services = co_await listServices();
  if (!services) co_return false;
  for (const QString &service : *services) {
    try {
      co_await launchChain(system_proxy::setCommands(service, QString::number(port), QString::number(socksPort)));
    } catch (...) {
      devLog(lcCore(), errorText(std::current_exception()));
    }
  }
  co_return true;
}

QCoro::Task<bool> ClashUtils::getNetworkProxyStatus(QString port) {
  try {
    if (Platform::current() != TargetPlatform::macOS) {
      const std::optional<QVariantMap> reply =
          co_await NativePlugin::runWin32Command(system_proxy::windowsQueryCommand(windowsHome()));
      const std::optional<QString> text = outputText(reply);
      co_return text.has_value() && system_proxy::windowsProxyPointsAt(*text, port);
    }
    const std::optional<QStringList> services = co_await listServices();
    if (!services) co_return false;
    for (const QString &service : *services) {
      QString output;
      try {
        const QStringList arguments{QStringLiteral("-getsecurewebproxy"), service};
        output = co_await ProcessRunner::run(QString::fromLatin1(kNetworkSetup), arguments);
      } catch (...) {
        logWithStack();
        continue;
      }
      if (output.isEmpty()) continue;
      if (!system_proxy::secureWebProxyPointsAt(output, port)) co_return false;
    }
  } catch (...) {
    devLog(lcCore(), errorText(std::current_exception()));
    co_return false;
  }
  co_return true;
}
