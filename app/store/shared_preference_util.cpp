/*
 * Persists the client's settings and caches in the platform's key-value preferences, and enciphers
 * the device identifier and the account with AES-128-CBC using the material stored under kIvK.
 * create() publishes the single instance at once and attaches the platform handle later, from a
 * detached coroutine. Until the handle arrives, prefs() throws NotReadyError, and each accessor
 * either passes that on or turns it into none or false. runFirstRun() and clearCache() store fresh
 * material before the identifier, because setUuid() enciphers only when material() finds some.
 * Writes whose results nobody awaits go through writeInBackground(), which only logs a failure.
 */
#include "shared_preference_util.h"

#include "logger/dev_log.h"
#include "utils/crypto.h"
#include "utils/guard.h"
#include "utils/tamsik_utils.h"

#include <plugins/preferences/shared_preferences.h>

#include <QUrl>
#include <QUuid>

namespace {

using plugins::SharedPreferences;

QString key(const char *k) { return QString::fromLatin1(k); }

// The MD5 hex text is 32 characters long; with kCipherWindowOffset 8, characters 8 to 23 are
// taken, which gives the 16 bytes AES-128 needs for both the key and the IV.
QByteArray deriveCipherBytes(const QString &material) {
  const QString hex = crypto::md5Hex(material.toUtf8());
  return hex.mid(SharedPreferenceUtil::kCipherWindowOffset, 16).toUtf8();
}

// "iv,key" to its two parts; a text without a comma cannot be split.
std::pair<QString, QString> splitMaterial(const QString &text) {
  // Only the first two parts are used, so with "a,b,c" the IV material is "a", the key material is
  // "b", and "c" is ignored.
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() < 2) throw StoreError("the cipher material holds no comma");
  return {parts[0], parts[1]};
}

