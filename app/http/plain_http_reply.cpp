/*
 * Implements a QNetworkReply for plain http URLs that opens its own QTcpSocket (directly, through
 * a SOCKS5 proxy, or to an HTTP proxy with an absolute-form target), writes one HTTP/1.1 request
 * with Connection: close, and parses the answer itself. Incoming bytes flow from onReadyRead
 * through take, either into takeHead, which bounds the head and interim heads by
 * http_head::kMaxHeadSize, or into takeBody, which frames the body by Content-Length, chunked
 * encoding or connection close. deliver inflates gzip or deflate bodies, and handOn buffers
 * decoded bytes for readData and emits readyRead. Every path ends in fail or succeed, and the
 * ended phase lets only the first reach end. Redirects start over on a new socket for http, or are
 * handed to the manager for https.
 */
#include "plain_http_reply.h"

#include <http_head/http_head.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QLocale>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

#include <cstring>

namespace network {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool hasHeader(const QNetworkRequest &request, QByteArrayView name) {
  const QList<QByteArray> names = request.rawHeaderList();
  return std::any_of(names.cbegin(), names.cend(), [&](const QByteArray &n) { return sameName(n, name); });
}

// What Qt's HTTP connection sends when the request names none.
QByteArray acceptLanguage() {
  // A system locale en_US gives "en-US,*", de_DE gives "de-DE,en,*", and the C locale gives
  // "en,*".
  const QString locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
  if (locale == QLatin1String("C")) return "en,*";
  if (locale.startsWith(QLatin1String("en-"))) return locale.toLatin1() + ",*";
  return locale.toLatin1() + ",en,*";
}

// The comparison is exact and case-sensitive, so "get" becomes a custom operation.
QNetworkAccessManager::Operation operationOf(const QByteArray &method) {
  if (method == "GET") return QNetworkAccessManager::GetOperation;
  if (method == "HEAD") return QNetworkAccessManager::HeadOperation;
  if (method == "PUT") return QNetworkAccessManager::PutOperation;
  if (method == "POST") return QNetworkAccessManager::PostOperation;
  if (method == "DELETE") return QNetworkAccessManager::DeleteOperation;
  return QNetworkAccessManager::CustomOperation;
}

// The error of Qt's HTTP replies for a status of 400 or more.
QNetworkReply::NetworkError errorOfStatus(int status) {
  switch (status) {
    case 400:
    case 418:
      return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
      return QNetworkReply::AuthenticationRequiredError;
    case 403:
      return QNetworkReply::ContentAccessDenied;
    case 404:
      return QNetworkReply::ContentNotFoundError;
    case 405:
      return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
      return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
      return QNetworkReply::ContentConflictError;
    case 410:
      return QNetworkReply::ContentGoneError;
    case 500:
      return QNetworkReply::InternalServerError;
    case 501:
      return QNetworkReply::OperationNotImplementedError;
    case 503:
      return QNetworkReply::ServiceUnavailableError;
    default:
      // Unlisted statuses fall back by class: 402 gives UnknownContentError, 502
      // UnknownServerError.
      return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
  }
}

// When connecting to an HTTP proxy, the socket talks to the proxy, so its connection errors are
// reported as proxy errors; a SOCKS5 proxy lives inside the socket and reports its own Proxy*
// errors.
QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error, bool viaHttpProxy) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return viaHttpProxy ? QNetworkReply::ProxyConnectionRefusedError : QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
      return viaHttpProxy ? QNetworkReply::ProxyConnectionClosedError : QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
      return viaHttpProxy ? QNetworkReply::ProxyNotFoundError : QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
      return QNetworkReply::TimeoutError;
    case QAbstractSocket::ProxyConnectionRefusedError:
      return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
      return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
      return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
      return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
      return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyProtocolError:
      return QNetworkReply::UnknownProxyError;
    default:
      return QNetworkReply::UnknownNetworkError;
  }
}

// A chunk-size line or a trailer line longer than this is refused.
constexpr qsizetype kMaxLine = 4096;

}  // namespace

