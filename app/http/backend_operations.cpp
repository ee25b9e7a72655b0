// The eleven backend operations of HttpHelper. Each is one Request, made once
// per operation, and one reader of a successful reply, run inside the frame:
// header refresh, candidates, then one attempt per candidate.

#include "http_frame.h"

#include "logger/dev_log.h"
#include "utils/crypto.h"
#include "utils/off_the_loop.h"
#include "utils/utf8.h"
#include "utils/yaml.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

using namespace http_frame;

namespace {

// Body fields in the order of their table; every value is a text.
using BodyFields = QList<std::pair<QString, QString>>;

// What every attempt of one operation sends.
struct Request {
  QByteArray method;
  QString path;  // with the query, appended directly to the candidate
  HttpHeaders headers;
  std::optional<QString> body;
  // Enciphered with new seeds (i12, k12) on every attempt.
  bool enciphered = false;
  ResponseType responseType = ResponseType::text;
  // The reply is read on a thread of its own: a base configuration of many
  // rules takes long enough to decode to stall the UI event loop.
  bool readOffTheLoop = false;
  // The largest reply body this operation takes; none: the client's own
  // bound. A longer body fails the attempt before anything is read.
  std::optional<qint64> maxBodyBytes = std::nullopt;
};

constexpr qint64 kMiB = 1024 * 1024;
// Far above what a backend sends, far below what would hold up the client:
// an account, the configuration, a notice, the test targets and a phone
// profile are a few kilobytes; the server list is under a kilobyte per
// server, so this holds some 20 000 of them.
constexpr qint64 kSmallReplyBytes = 4 * kMiB;
constexpr qint64 kServerListBytes = 16 * kMiB;
// The base configuration and the profiles carry YAML: room for the largest
// text the YAML reader takes, in Base64, and its envelope.
constexpr qint64 kYamlReplyBytes = kMaxYamlTextBytes / 3 * 4 + kMiB;

// A reply that is read as JSON: on the worker thread, where a large or deep
// text holds nothing up, and no longer than `maxBodyBytes`.
Request readAsJson(Request request, qint64 maxBodyBytes) {
  request.readOffTheLoop = true;
  request.maxBodyBytes = maxBodyBytes;
  return request;
}

// The operation's bound on the client while it runs, unless the client's
// own (a setting, a test) is lower already.
class BodyBound {
 public:
  BodyBound(ApiClient::Options &options, std::optional<qint64> bound)
      : _options(options), _before(options.maxBodyBytes) {
    if (bound) _options.maxBodyBytes = std::min(_before, *bound);
  }
  ~BodyBound() { _options.maxBodyBytes = _before; }
  BodyBound(const BodyBound &) = delete;
  BodyBound &operator=(const BodyBound &) = delete;

 private:
  ApiClient::Options &_options;
  const qint64 _before;
};

template <typename T>
using Reader = std::function<T(const ApiResponse &reply)>;

template <typename T>
QCoro::Task<T> attempt(StatePtr state, QString candidate, Request request, std::optional<ErrorTextBuffer> errorText,
                       Reader<T> read, bool keepConnection) {
  HttpHeaders headers = request.headers;
  std::optional<QString> body = request.body;
  if (request.enciphered) {
    const QString ivSeed = HttpHelper::getRandomString();
    const QString keySeed = HttpHelper::getRandomString();
    headers.append({"i12", ivSeed.toLatin1()});
    headers.append({"k12", keySeed.toLatin1()});
    body = HttpHelper::encrypt(body.value_or(QString()), ivSeed, keySeed);
  }
  const ApiResponse reply =
      co_await state->apiClient.send(request.method, attemptUrl(candidate, request.path), std::move(headers),
                                     std::move(body), request.responseType, keepConnection);
  if (errorText) takeErrorText(*errorText, reply);
  if (!request.readOffTheLoop) co_return read(reply);
  const std::function<T()> work = [reply, read] { return read(reply); };
  co_return co_await offTheLoop<T>(work);
}

// `prepare` runs once, after the stored list was read: the per-operation
// data (uuid, ts, token) are the same for every attempt.
template <typename T>
QCoro::Task<T> operation(StatePtr state, CandidateRule rule, QString callerBaseUrl, std::function<Request()> prepare,
                         std::optional<ErrorTextBuffer> errorText, Reader<T> read) {
  co_await initHeader(state);
  const QStringList list = co_await candidates(state, rule, callerBaseUrl);
  const Request request = prepare();
  const BodyBound bound(state->apiClient.options(), request.maxBodyBytes);
  // Named first: g++ 12 copies the captures of a lambda written inside a
  // co_await expression bit by bit, so they would be destroyed twice.
  // Only the first candidate's connection is kept for the next operation:
  // the fallback may walk thousands of hosts, and Qt would keep a socket
  // open for each of them for two minutes, enough to run out of descriptors.
  auto attempts = std::make_shared<int>(0);
  network::Attempt<T> tryOne = [state, request, errorText, read, attempts](QString candidate) {
    const bool first = (*attempts)++ == 0;
    return attempt<T>(state, std::move(candidate), request, errorText, read, first);
  };
  co_return co_await network::firstSuccess<T>(list, std::move(tryOne));
}

template <typename T>
QCoro::Task<T> operation(StatePtr state, CandidateRule rule, std::function<Request()> prepare, Reader<T> read) {
  return operation<T>(std::move(state), rule, QString(), std::move(prepare), std::nullopt, std::move(read));
}

QMap<QString, QString> signedFields(const BodyFields &fields) {
  QMap<QString, QString> map;
  for (const auto &[key, value] : fields) map.insert(key, value);
  return map;
}

QString bodyText(const BodyFields &fields) {
  Json object = Json::object();
  for (const auto &[key, value] : fields) object[key.toStdString()] = value.toStdString();
  return json::toText(object);
}

void addStamp(BodyFields &fields) {
  fields.append({QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)});
  fields.append({QStringLiteral("ts"), QString::number(QDateTime::currentMSecsSinceEpoch())});
}

