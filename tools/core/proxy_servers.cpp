/*
 * Serves the HTTP and SOCKS5 proxies. ProxyServer listens and, through an Acceptor, creates one
 * self-deleting session for each accepted socket. The session buffers client bytes until its
 * subclass has a whole request. It then asks the Router for a route, records the connection in the
 * Tracker and dials the destination. Once connected, it hands both sockets and any bytes already
 * read past the request to a Relay. Rejections and failures end with a protocol-specific reply
 * followed by finish, and a head timer bounds how long the request may take.
 */
#include "proxy_servers.h"

#include "acceptor.h"
#include "http_util.h"
#include "limits.h"
#include "log.h"
#include "relay.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

namespace core {

namespace {

// Reads one client's request, opens the route and hands both sockets to a
// relay. Deletes itself when done.
class Session : public QObject {
 public:
  // Parenting makes the session own the client socket, so deleting an unfinished session also
  // deletes its socket. The read-buffer cap keeps unread bytes in the kernel rather than in
  // memory. A disconnect before handover deletes the session.
  Session(QTcpSocket *client, Router &router, Tracker &tracker) : _client(client), _router(router), _tracker(tracker) {
    client->setParent(this);
    client->setReadBufferSize(limits::kRelayBuffer);
    connect(client, &QTcpSocket::readyRead, this, &Session::onReadyRead);
    connect(client, &QTcpSocket::disconnected, this, [this] {
      if (!_handedOver) deleteLater();
    });
    // The request must be there in time: a connection that says nothing (or
    // not enough) does not hold a descriptor for ever.
    _headTimer.setSingleShot(true);
    // abort drops the connection at once without flushing anything written.
    connect(&_headTimer, &QTimer::timeout, this, [this] {
      logDebug(QStringLiteral("closing a proxy connection whose request did not come within %1 ms")
                   .arg(_headTimer.interval()));
      if (_client) _client->abort();
      deleteLater();
    });
    // Starts at construction, so the limit covers the whole request, including the SOCKS greeting.
    _headTimer.start(limits::headerTimeoutMs());
  }

 protected:
  virtual void onData() = 0;

  // Opens the route to `host:port`; `onUp(upstream, id)` runs once the
  // destination is connected, `onDown(error)` when it is not.
  void open(const QString &type, const QString &host, quint16 port,
            std::function<void(QTcpSocket *, const QString &)> onUp,
            std::function<void(QAbstractSocket::SocketError, const QString &)> onDown, std::function<void()> onReject) {
    // The client's address and port travel with the destination so the router can match on them.
    Destination d{host, port, _client->peerAddress(), _client->peerPort()};
    const Route route = _router.route(d);
    // A rejected route dials nothing and opens no tracker entry.
    if (route.reject) {
      logInfo(
          QStringLiteral("[%1] %2:%3 rejected by %4(%5)").arg(type, host).arg(port).arg(route.rule, route.rulePayload));
      onReject();
      return;
    }
    logInfo(QStringLiteral("[%1] %2 --> %3:%4 using %5")
                .arg(type, _client->peerAddress().toString(), host)
                .arg(port)
                .arg(route.chains.join(QLatin1String(" -> "))));
    // The tracker entry exists while dialing, so every failure path below has to close it.
    const QString id = _tracker.open({type, d, QString(), route});
    // Cutting the session's slots means later client bytes wait in the socket for the relay. The
    // request is complete, so the head timer stops.
    _client->disconnect(this);
    _handedOver = true;
    _headTimer.stop();
    dialDirect(host, port, this,
               [this, id, onUp, onDown](QTcpSocket *upstream, QAbstractSocket::SocketError error, const QString &text) {
                 // The client may have gone while dialing: the QPointer is null if the socket was
                 // deleted, or the socket is no longer connected.
                 const bool clientUp = _client && _client->state() == QAbstractSocket::ConnectedState;
                 if (!upstream || !clientUp) {
                   _tracker.close(id);
                   if (upstream) upstream->deleteLater();
                   // An error reply goes out only when there is a client to receive it; otherwise
                   // finish closes whatever is left.
                   if (!upstream && clientUp)
                     onDown(error, text);
                   else
                     finish();
                   return;
                 }
                 // Records the address actually reached, which is known only after the connection
                 // is up.
                 _tracker.setDestinationIp(id, upstream->peerAddress().toString());
                 onUp(upstream, id);
               });
  }

  // Clearing _client first keeps the session's remaining code away from the socket now given to
  // the relay. pendingUpload carries the bytes the relay starts its upload with.
  void relay(QTcpSocket *upstream, const QString &id, const QByteArray &pendingUpload) {
    QTcpSocket *client = _client;
    _client = nullptr;
    new Relay(client, upstream, _tracker, id, pendingUpload);
    deleteLater();
  }

  // Closes the client after what was written to it.
  void finish() {
    if (_client) {
      _client->disconnect(this);
      connect(_client, &QTcpSocket::disconnected, this, &QObject::deleteLater);
      _client->disconnectFromHost();
      if (_client->state() == QAbstractSocket::UnconnectedState) deleteLater();
    } else {
      deleteLater();
    }
  }

