#pragma once

#include "bean/login_info.h"
#include "bean/network_analytics.h"
#include "bean/network_test.h"
#include "bean/server_config.h"
#include "bean/server_item.h"

#include <QCoroTask>
#include <QStringList>

#include <array>
#include <optional>
#include <stdexcept>

namespace plugins {
class SharedPreferences;
}

// The stored cipher material is there but cannot be used (it holds no comma).
class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client's one place of persistent settings and caches, over the
// platform's key-value preferences. The device identifier and the account
// are stored enciphered with material drawn at random on the first start.
//
// The handle of the platform store arrives asynchronously after the instance
// is created. Until then each accessor either yields its fallback or fails
// with NotReadyError, as documented per accessor ("fallback" / "error").
class SharedPreferenceUtil {
 public:
  static constexpr const char *kIvK = "key_iv_k";
  static constexpr const char *kUuid = "key_uuid";
  static constexpr const char *kLoginInfo = "key_login_info";
  static constexpr const char *kRoute = "key_route";
  static constexpr const char *kBypassLanChina = "bypass-lan-china";
  static constexpr const char *kServerConfig = "key_server_config";
  static constexpr const char *kWatcherLoopTime = "key_watcher_loop_time";
  static constexpr const char *kTestRetryTimes = "key_test_retry_times";
  static constexpr const char *kServerMap = "key_server_map";
  static constexpr const char *kReviewed = "key_reviewed";
  static constexpr const char *kAgreePrivacy = "key_agree_privacy";
  static constexpr const char *kKeepConnection = "key_keep_connection";
  static constexpr const char *kRestUrls = "key_rest_urls";
  static constexpr const char *kNetworkTest = "key_network_test";
  static constexpr const char *kStartTime = "key_start_time";
  static constexpr const char *kSpeedTest = "key_speed_test";

  static constexpr const char *kRouteBypassChina = "bypass_china";
  static constexpr const char *kRouteAll = "all";

  // The process-wide instance; the first call creates it and asks for the
  // platform store's handle.
  static SharedPreferenceUtil *getInstance();
  // Like getInstance(), but when this call creates the instance, the
  // first-run step runs with these arguments once the handle arrives. When the
  // instance exists already, the arguments are dropped.
  static SharedPreferenceUtil *initialize(const QString &ivMaterial, const QString &keyMaterial, const QString &uuid);

  // True once the platform store's handle is in place.
  bool isReady() const { return _preferences != nullptr; }

  // Cipher material (fallback none / false).
  std::optional<QString> getIVK() const;
  QCoro::Task<bool> setIVK(QString ivMaterial, QString keyMaterial);

  // Device identifier (fallback none / false).
  std::optional<QString> getUuid() const;
  QCoro::Task<bool> setUuid(QString uuid);

  // Account (fallback none / false; a material without a comma makes
  // setLoginInfo fail with StoreError; one of another kind reads as absent).
  std::optional<LoginInfo> getLoginInfo() const;
  QCoro::Task<bool> setLoginInfo(LoginInfo info);
  QCoro::Task<bool> removeLoginInfo();

  // Route: "bypass_china" (the default) or "all" (error).
  QString getRoute() const;
  QCoro::Task<bool> setRoute(QString route);

  // Backend configuration (error).
  std::optional<QString> getServerConfig() const;
  void setServerConfig(const QString &jsonText);
  // None when absent, empty or unreadable (error only without a handle).
  std::optional<ServerConfig> getServerConfigObj() const;
  void setServerConfigObj(const ServerConfig &config);

  // Server map (error, also when the stored text cannot be read).
  std::optional<ServerMap> getServerMap() const;
  void setServerMap(const QString &jsonText);

  // Flags (error).
  QCoro::Task<bool> isReviewed() const;
  QCoro::Task<bool> setReviewed();
  QCoro::Task<bool> isAgreePrivacy() const;
  QCoro::Task<bool> setAgreePrivacy();
  // Keep-connection (fallback false).
  QCoro::Task<bool> isKeepConnection() const;
  QCoro::Task<bool> setKeepConnection(bool keep);

  // Backend base URLs (error). Only absolute http and https URLs with a
  // host are kept, in their order; a list that holds none of them stores
  // nothing (false) and, read from an earlier store, reads as absent. An
  // empty list is stored and read as it is.
  QCoro::Task<std::optional<QStringList>> getRestUrls() const;
  QCoro::Task<bool> setRestUrls(QStringList urls);

  // Speed-test data (error).
  QCoro::Task<bool> setNetworkTest(QList<NetworkTest> tests);
  QCoro::Task<std::optional<qint64>> getStartTime() const;
  QCoro::Task<bool> setStartTime(qint64 msSinceEpoch);
  // None when absent, empty or unreadable (error only without a handle).
  QCoro::Task<std::optional<QList<NetworkAnalytics>>> getSpeedTest() const;
  // None stores the empty text.
  QCoro::Task<bool> setSpeedTest(std::optional<QList<NetworkAnalytics>> tests);

  // Removes every key, then clears the store and, as the first start of an
  // installation does, stores new cipher material and a new device
  // identifier; yields true (error without a handle).
  QCoro::Task<bool> clearCache();

  // Key and IV are the 16 characters at this offset of the lower-case hex
  // MD5 of the key and IV material.
  static constexpr int kCipherWindowOffset = 8;

  // Drops the process's instance (tests that simulate several starts).
  static void resetForTesting();

 private:
  SharedPreferenceUtil() = default;
  static SharedPreferenceUtil *create(std::optional<std::array<QString, 3>> firstRun);
  void runFirstRun(const QString &ivMaterial, const QString &keyMaterial, const QString &uuid);
  // What the root view hands to initialize(): two random strings and a
  // version-4 UUID.
  static std::array<QString, 3> drawFirstRunMaterial();

  // The value cipher, with the two parts of "key_iv_k" (IV material first).
  static QString _encrypt(const QString &plain, const QString &ivMaterial, const QString &keyMaterial);
  static QString _decrypt(const QString &cipherText, const QString &ivMaterial, const QString &keyMaterial);

  plugins::SharedPreferences &prefs() const;  // NotReadyError without a handle
  // "key_iv_k" split at its comma; none when absent; throws when malformed.
  std::optional<std::pair<QString, QString>> material() const;

  plugins::SharedPreferences *_preferences = nullptr;
  static inline SharedPreferenceUtil *_instance = nullptr;
};
