#include "websocket_utility.h"

#include "logger/dev_log.h"
#include "network_access.h"

#include <QTimer>
#include <QWebSocket>

#include <stdexcept>

namespace {
// Set on a channel once its end has been seen.
constexpr char kEnded[] = "tamsikStreamEnded";

bool hasEnded(const QWebSocket *channel) { return channel->property(kEnded).toBool(); }
}  // namespace

WebSocketUtility::WebSocketUtility(QString url, std::chrono::milliseconds reconnectDelay, QObject *parent)
    : QObject(parent), _url(std::move(url)), _reconnectDelay(reconnectDelay) {}

WebSocketUtility::~WebSocketUtility() {
  // Channels are children; their signals must not reach a half-destroyed
  // utility.
  for (QWebSocket *channel : findChildren<QWebSocket *>()) channel->disconnect(this);
}

void WebSocketUtility::initWebSocket(QObject *context, ErrorCallback onError, MessageCallback onMessage,
                                     OpenCallback onOpen) {
  if (!context) throw std::invalid_argument("a stream needs the context object of its callbacks");
  if (_context) disconnect(_context.data(), nullptr, this, nullptr);
  _context = context;
  connect(context, &QObject::destroyed, this, &WebSocketUtility::onContextDestroyed);
  _onError = std::move(onError);
  _onMessage = std::move(onMessage);
  _onOpen = std::move(onOpen);
  _reconnectLimit = kReconnectLimit;
  openSocket();
}

void WebSocketUtility::openSocket() {
  if (_endedForGood) return;
  dropChannel();
  auto *channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  const QUrl url(_url);
  channel->setProxy(network::proxyFor(network::Route::direct, url));
  // A longer message ends the connection (and the reconnect rule applies)
  // instead of growing without limit.
  const auto cap = quint64(network::streamMaxMessageBytes());
  channel->setMaxAllowedIncomingMessageSize(cap);
  channel->setMaxAllowedIncomingFrameSize(cap);
  _channel = channel;
  cancelReconnectTimer();
  connect(channel, &QWebSocket::textMessageReceived, this, &WebSocketUtility::webSocketOnMessage);
  connect(channel, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, channel] {
    // A channel that was already dropped only reports; it must not close
    // the channel that replaced it.
    if (channel == _channel)
      webSocketOnError(channel->errorString());
    else if (mayCall() && _onError)
      _onError(channel->errorString());
  });
  // Qt reports a refused connection as the end first and the error second;
  // the end is handled a turn later so that the error comes first, and a
  // channel ends only once.
  connect(channel, &QWebSocket::disconnected, this, [this, channel] {
    if (hasEnded(channel)) return;
    channel->setProperty(kEnded, true);
    QTimer::singleShot(0, this, [this, ended = QPointer<QWebSocket>(channel)] { onChannelEnded(ended); });
  });
  channel->open(url);
  if (mayCall() && _onOpen) _onOpen();
}

void WebSocketUtility::closeSocket() { endForGood(); }

void WebSocketUtility::dropChannel() {
  QWebSocket *channel = _channel;
  if (!channel) return;
  _channel = nullptr;
  if (hasEnded(channel))
    channel->deleteLater();
  else
    channel->close();
}

void WebSocketUtility::endForGood() {
  if (_endedForGood) return;
  _endedForGood = true;
  cancelReconnectTimer();
  // A working channel is closed and its end follows; one still connecting
  // would only close once connected, so it is cut off now.
  if (_channel && !hasEnded(_channel) && _channel->state() != QAbstractSocket::ConnectedState) {
    QWebSocket *channel = _channel;
    _channel = nullptr;
    channel->setProperty(kEnded, true);
    channel->abort();
    channel->deleteLater();
  }
  dropChannel();
  deleteIfSpent();
}

void WebSocketUtility::onContextDestroyed() {
  // The callbacks may capture their owner: from now on none of them runs.
  endForGood();
  if (_deleteWhenExhausted) deleteSoon();
}

void WebSocketUtility::reconnect() {
  if (!_endedForGood && _reconnectCount < _reconnectLimit) {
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
  deleteIfSpent();
}

void WebSocketUtility::deleteIfSpent() {
  if (!_deleteWhenExhausted || _reconnectTimer) return;
  // Wait for the end of every channel still closing.
  for (const QWebSocket *channel : findChildren<QWebSocket *>())
    if (!hasEnded(channel)) return;
  deleteSoon();
}

void WebSocketUtility::deleteSoon() {
  // Queued, so that deleteLater is asked from the event loop also when the
  // owner's close or its destruction came from outside it (a deferred
  // delete asked there waits for the outermost loop).
  QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
}

void WebSocketUtility::webSocketOnMessage(const QString &data) {
  if (mayCall() && _onMessage) _onMessage(data);
}

void WebSocketUtility::webSocketOnError(const QString &error) {
  if (mayCall() && _onError) _onError(error);
  dropChannel();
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