// st and nw: the same Base64 of the measurements' JSON array, present
// whenever a list is given (also an empty one).
void addMeasurements(BodyFields &fields, const std::optional<QList<NetworkAnalytics>> &measurements) {
  if (!measurements) return;
  const Json array = json::Kind<QList<NetworkAnalytics>>::write(*measurements);
  const QString text = crypto::toBase64(json::toText(array).toUtf8());
  fields.append({QStringLiteral("st"), text});
  fields.append({QStringLiteral("nw"), text});
}

std::pair<QByteArray, QByteArray> signHeader(const BodyFields &fields) {
  return {"X-SIGN", HttpHelper::makeSign(signedFields(fields)).toLatin1()};
}

const HttpHeaders kWifiHeaders = {{"isWifi", "true"}, {"X-NETWORK-STATE", "1"}};

Json parseObject(Json value) {
  json::requireObject(value, "the reply");
  return value;
}

Json parseObject(const QString &text) { return parseObject(json::parse(text)); }

// --- account operations ------------------------------------------------------

Request accountRequest(const char *path, BodyFields fields) {
  addStamp(fields);
  HttpHeaders headers = kWifiHeaders;
  headers.append(signHeader(fields));
  return readAsJson({"PUT", QString::fromLatin1(path), std::move(headers), bodyText(fields), true}, kSmallReplyBytes);
}

// Deciphered when both c1 and a1 came, else read as it stands.
AccountResult readAccountReply(const ApiResponse &reply) {
  const std::optional<QByteArray> c1 = reply.singleHeader("c1");
  const std::optional<QByteArray> a1 = reply.singleHeader("a1");
  const QString text =
      c1 && a1 ? HttpHelper::decrypt(reply.text, QString::fromUtf8(*a1), QString::fromUtf8(*c1)) : reply.text;
  const Json object = parseObject(text);
  const auto code = object.find("code");
  if (code == object.end() || !code->is_string()) throw TypeError("the reply's code must be a text");
  AccountResult result{QString::fromStdString(code->get<std::string>()), std::nullopt};
  const auto body = object.find("body");
  if (body != object.end() && !body->is_null()) result.loginInfo = json::Kind<LoginInfo>::read(*body, "body");
  return result;
}

QCoro::Task<AccountResult> accountOperation(StatePtr state, const char *path, QString baseUrl, BodyFields fields,
                                            std::optional<ErrorTextBuffer> errorText) {
  return operation<AccountResult>(
      std::move(state), CandidateRule::callerFirst, std::move(baseUrl),
      [path, fields] { return accountRequest(path, fields); }, std::move(errorText), readAccountReply);
}

// --- profile requests with a request identifier -------------------------------