// A zlib stream (gzip or deflate) inflated piece by piece.
struct PlainHttpReply::Inflater {
  z_stream stream{};
  // "deflate" may come as a raw stream, without the zlib wrapper: tried
  // once when the first bytes do not read as one.
  bool mayRetryRaw;
  // Set by the first inflate call that does not fail; after that the raw retry is no longer
  // possible.
  bool started = false;
  // Set at Z_STREAM_END; input after it is ignored.
  bool done = false;

  // Window bits 15 + 16 make zlib expect a gzip header; 15 alone expects the zlib wrapper.
  explicit Inflater(bool gzip) : mayRetryRaw(!gzip) { init(gzip ? 15 + 16 : 15); }
  ~Inflater() { inflateEnd(&stream); }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;

  void init(int windowBits) {
    // Ends any earlier stream before re-initialising, so the raw retry does not leave the first
    // stream's state behind.
    inflateEnd(&stream);
    stream = z_stream{};
    inflateInit2(&stream, windowBits);
  }
};

PlainHttpReply::PlainHttpReply(const QNetworkRequest &request, const QByteArray &method, std::optional<QByteArray> body,
                               QNetworkAccessManager *manager)
    : _manager(manager) {
  setRequest(request);
  setOperation(operationOf(method));
  // Unbuffered: body bytes are kept in _body and served by readData, not held in QIODevice's own
  // buffer.
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  // A transfer timeout of 0 or less makes no timer. Otherwise each phase and each piece of
  // progress restarts the timer, so it bounds silence, not total time.
  const int transferTimeout = request.transferTimeout();
  if (transferTimeout > 0) {
    _transferTimer = new QTimer(this);
    _transferTimer->setSingleShot(true);
    _transferTimer->setInterval(transferTimeout);
    connect(_transferTimer, &QTimer::timeout, this,
            [this] { fail(OperationCanceledError, QStringLiteral("Operation canceled")); });
  }
  start(request.url(), method, std::move(body));
}

// Also starts over after an http redirect, which is why it takes the URL, method and body again.
void PlainHttpReply::start(QUrl url, const QByteArray &method, std::optional<QByteArray> body) {
  setUrl(url);
  _method = method;
  _requestBody = body;
  const QNetworkRequest request = this->request();
  const QNetworkProxy proxy = proxyOf(_manager, url);
  if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
  const int port = url.port(80);
  // An HttpCachingProxy is treated as an HTTP proxy too; a SOCKS5 proxy is left to the socket
  // below, with the connection going to the target.
  _viaHttpProxy = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
  _connectHost = _viaHttpProxy ? proxy.hostName() : url.host();
  _connectPort = _viaHttpProxy ? proxy.port() : quint16(port);

  // The target in origin form, or in absolute form for an HTTP proxy.
  const QByteArray target = _viaHttpProxy
                                ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  // An IPv6 literal needs brackets in the Host header.
  if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol) host = '[' + host + ']';
  if (port != 80) host += ':' + QByteArray::number(port);

  QByteArray head = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  for (const QByteArray &name : request.rawHeaderList()) {
    // The caller's Host and Connection are dropped because the head writes its own.
    if (sameName(name, "Host") || sameName(name, "Connection")) continue;
    // A redirect that turned the request into a GET drops its body's headers.
    if (!body && (sameName(name, "Content-Type") || sameName(name, "Content-Length"))) continue;
    head += name + ": " + request.rawHeader(name) + "\r\n";
  }
  // A Content-Length set by the caller is kept as given.
  if (body && !hasHeader(request, "Content-Length"))
    head += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
  // One request per connection: the reply ends with it at the latest.
  head += "Connection: close\r\n";
  // These defaults are added only where the caller set none; a gzip or deflate answer is decoded
  // in deliver.
  if (!hasHeader(request, "Accept-Encoding")) head += "Accept-Encoding: gzip, deflate\r\n";
  if (!hasHeader(request, "Accept-Language")) head += "Accept-Language: " + acceptLanguage() + "\r\n";
  if (!hasHeader(request, "User-Agent")) head += "User-Agent: Mozilla/5.0\r\n";
  // Credentials go into a Basic Proxy-Authorization header only on the HTTP proxy path; SOCKS5
  // credentials travel in the socket's proxy.
  if (_viaHttpProxy && !proxy.user().isEmpty())
    head += "Proxy-Authorization: Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64() +
            "\r\n";
  head += "\r\n";
  // The head size lets onBytesWritten tell head bytes from body bytes for upload progress.
  _requestHeadSize = head.size();
  _bodySize = body ? body->size() : -1;
  _requestBytes = head + (body ? *body : QByteArray());
  _written = 0;

  // Each start makes a new socket owned by the reply; a redirect detaches the old one first.
  _socket = new QTcpSocket(this);
  // Read in bounded pieces: a socket without a buffer size takes in all
  // the peer sends before anyone looks at it.
  _socket->setReadBufferSize(kReadPiece);
  _socket->setProxy(proxy.type() == QNetworkProxy::Socks5Proxy ? proxy : QNetworkProxy(QNetworkProxy::NoProxy));
  connect(_socket, &QTcpSocket::connected, this, &PlainHttpReply::onConnected);
  connect(_socket, &QTcpSocket::bytesWritten, this, &PlainHttpReply::onBytesWritten);
  connect(_socket, &QTcpSocket::readyRead, this, &PlainHttpReply::onReadyRead);
  connect(_socket, &QTcpSocket::errorOccurred, this, &PlainHttpReply::onSocketError);
  connect(_socket, &QTcpSocket::disconnected, this, &PlainHttpReply::onPeerClosed);
  // Connecting is queued so the caller can connect to the reply's signals before anything happens.
  QMetaObject::invokeMethod(this, &PlainHttpReply::begin, Qt::QueuedConnection);
}

