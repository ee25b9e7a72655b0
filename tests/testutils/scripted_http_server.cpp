#include "scripted_http_server.h"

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
  ScriptedReply r = full(status, std::move(body));
  r.kind = Kind::Held;
  return r;
}

namespace {

QByteArray head(int status, const HeaderList &headers, std::optional<qint64> length) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
  for (const auto &[k, v] : headers) out += k + ": " + v + "\r\n";
  if (length) out += "Content-Length: " + QByteArray::number(*length) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : _handler(std::move(handler)) {
  if (!_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
  connect(&_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QString ScriptedHttpServer::url(const QString &path) const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port()) + path;
}

void ScriptedHttpServer::releaseHeld() {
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
      if (!*serverDone) ++_closedByClient;
      socket->deleteLater();
    });
    // Each connection carries one request; what follows it is read and
    // ignored.
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, serverDone, buffer, answered] {
      *buffer += socket->readAll();
      if (!*answered) {
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        HttpRequest request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
          const QByteArray line = lines[i].trimmed();
          const qsizetype colon = line.indexOf(':');
          if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (buffer->size() < end + 4 + length) return;
        request.body = buffer->mid(end + 4, length);
        buffer->remove(0, end + 4 + length);
        _requests.append(request);
        *answered = true;

        const ScriptedReply reply = _handler(request);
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
            socket->abort();
            return;
          case ScriptedReply::Kind::Stream: {
            socket->write(head(reply.status, reply.headers, reply.contentLength) + reply.body);
            if (reply.interval.count() > 0 && !reply.chunk.isEmpty()) {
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
  if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("no free port");
  return probe.serverPort();
}

}  // namespace testutils