// The candidate-list and core-profile requests: a signed plain JSON body of
// st, nw, id, color, uuid and ts, with requestId, X-TOKEN and X-SIGN.
Request signedProfileRequest(QByteArray method, const char *path, qint64 requestId,
                             const std::optional<QList<NetworkAnalytics>> &measurements) {
  const QString id = QString::number(requestId);
  BodyFields fields;
  addMeasurements(fields, measurements);
  fields.append({QStringLiteral("id"), id});
  fields.append({QStringLiteral("color"), QString()});
  addStamp(fields);
  HttpHeaders headers = {{"requestId", id.toLatin1()}, {"X-TOKEN", storedToken().toUtf8()}, signHeader(fields)};
  return {std::move(method), QString::fromLatin1(path) + id, std::move(headers), bodyText(fields)};
}

// The candidate list as the worker read it, with the reason each skipped
// candidate failed, for the developer log on the loop.
struct CandidateList {
  std::optional<QList<ConnectInfoNg>> candidates;
  QStringList skipped;
};

CandidateList readCandidates(const ApiResponse &reply) {
  const Json value = json::parse(decipherTextPayload(reply, "the candidate list"));
  if (value.is_null()) return {};
  if (!value.is_array()) throw TypeError("the candidate list must be an array or null");
  CandidateList read{QList<ConnectInfoNg>(), {}};
  for (const Json &element : value) {
    try {
      read.candidates->append(ConnectInfoNg::fromJson(element));
    } catch (const std::exception &e) {
      // A bad candidate is skipped, never fatal. The text names a field and
      // a kind, never a value.
      read.skipped.append(errorText(e));
    }
  }
  return read;
}

QCoro::Task<std::optional<QList<ConnectInfoNg>>> logSkipped(QCoro::Task<CandidateList> reading) {
  CandidateList read = co_await std::move(reading);
  for (const QString &why : read.skipped) devLogWithStack(lcHttp(), why);
  co_return std::move(read.candidates);
}

// --- plain GET requests ----------------------------------------------------------

Request getRequest(const char *path, HttpHeaders headers = {}, ResponseType type = ResponseType::text) {
  return Request{"GET", QString::fromLatin1(path), std::move(headers), std::nullopt, false, type};
}

ServerConfig readConfig(const ApiResponse &reply) {
  // Only a reply served as JSON counts, even when its text would parse.
  const std::variant<QString, Json> data = reply.data();
  if (!std::holds_alternative<Json>(data)) throw TypeError("the configuration was not served as JSON");
  return ServerConfig::fromJson(std::get<Json>(data));
}

std::optional<QString> readNotice(const ApiResponse &reply) {
  const std::variant<QString, Json> data = reply.data();
  if (const QString *text = std::get_if<QString>(&data)) return *text;
  const Json &value = std::get<Json>(data);
  if (value.is_null()) return std::nullopt;
  return json::Kind<QString>::read(value, "notice");
}

// Read from the reply's bytes, and the Base64 decoded straight from the
// parsed JSON: a large base configuration is not copied into texts on the way
// (the reply, its JSON and the result are all it holds at once).
QByteArray readBaseConfig(const ApiResponse &reply) {
  const Json object = parseObject(json::parseUtf8(reply.body));
  const auto body = object.find("body");
  if (body == object.end() || body->is_null() || (body->is_array() && body->empty()))
    throw TypeError("the reply holds no base configuration");
  if (!body->is_array()) throw TypeError("the reply's body must be an array");
  const Json &first = body->front();
  json::requireObject(first, "the first body element");
  const auto base64 = first.find("configBase64");
  if (base64 == first.end()) throw TypeError("the first body element has no configBase64");
  // Not a text: the kind's own error.
  if (!base64->is_string()) json::Kind<QString>::read(*base64, "configBase64");
  const std::string &encoded = base64->get_ref<const std::string &>();
  QByteArray text = crypto::fromBase64Bytes(QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size())));
  if (firstNonUtf8(text) >= 0) throw FormatError("the base configuration is not UTF-8 text");
  return text;
}

QList<NetworkTest> readNetworkTest(const ApiResponse &reply) {
  const Json object = parseObject(reply.text);
  const auto body = object.find("body");
  if (body == object.end() || !body->is_array()) return {};
  return json::Kind<QList<NetworkTest>>::read(*body, "body");
}

}  // namespace