// Returns true when the reply has been taken over (started again, handed to the manager, or
// failed), so takeHead must stop; false leaves the 3xx answer to be delivered as the final reply.
bool PlainHttpReply::followRedirect(const http_head::ResponseHead &head) {
  const int status = head.status;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  const QVariant policyValue = request().attribute(QNetworkRequest::RedirectPolicyAttribute);
  // The request's attribute wins over the manager's policy; without either,
  // NoLessSafeRedirectPolicy applies.
  const auto policy = policyValue.isValid()
                          ? QNetworkRequest::RedirectPolicy(policyValue.toInt())
                          : (_manager ? _manager->redirectPolicy() : QNetworkRequest::NoLessSafeRedirectPolicy);
  const std::optional<QByteArray> location = head.header("Location");
  // Manual and user-verified policies deliver the 3xx as the final reply, as does a redirect
  // without Location.
  if (policy == QNetworkRequest::ManualRedirectPolicy || policy == QNetworkRequest::UserVerifiedRedirectPolicy ||
      !location)
    return false;
  // A relative Location is resolved against the current URL.
  const QUrl next = url().resolved(QUrl::fromEncoded(location->trimmed()));
  const QString scheme = next.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    fail(ProtocolUnknownError, QStringLiteral("The redirect names a scheme that is not HTTP"));
    return true;
  }
  // The origin is compared by scheme, host and port, with 80 assumed where no port is given.
  if (policy == QNetworkRequest::SameOriginRedirectPolicy &&
      (scheme != url().scheme() || next.host() != url().host() || next.port(80) != url().port(80))) {
    fail(InsecureRedirectError, QStringLiteral("The redirect leaves the origin"));
    return true;
  }
  // The count includes this redirect: with maximumRedirectsAllowed 2, the third redirect fails.
  if (++_redirects > request().maximumRedirectsAllowed()) {
    fail(TooManyRedirectsError, QStringLiteral("Too many redirects"));
    return true;
  }
  // As Qt does: 303, and 301 or 302 after a POST, go on as a GET.
  QByteArray method = _method;
  std::optional<QByteArray> body = _requestBody;
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
    method = "GET";
    body.reset();
  }
  // The old connection goes first; its handlers are detached.
  _socket->disconnect(this);
  _socket->abort();
  _socket->deleteLater();
  _socket = nullptr;
  _phase = Phase::connecting;
  _headIn.clear();
  _interimBytes = 0;
  // A slot on redirected may delete or abort the reply; both are checked before going on.
  const QPointer<PlainHttpReply> alive(this);
  Q_EMIT redirected(next);
  if (!alive || _phase == Phase::ended) return true;
  if (scheme == QLatin1String("http") || !_manager) {
    start(next, method, std::move(body));
    return true;
  }
  // HTTPS goes to the manager; its reply's signals are handed on.
  QNetworkRequest forward = request();
  forward.setUrl(next);
  // A redirect that turned into a GET drops the body headers, as start does for http.
  if (!body) {
    forward.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
    forward.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
  }
  QNetworkReply *inner =
      body ? _manager->sendCustomRequest(forward, method, *body) : _manager->sendCustomRequest(forward, method);
  // _inner owns the forwarded reply; its metaDataChanged, readyRead and finished are mirrored
  // below, each restarting the transfer timer.
  _inner.reset(inner);
  setUrl(next);
  connect(inner, &QNetworkReply::metaDataChanged, this, [this, inner] {
    if (_transferTimer) _transferTimer->start();
    for (const QNetworkRequest::Attribute a :
         {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute})
      setAttribute(a, inner->attribute(a));
    for (const auto &[name, value] : inner->rawHeaderPairs()) setRawHeader(name, value);
    Q_EMIT metaDataChanged();
  });
  connect(inner, &QNetworkReply::readyRead, this, [this, inner] {
    if (_transferTimer) _transferTimer->start();
    handOn(inner->readAll());
  });
  connect(inner, &QNetworkReply::finished, this, [this, inner] {
    if (_phase == Phase::ended) return;
    const QByteArray rest = inner->readAll();
    // handOn returns false when this reply ended or was deleted during readyRead, so nothing more
    // may be touched.
    if (!rest.isEmpty() && !handOn(rest)) return;
    if (inner->error() != NoError) setError(inner->error(), inner->errorString());
    end();
  });
  return true;
}

