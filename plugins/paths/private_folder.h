#pragma once

// Folders of the per-user data, for both sides (header-only): the data
// folder holds the account, the device identifier and the analytics record,
// so whoever makes it first makes it readable by its owner only.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#endif

namespace plugins {

// Creates `path` and every missing folder above it, each with mode 0700;
// folders that are there already are left as they are. True when `path` is
// a folder afterwards.
inline bool makePrivateFolder(const QString &path) {
  const QString clean = QDir::cleanPath(QDir(path).absolutePath());
  if (QFileInfo(clean).isDir()) return true;
#ifdef Q_OS_UNIX
  const QString parent = QFileInfo(clean).absolutePath();
  if (parent != clean && !makePrivateFolder(parent)) return false;
  if (::mkdir(QFile::encodeName(clean).constData(), 0700) == 0) return true;
  // Someone may have been quicker.
  return errno == EEXIST && QFileInfo(clean).isDir();
#else
  return QDir().mkpath(clean);
#endif
}

}  // namespace plugins