template <typename T>
std::optional<T> noneOnFailure(const std::function<std::optional<T>()> &read) {
  // Catches every exception, including NotReadyError from prefs() and decipher errors, so a getter
  // wrapped in it yields none rather than throwing.
  try {
    return read();
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<bool> falseOnFailure(QCoro::Task<bool> write) {
  // The write task is already created before this runs, so only exceptions raised while awaiting
  // it are turned into false.
  try {
    co_return co_await std::move(write);
  } catch (...) {
    co_return false;
  }
}

template <typename T>
QString listToText(const QList<T> &list) {
  // Serialises the list with its json::Kind writer and stores it as one JSON text.
  return json::toText(json::Kind<QList<T>>::write(list));
}

// A write nobody waits for: the in-memory copy has the value at once; a
// failure to persist it is only worth a line in the store's developer log.
// Only the key is named, never the value (it may be cipher material).
void writeInBackground(QCoro::Task<bool> write, QString k) {
  // The task and the key are passed as parameters, not captured: the lambda object dies when this
  // statement ends, while parameters live in the coroutine frame until the write completes.
  fireAndForget([](QCoro::Task<bool> w, QString k) -> QCoro::Task<> {
    try {
      const bool stored = co_await std::move(w);
      if (!stored) devLog(lcStore(), QStringLiteral("%1 was not persisted").arg(k));
    } catch (...) {
      devLog(lcStore(), QStringLiteral("%1 was not persisted: %2").arg(k, errorText(std::current_exception())));
    }
  }(std::move(write), std::move(k)));
}

// A base URL that a request can go to: an absolute "http" or "https" URL
// with a host. Anything else (an empty text, "javascript:", "file:") would
// fail each attempt before a request is sent.
bool isBackendBaseUrl(const QString &url) {
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https")) &&
         !parsed.host().isEmpty();
}

QStringList backendBaseUrls(const QStringList &urls) {
  QStringList usable;
  for (const QString &url : urls)
    if (isBackendBaseUrl(url)) usable.append(url);
  return usable;
}

}  // namespace

// --- instance -------------------------------------------------------------

SharedPreferenceUtil *SharedPreferenceUtil::getInstance() { return create(std::nullopt); }

SharedPreferenceUtil *SharedPreferenceUtil::initialize(const QString &ivMaterial, const QString &keyMaterial,
                                                       const QString &uuid) {
  return create(std::array<QString, 3>{ivMaterial, keyMaterial, uuid});
}

// When firstRun holds a value, its three entries are the IV material, the key material and the
// identifier, in that order.
SharedPreferenceUtil *SharedPreferenceUtil::create(std::optional<std::array<QString, 3>> firstRun) {
  // Once an instance exists, the arguments are dropped, so first-run material is applied only by
  // the call that creates the instance.
  if (_instance) return _instance;
  auto *self = new SharedPreferenceUtil();
  // The instance is published before the handle arrives, so callers in between get this same
  // object, and isReady() stays false for them.
  _instance = self;
  // A handle that never arrives leaves the store waiting for the whole run;
  // that failure ends in the outermost guard.
  fireAndForget([](SharedPreferenceUtil *self, std::optional<std::array<QString, 3>> firstRun) -> QCoro::Task<> {
    SharedPreferences *handle = co_await SharedPreferences::getInstance();
    // resetForTesting() may have deleted self while the coroutine waited; self is only compared
    // here, never dereferenced, before returning.
    if (_instance != self) co_return;  // reset meanwhile
    self->_preferences = handle;
    // Runs only after _preferences is set, since getIVK() and getUuid() read through prefs().
    if (firstRun) self->runFirstRun((*firstRun)[0], (*firstRun)[1], (*firstRun)[2]);
  }(self, std::move(firstRun)));
  return self;
}

void SharedPreferenceUtil::runFirstRun(const QString &ivMaterial, const QString &keyMaterial, const QString &uuid) {
  // Neither write is awaited: the in-memory copy makes the new material
  // readable at once, so the identifier below is stored enciphered.
  if (!getIVK()) writeInBackground(setIVK(ivMaterial, keyMaterial), key(kIvK));
  // An empty stored identifier counts as missing and is replaced, just like an absent one.
  const std::optional<QString> current = getUuid();
  if (!current || current->isEmpty()) writeInBackground(setUuid(uuid), key(kUuid));
}

// Both random strings become the IV and key material, and the UUID text has no braces.
std::array<QString, 3> SharedPreferenceUtil::drawFirstRunMaterial() {
  return {TamsikUtils::getRandomString(), TamsikUtils::getRandomString(),
          QUuid::createUuid().toString(QUuid::WithoutBraces)};
}

void SharedPreferenceUtil::resetForTesting() {
  delete _instance;
  _instance = nullptr;
}

SharedPreferences &SharedPreferenceUtil::prefs() const {
  // Every accessor that reads or writes through prefs() fails here until create()'s coroutine has
  // stored the handle.
  if (!_preferences) throw NotReadyError();
  return *_preferences;
}

std::optional<std::pair<QString, QString>> SharedPreferenceUtil::material() const {
  const std::optional<QString> text = prefs().getString(key(kIvK));
  if (!text) return std::nullopt;
  // Throws StoreError when there is no comma, so callers can tell malformed material apart from
  // absent material.
  return splitMaterial(*text);
}

// --- value cipher -----------------------------------------------------------

QString SharedPreferenceUtil::_encrypt(const QString &plain, const QString &ivMaterial, const QString &keyMaterial) {
  // aes128CbcEncrypt takes the key bytes first and the IV bytes second; Base64 makes the
  // ciphertext storable as a string.
  const QByteArray cipher =
      crypto::aes128CbcEncrypt(plain.toUtf8(), deriveCipherBytes(keyMaterial), deriveCipherBytes(ivMaterial));
  return crypto::toBase64(cipher);
}

QString SharedPreferenceUtil::_decrypt(const QString &cipherText, const QString &ivMaterial,
                                       const QString &keyMaterial) {
  const QByteArray plain = crypto::aes128CbcDecrypt(crypto::fromBase64(cipherText), deriveCipherBytes(keyMaterial),
                                                    deriveCipherBytes(ivMaterial));
  QString text = QString::fromUtf8(plain);
  // QString::fromUtf8 replaces invalid sequences, so a round trip that differs from the bytes
  // shows that the wrong material or corrupt ciphertext produced non-text.
  if (text.toUtf8() != plain) throw CryptoError("deciphered value is not UTF-8 text");
  return text;
}

// --- enciphered keys and their material --------------------------------------

std::optional<QString> SharedPreferenceUtil::getIVK() const {
  // A missing handle, an absent key or a value of another type all yield none.
  return noneOnFailure<QString>([&] { return prefs().getString(key(kIvK)); });
}

QCoro::Task<bool> SharedPreferenceUtil::setIVK(QString ivMaterial, QString keyMaterial) {
  if (!_preferences) co_return false;
  // The IV material is stored first, which is the order splitMaterial() hands back.
  co_return co_await falseOnFailure(_preferences->setString(key(kIvK), ivMaterial + QLatin1Char(',') + keyMaterial));
}

std::optional<QString> SharedPreferenceUtil::getUuid() const {
  return noneOnFailure<QString>([&]() -> std::optional<QString> {
    const std::optional<QString> stored = prefs().getString(key(kUuid));
    const std::optional<QString> ivk = prefs().getString(key(kIvK));
    // Without material, the stored value is returned as it is, because setUuid() then stored it
    // unenciphered; a value that does not decipher yields none.
    if (!stored || !ivk) return stored;
    const auto [iv, k] = splitMaterial(*ivk);
    return _decrypt(*stored, iv, k);
  });
}

QCoro::Task<bool> SharedPreferenceUtil::setUuid(QString uuid) {
  try {
    const auto m = material();
    // Without material, the identifier is stored as plain text, and getUuid() returns such a value
    // unchanged as long as material stays absent.
    const QString value = m ? _encrypt(uuid, m->first, m->second) : uuid;
    // NotReadyError from prefs(), a malformed material and a failed write all end as false in the
    // catch below.
    co_return co_await prefs().setString(key(kUuid), value);
  } catch (...) {
    co_return false;
  }
}

std::optional<LoginInfo> SharedPreferenceUtil::getLoginInfo() const {
  return noneOnFailure<LoginInfo>([&]() -> std::optional<LoginInfo> {
    const auto m = material();
    const std::optional<QString> stored = prefs().getString(key(kLoginInfo));
    // Both parts are needed: an account cannot be read without material, and material alone is not
    // an account.
    if (!m || !stored) return std::nullopt;
    return LoginInfo::fromJson(json::parse(_decrypt(*stored, m->first, m->second)));
  });
}

QCoro::Task<bool> SharedPreferenceUtil::setLoginInfo(LoginInfo info) {
  if (!_preferences) co_return false;
  // A material without a comma fails the call; one of another kind reads as
  // absent, as getIVK() has it.
  std::optional<std::pair<QString, QString>> m;
  try {
    // Only a type error is caught here; StoreError from a comma-less material leaves the
    // coroutine.
    m = material();
  } catch (const plugins::PreferenceTypeError &) {
    co_return false;
  }
  if (!m) co_return false;
  // The account is stored only enciphered; with no material the call has already returned false.
  const QString cipher = _encrypt(json::toText(info.toJson()), m->first, m->second);
  co_return co_await _preferences->setString(key(kLoginInfo), cipher);
}

QCoro::Task<bool> SharedPreferenceUtil::removeLoginInfo() {
  if (!_preferences) co_return false;
  co_return co_await falseOnFailure(_preferences->remove(key(kLoginInfo)));
}

// --- plain keys -------------------------------------------------------------

QString SharedPreferenceUtil::getRoute() const {
  // An absent route reads as kRouteBypassChina; without a handle this throws NotReadyError.
  return prefs().getString(key(kRoute)).value_or(key(kRouteBypassChina));
}

QCoro::Task<bool> SharedPreferenceUtil::setRoute(QString route) {
  // The handle is fetched before the route is checked, so a missing handle throws even for a route
  // that would be rejected.
  SharedPreferences &p = prefs();
  const bool bypassChina = route == QLatin1String(kRouteBypassChina);
  // Only kRouteBypassChina and kRouteAll are accepted; any other text stores nothing and yields
  // false.
  if (!bypassChina && route != QLatin1String(kRouteAll)) co_return false;
  // The flag mirrors the route: "all" stores false and "bypass_china" stores true. Only the route
  // write is awaited.
  writeInBackground(p.setBool(key(kBypassLanChina), bypassChina), key(kBypassLanChina));
  co_return co_await p.setString(key(kRoute), route);
}

std::optional<QString> SharedPreferenceUtil::getServerConfig() const { return prefs().getString(key(kServerConfig)); }

void SharedPreferenceUtil::setServerConfig(const QString &jsonText) {
  writeInBackground(prefs().setString(key(kServerConfig), jsonText), key(kServerConfig));
}

std::optional<ServerConfig> SharedPreferenceUtil::getServerConfigObj() const {
  const SharedPreferences &p = prefs();
  // prefs() is called outside the wrapper so that NotReadyError still reaches the caller, while
  // absent, empty or unparsable text yields none.
  return noneOnFailure<ServerConfig>([&]() -> std::optional<ServerConfig> {
    const std::optional<QString> text = p.getString(key(kServerConfig));
    if (!text || text->isEmpty()) return std::nullopt;
    return ServerConfig::fromJson(json::parse(*text));
  });
}

void SharedPreferenceUtil::setServerConfigObj(const ServerConfig &config) {
  SharedPreferences &p = prefs();
  // Only these two fields are persisted, each under its own key; the JSON text itself is stored by
  // setServerConfig().
  writeInBackground(p.setInt(key(kWatcherLoopTime), config.watcherLoopTime), key(kWatcherLoopTime));
  writeInBackground(p.setInt(key(kTestRetryTimes), config.testRetryTimes), key(kTestRetryTimes));
}

std::optional<ServerMap> SharedPreferenceUtil::getServerMap() const {
  const std::optional<QString> text = prefs().getString(key(kServerMap));
  // JSON or map parse errors are not caught and reach the caller.
  if (!text || text->isEmpty()) return std::nullopt;
  return serverMapFromJson(json::parse(*text));
}

void SharedPreferenceUtil::setServerMap(const QString &jsonText) {
  writeInBackground(prefs().setString(key(kServerMap), jsonText), key(kServerMap));
}

QCoro::Task<bool> SharedPreferenceUtil::isReviewed() const {
  // The flag is read synchronously; false when absent.
  co_return prefs().getBool(key(kReviewed)).value_or(false);
}

QCoro::Task<bool> SharedPreferenceUtil::setReviewed() { co_return co_await prefs().setBool(key(kReviewed), true); }

QCoro::Task<bool> SharedPreferenceUtil::isAgreePrivacy() const {
  co_return prefs().getBool(key(kAgreePrivacy)).value_or(false);
}

QCoro::Task<bool> SharedPreferenceUtil::setAgreePrivacy() {
  co_return co_await prefs().setBool(key(kAgreePrivacy), true);
}

QCoro::Task<bool> SharedPreferenceUtil::isKeepConnection() const {
  // prefs() runs inside the wrapper, so a missing handle reads as false here rather than as an
  // error.
  co_return noneOnFailure<bool>([&] { return prefs().getBool(key(kKeepConnection)); }).value_or(false);
}

QCoro::Task<bool> SharedPreferenceUtil::setKeepConnection(bool keep) {
  if (!_preferences) co_return false;
  co_return co_await falseOnFailure(_preferences->setBool(key(kKeepConnection), keep));
}

QCoro::Task<std::optional<QStringList>> SharedPreferenceUtil::getRestUrls() const {
  const std::optional<QStringList> stored = prefs().getStringList(key(kRestUrls));
  // An absent list and an empty one are returned unfiltered, which lets the empty list survive a
  // round trip.
  if (!stored || stored->isEmpty()) co_return stored;
  // A list stored before entries were checked: with none usable left, the
  // built-in list serves again.
  const QStringList usable = backendBaseUrls(*stored);
  if (usable.isEmpty()) co_return std::nullopt;
  co_return usable;
}

QCoro::Task<bool> SharedPreferenceUtil::setRestUrls(QStringList urls) {
  SharedPreferences &p = prefs();
  // The filter keeps the order of the entries; an empty input stays empty and is stored below.
  const QStringList usable = backendBaseUrls(urls);
  // Nothing usable: the list there (or the built-in one) stays.
  if (usable.isEmpty() && !urls.isEmpty()) co_return false;
  co_return co_await p.setStringList(key(kRestUrls), usable);
}

QCoro::Task<bool> SharedPreferenceUtil::setNetworkTest(QList<NetworkTest> tests) {
  SharedPreferences &p = prefs();
  // The whole list is stored as one JSON text.
  co_return co_await p.setString(key(kNetworkTest), listToText(tests));
}

QCoro::Task<std::optional<qint64>> SharedPreferenceUtil::getStartTime() const {
  co_return prefs().getInt(key(kStartTime));
}

QCoro::Task<bool> SharedPreferenceUtil::setStartTime(qint64 msSinceEpoch) {
  co_return co_await prefs().setInt(key(kStartTime), msSinceEpoch);
}

QCoro::Task<std::optional<QList<NetworkAnalytics>>> SharedPreferenceUtil::getSpeedTest() const {
  const SharedPreferences &p = prefs();
  co_return noneOnFailure<QList<NetworkAnalytics>>([&]() -> std::optional<QList<NetworkAnalytics>> {
    const std::optional<QString> text = p.getString(key(kSpeedTest));
    if (!text || text->isEmpty()) return std::nullopt;
    // The key name is passed to the reader along with the parsed text; a parse error yields none
    // through the wrapper.
    return json::Kind<QList<NetworkAnalytics>>::read(json::parse(*text), kSpeedTest);
  });
}

QCoro::Task<bool> SharedPreferenceUtil::setSpeedTest(std::optional<QList<NetworkAnalytics>> tests) {
  SharedPreferences &p = prefs();
  // Named first: g++ 12 destroys a conditional's temporary inside co_await
  // twice.
  const QString text = tests ? listToText(*tests) : QString();
  co_return co_await p.setString(key(kSpeedTest), text);
}

QCoro::Task<bool> SharedPreferenceUtil::clearCache() {
  // Throws NotReadyError without a handle, before any key is touched.
  SharedPreferences &p = prefs();
  const QSet<QString> keys = p.getKeys();
  // The keys are taken as a snapshot first, so removals do not change the set being iterated.
  for (const QString &k : keys) {
    try {
      co_await p.remove(k);
    } catch (...) {
      // A failed removal does not stop the others; clear() follows anyway.
      devLog(lcStore(), QStringLiteral("removing %1 failed: %2").arg(k, errorText(std::current_exception())));
    }
  }
  // Unlike a single removal, a failure here is not caught and ends the coroutine with an
  // exception.
  co_await p.clear();
  // The cipher material and the device identifier went with everything else.
  // Without them no account could be stored and the backend would get no
  // identifier until the next start, so draw them again now, as that start
  // would.
  const std::array<QString, 3> fresh = drawFirstRunMaterial();
  const bool materialStored = co_await setIVK(fresh[0], fresh[1]);
  const bool uuidStored = co_await setUuid(fresh[2]);
  if (!materialStored || !uuidStored)
    devLog(lcStore(), QStringLiteral("the new cipher material or identifier was not persisted"));
  // Yields true even when the new material or identifier was not stored; that failure is only
  // logged.
  co_return true;
}