PlainHttpReply::~PlainHttpReply() = default;

void PlainHttpReply::begin() {
  // Does nothing if the reply ended, or its socket is already connecting, before the queued call
  // arrived.
  if (_phase == Phase::ended || !_socket || _socket->state() != QAbstractSocket::UnconnectedState) return;
  if (_transferTimer) _transferTimer->start();
  // An empty host, or an HTTP proxy without a host name, fails here instead of at the socket.
  if (_connectHost.isEmpty()) {
    fail(HostNotFoundError, QStringLiteral("No host in the request URL"));
    return;
  }
  _socket->connectToHost(_connectHost, _connectPort);
}

void PlainHttpReply::onConnected() {
  // Only the first connect of this request writes it.
  if (_phase != Phase::connecting) return;
  _phase = Phase::sending;
  if (_transferTimer) _transferTimer->start();
  _socket->write(_requestBytes);
}

void PlainHttpReply::onBytesWritten(qint64 bytes) {
  if (_phase == Phase::ended) return;
  if (_transferTimer) _transferTimer->start();
  const qint64 before = _written;
  _written += bytes;
  // Upload progress counts body bytes only: with a 100-byte head and a 50-byte body, a write that
  // takes _written from 80 to 130 gives sent 30 and emits uploadProgress(30, 50); writes still
  // inside the head emit nothing.
  if (_bodySize > 0) {
    const qint64 sent = qBound<qint64>(0, _written - _requestHeadSize, _bodySize);
    if (sent > qBound<qint64>(0, before - _requestHeadSize, _bodySize)) {
      const QPointer<PlainHttpReply> alive(this);
      Q_EMIT uploadProgress(sent, _bodySize);
      if (!alive || _phase == Phase::ended) return;
    }
  }
  // The head phase starts once the last byte is written, unless onReadyRead has already moved
  // there.
  if (_phase == Phase::sending && _written >= _requestBytes.size()) {
    _phase = Phase::head;
    Q_EMIT requestSent();
  }
}