  QPointer<QTcpSocket> _client;
  QByteArray _buffer;
  bool _handedOver = false;

 private:
  void onReadyRead() {
    // _buffer accumulates across reads; the subclasses parse it from the front.
    _buffer += _client->readAll();
    // Far more than any request head; what follows one waits in the socket.
    if (_buffer.size() > limits::kRelayBuffer) {
      _client->abort();
      deleteLater();
      return;
    }
    onData();
  }

  QTimer _headTimer;
  Router &_router;
  Tracker &_tracker;
};

class HttpSession : public Session {
 public:
  using Session::Session;

 protected:
  void onData() override {
    http_head::RequestHead head;
    switch (http_head::parseRequestHead(_buffer, head)) {
      case http_head::HeadStatus::Incomplete:
        return;
      case http_head::HeadStatus::Malformed:
        return reply(400, "malformed request");
      case http_head::HeadStatus::TooLarge:
        return reply(431, "request head too large");
      case http_head::HeadStatus::Complete:
        break;
    }
    // Bytes sent after the head, such as a request body or early tunnel data, are carried on to
    // the destination.
    const QByteArray rest = _buffer.mid(head.size);
    if (head.method == "CONNECT") return connectTunnel(head, rest);
    forward(head, rest);
  }

 private:
  void reply(int status, const QByteArray &text) {
    // Every error reply closes the connection: keep-alive is false and finish follows.
    _client->write(httpResponse(status, "text/plain; charset=utf-8", text + '\n', false));
    finish();
  }

  void connectTunnel(const http_head::RequestHead &head, const QByteArray &rest) {
    // No default port is given, so a CONNECT target without one ("host") gets a 400.
    const auto target = splitHostPort(head.target);
    if (!target) return reply(400, "CONNECT needs host:port");
    open(
        QStringLiteral("HTTPS"), target->first, target->second,
        [this, rest](QTcpSocket *upstream, const QString &id) {
          // The 200 is written before the relay starts, so the client reads it ahead of any tunnel
          // bytes.
          _client->write("HTTP/1.1 200 Connection established\r\n\r\n");
          relay(upstream, id, rest);
        },
        [this](QAbstractSocket::SocketError, const QString &text) { reply(502, text.toUtf8()); },
        // A rejected tunnel opens and ends at once, as the REJECT outbound does.
        [this] {
          _client->write("HTTP/1.1 200 Connection established\r\n\r\n");
          finish();
        });
  }

  // A request in absolute form: sent on in origin form with
  // "Connection: close", so that one client connection carries one request
  // and the relay never mixes destinations.
  void forward(const http_head::RequestHead &head, const QByteArray &rest) {
    static const QByteArray scheme = "http://";
    if (!head.target.left(scheme.size()).toLower().startsWith(scheme))
      return reply(400, "this is a proxy: send requests in absolute form (http://host/path) or use CONNECT");
    const QByteArray afterScheme = head.target.mid(scheme.size());
    qsizetype authorityEnd = afterScheme.indexOf('/');
    const qsizetype queryStart = afterScheme.indexOf('?');
    if (authorityEnd < 0 || (queryStart >= 0 && queryStart < authorityEnd)) authorityEnd = queryStart;
    QByteArray authority = authorityEnd < 0 ? afterScheme : afterScheme.left(authorityEnd);
    // Userinfo is dropped: "user:pw@h:8080" becomes "h:8080". Without '@', lastIndexOf gives -1
    // and the +1 keeps everything.
    authority = authority.mid(authority.lastIndexOf('@') + 1);
    QByteArray origin = authorityEnd < 0 ? QByteArray() : afterScheme.mid(authorityEnd);
    if (!origin.startsWith('/')) origin.prepend('/');
    const auto target = splitHostPort(authority, 80);
    if (!target) return reply(400, "malformed request target");

    QByteArray out = head.method + ' ' + origin + ' ' + head.version + "\r\n";
    bool hasHost = false;
    for (const auto &[name, value] : head.headers) {
      // Proxy and hop-by-hop headers are not passed on. A client Host header is kept as sent;
      // otherwise one is built from the authority with its userinfo removed.
      const QByteArray lower = name.toLower();
      if (lower == "proxy-connection" || lower == "proxy-authorization" || lower == "connection" ||
          lower == "keep-alive")
        continue;
      hasHost = hasHost || lower == "host";
      out += name + ": " + value + "\r\n";
    }
    if (!hasHost) out += "Host: " + authority + "\r\n";
    out += "Connection: close\r\n\r\n";
    // Body bytes already read follow the rewritten head, so the relay sends them first.
    out += rest;
    open(
        QStringLiteral("HTTP"), target->first, target->second,
        [this, out](QTcpSocket *upstream, const QString &id) { relay(upstream, id, out); },
        [this](QAbstractSocket::SocketError, const QString &text) { reply(502, text.toUtf8()); }, [this] { finish(); });
  }
};

class SocksSession : public Session {
 public:
  using Session::Session;

