#pragma once

#include "api_client.h"
#include "error_text_buffer.h"

#include "bean/connect_info_ng.h"
#include "bean/login_info.h"
#include "bean/network_analytics.h"
#include "bean/network_test.h"
#include "bean/server_config.h"
#include "bean/server_item.h"

#include <QCoroTask>
#include <QDate>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The result of the three account operations: the backend's code ("ok" is
// success; other codes are not interpreted) and the account, when the reply
// held one.
struct AccountResult {
  QString code;
  std::optional<LoginInfo> loginInfo;
  bool operator==(const AccountResult &) const = default;
};

// The client of the backend's HTTP API. Make a new one for every operation,
// call that one operation and drop it. Each operation waits for _initHeader,
// then walks its candidate base URLs strictly one after another; the first
// attempt whose reply reads well gives the result; when every candidate
// failed, the future fails with PlainError. A failure before the walk
// (reading the stored base URLs) fails the future with that failure.
//
// An operation's task keeps what it needs alive, so the object may be
// dropped while the task runs. Parameters are taken by value.
class HttpHelper {
 public:
  static constexpr int kAppVersionCode = 103;
  static constexpr const char *kAppVersionName = "1.1.3";
  static constexpr const char *kPackageName = "com.quellory.drelvin";
  static constexpr int kBuiltInBaseUrlCount = 20005;

  // Builds the 20005 built-in base URLs from today's local date, the default
  // headers (X-LANGUAGE from DrelvinApp::local now) and the HTTP client. No
  // input or output; cannot fail.
  HttpHelper();

  // The built-in base URLs for a given local date: the four fixed ones, the
  // date-named one (year, month and day without leading zeros or
  // separators), then families A and B interleaved for n from 0 to 9999.
  static QStringList builtInBaseUrlsFor(const QDate &date);
  // The same list, built once and shared while the date and the settings it
  // is made of stay the same (a long run crosses midnight: the next helper
  // gets the new day's list).
  static QStringList sharedBuiltInBaseUrlsFor(const QDate &date);

  const QStringList &builtInBaseUrls() const;
  ApiClient &getApiClient();

  // Adds charset, the device-information headers of the platform road and
  // X-UUID to the client's base headers. False (and no X-UUID) when the
  // device information could not be read or was unusable.
  QCoro::Task<bool> _initHeader();

  // Signing and cipher (pure; no state).
  static QString makeSign(const QMap<QString, QString> &fields);
  static QString encrypt(const QString &plain, const QString &ivSeed, const QString &keySeed);
  static QString decrypt(const QString &data, const QString &ivSeed, const QString &keySeed);
  static QString getRandomString();

  // --- the eleven operations ---

  // The caller's base URL first (the `url` of the stored ServerConfig), then
  // the stored base URLs when present, else the built-in ones.
  QCoro::Task<AccountResult> loginByEmail(QString baseUrl, QString email, QString password, ErrorTextBuffer errorText);
  QCoro::Task<AccountResult> registerNewUser(QString baseUrl, QString email, QString password,
                                             ErrorTextBuffer errorText);
  QCoro::Task<AccountResult> loginByToken(QString baseUrl, QString token);

  // The stored base URLs when present (even when empty), else the built-in ones.
  QCoro::Task<ServerMap> requestServerList();
  // None when the backend answered null.
  QCoro::Task<std::optional<QList<ConnectInfoNg>>> requestConnectInfoNG(
      qint64 requestId, ErrorTextBuffer errorText, std::optional<QList<NetworkAnalytics>> measurements);
  // The deciphered core profile (YAML text), not parsed here.
  QCoro::Task<QString> requestClashProfile(qint64 requestId, ErrorTextBuffer errorText,
                                           std::optional<QList<NetworkAnalytics>> measurements);
  // The phone profile: a JSON object.
  QCoro::Task<Json> requestSsProfile(qint64 requestId, std::optional<QList<NetworkAnalytics>> measurements);
  // The stored base URLs when present, then always every built-in one.
  QCoro::Task<ServerConfig> requestConfig();
  // None when the backend answered JSON null.
  QCoro::Task<std::optional<QString>> requestNotice();
  // The base core configuration (YAML text, UTF-8): the form the YAML
  // reader takes, so a large one is not copied on the way.
  QCoro::Task<QByteArray> getBaseConfig();
  QCoro::Task<QList<NetworkTest>> requestNetworkTest();

  struct State;

 private:
  std::shared_ptr<State> _state;
};
