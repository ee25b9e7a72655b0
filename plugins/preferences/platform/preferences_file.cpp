#include "preferences_file.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugins {

Q_LOGGING_CATEGORY(lcPreferences, "tamsik.plugins.preferences")

namespace {

using Json = nlohmann::ordered_json;

QVariant valueFromJson(const Json &value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
      throw std::runtime_error("integer out of range");
    return QVariant::fromValue<qint64>(value.get<std::int64_t>());
  }
  if (value.is_array()) {
    QStringList list;
    for (const Json &item : value) {
      if (!item.is_string()) throw std::runtime_error("list element is not a text");
      list.append(QString::fromStdString(item.get<std::string>()));
    }
    return list;
  }
  throw std::runtime_error("value of unsupported kind");
}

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
bool ensureOwnerOnlyDirectory(const QString &dir) {
  if (QFileInfo(dir).isDir()) return true;
  if (!QDir().mkpath(dir)) return false;
  return ::chmod(QFile::encodeName(dir).constData(), 0700) == 0;
}

}  // namespace

PreferencesFile::PreferencesFile(QString path) : _path(std::move(path)) {}

QVariantMap PreferencesFile::load() {
  _movedAside.clear();
  _writable = true;
  QFile file(_path);
  if (!file.exists()) return {};
  QVariantMap values;
  bool readable = file.open(QIODevice::ReadOnly);
  if (readable) {
    const QByteArray bytes = file.readAll();
    file.close();
    try {
      const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
      if (!doc.is_object()) throw std::runtime_error("not an object");
      for (const auto &[key, value] : doc.items()) values.insert(QString::fromStdString(key), valueFromJson(value));
      return values;
    } catch (const std::exception &e) {
      qCWarning(lcPreferences) << "preference file" << _path << "is unreadable:" << e.what();
    }
  }
  const QString aside = _path + QStringLiteral(".corrupt-") +
                        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmsszzz"));
  if (QFile::rename(_path, aside)) {
    _movedAside = aside;
    qCWarning(lcPreferences) << "moved the unreadable preference file to" << aside;
  } else {
    _writable = false;
    qCWarning(lcPreferences) << "could not move the unreadable preference file aside, keeping it:" << _path;
  }
  return {};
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

  const QFileInfo info(_path);
  if (!ensureOwnerOnlyDirectory(info.absolutePath())) return false;
  // A file that load() could neither read nor move aside is not replaced.
  if (!_writable) return false;
  QByteArray tmpl = QFile::encodeName(_path + QStringLiteral(".tmp-XXXXXX"));
  const int fd = ::mkstemp(tmpl.data());  // created 0600
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmpl.constData(), QFile::encodeName(_path).constData()) == 0;
  if (!ok) ::unlink(tmpl.constData());
  return ok;
}

}  // namespace plugins
