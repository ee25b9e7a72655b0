#include "network_analytics.h"

#include <QDateTime>

namespace {
const auto &networkAnalyticsFields() {
  using R = NetworkAnalytics;
  using json::opt;
  static const auto f = std::make_tuple(opt("uuid", &R::uuid), opt("analyticTs", &R::analyticTs),
                                        opt("uploadTotal", &R::uploadTotal), opt("downloadTotal", &R::downloadTotal),
                                        opt("cidr", &R::cidr), opt("maxNetworkUploadSpeed", &R::maxNetworkUploadSpeed),
                                        opt("maxNetworkDownloadSpeed", &R::maxNetworkDownloadSpeed),
                                        opt("connectTs", &R::connectTs), opt("localIp", &R::localIp));
  return f;
}
}  // namespace

NetworkAnalytics::NetworkAnalytics()
    : cidr(QString()), connectTs(QDateTime::currentMSecsSinceEpoch()), localIp(QStringLiteral("0.0.0.0")) {}

// Every field is assigned by the reader (absent gives unset), so the starting
// values of the constructor do not leak into records read from JSON.
NetworkAnalytics NetworkAnalytics::fromJson(const Json &object) {
  return json::readRecord<NetworkAnalytics>(object, networkAnalyticsFields(), "NetworkAnalytics");
}
Json NetworkAnalytics::toJson() const { return json::writeRecord(*this, networkAnalyticsFields()); }
