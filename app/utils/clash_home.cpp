// The core home and its files: where it is, how it is made and checked, and
// the configuration file that every road shares.
#include "assets.h"
#include "clash_internal.h"
#include "clash_utils.h"
#include "logger/dev_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace clash_internal {

namespace {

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

void makeOwnerOnly(const QString &home) {
  if (!QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
    throw FileError(QStringLiteral("cannot restrict %1 to its owner").arg(home).toStdString());
  }
}

// A name beside `path` that nothing else uses: the file is written there
// first.
QString partName(const QString &path) {
  const QFileInfo info(path);
  return info.path() + QStringLiteral("/.") + info.fileName() +
         QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
}

void removeEntry(const QString &path) {
  const QFileInfo info(path);
  if ((info.exists() || info.isSymLink()) && !QFile::remove(path)) {
    throw FileError(QStringLiteral("cannot delete %1").arg(path).toStdString());
  }
}

// Rewrites a file whole: an existing one is deleted first, then the bytes go
// to a new file beside it (the folder is not created) with `permissions`, or
// the default ones, which takes the file's name only once it is complete. A
// write that fails (a full disk) leaves no part of a file behind.
void writeFile(const QString &path, const QByteArray &bytes,
               std::optional<QFileDevice::Permissions> permissions = std::nullopt) {
  removeEntry(path);
  const QString part = partName(path);
  removeEntry(part);
  QFile file(part);
  const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly;
  if (!(permissions ? file.open(mode, *permissions) : file.open(mode))) {
    throw FileError(QStringLiteral("cannot create %1: %2").arg(part, file.errorString()).toStdString());
  }
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  const QString error = file.errorString();
  file.close();
  if (!written || file.error() != QFileDevice::NoError) {
    QFile::remove(part);
    throw FileError(QStringLiteral("cannot write %1: %2").arg(path, error).toStdString());
  }
  std::error_code renameError;
  std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(path).toStdString(), renameError);
  if (renameError) {
    QFile::remove(part);
    throw FileError(QStringLiteral("cannot write %1: %2")
                        .arg(path, QString::fromLocal8Bit(renameError.message().c_str()))
                        .toStdString());
  }
}

// The platform's temporary directory, absolute and existing. Qt reports a
// missing one as an empty text, on which the home would land at the
// filesystem root; a relative $TMPDIR would put it wherever the client was
// started from.
QString temporaryDirectory() {
  const QByteArray fromEnv = qgetenv("TMPDIR");
  if (!fromEnv.isEmpty() && QDir::isRelativePath(QFile::decodeName(fromEnv))) {
    throw FileError(QStringLiteral("the temporary directory %1 is not an absolute path")
                        .arg(QFile::decodeName(fromEnv))
                        .toStdString());
  }
  const QString temp = QDir::tempPath();
  if (temp.isEmpty() || QDir::isRelativePath(temp) || !QFileInfo(temp).isDir()) {
    const QString named = fromEnv.isEmpty() ? temp : QFile::decodeName(fromEnv);
    throw FileError(QStringLiteral("the temporary directory %1 does not exist").arg(named).toStdString());
  }
  return temp;
}

}  // namespace

QString checkedHome() {
  const QString home = ClashUtils::clashHome();
  checkHome(home);
  return home;
}

// The home holds the configuration with the profile's credentials: owner
// only, also when it was there before.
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

QString pathIn(const QString &home, const char *name) { return home + QLatin1Char('/') + QLatin1String(name); }

void install(const QString &home, const QString &assetPath, const char *name) {
  writeFile(pathIn(home, name), Assets::load(QStringLiteral("assets/libs/") + assetPath));
}

}  // namespace clash_internal

using namespace clash_internal;

QString ClashUtils::clashHome() {
  return QDir::cleanPath(temporaryDirectory() + QLatin1Char('/') + QLatin1String(kHomeName));
}

QCoro::Task<bool> ClashUtils::saveClashConfig(QString yaml) { return saveClashConfig(yaml.toUtf8()); }

QCoro::Task<bool> ClashUtils::saveClashConfig(QByteArray yaml) {
  try {
    // It holds the controller's secret and the profile's credentials: made
    // readable by its owner only from the start.
    writeFile(pathIn(checkedHome(), kConfigName), yaml, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  } catch (...) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> ClashUtils::deleteClashConfig() {
  try {
    const QString path = pathIn(checkedHome(), kConfigName);
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && !QFile::remove(path)) co_return false;
  } catch (...) {
    co_return false;
  }
  co_return true;
}
