#include "analytics_service.h"

#include <plugins/paths/platform/app_data_dir.h>
#include <tamsik/build_settings.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <optional>

namespace analytics {

namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tamsik.analytics")

std::optional<QList<Service>> &started() {
  static std::optional<QList<Service>> value;
  return value;
}

void record(const QJsonObject &line) {
  const QString path = AnalyticsService::logFilePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    qCWarning(lcAnalytics) << "cannot write" << path;
    return;
  }
  file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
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
  started() = services;
  QJsonArray names;
  for (const Service service : services) names.append(serviceName(service));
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
