#include "controller.h"

#include "http_util.h"
#include "limits.h"
#include "log.h"
#include "acceptor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <memory>

namespace core {

namespace {

constexpr qsizetype kMaxBody = 1 << 20;
// Replies written but not yet taken by the client: above this, no further
// request is read until the client takes some (what it sends meanwhile waits
// in the bounded read buffer, then in the kernel).
constexpr qint64 kMaxUnsentBytes = 256 * 1024;
// Most heads fit in this; a longer one is looked at up to the head cap.
constexpr qint64 kFirstPeek = 4096;

QByteArray jsonText(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

Controller::Response json(int status, const QJsonObject &object) {
  return {status, "application/json; charset=utf-8", jsonText(object)};
}

Controller::Response message(int status, const char *text) { return json(status, QJsonObject{{"message", text}}); }

Controller::Response noContent() { return {204, {}, {}}; }

// Compares without stopping at the first difference, so the time taken does
// not tell how much of a guess was right.
bool sameSecret(const QByteArray &a, const QByteArray &b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
  return diff == 0;
}

// One client connection of the controller: requests one after another
// (keep-alive), or a hand-over to the stream server.
class ControllerSession : public QObject {
 public:
  ControllerSession(QTcpSocket *socket, Controller &controller, QWebSocketServer &streams)
      : _socket(socket), _controller(controller), _streams(streams) {
    socket->setParent(this);
    // A whole request (head and body) fits; more waits in the socket.
    socket->setReadBufferSize(http_head::kMaxHeadSize + kMaxBody + 1);
    connect(socket, &QTcpSocket::readyRead, this, &ControllerSession::onReadyRead);
    // Replies taken: reading may go on.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
      if (_blocked && _socket && _socket->bytesToWrite() <= kMaxUnsentBytes) {
        _blocked = false;
        waitForHead();
        onReadyRead();
      }
    });
    connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // The head must come in time after the connection or the previous
    // response, the body in time after its head; else the connection ends.
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] {
      if (_blocked)
        logDebug(QStringLiteral("closing a controller connection: it did not take its replies within %1 ms")
                     .arg(_timer.interval()));
      else
        logDebug(QStringLiteral("closing a controller connection: its request did not come within %1 ms")
                     .arg(_timer.interval()));
      if (_socket) _socket->abort();
      deleteLater();
    });
    waitForHead();
  }

 private:
  void waitForHead() {
    _waitingForBody = false;
    _timer.start(limits::headerTimeoutMs());
  }

  void onReadyRead() {
    while (_socket && !_blocked && _socket->bytesAvailable() > 0) {
      // A client that does not take its replies gets no more until it does.
      if (_socket->bytesToWrite() > kMaxUnsentBytes) {
        _blocked = true;
        // It has that long to take them, as long as a head may take.
        _timer.start(limits::headerTimeoutMs());
        return;
      }
      // Peek at the head only (a stream request goes to the WebSocket server
      // unread); the request is then taken out of the buffer, never copied
      // with what follows it.
      const qint64 available = _socket->bytesAvailable();
      QByteArray data = _socket->peek(std::min<qint64>(available, kFirstPeek));
      http_head::RequestHead head;
      http_head::HeadStatus status = http_head::parseRequestHead(data, head);
      if (status == http_head::HeadStatus::Incomplete && available > data.size()) {
        data = _socket->peek(std::min<qint64>(available, http_head::kMaxHeadSize + 1));
        status = http_head::parseRequestHead(data, head);
      }
      if (status == http_head::HeadStatus::Incomplete) return;
      if (status == http_head::HeadStatus::Malformed) return fail(400, "malformed request");
      if (status == http_head::HeadStatus::TooLarge) return fail(431, "request head too large");
      const bool upgrade = head.header("Upgrade").value_or(QByteArray()).toLower() == "websocket";
      if (upgrade) return upgradeToStream(head);
      if (head.header("Transfer-Encoding")) return fail(411, "send a Content-Length");
      bool ok = true;
      const qsizetype length = head.header("Content-Length").value_or("0").toLongLong(&ok);
      if (!ok || length < 0) return fail(400, "bad Content-Length");
      if (length > kMaxBody) return fail(413, "body too large");
      if (_socket->bytesAvailable() < head.size + length) {
        if (!_waitingForBody) {
          _waitingForBody = true;
          _timer.start(limits::bodyTimeoutMs());
        }
        return;
      }
      _socket->skip(head.size);
      const QByteArray body = _socket->read(length);
      const bool keepAlive = head.version == "HTTP/1.1"
                                 ? head.header("Connection").value_or("").toLower() != "close"
                                 : head.header("Connection").value_or("").toLower() == "keep-alive";
      Controller::Response r = _controller.authorized(head.header("Authorization"), head.query(), false)
                                   ? _controller.handle(head.method, head.path(), body)
                                   : message(401, "Unauthorized");
      _socket->write(httpResponse(r.status, r.contentType, r.body, keepAlive));
      if (!keepAlive) {
        _socket->disconnectFromHost();
        return;
      }
      waitForHead();
    }
  }

  void upgradeToStream(const http_head::RequestHead &head) {
    if (head.path() != "/connections") return fail(404, "404 page not found");
    if (!_controller.authorized(head.header("Authorization"), head.query(), true))
      return fail(401, jsonText(QJsonObject{{"message", "Unauthorized"}}), "application/json; charset=utf-8");
    _timer.stop();
    QTcpSocket *socket = _socket;
    _socket = nullptr;
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    socket->setParent(nullptr);
    _streams.handleConnection(socket);
    deleteLater();
  }

  void fail(int status, const QByteArray &text, const QByteArray &type = "text/plain; charset=utf-8") {
    _socket->write(httpResponse(status, type, text + (type.startsWith("text/") ? "\n" : ""), false));
    _socket->disconnectFromHost();
  }

  QPointer<QTcpSocket> _socket;
  Controller &_controller;
  QWebSocketServer &_streams;
  QTimer _timer;
  bool _waitingForBody = false;
  // Waiting for the client to take its replies before reading on.
  bool _blocked = false;
};

}  // namespace

