/*
 * Computes the per-user data folder's path without creating it.
 */
#include "app_data_dir.h"

#include <tamsik/build_settings.h>

#include <QDir>
#include <QStandardPaths>

namespace plugins {

QString appDataDirectory() {
  const QString overridden = qEnvironmentVariable(kDataDirEnv);
  // An empty variable counts as unset; a set one is only tidied, not made absolute.
  if (!overridden.isEmpty()) return QDir::cleanPath(overridden);
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(base).filePath(tamsik::settings::dataDirName());
}

}  // namespace plugins
