/*
 * Sets up HttpHelper and the shared pieces its operations build on. The constructor fills a shared
 * State with the day's built-in base URL list and fixed identity headers. initHeader then adds
 * device headers and X-UUID before an operation's walk, and candidates combines stored and
 * built-in base URLs by rule. The other http_frame helpers read the account token and the error
 * header, decipher replies and form attempt URLs. Signing and cipher calls forward to the signing
 * module, each with its own slice start.
 */
#include "http_frame.h"

#include "request_signing.h"

#include "main.h"
#include "store/shared_preference_util.h"
#include "utils/platform.h"
#include "utils/tamsik_utils.h"

#include <plugins/device_info/device_info.h>

#include <QMutex>
#include <QStringBuilder>
#include <QStringDecoder>

#include <tamsik/build_settings.h>

namespace {

// Header values go through the signing module's URI-component encoding; numbers are written as
// plain decimal text.
QByteArray encoded(const QString &value) { return signing::uriComponentEncode(value).toLatin1(); }
QByteArray encoded(qint64 value) { return QByteArray::number(value); }

// What the built-in list is made of besides the date.
QStringList builtInUrlSettings() {
  namespace s = tamsik::settings;
  // Every setting the list is made of, compared by sharedBuiltInBaseUrlsFor so a changed one
  // forces a rebuild.
  return {s::backendUrl1(),          s::backendUrl2(),         s::backendUrl3(),          s::backendUrl4(),
          s::backendDatePrefix(),    s::backendDateSuffix(),   s::backendFamilyAPrefix(), s::backendFamilyASuffix(),
          s::backendFamilyBPrefix(), s::backendFamilyBSuffix()};
}

}  // namespace

HttpHelper::HttpHelper() : _state(std::make_shared<State>()) {
  _state->builtInBaseUrls = sharedBuiltInBaseUrlsFor(QDate::currentDate());
  ApiClient &client = _state->apiClient;
  client.setHeader("X-APP-VERSION", QByteArray::number(kAppVersionCode));
  // Falls back to en when DrelvinApp::local is not set at the time the helper is made.
  client.setHeader("X-LANGUAGE", DrelvinApp::local ? DrelvinApp::local->languageCode.toUtf8() : QByteArray("en"));
  client.setHeader("X-APP-PACKAGE-NAME", kPackageName);
  client.setHeader("X-APP-NAME", tamsik::settings::appName().toUtf8());
  client.setHeader("X-PLATFORM", DrelvinApp::platform().toUtf8());
}

QStringList HttpHelper::builtInBaseUrlsFor(const QDate &date) {
  namespace s = tamsik::settings;
  QStringList urls;
  // Four fixed, one date-named and 2 × 10000 family entries: 20005, kBuiltInBaseUrlCount.
  urls.reserve(kBuiltInBaseUrlCount);
  urls << s::backendUrl1() << s::backendUrl2() << s::backendUrl3() << s::backendUrl4();
  urls << QStringLiteral("https://") + s::backendDatePrefix() + QString::number(date.year()) +
              QString::number(date.month()) + QString::number(date.day()) + s::backendDateSuffix();
  const QString aHead = QStringLiteral("https://") + s::backendFamilyAPrefix();
  const QString aTail = s::backendFamilyASuffix();
  const QString bHead = QStringLiteral("https://") + s::backendFamilyBPrefix();
  const QString bTail = s::backendFamilyBSuffix();
  // Each entry is made in one allocation; this runs 20000 times per object.
  for (int n = 0; n < 10000; ++n) {
    const QString number = QString::number(n);
    // Families interleave: entry 5 + 2n is family A with n and entry 6 + 2n is family B with n, so
    // n = 3 puts A3 at index 11 and B3 at 12.
    urls << (aHead % number % aTail) << (bHead % number % bTail);
  }
  return urls;
}

QStringList HttpHelper::sharedBuiltInBaseUrlsFor(const QDate &date) {
  // Helpers are made on several threads; the list itself is shared, not
  // copied, by every helper of the same day.
  static QMutex lock;
  static QDate builtFor;
  static QStringList settingsBuiltFrom;
  static QStringList urls;
  // Read before locking; the settings are then compared under the lock together with the date.
  const QStringList settings = builtInUrlSettings();
  const QMutexLocker locker(&lock);
  // Rebuilt on the first call, when the date changes, or when any setting differs from those the
  // current list was built from.
  if (urls.isEmpty() || builtFor != date || settingsBuiltFrom != settings) {
    urls = builtInBaseUrlsFor(date);
    builtFor = date;
    settingsBuiltFrom = settings;
  }
  return urls;
}

const QStringList &HttpHelper::builtInBaseUrls() const { return _state->builtInBaseUrls; }

ApiClient &HttpHelper::getApiClient() { return _state->apiClient; }

QCoro::Task<bool> HttpHelper::_initHeader() { return http_frame::initHeader(_state); }

// Signing uses its own slice start; encrypt and decrypt use the account one, while decipherPayload
// uses the payload one.
QString HttpHelper::makeSign(const QMap<QString, QString> &fields) {
  return signing::sign(fields, signing::signSliceStart());
}

QString HttpHelper::encrypt(const QString &plain, const QString &ivSeed, const QString &keySeed) {
  return signing::encrypt(plain, ivSeed, keySeed, signing::accountCipherSliceStart());
}

QString HttpHelper::decrypt(const QString &data, const QString &ivSeed, const QString &keySeed) {
  return signing::decrypt(data, ivSeed, keySeed, signing::accountCipherSliceStart());
}

QString HttpHelper::getRandomString() { return TamsikUtils::getRandomString(); }

