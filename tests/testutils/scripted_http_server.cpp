/*
 * Serves each accepted socket with per-connection state in shared pointers captured by its
 * lambdas: a byte buffer, an answered flag and a serverDone flag. Once a request head parses and
 * its Content-Length body has arrived, the request is recorded. The test's handler then picks a
 * ScriptedReply whose kind decides what the socket gets. Held replies wait as closures in _held
 * until releaseHeld() runs them. The disconnected handler keeps the open and closed-by-client
 * counts.
 */
#include "scripted_http_server.h"

#include <http_head/http_head.h>

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace testutils {

QByteArray HttpRequest::header(const QByteArray &name) const {
  for (const auto &[key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

QByteArray HttpRequest::path() const {
  // For "/a?x=1", q is 2 and the path is "/a"; with no '?' the whole target is returned.
  const qsizetype q = target.indexOf('?');
  return q < 0 ? target : target.left(q);
}

ScriptedReply ScriptedReply::full(int status, QByteArray body, HeaderList headers) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

ScriptedReply ScriptedReply::silent() {
  ScriptedReply r;
  r.kind = Kind::Silent;
  return r;
}

ScriptedReply ScriptedReply::close() {
  ScriptedReply r;
  r.kind = Kind::Close;
  return r;
}

ScriptedReply ScriptedReply::stream(QByteArray first, std::optional<qint64> contentLength, QByteArray chunk,
                                    std::chrono::milliseconds interval) {
  ScriptedReply r;
  r.kind = Kind::Stream;
  r.body = std::move(first);
  r.contentLength = contentLength;
  r.chunk = std::move(chunk);
  r.interval = interval;
  return r;
}

ScriptedReply ScriptedReply::held(int status, QByteArray body) {
  // Built as a full reply so that status and body are set; only the kind changes.
  ScriptedReply r = full(status, std::move(body));
  r.kind = Kind::Held;
  return r;
}

ScriptedReply ScriptedReply::flood(QByteArray first, QByteArray chunk) {
  ScriptedReply r;
  r.kind = Kind::Flood;
  r.body = std::move(first);
  r.chunk = std::move(chunk);
  return r;
}

ScriptedReply ScriptedReply::raw(QByteArray bytes) {
  ScriptedReply r;
  r.kind = Kind::Raw;
  r.body = std::move(bytes);
  return r;
}

namespace {

// Every connection carries one request, so every answer closes it.
QByteArray head(int status, const HeaderList &headers, std::optional<qint64> length) {
  return http_head::responseHead(status, headers, length, false);
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : _handler(std::move(handler)) {
  // Port 0 lets the system pick a free port, which port() reads back.
  if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
  connect(&_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QString ScriptedHttpServer::url(const QString &path) const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

void ScriptedHttpServer::releaseHeld() {
  // Swapped out first, so a reply held while these are being sent waits for the next release.
  const auto held = std::exchange(_held, {});
  for (const auto &send : held) send();
}

void ScriptedHttpServer::onConnection() {
  while (QTcpSocket *socket = _server.nextPendingConnection()) {
    socket->setParent(this);
    ++_open;
    // Whether the server is done with the connection (then a close is ours).
    auto serverDone = std::make_shared<bool>(false);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, serverDone] {
      --_open;
      // A disconnect the server did not start counts as the client's, e.g. a client dropping a
      // silent, stream or flood reply.
      if (!*serverDone) ++_closedByClient;
      socket->deleteLater();
    });
    // Each connection carries one request; what follows it is read and
    // ignored.
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, serverDone, buffer, answered] {
      *buffer += socket->readAll();
      if (!*answered) {
        http_head::RequestHead parsed;
        const http_head::HeadStatus status = http_head::parseRequestHead(*buffer, parsed);
        // Waits for more bytes; the buffer keeps all received so far.
        if (status == http_head::HeadStatus::Incomplete) return;
        if (status != http_head::HeadStatus::Complete) {
          // Not a request this server can record: refused, never scripted.
          *answered = true;
          *serverDone = true;
          // An oversized head gets 431 and any other unparseable head 400, both with a zero-length
          // body.
          const int code = status == http_head::HeadStatus::TooLarge ? 431 : 400;
          socket->write(head(code, {}, 0));
          socket->disconnectFromHost();
          return;
        }
        HttpRequest request;
        request.method = parsed.method;
        request.target = parsed.target;
        request.headers = parsed.headers;
        // A missing or non-numeric Content-Length reads as 0. With a 100-byte head and
        // "Content-Length: 5", 105 bytes must be buffered before going on.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer->size() < parsed.size + length) return;
        request.body = buffer->mid(parsed.size, length);
        // Later bytes are still appended to the buffer but never parsed, because answered stays
        // true.
        buffer->remove(0, parsed.size + length);
        _requests.append(request);
        *answered = true;

        const ScriptedReply reply = _handler(request);
        // Held closures run later, so they check the QPointer and skip a socket already deleted
        // after its disconnect.
        QPointer<QTcpSocket> guard(socket);
        switch (reply.kind) {
          case ScriptedReply::Kind::Full:
            *serverDone = true;
            socket->write(head(reply.status, reply.headers, reply.body.size()) + reply.body);
            socket->disconnectFromHost();
            return;
          case ScriptedReply::Kind::Held:
            _held.append([guard, serverDone, reply] {
              if (!guard) return;
              *serverDone = true;
              guard->write(head(reply.status, reply.headers, reply.body.size()) + reply.body);
              guard->disconnectFromHost();
            });
            return;
          case ScriptedReply::Kind::Silent:
            return;  // keeps reading, answers nothing
          case ScriptedReply::Kind::Close:
            *serverDone = true;
            // abort() drops the connection at once, writing nothing.
            socket->abort();
            return;
          case ScriptedReply::Kind::Raw:
            *serverDone = true;
            socket->write(reply.body);
            socket->disconnectFromHost();
            return;
          case ScriptedReply::Kind::Flood: {
            socket->write(reply.body);
            const auto top = [socket, chunk = reply.chunk] {
              if (chunk.isEmpty()) return;
              while (socket->bytesToWrite() < 256 * 1024) socket->write(chunk);
            };
            // The socket is the context, so the connection ends when the socket is destroyed.
            connect(socket, &QTcpSocket::bytesWritten, socket, top);
            top();
            return;
          }
          case ScriptedReply::Kind::Stream: {
            socket->write(head(reply.status, reply.headers, reply.contentLength) + reply.body);
            if (reply.interval.count() > 0 && !reply.chunk.isEmpty()) {
              // Parented to the socket, so the timer stops and is deleted with it. With a zero
              // interval or no chunk, nothing follows the first bytes.
              auto *timer = new QTimer(socket);
              connect(timer, &QTimer::timeout, socket, [socket, chunk = reply.chunk] { socket->write(chunk); });
              timer->start(reply.interval);
            }
            return;
          }
        }
      }
    });
  }
}

quint16 freePort() {
  QTcpServer probe;
  // The probe closes on return, so another program may take the port before the test binds it.
  if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port");
  return probe.serverPort();
}

}  // namespace testutils
