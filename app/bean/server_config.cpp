/*
 * Reads and writes the backend configuration through one static table of 44 key and member
 * entries. fromJson, toJson and toString all use that table, so they see the keys in the same
 * order. toString walks the same table but stops after its first 32 entries, so the table's order
 * decides which fields are printed.
 */
#include "server_config.h"

namespace {

const auto &serverConfigFields() {
  using R = ServerConfig;
  using json::def;
  using json::opt;
  // Order matters here: toString prints entries by position, so moving an entry across the
  // reviewNotificationTime boundary changes the output. Each def default repeats the matching
  // member initializer in the header.
  static const auto f = std::make_tuple(
      opt("url", &R::url), opt("urls", &R::urls), opt("appUrl", &R::appUrl), def("minVersion", &R::minVersion, 74),
      def("newestVersion", &R::newestVersion, 74), def("forceUpdate", &R::forceUpdate, false),
      def("updateMessage", &R::updateMessage, QString()), def("watcherUrl", &R::watcherUrl, QString()),
      def("watcherLoopTime", &R::watcherLoopTime, 60000),
      def("watcherConfigLoopTime", &R::watcherConfigLoopTime, 60000), def("testRetryTimes", &R::testRetryTimes, 2),
      def("shutdownWatcher", &R::shutdownWatcher, false), def("confusePL", &R::confusePL, false),
      def("useApiV2", &R::useApiV2, true), def("useApiV3", &R::useApiV3, true), def("resetCer", &R::resetCer, false),
      def("useApiV4", &R::useApiV4, true), def("useApiClash", &R::useApiClash, true),
      def("intervalSyncTime", &R::intervalSyncTime, 300000), def("networkSamplingTime", &R::networkSamplingTime, 10000),
      def("samplingTimes", &R::samplingTimes, 1), def("useFastestUrl", &R::useFastestUrl, false),
      def("clearCache", &R::clearCache, false), opt("googleSignInToken", &R::googleSignInToken),
      def("fireInAppBilling", &R::fireInAppBilling, false), def("showInAppBilling", &R::showInAppBilling, false),
      def("fireLogin", &R::fireLogin, false), def("fireOtherBilling", &R::fireOtherBilling, false),
      def("preferredAdChannel", &R::preferredAdChannel, QStringLiteral("admob")),
      opt("pcLinkGuideUrl", &R::pcLinkGuideUrl), def("showReviewNotification", &R::showReviewNotification, false),
      def("reviewNotificationTime", &R::reviewNotificationTime, 3600000),
      // Fields past this point do not appear in toString().
      def("launchTime", &R::launchTime, 2000), def("shareByLink", &R::shareByLink, false),
      def("speedTestInvalidTime", &R::speedTestInvalidTime, 600000),
      def("maxStoreSpeedTest", &R::maxStoreSpeedTest, 48), def("maxUploadSpeedTest", &R::maxUploadSpeedTest, 48),
      opt("adsIdMap", &R::adsIdMap), def("restTimeout", &R::restTimeout, 10000),
      def("testingDelay", &R::testingDelay, 1000), def("adsPreferred", &R::adsPreferred, UncheckedTextList()),
      def("useConnectInfoNG", &R::useConnectInfoNG, false), opt("supportEmail", &R::supportEmail),
      opt("payUrl", &R::payUrl));
  return f;
}

// The number of leading table entries that toString prints, counting url as the first and
// reviewNotificationTime as the 32nd.
constexpr std::size_t kFieldsInToString = 32;

}  // namespace

// Fails the build if an entry is added or removed without revisiting kFieldsInToString and the
// header's count of cached keys.
static_assert(std::tuple_size_v<std::decay_t<decltype(serverConfigFields())>> == 44);

ServerConfig ServerConfig::fromJson(const Json &object) {
  return json::readRecord<ServerConfig>(object, serverConfigFields(), "ServerConfig");
}

Json ServerConfig::toJson() const { return json::writeRecord(*this, serverConfigFields()); }

QString ServerConfig::toString() const {
  QStringList parts;
  std::size_t index = 0;
  // The comma fold visits the entries left to right with one shared counter. The 33rd entry,
  // launchTime, sees index 32, fails the test and is skipped, as is every entry after it.
  std::apply(
      [&](const auto &...f) {
        ((index++ < kFieldsInToString ? void(parts << QString::fromLatin1(f.key) + QStringLiteral(": ") + f.text(*this))
                                      : void()),
         ...);
      },
      serverConfigFields());
  return QStringLiteral("ServerConfig{") + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