void PlainHttpReply::onReadyRead() {
  if (_phase == Phase::ended) return;
  if (_transferTimer) _transferTimer->start();
  // A server may answer before it has read the whole request.
  if (_phase == Phase::connecting || _phase == Phase::sending) _phase = Phase::head;
  // take returns false once the reply has ended or a redirect has replaced _socket, so the loop
  // must not read again.
  while (_phase != Phase::ended && _socket->bytesAvailable() > 0) {
    if (!take(_socket->read(kReadPiece))) return;
  }
}

void PlainHttpReply::onSocketError() {
  if (_phase == Phase::ended) return;
  // A remote close reported as an error is handled like disconnected, since a close may be the
  // normal end of a close-delimited body.
  if (_socket->error() == QAbstractSocket::RemoteHostClosedError) {
    onPeerClosed();
    return;
  }
  fail(errorOfSocket(_socket->error(), _viaHttpProxy), _socket->errorString());
}

void PlainHttpReply::onPeerClosed() {
  if (_phase == Phase::ended) return;
  // What the socket still holds comes before the end.
  while (_phase != Phase::ended && _socket->bytesAvailable() > 0) {
    if (!take(_socket->read(kReadPiece))) return;
  }
  if (_phase == Phase::ended) return;
  // Only a close-delimited body ends well on close, and only if a compressed stream that has
  // started has also reached its end.
  if (_phase == Phase::body && _framing == Framing::untilClose) {
    if (_inflater && !_inflater->done && _inflater->started) {
      fail(ProtocolFailure, QStringLiteral("The compressed reply body was broken off"));
      return;
    }
    succeed();
    return;
  }
  if (_phase == Phase::body) {
    fail(RemoteHostClosedError, QStringLiteral("Connection closed before the end of the reply body"));
    return;
  }
  // A close before or during the head is mapped to the proxy error when going through an HTTP
  // proxy.
  fail(errorOfSocket(QAbstractSocket::RemoteHostClosedError, _viaHttpProxy), QStringLiteral("Connection closed"));
}

// Bytes go to the head buffer until the head is parsed; takeHead then passes the bytes after the
// head on to takeBody.
bool PlainHttpReply::take(QByteArray data) {
  if (_phase == Phase::body) return takeBody(data);
  _headIn += data;
  return takeHead();
}

bool PlainHttpReply::takeHead() {
  for (;;) {
    http_head::ResponseHead head;
    const http_head::HeadStatus status = http_head::parseResponseHead(_headIn, head);
    // Waiting for more is allowed only while the buffered bytes plus the interim heads stay under
    // the bound; at or over it, an incomplete head fails below as too large.
    if (status == http_head::HeadStatus::Incomplete && _interimBytes + _headIn.size() < http_head::kMaxHeadSize)
      return true;
    if (status == http_head::HeadStatus::Malformed) {
      fail(ProtocolFailure, QStringLiteral("The reply head is malformed"));
      return false;
    }
    // Interim heads count towards the bound as well.
    if (status != http_head::HeadStatus::Complete || _interimBytes + head.size > http_head::kMaxHeadSize) {
      fail(ProtocolFailure, QStringLiteral("The reply head is too large"));
      return false;
    }
    // Interim answers (100 Continue and the like) are passed over.
    if (head.status >= 100 && head.status < 200 && head.status != 101) {
      _interimBytes += head.size;
      _headIn.remove(0, head.size);
      continue;
    }
    if (followRedirect(head)) return false;
    // Bytes after the head belong to the body and are handed on at once.
    const QByteArray rest = _headIn.mid(head.size);
    _headIn.clear();
    _phase = Phase::body;
    applyHead(head);
    if (_phase == Phase::ended) return false;
    // No body, or Content-Length 0: the reply succeeds without waiting for more bytes.
    if (_framing == Framing::none || (_framing == Framing::length && _remaining == 0)) {
      succeed();
      return false;
    }
    return takeBody(rest);
  }
}

