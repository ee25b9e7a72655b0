#include "websocket_utility.h"

#include "logger/dev_log.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>

namespace {
// Set on a channel once its end has been seen.
constexpr char kEnded[] = "tamsikStreamEnded";
}  // namespace

WebSocketUtility::WebSocketUtility(QString url, std::chrono::milliseconds reconnectDelay, QObject *parent)
    : QObject(parent), _url(std::move(url)), _reconnectDelay(reconnectDelay) {}

WebSocketUtility::~WebSocketUtility() {
  // Channels are children; their signals must not reach a half-destroyed
  // utility.
  for (QWebSocket *channel : findChildren<QWebSocket *>()) channel->disconnect(this);
}

void WebSocketUtility::initWebSocket(ErrorCallback onError, MessageCallback onMessage, OpenCallback onOpen) {
  _onError = std::move(onError);
  _onMessage = std::move(onMessage);
  _onOpen = std::move(onOpen);
  _reconnectLimit = kReconnectLimit;
  openSocket();
}

void WebSocketUtility::openSocket() {
  closeSocket();
  auto *channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  // The controller is local; the system proxy may point at the core itself.
  channel->setProxy(QNetworkProxy::NoProxy);
  _channel = channel;
  cancelReconnectTimer();
  connect(channel, &QWebSocket::textMessageReceived, this, &WebSocketUtility::webSocketOnMessage);
  connect(channel, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, channel] {
    // A channel that was already dropped only reports; it must not close
    // the channel that replaced it.
    if (channel == _channel)
      webSocketOnError(channel->errorString());
    else if (_onError)
      _onError(channel->errorString());
  });
  // Qt reports a refused connection as the end first and the error second;
  // the end is handled a turn later so that the error comes first, and a
  // channel ends only once.
  connect(channel, &QWebSocket::disconnected, this, [this, channel] {
    if (channel->property(kEnded).toBool()) return;
    channel->setProperty(kEnded, true);
    QTimer::singleShot(0, this, [this, ended = QPointer<QWebSocket>(channel)] { onChannelEnded(ended); });
  });
  channel->open(QUrl(_url));
  if (_onOpen) _onOpen();
}

void WebSocketUtility::closeSocket() {
  QWebSocket *channel = _channel;
  if (!channel) return;
  _channel = nullptr;
  if (channel->property(kEnded).toBool())
    channel->deleteLater();
  else
    channel->close();
}

void WebSocketUtility::reconnect() {
  if (_reconnectCount < _reconnectLimit) {
    ++_reconnectCount;
    cancelReconnectTimer();
    _reconnectTimer = new QTimer(this);
    _reconnectTimer->setTimerType(Qt::PreciseTimer);
    _reconnectTimer->setInterval(_reconnectDelay);
    connect(_reconnectTimer, &QTimer::timeout, this, &WebSocketUtility::openSocket);
    _reconnectTimer->start();
    return;
  }
  cancelReconnectTimer();
  if (_deleteWhenExhausted && (!_channel || _channel->property(kEnded).toBool())) deleteLater();
}

void WebSocketUtility::webSocketOnMessage(const QString &data) {
  if (_onMessage) _onMessage(data);
}

void WebSocketUtility::webSocketOnError(const QString &error) {
  if (_onError) _onError(error);
  closeSocket();
}

void WebSocketUtility::webSocketOnDone() {
  devLog(lcHttp(), QStringLiteral("closed"));
  reconnect();
}

void WebSocketUtility::cancelReconnectTimer() {
  if (!_reconnectTimer) return;
  _reconnectTimer->stop();
  _reconnectTimer->deleteLater();
  _reconnectTimer = nullptr;
}

void WebSocketUtility::onChannelEnded(QWebSocket *channel) {
  // The current channel stays set after its end (a later open closes it);
  // a channel already dropped is no longer needed.
  if (channel && channel != _channel) channel->deleteLater();
  webSocketOnDone();
}
