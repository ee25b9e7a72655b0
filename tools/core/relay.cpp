#include "relay.h"

#include "limits.h"
#include "log.h"

#include <QNetworkProxy>
#include <QTimer>

namespace core {

namespace {
// Stop reading from one side while this much waits to be written to the other.
constexpr qint64 kHighWater = limits::kRelayBuffer;
constexpr int kConnectTimeoutMs = 10000;
}  // namespace

void dialDirect(const QString &host, quint16 port, QObject *context,
                std::function<void(QTcpSocket *, QAbstractSocket::SocketError, QString)> done) {
  auto *socket = new QTcpSocket(context);
  socket->setProxy(QNetworkProxy::NoProxy);
  // Qt reads without limit unless told: a destination that sends while the
  // client does not read would grow the core's memory instead of waiting.
  socket->setReadBufferSize(limits::kRelayBuffer);
  auto *timer = new QTimer(socket);
  timer->setSingleShot(true);
  auto callback = std::make_shared<decltype(done)>(std::move(done));
  auto finish = [socket, timer, callback](bool ok, QAbstractSocket::SocketError error, const QString &text) {
    if (!*callback) return;
    auto cb = std::move(*callback);
    *callback = nullptr;
    timer->stop();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    if (ok) {
      socket->setParent(nullptr);
      cb(socket, error, text);
    } else {
      socket->abort();
      socket->deleteLater();
      cb(nullptr, error, text);
    }
  };
  QObject::connect(socket, &QTcpSocket::connected, socket,
                   [finish] { finish(true, QAbstractSocket::UnknownSocketError, QString()); });
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                   [socket, finish](QAbstractSocket::SocketError e) { finish(false, e, socket->errorString()); });
  QObject::connect(timer, &QTimer::timeout, socket, [finish] {
    finish(false, QAbstractSocket::SocketTimeoutError, QStringLiteral("connect timed out"));
  });
  timer->start(kConnectTimeoutMs);
  socket->connectToHost(host, port);
}

Relay::Relay(QTcpSocket *client, QTcpSocket *upstream, Tracker &tracker, QString id, QByteArray pendingUpload)
    : _client(client), _upstream(upstream), _tracker(tracker), _id(std::move(id)) {
  client->setParent(this);
  upstream->setParent(this);
  client->setReadBufferSize(limits::kRelayBuffer);
  upstream->setReadBufferSize(limits::kRelayBuffer);
  // No byte either way for this long ends the relay: a peer that went away
  // without a word holds no descriptors for ever.
  _idle.setSingleShot(true);
  _idle.setInterval(limits::idleTimeoutMs());
  connect(&_idle, &QTimer::timeout, this, [this] {
    logDebug(QStringLiteral("[%1] closed after %2 ms without traffic").arg(_id).arg(_idle.interval()));
    for (QTcpSocket *side : {_client.data(), _upstream.data()})
      if (side) side->abort();
    finishIfDone();
  });
  _idle.start();
  if (!pendingUpload.isEmpty()) {
    upstream->write(pendingUpload);
    _tracker.addUpload(_id, pendingUpload.size());
  }
  connect(client, &QTcpSocket::readyRead, this, [this] { pump(_client, _upstream, true); });
  connect(upstream, &QTcpSocket::readyRead, this, [this] { pump(_upstream, _client, false); });
  connect(client, &QTcpSocket::bytesWritten, this, [this] { pump(_upstream, _client, false); });
  connect(upstream, &QTcpSocket::bytesWritten, this, [this] { pump(_client, _upstream, true); });
  connect(client, &QTcpSocket::disconnected, this, [this] { onDisconnected(_client); });
  connect(upstream, &QTcpSocket::disconnected, this, [this] { onDisconnected(_upstream); });
  // Bytes that arrived with the request head are already waiting.
  QTimer::singleShot(0, this, [this] {
    pump(_client, _upstream, true);
    finishIfDone();
  });
}

void Relay::pump(QTcpSocket *from, QTcpSocket *to, bool upload) {
  if (!from || !to || _finished) return;
  while (from->bytesAvailable() > 0 && to->bytesToWrite() < kHighWater) {
    const QByteArray chunk = from->read(64 * 1024);
    if (chunk.isEmpty()) break;
    _idle.start();
    if (to->state() == QAbstractSocket::ConnectedState) to->write(chunk);
    if (upload)
      _tracker.addUpload(_id, chunk.size());
    else
      _tracker.addDownload(_id, chunk.size());
  }
}

void Relay::onDisconnected(QTcpSocket *side) {
  // Pass on what the ended side still had, then end the other side once its
  // pending writes are out.
  QTcpSocket *other = side == _client ? _upstream : _client;
  if (other && other->state() == QAbstractSocket::ConnectedState) {
    if (side->bytesAvailable() > 0) {
      const QByteArray rest = side->readAll();
      other->write(rest);
      if (side == _client)
        _tracker.addUpload(_id, rest.size());
      else
        _tracker.addDownload(_id, rest.size());
    }
    other->disconnectFromHost();
  }
  finishIfDone();
}

void Relay::finishIfDone() {
  if (_finished) return;
  const bool clientDone = !_client || _client->state() == QAbstractSocket::UnconnectedState;
  const bool upstreamDone = !_upstream || _upstream->state() == QAbstractSocket::UnconnectedState;
  if (!clientDone || !upstreamDone) return;
  _finished = true;
  _idle.stop();
  _tracker.close(_id);
  deleteLater();
}

}  // namespace core