void PlainHttpReply::applyHead(const http_head::ResponseHead &head) {
  setAttribute(QNetworkRequest::HttpStatusCodeAttribute, head.status);
  setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(head.reason));

  // Repeated fields as Qt hands them over: one value, joined with ", ";
  // fields left empty are dropped.
  http_head::HeaderList joined;
  // Two Set-Cookie lines "a=1" and "b=2" become one field "a=1, b=2"; an empty first value is
  // replaced by the next one without a separator.
  for (const auto &[name, value] : head.headers) {
    auto it = std::find_if(joined.begin(), joined.end(), [&](const auto &h) { return sameName(h.first, name); });
    if (it == joined.end()) {
      joined.append({name, value});
    } else {
      if (!it->second.isEmpty()) it->second += ", ";
      it->second += value;
    }
  }
  const auto find = [&](QByteArrayView name) -> std::optional<QByteArray> {
    for (const auto &[key, value] : joined)
      if (sameName(key, name)) return value;
    return std::nullopt;
  };

  // Only a single coding is understood; a list such as "gzip, br" leaves the body as it came.
  const QByteArray coding = find("Content-Encoding").value_or(QByteArray()).trimmed().toLower();
  if (coding == "gzip" || coding == "x-gzip" || coding == "deflate")
    _inflater = std::make_unique<Inflater>(coding != "deflate");

  // HEAD, 1xx, 204 and 304 carry no body, whatever their headers say.
  const bool noBody = _method == "HEAD" || head.status < 200 || head.status == 204 || head.status == 304;
  const QByteArray transfer = find("Transfer-Encoding").value_or(QByteArray()).toLower();
  const std::optional<QByteArray> length = find("Content-Length");
  if (noBody) {
    _framing = Framing::none;
  } else if (transfer.split(',').last().trimmed() == "chunked") {
    _framing = Framing::chunked;
  } else if (length) {
    bool ok = false;
    _remaining = length->trimmed().toLongLong(&ok);
    if (!ok || _remaining < 0) {
      fail(ProtocolFailure, QStringLiteral("The reply's Content-Length is not a length"));
      return;
    }
    _framing = Framing::length;
    // With an inflater the total for downloadProgress is not taken from the length.
    if (!_inflater) _total = _remaining;
  } else {
    // With neither a length nor chunking, the body runs until the server closes.
    _framing = Framing::untilClose;
  }

  for (const auto &[name, value] : joined) {
    if (value.isEmpty()) continue;
    // The length counts the compressed bytes, not what the caller reads.
    if (_inflater && sameName(name, "Content-Length")) continue;
    setRawHeader(name, value);
  }
  const QPointer<PlainHttpReply> alive(this);
  Q_EMIT metaDataChanged();
  if (!alive) return;
}

// Returns false once the reply has ended or been deleted, so callers stop feeding it.
bool PlainHttpReply::takeBody(QByteArrayView data) {
  switch (_framing) {
    case Framing::none:
      return true;
    case Framing::untilClose:
      return data.isEmpty() || deliver(data);
    case Framing::length: {
      // Bytes past Content-Length are dropped: with 10 remaining and a 25-byte piece, only the
      // first 10 are delivered and the reply succeeds.
      const QByteArrayView piece = data.first(qMin<qint64>(_remaining, data.size()));
      _remaining -= piece.size();
      if (!piece.isEmpty() && !deliver(piece)) return false;
      if (_remaining == 0) {
        // A compressed stream that has started but not ended means the body was cut short.
        if (_inflater && !_inflater->done && _inflater->started) {
          fail(ProtocolFailure, QStringLiteral("The compressed reply body is incomplete"));
          return false;
        }
        succeed();
        return false;
      }
      return true;
    }
    case Framing::chunked:
      return takeChunked(data);
  }
  return true;
}