 protected:
  // A two-stage state machine: the greeting, then a single request. Greeting bytes are removed
  // from _buffer, so the request always starts at offset 0.
  void onData() override {
    if (!_greeted) {
      if (_buffer.size() < 2) return;
      if (uchar(_buffer[0]) != 5) return finish();  // SOCKS4 and others are not spoken here
      const int methods = uchar(_buffer[1]);
      // Waits for the whole method list: a greeting offering two methods needs 4 bytes.
      if (_buffer.size() < 2 + methods) return;
      // Only "no authentication" (method 0) is accepted; otherwise the reply names no acceptable
      // method and the session ends.
      const bool noAuth = _buffer.mid(2, methods).contains('\0');
      _buffer.remove(0, 2 + methods);
      if (!noAuth) {
        _client->write(QByteArray("\x05\xff", 2));
        return finish();
      }
      _client->write(QByteArray("\x05\x00", 2));
      _greeted = true;
    }
    // After one request nothing more is parsed. Five bytes are enough to read the address type
    // and, for a domain, its length.
    if (_requested || _buffer.size() < 5) return;
    if (uchar(_buffer[0]) != 5) {
      // Not a SOCKS5 request, whatever its greeting said.
      _requested = true;
      return answer(0x01);
    }
    const uchar command = uchar(_buffer[1]);
    const uchar atyp = uchar(_buffer[3]);
    qsizetype addressEnd = 0;
    QString host;
    if (atyp == 1) {
      // An IPv4 request is 4 header bytes + 4 address bytes + 2 port bytes: 10 in all.
      addressEnd = 4 + 4;
      if (_buffer.size() < addressEnd + 2) return;
      host = QHostAddress(qFromBigEndian<quint32>(_buffer.constData() + 4)).toString();
    } else if (atyp == 3) {
      const int len = uchar(_buffer[4]);
      // A name of 11 bytes gives addressEnd 16, so 18 bytes must be buffered.
      addressEnd = 5 + len;
      if (_buffer.size() < addressEnd + 2) return;
      host = QString::fromUtf8(_buffer.mid(5, len));
    } else if (atyp == 4) {
      addressEnd = 4 + 16;
      if (_buffer.size() < addressEnd + 2) return;
      host = QHostAddress(reinterpret_cast<const quint8 *>(_buffer.constData() + 4)).toString();
    } else {
      // Reply code 0x08 means the address type is not supported.
      return answer(0x08);
    }
    const quint16 port = qFromBigEndian<quint16>(_buffer.constData() + addressEnd);
    // Bytes after the port go to the destination ahead of the relay's own traffic.
    const QByteArray rest = _buffer.mid(addressEnd + 2);
    _requested = true;
    if (command != 1) return answer(0x07);  // only CONNECT; no BIND, no UDP
    // A rejected route is answered with code 0x02, not allowed by the ruleset.
    open(
        QStringLiteral("Socks5"), host, port,
        [this, rest](QTcpSocket *upstream, const QString &id) {
          // The success reply gives a zero IPv4 bound address and port, and is written before the
          // relay starts.
          _client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
          relay(upstream, id, rest);
        },
        [this](QAbstractSocket::SocketError error, const QString &) {
          // Maps socket errors to SOCKS5 reply codes: refused 0x05, host not found 0x04, timeout
          // or network trouble 0x03, anything else 0x01 (general failure).
          switch (error) {
            case QAbstractSocket::ConnectionRefusedError:
              return answer(0x05);
            case QAbstractSocket::HostNotFoundError:
              return answer(0x04);
            case QAbstractSocket::SocketTimeoutError:
            case QAbstractSocket::NetworkError:
              return answer(0x03);
            default:
              return answer(0x01);
          }
        },
        [this] { answer(0x02); });
  }

 private:
  // A failure reply, then the end.
  void answer(uchar code) {
    // Uses the same layout as the success reply, changing only the reply byte.
    QByteArray r("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    r[1] = char(code);
    _client->write(r);
    finish();
  }

  bool _greeted = false;
  bool _requested = false;
};

}  // namespace

ProxyServer::ProxyServer(Kind kind, Router &router, Tracker &tracker)
    : _kind(kind), _router(router), _tracker(tracker) {}

bool ProxyServer::listen(const QHostAddress &address, quint16 port, QString *error) {
  if (_server.listen(address, port)) {
    // The session kind is fixed by the server's kind; each session owns itself, so nothing here
    // keeps it.
    new Acceptor(_server, _kind == Kind::Http ? QStringLiteral("HTTP proxy") : QStringLiteral("SOCKS proxy"),
                 [this](QTcpSocket *socket) {
                   if (_kind == Kind::Http)
                     new HttpSession(socket, _router, _tracker);
                   else
                     new SocksSession(socket, _router, _tracker);
                 });
    return true;
  }
  *error = _server.errorString();
  // On failure the caller gets QTcpServer's error text and nothing is accepted.
  return false;
}

}  // namespace core
