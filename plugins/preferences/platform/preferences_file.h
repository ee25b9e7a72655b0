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
  // Far above what the store holds; a larger file is not one it wrote.
  static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;

  explicit PreferencesFile(QString path, qint64 maxBytes = kMaxBytes);

  const QString &path() const { return _path; }

  // The stored values: QString, qint64, bool or QStringList; a value of
  // another kind is skipped (and named in the developer log), the others are
  // kept. A missing file is an empty store.
  //
  // The path is opened without following a link and without blocking, and
  // read up to the size cap. A file that does not parse (or is over the cap)
  // is renamed to "<path>.corrupt-<time>" (see movedAsidePath()) and the
  // store starts empty. A file that cannot be opened or read (no descriptor
  // left, no permission, not a regular file) is left alone: isAvailable()
  // turns false, the values are empty and save() refuses to replace it.
  QVariantMap load();

  // False after a load() that could not read the file; load() again to retry.
  bool isAvailable() const { return _available; }

  // Writes every value; false when the file could not be written (the old
  // file is then untouched, the failure is logged with its error). Also
  // false after a load() that could not read the file, or that found an
  // unparsable file it could not move aside.
  bool save(const QVariantMap &values) const;

  // Where load() moved an unreadable file, or empty when it did not.
  const QString &movedAsidePath() const { return _movedAside; }

 private:
  // Renames an unparsable file aside; the store starts empty.
  QVariantMap moveAside();

  QString _path;
  qint64 _maxBytes;
  QString _movedAside;
  bool _writable = true;
  bool _available = true;
};

}  // namespace plugins
