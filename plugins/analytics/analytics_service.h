#pragma once

// Stand-in of the usage-analytics and crash-report service. Started once per
// process with the app secret and its services; it sends nothing anywhere
// and records, one JSON object per line, in "analytics.jsonl" in the
// application data folder ($TAMSIK_DATA_DIR when set):
//
//   {"kind":"start","secret":"<first 8 hex digits of the secret's SHA-256>",
//    "services":["Analytics","Crashes"]}
//   {"kind":"event","name":"...","properties":{...}}
//
// The secret itself is never written.

#include <QList>
#include <QString>
#include <QVariantMap>

namespace analytics {

enum class Service { Analytics, Crashes };

class AnalyticsService {
 public:
  // False, and nothing recorded, when the service already runs, when the
  // secret is not a lower-case UUID, or without services.
  static bool start(const QString &appSecret, const QList<Service> &services);
  static bool isStarted();
  // The services in the order they were started with.
  static QList<Service> services();

  // Recorded while the usage-analytics service runs; dropped otherwise.
  static void trackEvent(const QString &name, const QVariantMap &properties = {});

  static QString logFilePath();
  static QString serviceName(Service service);

  // Forgets the start, for tests that start several "processes" in one.
  static void resetForTesting();
};

}  // namespace analytics