namespace http_frame {

QCoro::Task<bool> initHeader(StatePtr state) {
  ApiClient &client = state->apiClient;
  // Set before the device lookups, so it stays even when this returns false.
  client.setHeader("charset", "UTF-8");
  try {
    // Asked and checked in full before any header is set, so a failure
    // leaves none of them behind.
    switch (Platform::current()) {
      case TargetPlatform::macOS: {
        const plugins::MacOsDeviceInfo info = co_await plugins::DeviceInfo::macOsInfo();
        const std::pair<const char *, QByteArray> headers[] = {
            {"appBuildVersion", encoded(info.osRelease)},
            {"appDeviceName", encoded(info.computerName)},
            {"appName", encoded(info.osRelease)},
            {"appVersion", encoded(QString::fromLatin1(HttpHelper::kAppVersionName))},
            {"osVersion", encoded(info.osRelease)},
            {"computerName", encoded(info.model)},
            {"hostName", encoded(info.hostName)},
            {"arch", encoded(info.arch)},
            {"model", encoded(info.model)},
            {"kernelVersion", encoded(info.kernelVersion)},
            {"osRelease", encoded(info.osRelease)},
            {"activeCPUs", encoded(info.activeCPUs)},
            {"memorySize", encoded(info.memorySize)},
            {"cpuFrequency", encoded(info.cpuFrequency)},
        };
        for (const auto &[name, value] : headers) client.setHeader(name, value);
        break;
      }
      case TargetPlatform::windows: {
        const plugins::WindowsDeviceInfo info = co_await plugins::DeviceInfo::windowsInfo();
        // On Windows the computer name fills six of the nine headers.
        const QByteArray name = encoded(info.computerName);
        const std::pair<const char *, QByteArray> headers[] = {
            {"appBuildVersion", name},
            {"appDeviceName", name},
            {"appName", name},
            {"appVersion", encoded(QString::fromLatin1(HttpHelper::kAppVersionName))},
            {"osVersion", name},
            {"model", name},
            {"computerName", name},
            {"numberOfCores", encoded(info.numberOfCores)},
            {"systemMemoryInMegabytes", encoded(info.systemMemoryInMegabytes)},
        };
        for (const auto &[header, value] : headers) client.setHeader(header, value);
        break;
      }
      case TargetPlatform::other:
        // Other platforms add no device headers but still get charset and X-UUID.
        break;
    }
  } catch (...) {
    co_return false;
  }
  try {
    // A missing UUID sends an empty X-UUID; only a throw from the store returns false.
    client.setHeader("X-UUID", SharedPreferenceUtil::getInstance()->getUuid().value_or(QString()).toUtf8());
  } catch (...) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<QStringList> candidates(StatePtr state, CandidateRule rule, QString callerBaseUrl) {
  const std::optional<QStringList> stored = co_await SharedPreferenceUtil::getInstance()->getRestUrls();
  const QStringList &builtIn = state->builtInBaseUrls;
  // With stored [s1], callerFirst gives [caller, s1], storedThenBuiltIn gives s1 then all 20005
  // built-in URLs, and storedOrBuiltIn gives [s1]. With a stored empty list, callerFirst gives
  // just [caller]. An empty callerBaseUrl still takes the first slot.
  switch (rule) {
    case CandidateRule::callerFirst:
      co_return QStringList{callerBaseUrl} + (stored ? *stored : builtIn);
    case CandidateRule::storedThenBuiltIn:
      co_return stored.value_or(QStringList()) + builtIn;
    case CandidateRule::storedOrBuiltIn:
      break;
  }
  // A stored list, even empty, wins; only an absent one falls back to the built-in list.
  co_return stored ? *stored : builtIn;
}

QString storedToken() {
  const std::optional<LoginInfo> account = SharedPreferenceUtil::getInstance()->getLoginInfo();
  // No account, or an account without a token, gives an empty token.
  return account && account->token ? *account->token : QString();
}

void takeErrorText(ErrorTextBuffer &buffer, const ApiResponse &reply) {
  // Cleared first, so text written by an earlier attempt never outlives a later successful reply
  // that has no error header.
  buffer.clear();
  if (const std::optional<QByteArray> error = reply.singleHeader("error")) buffer.write(QString::fromUtf8(*error));
}

QString decipherPayload(const ApiResponse &reply) {
  const std::optional<QByteArray> c1 = reply.singleHeader("c1");
  const std::optional<QByteArray> a1 = reply.singleHeader("a1");
  // Either seed missing fails with HttpError before anything is deciphered.
  if (!c1 || !a1) throw HttpError("the reply carries no cipher seeds");
  return signing::decrypt(reply.text, QString::fromUtf8(*a1), QString::fromUtf8(*c1),
                          signing::payloadCipherSliceStart());
}

QString decipherTextPayload(const ApiResponse &reply, const char *what) {
  const std::optional<QByteArray> c1 = reply.singleHeader("c1");
  const std::optional<QByteArray> a1 = reply.singleHeader("a1");
  if (!c1 || !a1) throw HttpError("the reply carries no cipher seeds");
  const QByteArray plain = signing::decryptBytes(reply.text, QString::fromUtf8(*a1), QString::fromUtf8(*c1),
                                                 signing::payloadCipherSliceStart());
  // Stateless and fed the whole payload at once, so hasError reports an invalid or cut-off
  // sequence anywhere in it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(plain);
  if (decoder.hasError()) throw FormatError(std::string(what) + " is not UTF-8 text");
  return text;
}

// No separator is added: a candidate ending in a slash and a path starting with one give a double
// slash.
QUrl attemptUrl(const QString &candidate, const QString &path) { return QUrl(candidate + path, QUrl::StrictMode); }

}  // namespace http_frame