QCoro::Task<AccountResult> HttpHelper::loginByEmail(QString baseUrl, QString email, QString password,
                                                    ErrorTextBuffer errorText) {
  BodyFields fields = {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
  return accountOperation(_state, "/api/login/user", std::move(baseUrl), std::move(fields), std::move(errorText));
}

QCoro::Task<AccountResult> HttpHelper::registerNewUser(QString baseUrl, QString email, QString password,
                                                       ErrorTextBuffer errorText) {
  BodyFields fields = {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
  return accountOperation(_state, "/api/register/user", std::move(baseUrl), std::move(fields), std::move(errorText));
}

QCoro::Task<AccountResult> HttpHelper::loginByToken(QString baseUrl, QString token) {
  BodyFields fields = {{QStringLiteral("token"), token}};
  return accountOperation(_state, "/api/login/token", std::move(baseUrl), std::move(fields), std::nullopt);
}

QCoro::Task<ServerMap> HttpHelper::requestServerList() {
  return operation<ServerMap>(
      _state, CandidateRule::storedOrBuiltIn,
      [] {
        const HttpHeaders headers = {{"X-TOKEN", storedToken().toUtf8()}};
        return readAsJson(getRequest("/api/getVpsListV2", headers), kServerListBytes);
      },
      [](const ApiResponse &reply) { return serverMapFromJson(json::parse(decipherPayload(reply))); });
}

QCoro::Task<std::optional<QList<ConnectInfoNg>>> HttpHelper::requestConnectInfoNG(
    qint64 requestId, ErrorTextBuffer errorText, std::optional<QList<NetworkAnalytics>> measurements) {
  return logSkipped(operation<CandidateList>(
      _state, CandidateRule::storedOrBuiltIn, QString(),
      [requestId, measurements] {
        Request request = signedProfileRequest("POST", "/api/connectInfoNGDk?requestId=", requestId, measurements);
        request.readOffTheLoop = true;
        request.maxBodyBytes = kYamlReplyBytes;
        return request;
      },
      std::move(errorText), readCandidates));
}

QCoro::Task<QString> HttpHelper::requestClashProfile(qint64 requestId, ErrorTextBuffer errorText,
                                                     std::optional<QList<NetworkAnalytics>> measurements) {
  return operation<QString>(
      _state, CandidateRule::storedOrBuiltIn, QString(),
      [requestId, measurements] {
        Request request = signedProfileRequest("PUT", "/api/clashprofile?requestId=", requestId, measurements);
        request.maxBodyBytes = kYamlReplyBytes;
        return request;
      },
      std::move(errorText), [](const ApiResponse &reply) { return decipherTextPayload(reply, "the profile"); });
}

QCoro::Task<Json> HttpHelper::requestSsProfile(qint64 requestId, std::optional<QList<NetworkAnalytics>> measurements) {
  return operation<Json>(
      _state, CandidateRule::storedOrBuiltIn,
      [requestId, measurements] {
        const QString id = QString::number(requestId);
        BodyFields fields;
        addMeasurements(fields, measurements);
        fields.append({QStringLiteral("id"), id});
        fields.append({QStringLiteral("color"), QString()});
        const HttpHeaders headers = {{"requestId", id.toLatin1()}};
        return readAsJson({"PUT", QStringLiteral("/api/ssprofile?requestId=") + id, headers, bodyText(fields)},
                          kSmallReplyBytes);
      },
      [](const ApiResponse &reply) { return parseObject(decipherPayload(reply)); });
}

QCoro::Task<ServerConfig> HttpHelper::requestConfig() {
  return operation<ServerConfig>(
      _state, CandidateRule::storedThenBuiltIn,
      [] {
        const HttpHeaders headers = {{"X-TOKEN", ""}};
        return readAsJson(getRequest("/api/config", headers, ResponseType::byContentType), kSmallReplyBytes);
      },
      readConfig);
}

QCoro::Task<std::optional<QString>> HttpHelper::requestNotice() {
  return operation<std::optional<QString>>(
      _state, CandidateRule::storedOrBuiltIn,
      [] { return readAsJson(getRequest("/api/news", {}, ResponseType::byContentType), kSmallReplyBytes); },
      readNotice);
}

QCoro::Task<QByteArray> HttpHelper::getBaseConfig() {
  const std::function<Request()> prepare = [] {
    Request request = getRequest("/api/baseConfig", {}, ResponseType::bytes);
    request.readOffTheLoop = true;
    request.maxBodyBytes = kYamlReplyBytes;
    return request;
  };
  return operation<QByteArray>(_state, CandidateRule::storedOrBuiltIn, prepare, readBaseConfig);
}

QCoro::Task<QList<NetworkTest>> HttpHelper::requestNetworkTest() {
  return operation<QList<NetworkTest>>(
      _state, CandidateRule::storedOrBuiltIn,
      [] { return readAsJson(getRequest("/api/networkTest", kWifiHeaders), kSmallReplyBytes); }, readNetworkTest);
}
