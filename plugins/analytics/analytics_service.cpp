/*
 * Records the analytics services' start and their events, as one compact JSON object per line, in
 * logFilePath(). start() checks its input and keeps the service list in a function-local optional
 * that the other calls read. An empty optional means not started, and trackEvent() writes only
 * when Service::Analytics is in the list. Each record() opens, appends and closes the file anew,
 * so no descriptor stays open between calls.
 */
#include "analytics_service.h"

#include <plugins/paths/platform/app_data_dir.h>
#include <plugins/paths/private_folder.h>
#include <tamsik/build_settings.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace analytics {

namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tamsik.analytics")

std::optional<QList<Service>> &started() {
  // Never holds an empty list, because start() refuses one; resetForTesting() empties it again.
  static std::optional<QList<Service>> value;
  return value;
}

// The record and its folder are the user's alone (the folder also holds the
// account): created 0700 and 0600, and an older record of ours set to 0600.
void record(const QJsonObject &line) {
  const QString path = AnalyticsService::logFilePath();
  // The folder is made private first; when that fails, fd stays -1 and the line is dropped with a
  // warning. O_NOFOLLOW refuses a symbolic link as the file itself.
  const int fd = plugins::makePrivateFolder(QFileInfo(path).absolutePath())
                     ? ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)
                     : -1;
  struct stat info {};
  // Anything but a regular file, such as a FIFO or a device, is closed and skipped.
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    qCWarning(lcAnalytics) << "cannot write" << path;
    return;
  }
  // Tightens an existing file whose group or other bits are set.
  if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
  qsizetype done = 0;
  // Loops because write may take fewer bytes than asked. An interrupted write is retried, and a
  // failed or zero-byte write ends the loop with a warning.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      qCWarning(lcAnalytics) << "cannot write" << path;
      break;
    }
    done += n;
  }
  ::close(fd);
}

}  // namespace

QString AnalyticsService::serviceName(Service service) {
  return service == Service::Analytics ? QStringLiteral("Analytics") : QStringLiteral("Crashes");
}

QString AnalyticsService::logFilePath() {
  return QDir(plugins::appDataDirectory()).filePath(QStringLiteral("analytics.jsonl"));
}

bool AnalyticsService::start(const QString &appSecret, const QList<Service> &services) {
  if (started()) {
    qCWarning(lcAnalytics) << "already started; the second start is ignored";
    return false;
  }
  if (!tamsik::settings::lowerCaseUuid(appSecret)) {
    qCWarning(lcAnalytics) << "the app secret is not a lower-case UUID; not started";
    return false;
  }
  if (services.isEmpty()) return false;
  // Stored before the line is written, so a failed write still leaves the services started.
  started() = services;
  QJsonArray names;
  for (const Service service : services) names.append(serviceName(service));
  // Only the first 8 of the 64 hex digits reach the record.
  const QByteArray digest = QCryptographicHash::hash(appSecret.toUtf8(), QCryptographicHash::Sha256).toHex();
  record(QJsonObject{{QStringLiteral("kind"), QStringLiteral("start")},
                     {QStringLiteral("secret"), QString::fromLatin1(digest.left(8))},
                     {QStringLiteral("services"), names}});
  return true;
}

bool AnalyticsService::isStarted() { return started().has_value(); }

QList<Service> AnalyticsService::services() { return started().value_or(QList<Service>{}); }

void AnalyticsService::trackEvent(const QString &name, const QVariantMap &properties) {
  if (!started() || !started()->contains(Service::Analytics)) return;
  record(QJsonObject{{QStringLiteral("kind"), QStringLiteral("event")},
                     {QStringLiteral("name"), name},
                     {QStringLiteral("properties"), QJsonObject::fromVariantMap(properties)}});
}

void AnalyticsService::resetForTesting() { started().reset(); }

}  // namespace analytics
