#include "preferences_file.h"

#include <app/bean/indexed_ordered_map.h>
#include <plugins/paths/private_folder.h>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugins {

Q_LOGGING_CATEGORY(lcPreferences, "tamsik.plugins.preferences")

namespace {

using Json = OrderedJson;

// None for a kind the store does not hold (a fraction, null, an object, a
// list with a non-text element, an integer beyond 64 bits).
std::optional<QVariant> valueFromJson(const Json &value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return QVariant::fromValue<qint64>(value.get<std::int64_t>());
  }
  if (value.is_array()) {
    QStringList list;
    for (const Json &item : value) {
      if (!item.is_string()) return std::nullopt;
      list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
  }
  return std::nullopt;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Json valueToJson(const QVariant &value) {
  switch (value.typeId()) {
    case QMetaType::QString:
      return value.toString().toStdString();
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
      return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::QStringList: {
      Json list = Json::array();
      for (const QString &s : value.toStringList()) list.push_back(s.toStdString());
      return list;
    }
    default:
      throw std::runtime_error("value of unsupported kind");
  }
}

bool writeAll(int fd, const QByteArray &data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += n;
  }
  return true;
}

// The folder holds the account and the device identifier: owner only.
bool ensureOwnerOnlyDirectory(const QString &dir) { return makePrivateFolder(dir); }

// What save() names its temporary files: the file's name, this suffix and
// the six letters or digits that mkstemp() puts in place of "XXXXXX".
constexpr char kTemporarySuffix[] = ".tmp-";

bool isTemporaryName(const QByteArray &name, const QByteArray &prefix) {
  if (name.size() != prefix.size() + 6 || !name.startsWith(prefix)) return false;
  return std::all_of(name.cbegin() + prefix.size(), name.cend(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Renames the entry itself (a link, not what it points at) without
// replacing anything at the new name.
bool renameEntry(const QString &from, const QString &to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that flag.
  struct stat there {};
  if (::lstat(target.constData(), &there) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(source.constData(), target.constData()) == 0;
}

}  // namespace

PreferencesFile::PreferencesFile(QString path, qint64 maxBytes) : _path(std::move(path)), _maxBytes(maxBytes) {}

QVariantMap PreferencesFile::load() {
  _movedAside.clear();
  _writable = true;
  _available = true;
  // A file that is there but cannot be read is not lost data: it is kept as
  // it is and nothing replaces it, so a later start can read it again.
  const auto unavailable = [this](const QString &why) {
    _available = false;
    _writable = false;
    qCWarning(lcPreferences) << "cannot read the preference file" << _path << "(" << why
                             << "); it is kept and the store takes no writes";
    return QVariantMap();
  };
  removeLeftoverTemporaries();
  const QByteArray name = QFile::encodeName(_path);
  // The entry itself first: a link, a FIFO, a folder or a device is no file
  // the store wrote, and opening one could read through it or wait.
  struct stat entry {};
  if (::lstat(name.constData(), &entry) != 0) {
    const int error = errno;
    if (error == ENOENT) return {};
    return unavailable(errnoText(error));
  }
  if (!S_ISREG(entry.st_mode))
    return moveAside(S_ISLNK(entry.st_mode) ? QStringLiteral("it is a link")
                                            : QStringLiteral("it is not a regular file"));
  // Still not following a link and not waiting, should the entry be
  // replaced meanwhile.
  const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return {};
    if (error == ELOOP) return moveAside(QStringLiteral("it is a link"));
    return unavailable(errnoText(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return unavailable(errnoText(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return moveAside(QStringLiteral("it is not a regular file"));
  }
  QByteArray bytes;
  for (;;) {
    // One byte past the cap tells a file over it.
    const qint64 room = _maxBytes + 1 - bytes.size();
    if (room <= 0) break;
    const qsizetype at = bytes.size();
    bytes.resize(at + qsizetype(std::min<qint64>(room, 64 * 1024)));
    const ssize_t n = ::read(fd, bytes.data() + at, size_t(bytes.size() - at));
    if (n < 0) {
      const int error = errno;
      bytes.resize(at);
      if (error == EINTR) continue;
      ::close(fd);
      return unavailable(errnoText(error));
    }
    bytes.resize(at + n);
    if (n == 0) break;
  }
  ::close(fd);

  if (bytes.size() > _maxBytes) return moveAside(QStringLiteral("it is larger than %1 bytes").arg(_maxBytes));
  Json doc;
  try {
    doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::parse_error &e) {
    // Only the position: the parser's own text quotes the file, whose values
    // include the cipher material.
    return moveAside(QStringLiteral("it does not parse at byte %1").arg(e.byte));
  } catch (const Json::exception &) {
    return moveAside(QStringLiteral("it does not parse (a number out of range)"));
  }
  if (!doc.is_object()) return moveAside(QStringLiteral("it does not hold an object"));
  QVariantMap values;
  for (const auto &[key, value] : doc.items()) {
    const QString name = QString::fromStdString(key);
    if (std::optional<QVariant> v = valueFromJson(value))
      values.insert(name, std::move(*v));
    else
      qCDebug(lcPreferences) << "skipping preference" << name << "of a kind the store does not hold";
  }
  return values;
}

QVariantMap PreferencesFile::moveAside(const QString &why) {
  qCWarning(lcPreferences) << "the preference file" << _path << "cannot be used:" << why;
  const QString aside = _path + QStringLiteral(".corrupt-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
  if (renameEntry(_path, aside)) {
    _movedAside = aside;
    qCWarning(lcPreferences) << "moved it to" << aside;
  } else {
    const int error = errno;
    _writable = false;
    qCWarning(lcPreferences) << "could not move it aside (" << errnoText(error) << "), keeping it:" << _path;
  }
  return {};
}

void PreferencesFile::removeLeftoverTemporaries() const {
  // What save() leaves when the process ends in the middle of a write: the
  // temporary files of its own pattern, regular files in the store's own
  // folder. Links and anything else of that name are left alone.
  const QFileInfo info(_path);
  const QByteArray prefix = QFile::encodeName(info.fileName() + QLatin1String(kTemporarySuffix));
  const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  DIR *entries = ::fdopendir(folder);
  if (!entries) {
    ::close(folder);
    return;
  }
  std::vector<QByteArray> leftovers;
  while (const dirent *entry = ::readdir(entries)) {
    const QByteArray name(entry->d_name);
    if (isTemporaryName(name, prefix)) leftovers.push_back(name);
  }
  for (const QByteArray &name : leftovers) {
    struct stat found {};
    if (::fstatat(folder, name.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) continue;
    if (::unlinkat(folder, name.constData(), 0) == 0)
      qCInfo(lcPreferences) << "removed the leftover of an unfinished write:" << QFile::decodeName(name);
  }
  ::closedir(entries);  // closes `folder` too
}

bool PreferencesFile::save(const QVariantMap &values) const {
  Json doc = Json::object();
  try {
    for (auto it = values.cbegin(); it != values.cend(); ++it) doc[it.key().toStdString()] = valueToJson(it.value());
  } catch (const std::exception &e) {
    qCWarning(lcPreferences) << "cannot store preference:" << e.what();
    return false;
  }
  const QByteArray data = QByteArray::fromStdString(doc.dump(1));
  if (data.size() > _maxBytes) {
    // The next start would not read it back.
    qCWarning(lcPreferences) << "not writing the preference file: its" << data.size() << "bytes pass the cap of"
                             << _maxBytes;
    return false;
  }

  const QFileInfo info(_path);
  if (!ensureOwnerOnlyDirectory(info.absolutePath())) {
    qCWarning(lcPreferences) << "cannot make the preference folder" << info.absolutePath() << ":" << errnoText(errno);
    return false;
  }
  // A file that load() could not read, or could not move aside, is not
  // replaced.
  if (!_writable) {
    qCWarning(lcPreferences) << "not writing the preference file" << _path << ": it could not be read at start";
    return false;
  }
  QByteArray tmpl = QFile::encodeName(_path + QLatin1String(kTemporarySuffix) + QStringLiteral("XXXXXX"));
  const int fd = ::mkstemp(tmpl.data());  // created 0600
  if (fd < 0) {
    qCWarning(lcPreferences) << "cannot write the preference file" << _path << ":" << errnoText(errno);
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(tmpl.constData(), QFile::encodeName(_path).constData()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(tmpl.constData());
    qCWarning(lcPreferences) << "cannot write the preference file" << _path << ":" << errnoText(error);
  }
  return ok;
}

}  // namespace plugins
