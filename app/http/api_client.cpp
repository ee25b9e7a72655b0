#include "api_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <tamsik/build_settings.h>

namespace {

std::chrono::milliseconds defaultTimeout() {
  bool ok = false;
  const int ms = tamsik::settings::backendTimeoutMs().trimmed().toInt(&ok);
  return std::chrono::milliseconds(ok && ms > 0 ? ms : QByteArray(tamsik::settings::backendTimeoutMsBuiltIn).toInt());
}

bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// What HTTP allows in a field value: visible ASCII, space and tab. Anything
// else (a line break above all) could end the header and start another, so
// such a value fails the attempt instead of being sent.
bool isSendableValue(const QByteArray &value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u >= 0x7F) return false;
  }
  return true;
}

bool isTokenName(const QByteArray &name) {
  if (name.isEmpty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c)) return false;
  }
  return true;
}

}  // namespace

bool ApiResponse::hasJsonContentType() const {
  const QByteArray media = contentType.split(';').first().trimmed();
  return sameName(media, "application/json");
}

std::variant<QString, Json> ApiResponse::data() const {
  if (responseType == ResponseType::byContentType && !text.isEmpty() && hasJsonContentType()) return json::parse(text);
  return text;
}

std::optional<QByteArray> ApiResponse::singleHeader(QByteArrayView name) const {
  std::optional<QByteArray> found;
  for (const auto &[key, value] : headers) {
    if (!sameName(key, name)) continue;
    if (found) throw RepeatedHeaderError("a reply header occurs more than once");
    found = value;
  }
  return found;
}

ApiClient::ApiClient() : _manager(network::Route::backend) {
  const auto timeout = defaultTimeout();
  _options = {timeout, timeout, timeout};
}

ApiClient::~ApiClient() = default;

void ApiClient::setHeader(const QByteArray &name, const QByteArray &value) {
  for (auto &[key, v] : _headers) {
    if (sameName(key, name)) {
      v = value;
      return;
    }
  }
  _headers.append({name, value});
}

std::optional<QByteArray> ApiClient::header(QByteArrayView name) const {
  for (const auto &[key, value] : _headers)
    if (sameName(key, name)) return value;
  return std::nullopt;
}

QCoro::Task<ApiResponse> ApiClient::send(QByteArray method, QUrl url, HttpHeaders extra, std::optional<QString> body,
                                         ResponseType type, bool keepConnection) {
  if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    throw HttpError("not an http or https URL");

  QNetworkRequest request(url);
  // Base headers first, then the request's own; a request header replaces a
  // base header of the same name.
  HttpHeaders all = _headers;
  for (const auto &[name, value] : extra) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto &h) { return sameName(h.first, name); });
    if (it != all.end())
      it->second = value;
    else
      all.append({name, value});
  }
  for (const auto &[name, value] : all) {
    if (!isTokenName(name) || !isSendableValue(value))
      throw HttpError("request header " + name.toStdString() + " holds characters a header cannot carry");
    // A null value would remove the header; an empty one must still be sent.
    request.setRawHeader(name, value.isNull() ? QByteArray("") : value);
  }
  if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  if (!keepConnection) request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);

  network::ReplyPtr reply =
      network::send(_manager.get(), request, method, body ? std::optional(body->toUtf8()) : std::nullopt);

  // One timer per attempt, re-armed with the time-out of the phase the
  // request is in: reaching the server, sending, or waiting for the reply.
  QTimer timer;
  timer.setSingleShot(true);
  bool timedOut = false;
  bool sent = false;
  QNetworkReply *r = reply.get();
  QObject::connect(&timer, &QTimer::timeout, r, [&timedOut, r] {
    timedOut = true;
    r->abort();
  });
  QObject::connect(r, &QNetworkReply::uploadProgress, &timer, [&](qint64 bytesSent, qint64) {
    if (bytesSent > 0 && !sent) timer.start(_options.sendTimeout);
  });
  QObject::connect(r, &QNetworkReply::requestSent, &timer, [&] {
    sent = true;
    timer.start(_options.receiveTimeout);
  });
  const auto receiving = [&] { timer.start(_options.receiveTimeout); };
  QObject::connect(r, &QNetworkReply::metaDataChanged, &timer, receiving);
  QObject::connect(r, &QNetworkReply::downloadProgress, &timer, receiving);
  timer.start(_options.connectTimeout);
  const network::ReplyGuard guard(r, {_options.maxBodyBytes, _options.deadline});

  co_await r;
  timer.stop();

  const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (timedOut) throw HttpError("the request timed out");
  if (guard.breach() == network::ReplyGuard::Breach::tooLarge) throw HttpError("the reply body is too large");
  if (guard.breach() == network::ReplyGuard::Breach::deadline) throw HttpError("the attempt took too long");
  if (!status.isValid()) throw HttpError("no reply: " + r->errorString().toStdString());
  ApiResponse response;
  response.statusCode = status.toInt();
  if (response.statusCode < 200 || response.statusCode > 299)
    throw HttpError("reply status " + std::to_string(response.statusCode));
  if (r->error() != QNetworkReply::NoError) throw HttpError("reply broken off: " + r->errorString().toStdString());
  const QByteArray bytes = r->readAll();
  // Qt 6.4's reader may take a connection that ends inside the announced
  // body for the end of the reply: the length is counted here. (When Qt
  // inflates a compressed body it drops the length, which counted the
  // compressed bytes.)
  const QVariant announced = r->header(QNetworkRequest::ContentLengthHeader);
  if (response.statusCode != 204 && announced.isValid() && bytes.size() < announced.toLongLong())
    throw HttpError("reply broken off: " + std::to_string(bytes.size()) + " of " +
                    std::to_string(announced.toLongLong()) + " bytes");
  response.headers = r->rawHeaderPairs();
  response.contentType = r->rawHeader("Content-Type");
  response.body = bytes;
  if (type != ResponseType::bytes) response.text = QString::fromUtf8(bytes);
  response.responseType = type;
  co_return response;
}