Controller::Controller(const CoreConfig &config, Router &router, Tracker &tracker)
    : _config(config),
      _router(router),
      _tracker(tracker),
      _streams(QStringLiteral("tamsik-core"), QWebSocketServer::NonSecureMode) {
  connect(&_streams, &QWebSocketServer::newConnection, this, &Controller::onStreamClient);
}

bool Controller::listen(const QHostAddress &address, quint16 port, QString *error) {
  if (_server.listen(address, port)) {
    new Acceptor(_server, QStringLiteral("controller"),
                 [this](QTcpSocket *socket) { new ControllerSession(socket, *this, _streams); });
    return true;
  }
  *error = _server.errorString();
  return false;
}

bool Controller::authorized(const std::optional<QByteArray> &authorization, const QByteArray &query,
                            bool stream) const {
  if (_config.secret.isEmpty()) return true;
  const QByteArray secret = _config.secret.toUtf8();
  if (authorization && authorization->startsWith("Bearer ") && sameSecret(authorization->mid(7), secret)) return true;
  if (stream) {
    const QString token =
        QUrlQuery(QString::fromUtf8(query)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    return sameSecret(token.toUtf8(), secret);
  }
  return false;
}

QJsonObject Controller::configsJson() const {
  return QJsonObject{
      {"port", _config.port},
      {"socks-port", _config.socksPort},
      {"redir-port", 0},
      {"tproxy-port", 0},
      {"mixed-port", 0},
      {"authentication", QJsonArray()},
      {"allow-lan", _config.allowLan},
      {"bind-address", "*"},
      {"mode", modeText(_router.mode())},
      {"log-level", logLevelText(_config.logLevel)},
      {"ipv6", _config.ipv6},
  };
}

Controller::Response Controller::handle(const QByteArray &method, const QByteArray &path, const QByteArray &body) {
  if (path == "/") return method == "GET" ? json(200, {{"hello", "tamsik-core"}}) : Response{405, {}, {}};
  if (path == "/version")
    return method == "GET" ? json(200, {{"version", QStringLiteral(TAMSIK_CORE_VERSION)}}) : Response{405, {}, {}};
  if (path == "/configs") {
    if (method == "GET") return json(200, configsJson());
    if (method != "PATCH") return {405, {}, {}};
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return message(400, "Body invalid");
    const QJsonValue mode = doc.object().value("mode");
    if (!mode.isUndefined()) {
      const auto parsed = mode.isString() ? modeFromText(mode.toString()) : std::nullopt;
      if (!parsed) return message(400, "Body invalid");
      _router.setMode(*parsed);
      logInfo(QStringLiteral("Switch tunnel mode to: %1").arg(modeText(*parsed)));
    }
    return noContent();
  }
  if (path == "/proxies") return method == "GET" ? json(200, _router.proxiesJson()) : Response{405, {}, {}};
  if (path.startsWith("/proxies/")) {
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(9)));
    if (method == "GET") {
      const auto proxy = _router.proxyJson(name);
      return proxy ? json(200, *proxy) : message(404, "Resource not found");
    }
    if (method != "PUT") return {405, {}, {}};
    if (!_router.proxyJson(name)) return message(404, "Resource not found");
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonValue member = doc.isObject() ? doc.object().value("name") : QJsonValue();
    if (!member.isString()) return message(400, "Body invalid");
    switch (_router.select(name, member.toString())) {
      case Router::SelectResult::Selected:
        logInfo(QStringLiteral("%1 selects %2").arg(name, member.toString()));
        return noContent();
      case Router::SelectResult::NoSuchGroup:
        return message(404, "Resource not found");
      case Router::SelectResult::NotSelector:
        return message(400, "Must be a Selector");
      case Router::SelectResult::NoSuchMember:
        return message(400, "Selector update error: proxy not exist");
    }
  }
  if (path == "/connections") return method == "GET" ? json(200, _tracker.snapshot()) : Response{405, {}, {}};
  return {404, "text/plain; charset=utf-8", "404 page not found\n"};
}

