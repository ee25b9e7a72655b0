#pragma once

#include "json_fields.h"

// The backend's configuration: the reply of the configuration request, and
// cached by the store. Keys marked carried only are kept and written back
// unchanged; the cached JSON holds all 44 keys.
struct ServerConfig {
  std::optional<QString> url;
  std::optional<QStringList> urls;
  std::optional<QString> appUrl;
  qint64 minVersion = 74;
  qint64 newestVersion = 74;
  bool forceUpdate = false;
  QString updateMessage;
  QString watcherUrl;
  qint64 watcherLoopTime = 60000;
  qint64 watcherConfigLoopTime = 60000;
  qint64 testRetryTimes = 2;
  bool shutdownWatcher = false;
  bool confusePL = false;
  bool useApiV2 = true;
  bool useApiV3 = true;
  bool resetCer = false;
  bool useApiV4 = true;
  bool useApiClash = true;
  qint64 intervalSyncTime = 300000;
  qint64 networkSamplingTime = 10000;
  qint64 samplingTimes = 1;
  bool useFastestUrl = false;
  bool clearCache = false;
  std::optional<QString> googleSignInToken;
  bool fireInAppBilling = false;
  bool showInAppBilling = false;
  bool fireLogin = false;
  bool fireOtherBilling = false;
  QString preferredAdChannel = QStringLiteral("admob");
  std::optional<QString> pcLinkGuideUrl;
  bool showReviewNotification = false;
  qint64 reviewNotificationTime = 3600000;
  qint64 launchTime = 2000;
  bool shareByLink = false;
  qint64 speedTestInvalidTime = 600000;
  qint64 maxStoreSpeedTest = 48;
  qint64 maxUploadSpeedTest = 48;
  std::optional<TextListMap> adsIdMap;
  qint64 restTimeout = 10000;
  qint64 testingDelay = 1000;
  // Taken unchecked: a non-text element reads as none and makes toJson fail.
  UncheckedTextList adsPreferred;
  bool useConnectInfoNG = false;
  std::optional<QString> supportEmail;
  std::optional<QString> payUrl;

  static ServerConfig fromJson(const Json &object);
  Json toJson() const;
  // "ServerConfig{url: …, …, reviewNotificationTime: …}": the first 32 fields.
  QString toString() const;
  bool operator==(const ServerConfig &) const = default;
};
