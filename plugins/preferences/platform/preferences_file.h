#pragma once

#include <plugins/platform_side.h>

#include <QString>
#include <QVariant>

namespace plugins {

// The preference store on disk: one JSON object whose values are texts,
// integers, booleans or arrays of texts.
//
// Writes replace the file atomically (a temporary file beside it, then a
// rename) and leave it readable and writable by its owner only, so a crash or
// a full disk never loses the previous content. A file that cannot be read
// back is moved aside, never overwritten.
class PreferencesFile {
 public:
  explicit PreferencesFile(QString path);

  const QString &path() const { return _path; }

  // The stored values: QString, qint64, bool or QStringList. A missing file is
  // an empty store; an unreadable one is renamed to "<path>.corrupt-<time>"
  // (see movedAsidePath()) and the store starts empty.
  QVariantMap load();

  // Writes every value; false when the file could not be written (the old
  // file is then untouched). Also false after a load() that found an
  // unreadable file it could not move aside.
  bool save(const QVariantMap &values) const;

  // Where load() moved an unreadable file, or empty when it did not.
  const QString &movedAsidePath() const { return _movedAside; }

 private:
  QString _path;
  QString _movedAside;
  bool _writable = true;
};

}  // namespace plugins