// The chunk state (_chunk, _line, _chunkLeft) persists across calls, so a line or chunk may span
// any number of socket reads.
bool PlainHttpReply::takeChunked(QByteArrayView data) {
  // Reads one line into _line; false when the line is not complete yet.
  const auto readLine = [this, &data]() -> std::optional<bool> {
    const qsizetype lf = data.indexOf('\n');
    const QByteArrayView part = lf < 0 ? data : data.first(lf);
    _line += part;
    data = lf < 0 ? QByteArrayView() : data.sliced(lf + 1);
    if (_line.size() > kMaxLine) return std::nullopt;
    return lf >= 0;
  };
  while (!data.isEmpty()) {
    switch (_chunk) {
      case Chunk::size: {
        const std::optional<bool> complete = readLine();
        if (!complete) {
          fail(ProtocolFailure, QStringLiteral("A chunk-size line of the reply is too long"));
          return false;
        }
        if (!*complete) return true;
        QByteArray size = _line.trimmed();
        _line.clear();
        const qsizetype semicolon = size.indexOf(';');
        // Chunk extensions after ';' are ignored: "1a;x=y" gives 26.
        if (semicolon >= 0) size = size.left(semicolon).trimmed();
        bool ok = false;
        _chunkLeft = size.toLongLong(&ok, 16);
        // An empty size, a negative value or non-hex text fails.
        if (!ok || _chunkLeft < 0 || size.isEmpty()) {
          fail(ProtocolFailure, QStringLiteral("A chunk size of the reply is not a number"));
          return false;
        }
        // A size of zero starts the trailers.
        _chunk = _chunkLeft == 0 ? Chunk::trailers : Chunk::data;
        break;
      }
      case Chunk::data: {
        const QByteArrayView piece = data.first(qMin<qint64>(_chunkLeft, data.size()));
        data = data.sliced(piece.size());
        _chunkLeft -= piece.size();
        // The state moves on before delivering, since deliver may end the reply and return false.
        if (_chunkLeft == 0) _chunk = Chunk::dataEnd;
        if (!deliver(piece)) return false;
        break;
      }
      case Chunk::dataEnd: {
        const std::optional<bool> complete = readLine();
        // After the data only an empty line may follow; anything else means the chunk held more
        // bytes than its size.
        if (!complete || (*complete && !_line.trimmed().isEmpty())) {
          fail(ProtocolFailure, QStringLiteral("A chunk of the reply is longer than its size"));
          return false;
        }
        if (!*complete) return true;
        _line.clear();
        _chunk = Chunk::size;
        break;
      }
      case Chunk::trailers: {
        const qsizetype before = data.size();
        const std::optional<bool> complete = readLine();
        // Trailer bytes are counted across lines and calls against the head bound.
        _trailerBytes += before - data.size();
        if (!complete || _trailerBytes > http_head::kMaxHeadSize) {
          fail(ProtocolFailure, QStringLiteral("The reply's trailer is too large"));
          return false;
        }
        if (!*complete) return true;
        // An empty line ends the trailers and the reply; other trailer lines are read and dropped.
        const bool last = _line.trimmed().isEmpty();
        _line.clear();
        if (last) {
          succeed();
          return false;
        }
        break;
      }
    }
  }
  return true;
}

bool PlainHttpReply::deliver(QByteArrayView raw) {
  if (!_inflater) return handOn(raw);
  Inflater &z = *_inflater;
  if (z.done) return true;  // what follows the compressed stream is ignored
  // A copy, because zlib's next_in is not const and the raw retry feeds the same bytes again.
  QByteArray input = raw.toByteArray();
  z.stream.next_in = reinterpret_cast<Bytef *>(input.data());
  z.stream.avail_in = uInt(input.size());
  // Output comes in pieces of kReadPiece, each handed on before the next inflate call.
  QByteArray out(kReadPiece, Qt::Uninitialized);
  while (z.stream.avail_in > 0 && !z.done) {
    z.stream.next_out = reinterpret_cast<Bytef *>(out.data());
    z.stream.avail_out = uInt(out.size());
    const int result = inflate(&z.stream, Z_NO_FLUSH);
    // A data error on the first call for deflate means a raw stream: the stream is reset to window
    // bits -15 and the same input is fed again, once.
    if (result == Z_DATA_ERROR && z.mayRetryRaw && !z.started) {
      z.init(-15);
      z.mayRetryRaw = false;
      z.stream.next_in = reinterpret_cast<Bytef *>(input.data());
      z.stream.avail_in = uInt(input.size());
      continue;
    }
    // Z_BUF_ERROR is not fatal: it means no progress was possible with this input and output.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      fail(ProtocolFailure, QStringLiteral("The compressed reply body cannot be inflated"));
      return false;
    }
    z.started = true;
    if (result == Z_STREAM_END) z.done = true;
    const qsizetype produced = out.size() - qsizetype(z.stream.avail_out);
    if (produced > 0 && !handOn(QByteArrayView(out.constData(), produced))) return false;
    // No progress and no output: the loop stops until more input arrives.
    if (result == Z_BUF_ERROR && produced == 0) break;
  }
  return true;
}

