/*
 * Finds the assets folder and reads asset files whole. directory() prefers the environment
 * variable. Otherwise it tries the shared library's folder, then the executable's folder, each
 * with ./assets before ../assets. path() strips an optional "assets/" prefix from the key, and
 * load() throws AssetError when the file cannot be opened or read.
 */
#include "assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace {

const QString kKeyPrefix = QStringLiteral("assets/");

// The folder of the shared library this code is in.
QString libraryDir() {
  Dl_info info{};
  // dladdr on an address inside this library reports the file it was loaded from. On failure the
  // result is empty, so candidates() skips that base.
  if (dladdr(reinterpret_cast<const void *>(&libraryDir), &info) == 0 || !info.dli_fname) return {};
  return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

}  // namespace

QStringList Assets::candidates(const QString &libraryDir, const QString &applicationDir) {
  QStringList places;
  for (const QString &base : {libraryDir, applicationDir}) {
    if (base.isEmpty()) continue;
    places << QDir::cleanPath(base + QStringLiteral("/assets")) << QDir::cleanPath(base + QStringLiteral("/../assets"));
  }
  return places;
}

QString Assets::findDirectory(const QStringList &candidates) {
  for (const QString &place : candidates) {
    if (QFileInfo(place).isDir()) return place;
  }
  // When no candidate is a folder, the first one is returned anyway, so load errors name a real
  // path. An empty list yields an empty string.
  return candidates.value(0);
}

QString Assets::directory() {
  const QString fromEnv = qEnvironmentVariable(kDirEnv);
  if (!fromEnv.isEmpty()) return QDir::cleanPath(QFileInfo(fromEnv).absoluteFilePath());
  // Without an application instance there is no executable folder, and only the library's places
  // are searched. Each call searches anew.
  const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
  return findDirectory(candidates(libraryDir(), appDir));
}

QString Assets::path(const QString &key) {
  const QString relative = key.startsWith(kKeyPrefix) ? key.mid(kKeyPrefix.size()) : key;
  return directory() + QLatin1Char('/') + relative;
}

QByteArray Assets::load(const QString &key) {
  const QString file = path(key);
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    throw AssetError(QStringLiteral("cannot load asset %1 (%2): %3").arg(key, file, f.errorString()).toStdString());
  }
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) {
    throw AssetError(QStringLiteral("cannot read asset %1: %2").arg(key, f.errorString()).toStdString());
  }
  return bytes;
}
