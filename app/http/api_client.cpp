#include "api_client.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <tamsik/build_settings.h>

namespace {

// Asked by the manager for every request; reads the environment each time.
class EnvironmentProxyFactory : public QNetworkProxyFactory {
 public:
  QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
    return {proxyFromEnvironment(query.url())};
  }
};

struct DeleteLater {
  void operator()(QObject *object) const { object->deleteLater(); }
};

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

QString envValue(const char *lower, const char *upper = nullptr) {
  QByteArray value = qgetenv(lower);
  if (value.trimmed().isEmpty() && upper) value = qgetenv(upper);
  return QString::fromLocal8Bit(value).trimmed();
}

bool bypassesProxy(const QString &host, const QString &noProxy) {
  const QString h = host.toLower();
  for (QString entry : noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    entry = entry.trimmed().toLower();
    if (entry == QLatin1String("*")) return true;
    if (entry.startsWith(QLatin1String("*."))) entry.remove(0, 1);
    if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
    // A port on the entry does not matter; a bracketed IPv6 address keeps
    // its colons.
    if (entry.startsWith(QLatin1Char('['))) {
      entry = entry.mid(1, entry.indexOf(QLatin1Char(']')) - 1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
      entry.truncate(entry.indexOf(QLatin1Char(':')));
    }
    if (entry.isEmpty()) continue;
    if (h == entry || h.endsWith(QLatin1Char('.') + entry)) return true;
  }
  return false;
}

}  // namespace

QNetworkProxy proxyFromEnvironment(const QUrl &url) {
  const QString scheme = url.scheme().toLower();
  QString value;
  // Only the lower-case http_proxy, as curl does: the upper-case form can be
  // set from a request header in CGI-like environments.
  if (scheme == QLatin1String("https"))
    value = envValue("https_proxy", "HTTPS_PROXY");
  else if (scheme == QLatin1String("http"))
    value = envValue("http_proxy");
  if (value.isEmpty() || bypassesProxy(url.host(), envValue("no_proxy", "NO_PROXY")))
    return QNetworkProxy(QNetworkProxy::NoProxy);

  if (!value.contains(QLatin1String("://"))) value.prepend(QLatin1String("http://"));
  const QUrl proxyUrl(value);
  const QString proxyScheme = proxyUrl.scheme().toLower();
  QNetworkProxy::ProxyType type;
  if (proxyScheme == QLatin1String("http") || proxyScheme == QLatin1String("https"))
    type = QNetworkProxy::HttpProxy;
  else if (proxyScheme == QLatin1String("socks5") || proxyScheme == QLatin1String("socks5h"))
    type = QNetworkProxy::Socks5Proxy;
  else
    return QNetworkProxy(QNetworkProxy::NoProxy);
  if (!proxyUrl.isValid() || proxyUrl.host().isEmpty()) return QNetworkProxy(QNetworkProxy::NoProxy);
  return QNetworkProxy(type, proxyUrl.host(), quint16(proxyUrl.port(1080)), proxyUrl.userName(QUrl::FullyDecoded),
                       proxyUrl.password(QUrl::FullyDecoded));
}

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

ApiClient::ApiClient() : _manager(std::make_unique<QNetworkAccessManager>()) {
  const auto timeout = defaultTimeout();
  _options = {timeout, timeout, timeout};
  _manager->setProxyFactory(new EnvironmentProxyFactory);  // the manager owns it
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
                                         ResponseType type) {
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

  std::unique_ptr<QNetworkReply, DeleteLater> reply(body ? _manager->sendCustomRequest(request, method, body->toUtf8())
                                                         : _manager->sendCustomRequest(request, method));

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

  co_await r;
  timer.stop();

  const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (timedOut) throw HttpError("the request timed out");
  if (!status.isValid()) throw HttpError("no reply: " + r->errorString().toStdString());
  ApiResponse response;
  response.statusCode = status.toInt();
  if (response.statusCode < 200 || response.statusCode > 299)
    throw HttpError("reply status " + std::to_string(response.statusCode));
  if (r->error() != QNetworkReply::NoError) throw HttpError("reply broken off: " + r->errorString().toStdString());
  response.headers = r->rawHeaderPairs();
  response.contentType = r->rawHeader("Content-Type");
  response.text = QString::fromUtf8(r->readAll());
  response.responseType = type;
  co_return response;
}