// The buffer is emptied once the reader has taken all of it, so it holds only unread bytes plus
// new ones, not the whole body.
bool PlainHttpReply::handOn(QByteArrayView decoded) {
  if (_readOffset == _body.size()) {
    _body.clear();
    _readOffset = 0;
  }
  _body += decoded;
  _received += decoded.size();
  const QPointer<PlainHttpReply> alive(this);
  Q_EMIT readyRead();
  // A slot on readyRead may delete or abort the reply; the result tells every caller up the chain
  // to stop.
  if (!alive || _phase == Phase::ended) return false;
  Q_EMIT downloadProgress(_received, _total);
  return alive && _phase != Phase::ended;
}

// Only the first fail or succeed counts; later calls see the ended phase.
void PlainHttpReply::fail(NetworkError code, const QString &text) {
  if (_phase == Phase::ended) return;
  setError(code, text);
  end();
}

void PlainHttpReply::succeed() {
  if (_phase == Phase::ended) return;
  const int status = attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // A 4xx or 5xx answer still delivers its body but ends with the error a Qt HTTP reply would
  // carry, e.g. 404 gives ContentNotFoundError.
  if (status >= 400)
    setError(errorOfStatus(status),
             QStringLiteral("Error transferring %1 - server replied: %2")
                 .arg(url().toString(), attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
  end();
}

void PlainHttpReply::end() {
  // The phase is set first, so any handler reached through the signals below sees the reply as
  // ended.
  _phase = Phase::ended;
  if (_transferTimer) _transferTimer->stop();
  // This request's connection, and no other.
  if (_socket) {
    _socket->disconnect(this);
    _socket->abort();
  }
  if (_inner) {
    _inner->disconnect(this);
    _inner->abort();
  }
  // Finished is set before the signals, so a ReplyGuard::cut called from a slot leaves the reply
  // alone.
  setFinished(true);
  const QPointer<PlainHttpReply> alive(this);
  // errorOccurred, readChannelFinished and finished come in that order; each may delete the reply,
  // so alive is checked between them.
  if (error() != NoError) Q_EMIT errorOccurred(error());
  if (!alive) return;
  Q_EMIT readChannelFinished();
  if (!alive) return;
  Q_EMIT finished();
}

void PlainHttpReply::abort() { fail(OperationCanceledError, QStringLiteral("Operation canceled")); }

// The unread part of the buffered body plus anything in QIODevice's own buffer.
qint64 PlainHttpReply::bytesAvailable() const { return _body.size() - _readOffset + QNetworkReply::bytesAvailable(); }

qint64 PlainHttpReply::readData(char *data, qint64 maxSize) {
  const qint64 n = qMin<qint64>(maxSize, _body.size() - _readOffset);
  // With nothing unread, 0 means more may come and -1 means the end.
  if (n <= 0) return _phase == Phase::ended ? -1 : 0;
  std::memcpy(data, _body.constData() + _readOffset, size_t(n));
  _readOffset += n;
  return n;
}

// Skipping just moves the read offset, limited to what is unread.
qint64 PlainHttpReply::skipData(qint64 maxSize) {
  const qint64 n = qMin<qint64>(maxSize, _body.size() - _readOffset);
  _readOffset += qMax<qint64>(n, 0);
  return qMax<qint64>(n, 0);
}

}  // namespace network