void Controller::onStreamClient() {
  while (QWebSocket *client = _streams.nextPendingConnection()) {
    bool ok = false;
    int interval = QUrlQuery(client->requestUrl()).queryItemValue(QStringLiteral("interval")).toInt(&ok);
    if (!ok || interval <= 0) interval = 1000;
    // A shorter interval would keep the core busy with one client.
    interval = std::max(interval, limits::kMinStreamIntervalMs);
    // The client only listens; what it sends is not kept beyond this.
    client->setMaxAllowedIncomingMessageSize(4096);
    client->setMaxAllowedIncomingFrameSize(4096);
    client->setReadBufferSize(64 * 1024);
    const QString peer = QStringLiteral("%1:%2").arg(client->peerAddress().toString()).arg(client->peerPort());
    logDebug(QStringLiteral("stream client %1: a snapshot every %2 ms").arg(peer).arg(interval));
    auto *timer = new QTimer(client);
    auto behind = std::make_shared<bool>(false);
    auto send = [this, client, peer, behind] {
      // A client that does not read gets no new snapshot while the last one
      // still waits to be written: the queue does not grow.
      if (client->bytesToWrite() > 0) {
        if (!*behind) logDebug(QStringLiteral("stream client %1 is not reading; its snapshots wait").arg(peer));
        *behind = true;
        return;
      }
      *behind = false;
      client->sendTextMessage(QString::fromUtf8(jsonText(_tracker.snapshot())));
    };
    connect(timer, &QTimer::timeout, client, send);
    connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
    send();
    timer->start(interval);
  }
}

}  // namespace core
