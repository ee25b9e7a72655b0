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
// back, or an entry that is not a regular file, is moved aside, never
// overwritten.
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
  // The entry at the path is looked at before it is opened, and opened
  // without following a link and without blocking, and read up to the size
  // cap. Anything that is not a regular file (a link, whatever it points at,
  // a FIFO, a folder, a device) and a file that does not parse (or is over
  // the cap) is renamed, the entry itself, to "<path>.corrupt-<time>" (see
  // movedAsidePath()) and the store starts empty. A regular file that cannot
  // be opened or read (no descriptor left, no permission) is left alone:
  // isAvailable() turns false, the values are empty and save() refuses to
  // replace it.
  //
  // First it removes what writes that never ended left beside the file
  // (its temporary files, regular files of their exact pattern); so the
  // store's writes start after its load().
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
  // Renames an entry the store cannot use aside (logging why); the store
  // starts empty.
  QVariantMap moveAside(const QString &why);
  void removeLeftoverTemporaries() const;

  QString _path;
  qint64 _maxBytes;
  QString _movedAside;
  bool _writable = true;
  bool _available = true;
};

}  // namespace plugins
